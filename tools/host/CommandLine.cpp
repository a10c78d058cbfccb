/*
 * Sorts arguments in one pass into option values and operands, checking each option name against
 * the two sets given. Flags share the map of the valued options, with an empty string as their
 * value, so has and value read one store. parseCount stands apart and turns an option's text into
 * a bounded number.
 */
#include "host/CommandLine.h"

#include <charconv>

namespace velmar::host {

CommandLine::CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flagOptions) {
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> attached;
        // Only the double-dash form is split, at the first '='; a single-dash argument is looked
        // up whole.
        if (std::size_t equals = argument.find('='); equals != std::string::npos && argument.rfind("--", 0) == 0) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        // A value option takes the next argument whatever it looks like, so "--out --x" stores
        // "--x". When an option is repeated, the last value stays.
        if (valueOptions.count(name)) {
            if (attached) {
                values[name] = *attached;
            } else if (index + 1 < arguments.size()) {
                values[name] = arguments[++index];
            } else {
                throw UsageError("option " + name + " needs a value");
            }
        } else if (flagOptions.count(name) && !attached) {
            values[name] = "";
        } else {
            // A flag written with "=value" also ends here.
            throw UsageError("unknown option " + argument);
        }
    }
}

std::optional<std::string> CommandLine::value(const std::string& option) const {
    auto found = values.find(option);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

long long parseCount(const std::string& option, const std::string& text, long long minimum, long long maximum) {
    long long number = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    // The whole text must be used up: "12a" stops early, while " 12", "+12" and numbers beyond
    // long long fail in from_chars.
    if (text.empty() || error != std::errc() || stop != end || number < minimum || number > maximum) {
        throw UsageError(option + " needs a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not \"" + text + "\"");
    }
    return number;
}

}  // namespace velmar::host
