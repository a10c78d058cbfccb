#pragma once

#include "host/HostErrors.h"
#include "host/runs/AddressSpace.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmar::host {

// The most grouping threads a run may be asked for (--jobs, and jobs= in
// the Python package): beyond it a machine spends more on switching threads
// than it gains.
constexpr long long maxGroupingThreads = 1024;

// "only 3 of 64 grouping threads could start (REASON); the run goes on with 3":
// the warning of a run whose pipeline started fewer workers than asked.
inline std::string fewerWorkersWarning(std::size_t started, std::size_t asked, const std::string& reason) {
    return "only " + std::to_string(started) + " of " + std::to_string(asked) + " grouping threads could start (" +
           reason + "); the run goes on with " + std::to_string(started);
}

// The system would not start the threads a run needs; the message names the
// reason ("cannot start the threads of the run: Resource temporarily
// unavailable").
class ThreadsUnavailable : public InputOutputError {
public:
    using InputOutputError::InputOutputError;
};

// Runs units of work through a number of worker threads and hands every
// finished unit to one consumer in the order the units were produced, so the
// output is the same whatever the number of workers. At most `maxInFlight`
// units exist at once (produced but not yet consumed), which bounds the
// memory a run needs, however long its input; a `Weigher` bounds it further,
// by what the units hold: no unit is produced while the units in flight
// weigh `maxWeight` or more together. A window of many light units lets the
// workers go on while the unit the consumer waits for is slow (a long
// request, or its thread preempted), without letting heavy units pile up.
//
// The producer runs on the calling thread, each worker on its own thread and
// the consumer on one more. The first exception thrown by any stage stops the
// run (the others finish the unit in hand and stop) and is rethrown by `run`.
// When the system starts fewer threads than asked, the run goes on with the
// workers that started (and says so, whenFewerWorkers); when it starts no
// worker, or not the consumer, `run` throws ThreadsUnavailable.
template <typename Unit>
class OrderedPipeline {
public:
    // Gives the next unit, or null when the input has ended.
    using Producer = std::function<std::unique_ptr<Unit>()>;
    // Works on one unit; each worker thread gets its own from `WorkerFactory`,
    // so that it may keep state of its own (a response buffer, say).
    using Worker = std::function<void(Unit&)>;
    using WorkerFactory = std::function<Worker()>;
    // Receives the finished units, one at a time, in production order.
    using Consumer = std::function<void(Unit&)>;
    // What a unit weighs (its bytes, say), read once as it is produced.
    using Weigher = std::function<std::size_t(const Unit&)>;

    OrderedPipeline(std::size_t workerCount, std::size_t maxInFlight, Weigher weigher = {},
                    std::size_t maxWeight = std::numeric_limits<std::size_t>::max())
        : workers(workerCount < 1 ? 1 : workerCount),
          limit(maxInFlight < 1 ? 1 : maxInFlight),
          weigh(std::move(weigher)),
          weightLimit(maxWeight < 1 ? 1 : maxWeight) {}

    void run(const Producer& produce, const WorkerFactory& makeWorker, const Consumer& consume) {
        std::vector<std::thread> threads;
        threads.reserve(workers + 1);
        // Threads the system cannot start (a limit on address space or on
        // processes) end the run cleanly, or, when some workers did start,
        // leave the work to those: the threads started are always joined.
        // Under a limit on the address space, no further worker is started
        // once the next would leave the run no room to work in.
        std::string reason;
        try {
            threads.emplace_back([&] { guarded([&] { deliver(consume); }); });
            for (std::size_t index = 0; index < workers; ++index) {
                if (index > 0 && addressSpaceLeft() < 2 * addressSpacePerThread()) {
                    reason = "the limit on the address space, ulimit -v, leaves room for no more";
                    break;
                }
                threads.emplace_back([&] { guarded([&] { work(makeWorker); }); });
            }
        } catch (const std::system_error& error) {
            reason = error.code().message();
        }
        startedWorkers = threads.empty() ? 0 : threads.size() - 1;
        if (startedWorkers == 0) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopAll();
            }
            for (std::thread& thread : threads) thread.join();
            throw ThreadsUnavailable("cannot start the threads of the run: " + reason +
                                     " (a limit such as ulimit -v or ulimit -u may be too low)");
        }
        if (startedWorkers < workers && fewerWorkers) fewerWorkers(startedWorkers, workers, reason);
        guarded([&] { feed(produce); });
        for (std::thread& thread : threads) thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    // Called (on the calling thread, before any unit is produced) when only
    // `started` of the `asked` workers could start, with the system's reason.
    void whenFewerWorkers(
        std::function<void(std::size_t started, std::size_t asked, const std::string& reason)> notify) {
        fewerWorkers = std::move(notify);
    }
    // The workers that run started (0 before it).
    std::size_t workersStarted() const { return startedWorkers; }

    // Stops the run from outside (a signal's watcher, say): no further unit is
    // produced, worked on or consumed. `run` then returns without an error.
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex);
        stopAll();
    }

private:
    void guarded(const std::function<void()>& stage) {
        try {
            stage();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stopAll();
        }
    }

    // Called with the mutex held.
    void stopAll() {
        stopped = true;
        roomAvailable.notify_all();
        workAvailable.notify_all();
        unitFinished.notify_all();
    }

    void feed(const Producer& produce) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                roomAvailable.wait(lock,
                                   [&] { return (inFlight < limit && weightInFlight < weightLimit) || stopped; });
                if (stopped) break;
            }
            std::unique_ptr<Unit> unit = produce();
            const std::size_t weight = unit && weigh ? weigh(*unit) : 0;
            std::lock_guard<std::mutex> lock(mutex);
            if (!unit || stopped) break;
            ++inFlight;
            weightInFlight += weight;
            pending.push_back({produced++, weight, std::move(unit)});
            workAvailable.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        inputEnded = true;
        workAvailable.notify_all();
        unitFinished.notify_all();
    }

    void work(const WorkerFactory& makeWorker) {
        Worker process = makeWorker();
        for (;;) {
            Slot next;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workAvailable.wait(lock, [&] { return !pending.empty() || inputEnded || stopped; });
                if (stopped || pending.empty()) return;
                next = std::move(pending.front());
                pending.pop_front();
            }
            process(*next.unit);
            std::lock_guard<std::mutex> lock(mutex);
            const std::size_t sequence = next.sequence;
            finished.emplace(sequence, std::move(next));
            // Only the unit the consumer waits for wakes it: any other would
            // wake it only for it to wait again.
            if (sequence == delivering) unitFinished.notify_one();
        }
    }

    void deliver(const Consumer& consume) {
        for (std::size_t sequence = 0;; ++sequence) {
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(mutex);
                delivering = sequence;
                unitFinished.wait(lock, [&] {
                    return finished.count(sequence) != 0 || (inputEnded && sequence == produced) || stopped;
                });
                auto found = finished.find(sequence);
                if (stopped || found == finished.end()) return;
                slot = std::move(found->second);
                finished.erase(found);
            }
            consume(*slot.unit);
            slot.unit.reset();
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            weightInFlight -= slot.weight;
            roomAvailable.notify_one();
        }
    }

    // A unit with its place in the production order and its weight.
    struct Slot {
        std::size_t sequence = 0;
        std::size_t weight = 0;
        std::unique_ptr<Unit> unit;
    };

    const std::size_t workers;
    std::size_t startedWorkers = 0;
    std::function<void(std::size_t, std::size_t, const std::string&)> fewerWorkers;
    const std::size_t limit;
    const Weigher weigh;
    const std::size_t weightLimit;

    std::mutex mutex;
    std::condition_variable roomAvailable;  // the producer waits here
    std::condition_variable workAvailable;  // the workers wait here
    std::condition_variable unitFinished;   // the consumer waits here
    std::deque<Slot> pending;
    std::map<std::size_t, Slot> finished;
    std::size_t produced = 0;
    std::size_t weightInFlight = 0;
    std::size_t delivering = 0;  // the sequence number the consumer waits for
    std::size_t inFlight = 0;
    bool inputEnded = false;
    bool stopped = false;
    std::exception_ptr failure;
};

}  // namespace velmar::host
