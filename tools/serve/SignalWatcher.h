#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace velmar::serve {

// Receives the signals that steer the service, on a thread of its own:
// SIGHUP asks for a reload, SIGTERM and SIGINT for a graceful stop, and a
// second SIGTERM or SIGINT for a stop at once. The handlers run on the
// watcher's thread, never inside a signal handler, so they may lock and log.
class SignalWatcher {
public:
    struct Actions {
        std::function<void()> reload;
        std::function<void(int signal)> stop;
        std::function<void(int signal)> stopNow;
    };

    // Blocks the three signals in the calling thread and in every thread it
    // starts afterwards, so that only the watcher takes them; call it before
    // any other thread starts.
    static void blockServiceSignals();
    // Keeps a client that hangs up from ending the service (SIGPIPE).
    static void ignoreBrokenConnections();

    explicit SignalWatcher(Actions actions);
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    // Stops watching (within a tenth of a second).
    ~SignalWatcher();

private:
    void watch();

    Actions actions;
    std::atomic<bool> finished{false};
    std::thread thread;
};

}  // namespace velmar::serve
