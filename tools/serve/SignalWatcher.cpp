/*
 * Takes SIGHUP, SIGTERM and SIGINT one at a time on a dedicated thread and calls the action for
 * each; the signals must be blocked first, or their default action would end the process before
 * sigtimedwait could take them.
 */
#include "serve/SignalWatcher.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace velmar::serve {

namespace {

sigset_t serviceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void SignalWatcher::blockServiceSignals() {
    sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalWatcher::ignoreBrokenConnections() { signal(SIGPIPE, SIG_IGN); }

// `thread` is the last member declared, so `actions` and `finished` are initialised before watch()
// runs.
SignalWatcher::SignalWatcher(Actions signalActions) : actions(std::move(signalActions)), thread([this] { watch(); }) {}

SignalWatcher::~SignalWatcher() {
    finished = true;
    thread.join();
}

void SignalWatcher::watch() {
    sigset_t set = serviceSignals();
    bool stopping = false;
    while (!finished) {
        timespec wait{0, 100 * 1000 * 1000};
        int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal < 0) continue;  // timed out or interrupted: look at `finished` again
        if (signal == SIGHUP) {
            if (actions.reload) actions.reload();
        } else if (!stopping) {
            // SIGINT and SIGTERM count together: SIGINT, then SIGTERM, ends in stopNow(SIGTERM).
            stopping = true;
            if (actions.stop) actions.stop(signal);
        } else if (actions.stopNow) {
            actions.stopNow(signal);
        }
    }
}

}  // namespace velmar::serve
