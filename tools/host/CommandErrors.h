#pragma once

#include <stdexcept>

namespace velmar::host {

// Exit codes of every command.
enum ExitCode : int {
    exitDone = 0,
    exitPreparationFailed = 1,
    exitUsage = 2,
    exitInputOutput = 3,
};

// The plug-in's preparation failed (exit 1); the message carries the reason
// found.
class PreparationFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that does not follow a command's usage (exit 2). The message
// says what is wrong, without the program's name.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input or output file that cannot be read or written, or input that
// cannot be what the command needs (exit 3).
class InputOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmar::host
