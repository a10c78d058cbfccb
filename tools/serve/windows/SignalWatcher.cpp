// The service's stop requests on Windows, with the promises of
// SignalWatcher.h. Windows has no signals for them: a console program is told
// of Ctrl+C, Ctrl+Break, its console window closing and the session ending
// through a console control handler, which the system calls on a thread of
// its own. The handler only records the event; the watcher's thread acts on
// it as on POSIX: Ctrl+C (given as SIGINT) and the other events (given as
// SIGTERM) stop the service gracefully, a second one stops it at once. There
// is no reload event: the admin endpoint reloads (--admin). Connections that
// hang up raise nothing on Windows, so there is nothing to ignore.
#include "serve/SignalWatcher.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace velmar::serve {

namespace {

// What the control handler hands to the watcher. Never destroyed: the system
// may call the handler while the process ends.
struct StopRequests {
    std::mutex mutex;
    std::condition_variable arrived;
    int pending = 0;        // requests not yet taken by the watcher
    int lastSignal = 0;     // SIGINT or SIGTERM
    bool watching = false;  // a watcher takes them
};

StopRequests& requests() {
    static StopRequests* state = new StopRequests();
    return *state;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    StopRequests& state = requests();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.watching) return FALSE;  // the system's default: end the process
    ++state.pending;
    state.lastSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    state.arrived.notify_all();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this handler returns: give the graceful stop
        // the few seconds Windows allows before it ends the process anyway.
        state.arrived.wait_for(lock, std::chrono::seconds(4), [&] { return !state.watching; });
    }
    return TRUE;
}

}  // namespace

void SignalWatcher::blockServiceSignals() {
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

void SignalWatcher::ignoreBrokenConnections() {}

namespace {

void setWatching(bool watching) {
    std::lock_guard<std::mutex> lock(requests().mutex);
    requests().watching = watching;
    requests().pending = 0;
    requests().arrived.notify_all();
}

}  // namespace

SignalWatcher::SignalWatcher(Actions signalActions) : actions(std::move(signalActions)) {
    setWatching(true);
    try {
        thread = std::thread([this] { watch(); });
    } catch (...) {
        setWatching(false);
        throw;
    }
}

SignalWatcher::~SignalWatcher() {
    finished = true;
    thread.join();
    setWatching(false);
}

void SignalWatcher::watch() {
    StopRequests& state = requests();
    bool stopping = false;
    while (!finished) {
        int signal = 0;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            state.arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return state.pending > 0; });
            if (state.pending == 0) continue;  // look at `finished` again
            --state.pending;
            signal = state.lastSignal;
        }
        if (!stopping) {
            stopping = true;
            if (actions.stop) actions.stop(signal);
        } else if (actions.stopNow) {
            actions.stopNow(signal);
        }
    }
}

}  // namespace velmar::serve
