#pragma once

#include "serve/SocketHandle.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace velmar::serve {

// Holds every open connection to a deadline that the HTTP library's own
// timeout (a wait between two reads) does not give: its request head must
// arrive whole within a time of the connection's opening or of its previous
// answer, and a request's body within a time of its head, however slowly the
// bytes trickle in. A connection past its deadline, and, while the service
// stops, one that holds no request, is shut down (see shutDownConnection);
// the HTTP library then closes it. The library's threads mark the phases;
// `closeOverdue` runs on a thread of its own.
class ConnectionWatch {
public:
    using Clock = std::chrono::steady_clock;

    // One open connection. Its phase changes lock nothing.
    class Connection {
    public:
        // A request's head has arrived: its body must follow by `deadline`.
        void requestStarted(Clock::time_point deadline);
        // The body is read whole: no deadline until the answer is sent.
        void bodyRead();
        // The answer is sent: the next head must arrive by `deadline`.
        void requestEnded(Clock::time_point deadline);

    private:
        friend class ConnectionWatch;
        Connection(SocketHandle descriptor, Clock::time_point deadline);
        static constexpr std::int64_t none = INT64_MAX;
        const SocketHandle descriptor;
        std::atomic<std::int64_t> deadlineTicks;  // Clock ticks, or `none`
        std::atomic<bool> inRequest{false};
        bool shut = false;  // guarded by the watch's mutex
    };

    // A connection opened, its head due by `deadline`; the watch owns it until
    // `closed`.
    Connection* opened(SocketHandle descriptor, Clock::time_point deadline);
    // The HTTP library is closing the connection: called before it closes the
    // descriptor, so that no shut-down reaches a descriptor used again.
    void closed(Connection* connection);

    // Shuts down every connection past its deadline; with `idleToo`, also
    // every one that holds no request (for a stop). Returns how many.
    std::size_t closeOverdue(Clock::time_point now, bool idleToo);
    // Connections open now.
    std::size_t open() const;

private:
    mutable std::mutex mutex;
    std::unordered_set<Connection*> connections;
};

}  // namespace velmar::serve
