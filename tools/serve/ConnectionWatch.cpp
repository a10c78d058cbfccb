/*
 * Keeps the open connections in a set and shuts down those that are overdue or, on request, idle.
 * Phase changes write only atomics, while the scan reads them under the mutex that also guards the
 * set. A connection leaves the set before it is deleted, so a scan cannot meet a dead pointer.
 */
#include "serve/ConnectionWatch.h"

#include "serve/ListeningSocket.h"

namespace velmar::serve {

namespace {

std::int64_t ticks(ConnectionWatch::Clock::time_point time) { return time.time_since_epoch().count(); }

}  // namespace

ConnectionWatch::Connection::Connection(SocketHandle socket, Clock::time_point deadline)
    : descriptor(socket), deadlineTicks(ticks(deadline)) {}

void ConnectionWatch::Connection::requestStarted(Clock::time_point deadline) {
    inRequest.store(true, std::memory_order_relaxed);
    deadlineTicks.store(ticks(deadline), std::memory_order_relaxed);
}

// The stored maximum is never below the current tick count, so the overdue test stays false until
// requestEnded sets a new deadline.
void ConnectionWatch::Connection::bodyRead() { deadlineTicks.store(none, std::memory_order_relaxed); }

void ConnectionWatch::Connection::requestEnded(Clock::time_point deadline) {
    deadlineTicks.store(ticks(deadline), std::memory_order_relaxed);
    inRequest.store(false, std::memory_order_relaxed);
}

ConnectionWatch::Connection* ConnectionWatch::opened(SocketHandle descriptor, Clock::time_point deadline) {
    auto* connection = new Connection(descriptor, deadline);
    std::lock_guard<std::mutex> lock(mutex);
    connections.insert(connection);
    return connection;
}

void ConnectionWatch::closed(Connection* connection) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(connection);
    }
    // Once erased under the lock, the object is out of reach of closeOverdue, so deleting it needs
    // no lock.
    delete connection;
}

std::size_t ConnectionWatch::closeOverdue(Clock::time_point now, bool idleToo) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t count = 0;
    for (Connection* connection : connections) {
        // A shut-down connection stays in the set until closed is called; the flag keeps later
        // scans from counting it again.
        if (connection->shut) continue;
        bool overdue = connection->deadlineTicks.load(std::memory_order_relaxed) < ticks(now);
        bool idle = idleToo && !connection->inRequest.load(std::memory_order_relaxed);
        if (!overdue && !idle) continue;
        shutDownConnection(connection->descriptor);
        connection->shut = true;
        ++count;
    }
    return count;
}

std::size_t ConnectionWatch::open() const {
    std::lock_guard<std::mutex> lock(mutex);
    return connections.size();
}

}  // namespace velmar::serve
