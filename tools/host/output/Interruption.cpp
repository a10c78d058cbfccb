#include "host/output/Interruption.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

namespace velmar::host {

namespace {

constexpr int graceSeconds = 2;

// Never destroyed: the watch's thread may still use it while the program
// exits.
struct WatchState {
    std::mutex hooksMutex;
    std::map<int, std::function<void()>> hooks;
    int nextHook = 0;
    std::mutex temporariesMutex;
    std::set<std::string> temporaries;
};

WatchState& state() {
    static WatchState* watchState = new WatchState();
    return *watchState;
}

std::atomic<int> receivedSignal{0};

const char* signalName(int number) {
    if (number == SIGINT) return "SIGINT";
    if (number == SIGTERM) return "SIGTERM";
#if !defined(_WIN32)
    if (number == SIGHUP) return "SIGHUP";
    if (number == SIGUSR1) return "SIGUSR1";
#endif
    return "a signal";
}

// False when no command was listening: nothing would stop in order, so the
// program may end at once.
bool callStopHooks() {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.hooksMutex);
    for (auto& [id, stop] : watch.hooks) stop();
    return !watch.hooks.empty();
}

void writeToStandardError(const std::string& text) {
#if defined(_WIN32)
    (void)_write(2, text.data(), static_cast<unsigned>(text.size()));
#else
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(2, text.data() + written, text.size() - written);
        if (result <= 0 && errno != EINTR) return;
        if (result > 0) written += static_cast<std::size_t>(result);
    }
#endif
}

// Removes every temporary file and ends the program. The lock is never
// released: no file can be published after this point.
[[noreturn]] void forceExit(int number) {
    WatchState& watch = state();
    watch.temporariesMutex.lock();
    for (const std::string& path : watch.temporaries) std::remove(path.c_str());
    writeToStandardError(std::string("velmar: interrupted by ") + signalName(number) +
                         "; stopped without finishing, unfinished output removed\n");
#if defined(_WIN32)
    ExitProcess(static_cast<UINT>(128 + number));
#else
    _exit(128 + number);
#endif
}

#if defined(_WIN32)
// The runtime calls a console's SIGINT handler on a thread of its own, so the
// handler may wait out the grace period while the command stops.
extern "C" void onSignal(int number) {
    receivedSignal = number;
    if (callStopHooks()) Sleep(graceSeconds * 1000);
    forceExit(number);
}
#else
void watchSignals(sigset_t signals) {
    int number = 0;
    while (sigwait(&signals, &number) != 0) {
    }
    receivedSignal = number;
    if (!callStopHooks()) forceExit(number);
    timespec grace{graceSeconds, 0};
    // A second signal, or the end of the grace period.
    while (sigtimedwait(&signals, nullptr, &grace) < 0 && errno == EINTR) {
    }
    forceExit(number);
}
#endif

}  // namespace

Interrupted::Interrupted(int signalNumber)
    : std::runtime_error(std::string("interrupted by ") + signalName(signalNumber)), number(signalNumber) {}

void startInterruptionWatch() {
    static std::once_flag started;
    std::call_once(started, [] {
        state();
#if defined(_WIN32)
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
#else
        // Blocked here, in the first thread, and so in every thread started
        // later: only the watch's sigwait receives them. SIGHUP (a closed
        // terminal or SSH session) and SIGUSR1 would otherwise end the
        // program at once, leaving its temporary files. A signal the program
        // was started ignoring (nohup, a background job of a script) stays
        // ignored: a blocked signal is kept for sigwait even when ignored.
        sigset_t signals;
        sigemptyset(&signals);
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
            struct sigaction inherited {};
            if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
            sigaddset(&signals, number);
        }
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        std::thread(watchSignals, signals).detach();
#endif
    });
}

bool interruptionRequested() { return receivedSignal.load() != 0; }

void throwIfInterrupted() {
    int number = receivedSignal.load();
    if (number != 0) throw Interrupted(number);
}

StopOnInterruption::StopOnInterruption(std::function<void()> stop) {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.hooksMutex);
    id = watch.nextHook++;
    if (interruptionRequested()) stop();
    watch.hooks.emplace(id, std::move(stop));
}

StopOnInterruption::~StopOnInterruption() {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.hooksMutex);
    watch.hooks.erase(id);
}

void registerTemporaryFile(const std::string& path) {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.temporariesMutex);
    watch.temporaries.insert(path);
}

void unregisterTemporaryFile(const std::string& path) {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.temporariesMutex);
    watch.temporaries.erase(path);
}

bool publishTemporaryFile(const std::string& temporary, const std::string& final, int& errorNumber) {
    WatchState& watch = state();
    std::lock_guard<std::mutex> lock(watch.temporariesMutex);
#if defined(_WIN32)
    bool renamed = MoveFileExA(temporary.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    errorNumber = renamed ? 0 : EACCES;
#else
    bool renamed = std::rename(temporary.c_str(), final.c_str()) == 0;
    errorNumber = renamed ? 0 : errno;
#endif
    if (renamed) watch.temporaries.erase(temporary);
    return renamed;
}

}  // namespace velmar::host
