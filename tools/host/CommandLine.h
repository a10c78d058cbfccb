#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::host {

// Exit codes of every subcommand.
enum ExitCode : int {
    exitDone = 0,
    exitPreparationFailed = 1,
    exitUsage = 2,
    exitInputOutput = 3,
};

// A command line that does not follow a subcommand's usage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input or output file that cannot be read or written.
class InputOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options and operands of one subcommand. Options are written "--name
// value", "--name=value" or, for flags, "--name"; "--" ends the options and
// "-" alone is an operand (standard input).
class CommandLine {
public:
    // `valueOptions` take a value, `flagOptions` do not; anything else that
    // starts with "-" is a usage error.
    CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                const std::set<std::string>& flagOptions);

    bool has(const std::string& option) const { return values.count(option) != 0; }
    std::optional<std::string> value(const std::string& option) const;
    const std::vector<std::string>& operands() const { return positional; }

private:
    std::map<std::string, std::string> values;
    std::vector<std::string> positional;
};

// A whole number within [minimum, maximum], or a UsageError naming the option.
long long parseCount(const std::string& option, const std::string& text, long long minimum, long long maximum);

}  // namespace velmar::host
