/*
 * Counts admitted requests against a fixed limit and queues callbacks for those beyond it. A dying
 * ticket passes its place to the front waiter or, with nobody queued, lowers the count, so waiters
 * exist only while the count is at the limit. Callbacks run after the mutex is released, because a
 * ticket dropped inside one locks it again.
 */
#include "serve/AdmissionGate.h"

#include <algorithm>
#include <vector>

namespace velmar::serve {

// A limit of 0 becomes 1: with no places, no ticket would ever end and wake a waiter.
AdmissionGate::AdmissionGate(std::size_t maxRequests) : requestLimit(std::max<std::size_t>(1, maxRequests)) {}

std::optional<AdmissionGate::Ticket> AdmissionGate::tryAdmit() {
    std::lock_guard<std::mutex> lock(mutex);
    if (admittedNow >= requestLimit) return std::nullopt;
    ++admittedNow;
    return Ticket(this);
}

void AdmissionGate::wait(Wake wake) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (admittedNow >= requestLimit) {
            waiters.push_back({std::move(wake), Clock::now()});
            return;
        }
        ++admittedNow;
    }
    wake(Ticket(this));
}

void AdmissionGate::expire(Clock::time_point cutoff) {
    std::vector<Wake> expired;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Arrival times are taken under the lock, so the queue is sorted by age and the scan can
        // stop at the first younger waiter.
        while (!waiters.empty() && waiters.front().since < cutoff) {
            expired.push_back(std::move(waiters.front().wake));
            waiters.pop_front();
        }
    }
    for (Wake& wake : expired) wake(std::nullopt);
}

std::size_t AdmissionGate::admitted() const {
    std::lock_guard<std::mutex> lock(mutex);
    return admittedNow;
}

std::size_t AdmissionGate::waiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return waiters.size();
}

AdmissionGate::Ticket::~Ticket() {
    // A moved-from ticket has no place to give back.
    if (gate == nullptr) return;
    Wake next;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->waiters.empty()) {
            --gate->admittedNow;
            return;
        }
        next = std::move(gate->waiters.front().wake);
        gate->waiters.pop_front();
    }
    // The place goes over as it is: the count stays.
    next(Ticket(gate));
}

}  // namespace velmar::serve
