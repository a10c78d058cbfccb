#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace velmar::serve {

// Bounds the grouping requests that the service holds at once. At most
// `maxRequests` are admitted (reading their body, waiting or grouping), and
// of those at most `groupingThreads` group at the same time; a request beyond
// the bound is refused at once, so that an overloaded service answers "busy"
// quickly instead of queueing without end, and the memory that request
// bodies take stays bounded.
class AdmissionGate {
public:
    // An admitted request; leaving lets the next one in.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : gate(other.gate) { other.gate = nullptr; }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

        // Waits for a grouping thread and keeps it until the returned slot
        // goes out of scope.
        class Slot {
        public:
            explicit Slot(AdmissionGate& owner) : gate(owner) {}
            Slot(const Slot&) = delete;
            Slot& operator=(const Slot&) = delete;
            ~Slot();

        private:
            AdmissionGate& gate;
        };
        [[nodiscard]] Slot waitToGroup();

    private:
        friend class AdmissionGate;
        explicit Ticket(AdmissionGate* owner) : gate(owner) {}
        AdmissionGate* gate;
    };

    AdmissionGate(std::size_t maxRequests, std::size_t groupingThreads);

    // A ticket, or none when `maxRequests` requests are admitted already.
    std::optional<Ticket> tryAdmit();

    // Requests admitted now.
    std::size_t admitted() const;

private:
    const std::size_t requestLimit;
    const std::size_t threadLimit;
    mutable std::mutex mutex;
    std::condition_variable threadFree;
    std::size_t admittedNow = 0;
    std::size_t groupingNow = 0;
};

}  // namespace velmar::serve
