#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmar::host {

// Runs units of work through a number of worker threads and hands every
// finished unit to one consumer in the order the units were produced, so the
// output is the same whatever the number of workers. At most `maxInFlight`
// units exist at once (produced but not yet consumed), which bounds the
// memory a run needs, however long its input.
//
// The producer runs on the calling thread, each worker on its own thread and
// the consumer on one more. The first exception thrown by any stage stops the
// run (the others finish the unit in hand and stop) and is rethrown by `run`.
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

    OrderedPipeline(std::size_t workerCount, std::size_t maxInFlight)
        : workers(workerCount < 1 ? 1 : workerCount), limit(maxInFlight < 1 ? 1 : maxInFlight) {}

    void run(const Producer& produce, const WorkerFactory& makeWorker, const Consumer& consume) {
        std::vector<std::thread> threads;
        threads.reserve(workers + 1);
        for (std::size_t index = 0; index < workers; ++index) {
            threads.emplace_back([&] { guarded([&] { work(makeWorker); }); });
        }
        threads.emplace_back([&] { guarded([&] { deliver(consume); }); });
        guarded([&] { feed(produce); });
        for (std::thread& thread : threads) thread.join();
        if (failure) std::rethrow_exception(failure);
    }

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
                roomAvailable.wait(lock, [&] { return inFlight < limit || stopped; });
                if (stopped) break;
            }
            std::unique_ptr<Unit> unit = produce();
            std::lock_guard<std::mutex> lock(mutex);
            if (!unit || stopped) break;
            ++inFlight;
            pending.emplace_back(produced++, std::move(unit));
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
            std::pair<std::size_t, std::unique_ptr<Unit>> next;
            {
                std::unique_lock<std::mutex> lock(mutex);
                workAvailable.wait(lock, [&] { return !pending.empty() || inputEnded || stopped; });
                if (stopped || pending.empty()) return;
                next = std::move(pending.front());
                pending.pop_front();
            }
            process(*next.second);
            std::lock_guard<std::mutex> lock(mutex);
            finished.emplace(next.first, std::move(next.second));
            // Only the unit the consumer waits for wakes it: any other would
            // wake it only for it to wait again.
            if (next.first == delivering) unitFinished.notify_one();
        }
    }

    void deliver(const Consumer& consume) {
        for (std::size_t sequence = 0;; ++sequence) {
            std::unique_ptr<Unit> unit;
            {
                std::unique_lock<std::mutex> lock(mutex);
                delivering = sequence;
                unitFinished.wait(lock, [&] {
                    return finished.count(sequence) != 0 || (inputEnded && sequence == produced) || stopped;
                });
                auto found = finished.find(sequence);
                if (stopped || found == finished.end()) return;
                unit = std::move(found->second);
                finished.erase(found);
            }
            consume(*unit);
            unit.reset();
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            roomAvailable.notify_one();
        }
    }

    const std::size_t workers;
    const std::size_t limit;

    std::mutex mutex;
    std::condition_variable roomAvailable;  // the producer waits here
    std::condition_variable workAvailable;  // the workers wait here
    std::condition_variable unitFinished;   // the consumer waits here
    std::deque<std::pair<std::size_t, std::unique_ptr<Unit>>> pending;
    std::map<std::size_t, std::unique_ptr<Unit>> finished;
    std::size_t produced = 0;
    std::size_t delivering = 0;  // the sequence number the consumer waits for
    std::size_t inFlight = 0;
    bool inputEnded = false;
    bool stopped = false;
    std::exception_ptr failure;
};

}  // namespace velmar::host
