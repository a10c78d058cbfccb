/*
 * Limits load in two stages under one mutex: tryAdmit refuses requests over the limit at once,
 * while waitToGroup blocks an admitted one until a grouping slot is free. Destroying a Slot or
 * Ticket gives its count back.
 */
#include "serve/AdmissionGate.h"

#include <algorithm>

namespace velmar::serve {

// A limit of 0 is raised to 1, as 0 would refuse every request or make it wait forever.
AdmissionGate::AdmissionGate(std::size_t maxRequests, std::size_t groupingThreads)
    : requestLimit(std::max<std::size_t>(1, maxRequests)), threadLimit(std::max<std::size_t>(1, groupingThreads)) {}

std::optional<AdmissionGate::Ticket> AdmissionGate::tryAdmit() {
    std::lock_guard<std::mutex> lock(mutex);
    if (admittedNow >= requestLimit) return std::nullopt;
    ++admittedNow;
    return Ticket(this);
}

std::size_t AdmissionGate::admitted() const {
    std::lock_guard<std::mutex> lock(mutex);
    return admittedNow;
}

AdmissionGate::Ticket::~Ticket() {
    if (gate == nullptr) return;
    std::lock_guard<std::mutex> lock(gate->mutex);
    --gate->admittedNow;
}

AdmissionGate::Ticket::Slot AdmissionGate::Ticket::waitToGroup() {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->threadFree.wait(lock, [&] { return gate->groupingNow < gate->threadLimit; });
    ++gate->groupingNow;
    return Slot(*gate);
}

AdmissionGate::Ticket::Slot::~Slot() {
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        --gate.groupingNow;
    }
    // One slot came free, so one waiter is woken.
    gate.threadFree.notify_one();
}

}  // namespace velmar::serve
