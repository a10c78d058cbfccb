#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace velmar::host {

// The command the command line chose, and what runs it. A command's parse
// callback fills it in; main runs it once the whole line has parsed, so that
// every usage error is reported before any work starts.
struct CommandSelection {
    const CLI::App* command = nullptr;
    std::function<int()> run;
    // SIGINT and SIGTERM: an orderly stop that removes unfinished output
    // files (host/Interruption.h), unless the command watches signals itself.
    bool watchesSignalsItself = false;
};

// A command of `parent` laid out as every command of velmar is: the usage line
// first, then `description`, the operands and options, and the exit codes
// (`exitCodes`, e.g. "0 done, 2 usage, 3 input or output error"). `--help`
// prints it.
CLI::App& addCommand(CLI::App& parent, const std::string& name, const std::string& summary,
                     const std::string& description, const std::string& exitCodes);

// Once `command` has parsed, `selection` runs `run`. A command that handles
// SIGINT and SIGTERM itself (a service) says so with `watchesSignalsItself`.
void selectWhenParsed(CLI::App& command, CommandSelection& selection, std::function<int()> run,
                      bool watchesSignalsItself = false);

// The command's words after the program's name: "group", "refdata check".
std::string commandPath(const CLI::App& command);

// A whole number option ("--jobs N") within [minimum, maximum]; anything else
// is a usage error that names the option and the range.
CLI::Option* addCountOption(CLI::App& command, const std::string& name, long long& target, long long minimum,
                            long long maximum, const std::string& description);

// The value of an option of `command` when it was given.
std::optional<std::string> givenValue(const CLI::Option* option, const std::string& value);

// `--data DIR` and `--plugin PATH`, as every command that loads the plug-in
// spells them.
struct PluginOptions {
    std::string data;
    std::string plugin;
    CLI::Option* dataOption = nullptr;
    CLI::Option* pluginOption = nullptr;

    std::optional<std::string> dataDirectory() const { return givenValue(dataOption, data); }
    std::optional<std::string> pluginPath() const { return givenValue(pluginOption, plugin); }
};
// The grouping methods as help lists them: "APC, NAC, EM, ...".
std::string methodNameList();

// Add `--data DIR` and `--plugin PATH` to `command`.
void addDataOption(CLI::App& command, PluginOptions& options);
void addPluginOption(CLI::App& command, PluginOptions& options);

// Sets up the program's own command line, `velmar [--help] [--version]
// COMMAND ...`, before the commands are added to it.
void configureProgram(CLI::App& program);

// Parses `argv` with `program`, runs the selected command and turns every
// error into its message ("velmar: ...", one line) and exit code.
int runCommandLine(CLI::App& program, CommandSelection& selection, int argc, char** argv);

}  // namespace velmar::host
