#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace velmar::host {

// A command ended by SIGINT, SIGTERM, SIGHUP or SIGUSR1; the program exits
// with exitCode().
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signalNumber);
    int signalNumber() const { return number; }
    int exitCode() const { return 128 + number; }

private:
    int number;
};

// Turns SIGINT, SIGTERM, SIGHUP and SIGUSR1 (SIGINT and SIGTERM on Windows)
// into an orderly stop; a signal the program was started ignoring (nohup)
// stays ignored. Once the watch has started (at the top of main, before any
// other thread exists), such a signal no longer kills the program at once
// (leaving its hidden temporary files): the watch records it and calls every
// registered stop hook (a running pipeline's cancel, say); the command then
// sees interruptionRequested(), ends by throwing Interrupted, its unfinished
// output files remove themselves, and the program exits with 128 + the
// signal's number (130, 143, 129, 138).
//
// When no stop hook is registered (the command is preparing the plug-in, say)
// or should the command not end within a short grace period (it may be blocked
// reading a terminal or a pipe), or a second signal arrive, the watch removes
// every registered temporary file itself and exits with the same code.
// Without a started watch (a library user) signals keep their default action
// and the rest of this interface is harmless.
void startInterruptionWatch();

bool interruptionRequested();
// Throws Interrupted when a signal has arrived.
void throwIfInterrupted();

// While it lives, an interruption calls `stop` (once, from the watch's own
// thread; `stop` must be safe to call from another thread). Created after a
// signal has already arrived, it calls `stop` at once.
class StopOnInterruption {
public:
    explicit StopOnInterruption(std::function<void()> stop);
    StopOnInterruption(const StopOnInterruption&) = delete;
    StopOnInterruption& operator=(const StopOnInterruption&) = delete;
    ~StopOnInterruption();

private:
    int id;
};

// Temporary files that a forced exit must remove (OutputFile registers its
// own). `publish` renames a registered file into place and unregisters it, as
// one step with respect to a forced exit, so that a file is either removed or
// in place, never both.
void registerTemporaryFile(const std::string& path);
void unregisterTemporaryFile(const std::string& path);
bool publishTemporaryFile(const std::string& temporary, const std::string& final, int& errorNumber);

}  // namespace velmar::host
