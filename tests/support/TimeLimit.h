#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace velmar::test {

// Runs `body` on a thread of its own and waits for it at most `limit`. A body
// still running then (a probe that never finds a free slot, a scan that never
// ends) cannot be stopped, so the test program reports `what` and exits at
// once with a failure, instead of holding the suite until its overall
// timeout. Assertions inside `body` report as usual.
template <class Body>
void withinTimeLimit(std::chrono::seconds limit, const std::string& what, Body&& body) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&body, &finished] {
        std::forward<Body>(body)();
        finished.set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not finish within %lld seconds\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
}

}  // namespace velmar::test
