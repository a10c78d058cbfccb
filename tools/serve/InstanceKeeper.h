#pragma once

#include "serve/PluginInstance.h"
#include "serve/ServiceLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmar::serve {

// How one preparation ended.
struct PreparationOutcome {
    bool succeeded = false;
    std::uint64_t generation = 0;  // of the instance serving afterwards (0: none)
    std::string message;           // the failure's reason, or what was prepared
};

// The reload counters that the metrics show.
struct ReloadFigures {
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
};

// Keeps the plug-in instance that the service answers with. On its own
// thread it prepares the first instance, then, for each reload asked for,
// prepares a new instance from the same source beside the one serving and
// switches to it in one step: a request takes the serving instance when it
// starts and keeps it until it has answered, so no request ever sees a
// half-prepared plug-in or a change of instance half-way. The old instance is
// unloaded once the last request holding it has finished, and before the
// next reload starts, so that at most two instances exist at once. A reload
// that fails leaves the serving instance as it was. Reloads asked for while
// one runs are served by one more reload after it, which reads the data as it
// is then.
class InstanceKeeper {
public:
    // Makes the instance numbered `generation`; `privateCopy` is set when
    // another instance is loaded (see PluginInstance::prepare). Throws with
    // the reason when it cannot.
    using Preparer =
        std::function<std::shared_ptr<const PluginInstance>(std::uint64_t generation, bool privateCopy)>;

    // Starts preparing the first instance at once.
    InstanceKeeper(Preparer preparer, ServiceLog log);
    InstanceKeeper(const InstanceKeeper&) = delete;
    InstanceKeeper& operator=(const InstanceKeeper&) = delete;
    // Waits for a preparation under way, then unloads every instance.
    ~InstanceKeeper();

    // The instance serving now; null until the first has been prepared.
    std::shared_ptr<const PluginInstance> current() const;

    // Waits until the first preparation has ended and returns its outcome.
    PreparationOutcome firstPreparation();

    // Asks for a reload and returns at once (for a signal).
    void requestReload();
    // Asks for a reload and waits until a reload that started after the call
    // has ended; returns its outcome.
    PreparationOutcome reloadAndWait();

    ReloadFigures reloadFigures() const;

private:
    void run();
    PreparationOutcome prepareInstance(bool privateCopy);
    void retire(std::shared_ptr<const PluginInstance> old);
    // Makes `next` the serving instance; returns the one before.
    std::shared_ptr<const PluginInstance> exchangeServing(std::shared_ptr<const PluginInstance> next);

    const Preparer preparer;
    const ServiceLog log;
    // The serving instance, taken and switched under its own lock: a copy of
    // a shared pointer is all it guards. (libstdc++ 12's
    // std::atomic<std::shared_ptr> releases its internal lock with relaxed
    // order after a load, which leaves that load unordered with the next
    // store: a data race that ThreadSanitizer reports.)
    mutable std::mutex servingMutex;
    std::shared_ptr<const PluginInstance> serving;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool firstDone = false;
    PreparationOutcome firstOutcome;
    std::uint64_t requested = 0;  // reloads asked for
    std::uint64_t completed = 0;  // the requests that the last finished reload served
    PreparationOutcome lastOutcome;
    ReloadFigures figures;
    std::uint64_t nextGeneration = 1;

    std::thread worker;  // last, so that it starts once everything above exists
};

}  // namespace velmar::serve
