#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace velmar::serve {

// Bounds the grouping requests that the service holds at once (reading their
// body, waiting for a grouping thread or grouping): at most `maxRequests`,
// so that the memory request bodies take stays bounded. A request beyond the
// bound waits for a place, its body unread (it stays with the client), in the
// order the requests came; one that waits too long is refused, so that an
// overloaded service answers "busy" in bounded time instead of queueing
// without end.
class AdmissionGate {
public:
    using Clock = std::chrono::steady_clock;

    // An admitted request; leaving hands its place to the request waiting
    // longest, or frees it.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : gate(other.gate) { other.gate = nullptr; }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        friend class AdmissionGate;
        explicit Ticket(AdmissionGate* owner) : gate(owner) {}
        AdmissionGate* gate;
    };

    // Called once with the place, or with none when the wait was too long.
    using Wake = std::function<void(std::optional<Ticket>)>;

    explicit AdmissionGate(std::size_t maxRequests);

    // A ticket, or none when `maxRequests` requests are admitted already.
    std::optional<Ticket> tryAdmit();
    // Calls `wake` with a ticket now if a place is free; otherwise queues it,
    // to be called from the thread that frees a place, or by `expire`.
    void wait(Wake wake);
    // Calls `wake` without a ticket for every request that has waited since
    // before `cutoff`.
    void expire(Clock::time_point cutoff);

    // Requests admitted now, and waiting for a place.
    std::size_t admitted() const;
    std::size_t waiting() const;

private:
    struct Waiter {
        Wake wake;
        Clock::time_point since;
    };

    const std::size_t requestLimit;
    mutable std::mutex mutex;
    std::size_t admittedNow = 0;
    std::deque<Waiter> waiters;
};

}  // namespace velmar::serve
