/*
 * Keeps one plug-in instance serving and replaces it on request without interrupting those who use
 * it. A worker thread runs run(): it makes the first instance, then sleeps until a reload is
 * requested, prepares the next, switches to it and waits for the old one to fall out of use.
 * `mutex` guards the counters and outcomes, with `changed` signalling them, while `servingMutex`
 * guards the pointer that current() copies.
 */
#include "serve/InstanceKeeper.h"

#include <cstdio>
#include <exception>

namespace velmar::serve {

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

}  // namespace

// The worker starts inside the initializer list and uses the other members at once, so they must
// be declared before it in the class.
InstanceKeeper::InstanceKeeper(Preparer instancePreparer, ServiceLog serviceLog)
    : preparer(std::move(instancePreparer)), log(std::move(serviceLog)), worker([this] { run(); }) {}

InstanceKeeper::~InstanceKeeper() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        changed.notify_all();
    }
    // A preparation under way is finished first, as nothing interrupts it. Once the worker is gone
    // no new instance can appear, so the serving one can be dropped.
    worker.join();
    exchangeServing(nullptr);
}

std::shared_ptr<const PluginInstance> InstanceKeeper::current() const {
    std::lock_guard<std::mutex> lock(servingMutex);
    return serving;
}

std::shared_ptr<const PluginInstance> InstanceKeeper::exchangeServing(std::shared_ptr<const PluginInstance> next) {
    std::lock_guard<std::mutex> lock(servingMutex);
    // The swap hands the old pointer back to the caller, so an instance is not destroyed while the
    // lock is held.
    serving.swap(next);
    return next;
}

PreparationOutcome InstanceKeeper::firstPreparation() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return firstDone; });
    return firstOutcome;
}

void InstanceKeeper::requestReload() {
    std::lock_guard<std::mutex> lock(mutex);
    ++requested;
    changed.notify_all();
}

PreparationOutcome InstanceKeeper::reloadAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The ticket is this call's number. If round 5 is running, a new call gets 6 and waits for
    // another round, since round 5 may have read the data before the call. Calls 6 and 7 made
    // meanwhile share one round.
    std::uint64_t ticket = ++requested;
    changed.notify_all();
    changed.wait(lock, [&] { return completed >= ticket || stopping; });
    if (completed < ticket) return {false, 0, "the service is stopping"};
    return lastOutcome;
}

ReloadFigures InstanceKeeper::reloadFigures() const {
    std::lock_guard<std::mutex> lock(mutex);
    return figures;
}

void InstanceKeeper::run() {
    PreparationOutcome outcome = prepareInstance(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        firstDone = true;
        firstOutcome = outcome;
        changed.notify_all();
    }
    for (;;) {
        std::uint64_t serves = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stopping || requested > completed; });
            if (stopping) return;
            // Noted before preparing; requests that arrive during the preparation stay above
            // `completed` and start another round.
            serves = requested;
        }
        std::shared_ptr<const PluginInstance> before = current();
        outcome = prepareInstance(before != nullptr);
        // After a failure `before` is still the serving instance and must not be retired, so `old`
        // stays null.
        std::shared_ptr<const PluginInstance> old = outcome.succeeded ? std::move(before) : nullptr;
        before.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Published before retiring, so that reloadAndWait() does not wait for the old
            // instance's last requests.
            completed = serves;
            lastOutcome = outcome;
            ++(outcome.succeeded ? figures.succeeded : figures.failed);
            changed.notify_all();
        }
        if (old) retire(std::move(old));
    }
}

PreparationOutcome InstanceKeeper::prepareInstance(bool privateCopy) {
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The number advances after success alone: if preparing 3 fails, the next attempt is 3
        // again.
        generation = nextGeneration;
    }
    std::shared_ptr<const PluginInstance> instance;
    try {
        instance = preparer(generation, privateCopy);
    } catch (const std::exception& error) {
        std::shared_ptr<const PluginInstance> still = current();
        std::string message = error.what();
        if (still) {
            log("reload failed; instance " + std::to_string(still->generation()) + " goes on serving: " + message);
        } else {
            log("preparation failed: " + message);
        }
        return {false, still ? still->generation() : 0, message};
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++nextGeneration;
    }
    std::shared_ptr<const PluginInstance> old = exchangeServing(instance);
    const PluginIdentity& identity = instance->identity();
    std::string message = "instance " + std::to_string(generation) + " (" + identity.name + " " +
                          std::to_string(identity.versionMajor) + "." + std::to_string(identity.versionMinor) +
                          ") prepared from " + instance->dataDirectory() + " (release sha256 " +
                          instance->release().release + ") in " + seconds(instance->preparationSeconds());
    if (old) message += " beside instance " + std::to_string(old->generation()) + "; requests now go to it";
    log(message);
    return {true, generation, message};
}

// Polls every 5 ms because dropping a shared pointer signals nobody.
void InstanceKeeper::retire(std::shared_ptr<const PluginInstance> old) {
    // Once switched, nobody can take the old instance any more: its count
    // only falls, and at 1 this is its last holder.
    std::unique_lock<std::mutex> lock(mutex);
    while (old.use_count() > 1 && !stopping) changed.wait_for(lock, std::chrono::milliseconds(5));
    lock.unlock();
    std::uint64_t generation = old->generation();
    // False when stopping ended the wait early; the remaining holder then unloads the instance and
    // no message is logged.
    bool last = old.use_count() == 1;
    old.reset();
    if (last) log("instance " + std::to_string(generation) + " unloaded after its last request");
}

}  // namespace velmar::serve
