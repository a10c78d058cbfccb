/*
 * Runs posted jobs on a fixed set of threads that share one queue. Each worker sleeps until a job
 * or the finishing flag appears, takes the front job under the lock and runs it unlocked, so
 * others can post and take meanwhile.
 */
#include "serve/GroupingPool.h"

#include "host/HostErrors.h"

#include <system_error>

namespace velmar::serve {

GroupingPool::GroupingPool(std::size_t threads) {
    workers.reserve(threads);
    try {
        for (std::size_t index = 0; index < threads; ++index) workers.emplace_back([this] { work(); });
    } catch (const std::system_error& error) {
        // The failed start adds no element, so with 3 of 8 threads running the message names
        // thread 4.
        std::size_t started = workers.size();
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishing = true;
        }
        jobReady.notify_all();
        // The destructor does not run when a constructor throws, and destroying a joinable thread
        // would terminate the process.
        for (std::thread& worker : workers) worker.join();
        throw host::InputOutputError("cannot start grouping thread " + std::to_string(started + 1) + " of " +
                                     std::to_string(threads) + ": " + error.code().message());
    }
}

GroupingPool::~GroupingPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
    }
    jobReady.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void GroupingPool::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    jobReady.notify_one();
}

void GroupingPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            jobReady.wait(lock, [&] { return finishing || !jobs.empty(); });
            // After the wait, an empty queue means finishing is set; jobs still queued are run
            // first.
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

}  // namespace velmar::serve
