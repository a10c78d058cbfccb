#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmar::serve {

// The threads that group, apart from the threads that read and write the
// connections: a request's grouping, however long, never holds up another
// connection's bytes. Jobs run in the order given, `threads` at a time.
class GroupingPool {
public:
    // Starts the threads; throws host::InputOutputError naming how many could
    // not be started (a memory or thread limit).
    explicit GroupingPool(std::size_t threads);
    GroupingPool(const GroupingPool&) = delete;
    GroupingPool& operator=(const GroupingPool&) = delete;
    // Runs the jobs given, then joins the threads.
    ~GroupingPool();

    void post(std::function<void()> job);

private:
    void work();

    std::mutex mutex;
    std::condition_variable jobReady;
    std::deque<std::function<void()>> jobs;
    bool finishing = false;
    std::vector<std::thread> workers;
};

}  // namespace velmar::serve
