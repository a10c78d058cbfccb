/*
 * Builds the program's tree of CLI11 commands, runs the one command the user picked and turns each
 * way it can fail into a message on standard error and an exit code. configureProgram comes first,
 * because commands added afterwards inherit its settings; addCommand and the option helpers then
 * fill the tree. selectWhenParsed ties a function to a command, but parsing only records it in the
 * CommandSelection. runCommandLine calls it once the whole line has been accepted, so a usage
 * error is reported before any work starts.
 */
#include "CommandLine.h"

#include "host/CommandErrors.h"
#include "host/output/Interruption.h"
#include "host/output/OutputFile.h"
#include "host/runs/AddressSpace.h"
#include "host/session/PluginSession.h"
#include "host/Version.h"
#include "plugin/InProcessCore.h"

#include <charconv>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmar::host {

namespace {

// The help layout of every command: usage line (every option spelled out),
// description, operands, options, subcommands, exit codes.
class HelpLayout : public CLI::Formatter {
public:
    explicit HelpLayout(std::string detailText = {}) : details(std::move(detailText)) {
        label("Positionals", "Operands");
        column_width(24);
    }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        // Sub is the mode for a command printed inside another's expanded help; the standard
        // layout serves there, without a usage line or footer of this class.
        if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
        // The body's trailing newlines are stripped so that exactly one blank line stands between
        // it and the footer, whichever of the three sections came out empty.
        std::string body = make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode);
        while (!body.empty() && body.back() == '\n') body.pop_back();
        std::ostringstream out;
        out << make_usage(app, name) << "\n" << (details.empty() ? app->get_description() : details) << "\n"
            << body << "\n";
        if (!app->get_footer().empty()) out << "\n" << app->get_footer() << "\n";
        return out.str();
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::ostringstream out;
        out << "Usage: " << name;
        // CLI11 hides an option whose group is empty, so the usage line leaves it out too. The
        // type name is added only where a value must follow: a count option reads [--jobs N], a
        // flag just its name in brackets.
        for (const CLI::Option* option : app->get_options([&](const CLI::Option* option) {
                 return option->nonpositional() && !option->get_group().empty() && option != app->get_help_ptr() &&
                        option != app->get_version_ptr();
             })) {
            out << " [" << option->get_name();
            if (!option->get_type_name().empty() && option->get_expected_min() > 0) out << " " << option->get_type_name();
            out << "]";
        }
        for (const CLI::Option* option : app->get_options([](const CLI::Option* option) { return option->get_positional(); })) {
            out << " " << make_option_usage(option);
        }
        // A subcommand without a name is a CLI11 option group, nothing a user can type, so it does
        // not count as a command here.
        if (!app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); }).empty()) {
            out << " COMMAND [ARGUMENTS]";
        }
        out << "\n";
        return out.str();
    }

    std::string make_option_usage(const CLI::Option* option) const override {
        // The operand's name carries its arity: a required FILE reads FILE, an optional one
        // [FILE], and an optional one that may repeat [FILE...].
        std::string usage = option->get_name(true);
        if (option->get_expected_max() > 1) usage += "...";
        return option->get_required() ? usage : "[" + usage + "]";
    }

    // Operands are described by their names alone.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_positional() ? std::string() : CLI::Formatter::make_option_opts(option);
    }

private:
    std::string details;  // the command's full description; its summary is shown in lists
};

// The deepest command the parser had reached (the program itself when none).
const CLI::App* deepestCommand(const CLI::App& program) {
    const CLI::App* command = &program;
    for (;;) {
        // With a filter argument, even an empty one, get_subcommands lists the subcommands whether
        // they were parsed or not, hence the parsed() test below. Each turn goes one level down,
        // so the loop ends at the latest at a command without subcommands.
        std::vector<const CLI::App*> chosen = command->get_subcommands({});
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : chosen) {
            if (sub->parsed() && !sub->get_name().empty()) next = sub;
        }
        if (next == nullptr) return command;
        command = next;
    }
}

// The words CLI11 names in an "argument(s) not expected" message.
std::vector<std::string> unexpectedArguments(const std::string& message) {
    std::vector<std::string> words;
    // The words follow the first ": " of the message, so one ending in "not expected: --foo bar"
    // gives "--foo" and "bar". Without that mark the list is empty, and usageMessage falls back to
    // the parser's own text.
    std::size_t colon = message.find(": ");
    std::istringstream rest(colon == std::string::npos ? std::string() : message.substr(colon + 2));
    for (std::string word; rest >> word;) words.push_back(word);
    return words;
}

std::string commandNames(const CLI::App& command) {
    std::string names;
    std::vector<const CLI::App*> subs = command.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
    for (std::size_t index = 0; index < subs.size(); ++index) {
        // The separator depends on the position: two names give "a or b", three give "a, b or c",
        // and a single name stands alone.
        names += (index == 0 ? "" : index + 1 == subs.size() ? " or " : ", ") + subs[index]->get_name();
    }
    return names;
}

// The one-line message of a command line the parser refused.
std::string usageMessage(const CLI::ParseError& error, const CLI::App& command) {
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::vector<std::string> words = unexpectedArguments(message);
        if (!words.empty()) {
            const std::string& first = words.front();
            // A lone "-" is left to the operand cases below, since it is longer than one character
            // that makes a word an option here.
            if (first.size() > 1 && first[0] == '-') return "unknown option " + first;
            // A stray word is a mistyped command where a command was possible, that is, at the
            // program itself or at a command with subcommands; at any other command it is an
            // operand too many.
            if (command.get_parent() == nullptr || !command.get_subcommands({}).empty()) {
                return command.get_parent() == nullptr ? "unknown command " + first
                                                       : "unknown " + commandPath(command) + " command " + first;
            }
            return "unexpected operand " + first;
        }
    }
    // The parser's text starts with the option's name and a colon, so "--jobs: ..." becomes
    // "option --jobs needs a value". ArgumentMismatch covers other mismatches too, which is why
    // the word "required" is looked for.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && message.find("required") != std::string::npos) {
        return "option " + message.substr(0, message.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && message.find("subcommand") != std::string::npos) {
        // The parser also raises this error when a word was given that is no command of this one.
        // The words left over are therefore looked at first, so that the user reads which word was
        // wrong; only with none left does the message list the commands to choose from.
        std::vector<std::string> rest = command.remaining();
        std::string where = command.get_parent() == nullptr ? "" : commandPath(command) + " ";
        if (!rest.empty() && rest.front().size() > 1 && rest.front()[0] == '-') return "unknown option " + rest.front();
        if (!rest.empty() && !rest.front().empty()) return "unknown " + where + "command " + rest.front();
        return where + "needs a command: " + commandNames(command);
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        // "--jobs: needs a whole number ..." reads better as one phrase.
        std::size_t colon = message.find(": ");
        if (colon != std::string::npos) return message.substr(0, colon) + " " + message.substr(colon + 2);
    }
    return message;
}

// The help or the version on standard output: like any output, text that
// cannot be written there (> /dev/full, a closed descriptor) is exit 3 with
// the reason, not a success.
int printOnStandardOutput(const std::string& text) {
    try {
        OutputFile out("-");
        out.write(text);
        out.commit();
        // Reached only when both the write and the commit went through without throwing.
        return exitDone;
    } catch (const InputOutputError& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitInputOutput;
    }
}

int reportUsage(const std::string& message, const CLI::App* command) {
    // The hint names the help closest to the mistake: "velmar a b --help" for subcommand b of
    // command a, and plain "velmar --help" for the program itself or a null command.
    std::string help = command && command->get_parent() ? "velmar " + commandPath(*command) + " --help" : "velmar --help";
    std::cerr << "velmar: " << message << " (" << help << " describes the usage)\n";
    return exitUsage;
}

}  // namespace

CLI::App& addCommand(CLI::App& parent, const std::string& name, const std::string& summary,
                     const std::string& description, const std::string& exitCodes) {
    CLI::App& command = *parent.add_subcommand(name, summary);
    // The parent's list shows the summary, while the command's own help shows the long
    // description, which travels in its HelpLayout. The parent owns the command, so the returned
    // reference is good for as long as the parent lives.
    command.formatter(std::make_shared<HelpLayout>(description));
    command.group("Commands");
    command.footer("Exit codes: " + exitCodes + ".");
    return command;
}

void selectWhenParsed(CLI::App& command, CommandSelection& selection, std::function<int()> run,
                      bool watchesSignalsItself) {
    // The command and the selection are captured by reference and must both still exist when the
    // line is parsed. Nothing runs here: the callback only notes what runCommandLine is to call
    // afterwards.
    command.callback([&command, &selection, run = std::move(run), watchesSignalsItself] {
        selection.command = &command;
        selection.run = run;
        selection.watchesSignalsItself = watchesSignalsItself;
    });
}

std::string commandPath(const CLI::App& command) {
    std::string path;
    // Walks up from the command and puts each name in front of the path so far: from b below a,
    // "b" becomes "a b". The program has no parent and is left out, so its own path is empty.
    for (const CLI::App* app = &command; app != nullptr && app->get_parent() != nullptr; app = app->get_parent()) {
        path = app->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

CLI::Option* addCountOption(CLI::App& command, const std::string& name, long long& target, long long minimum,
                            long long maximum, const std::string& description) {
    CLI::Validator range(
        [minimum, maximum](std::string& text) -> std::string {
            long long number = 0;
            const char* end = text.data() + text.size();
            // from_chars takes no leading blank or plus sign and reports a number too large for
            // long long as an error. Comparing stop with end refuses trailing characters: for a
            // range of 1 to 64, "8" passes, "8x" stops at the x, and "0" and "65" fail the bounds.
            // An empty string returned to CLI11 means the text is accepted.
            auto [stop, error] = std::from_chars(text.data(), end, number);
            if (text.empty() || error != std::errc() || stop != end || number < minimum || number > maximum) {
                return "needs a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                       ", not \"" + text + "\"";
            }
            return {};
        },
        "", "");
    return command.add_option(name, target, description)->type_name("N")->check(range);
}

std::optional<std::string> givenValue(const CLI::Option* option, const std::string& value) {
    // Tells an option left out from one given with an empty or default value: `--data ""` yields
    // an empty string, not std::nullopt.
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return value;
}

std::string methodNameList() {
    std::string list;
    for (std::string_view name : groupingMethodNames()) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

void addDataOption(CLI::App& command, PluginOptions& options) {
    // CLI11 writes into options.data while parsing, so `options` must outlive the parse. The
    // returned pointer is kept because its count() tells, as givenValue does, whether the user
    // gave the option; addPluginOption works the same way.
    options.dataOption =
        command.add_option("--data", options.data, "reference data directory (default: the bundled demo data)")
            ->type_name("DIR");
}

void addPluginOption(CLI::App& command, PluginOptions& options) {
    options.pluginOption =
        command.add_option("--plugin", options.plugin, "the plug-in library (default: beside this program)")
            ->type_name("PATH");
}

void configureProgram(CLI::App& program) {
    program.name("velmar");
    program.formatter(std::make_shared<HelpLayout>());
    program.description("The command-line host of the Velmar grouping plug-in.");
    program.footer(
        "\"velmar COMMAND --help\" describes each command.\n"
        "Exit codes: 0 done, 1 preparation failed, 2 usage, 3 input or output error,\n"
        "129, 130, 138 and 143 interrupted (SIGHUP, SIGINT, SIGUSR1, SIGTERM).");
    program.set_version_flag("--version", std::string("velmar ") + VELMAR_VERSION, "Print the version and exit");
    // Exactly one command must be given; a line without one reaches usageMessage as a
    // RequiredError.
    program.require_subcommand(1);
    // Options are written -x and --name everywhere. CLI11 would also read
    // /name as an option on Windows, so that a path such as /data/in.jsonl
    // (which Windows takes as a path on the current drive) became an
    // unknown option; it stays a path. Commands added later inherit this.
    program.allow_windows_style_options(false);
    // An option given twice keeps its last value, as most programs do.
    program.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

int runCommandLine(CLI::App& program, CommandSelection& selection, int argc, char** argv) {
    // Also guards the read of argv[1] below. Help nobody asked for goes to standard error with the
    // usage code, whereas "velmar help" prints it on standard output and succeeds.
    if (argc < 2) {
        std::cerr << program.help();
        return exitUsage;
    }
    if (argc == 2 && std::string(argv[1]) == "help") return printOnStandardOutput(program.help());
    try {
        // A successful parse runs the callbacks that fill `selection`. CallForHelp and
        // CallForVersion derive from ParseError, so their handlers must stay ahead of it, or a
        // request for help would be reported as a usage error.
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // help() passes on to the subcommand that was parsed, so asking the program is enough to
        // print the help of the command the user named.
        return printOnStandardOutput(program.help());
    } catch (const CLI::CallForVersion& version) {
        return printOnStandardOutput(std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        const CLI::App* command = deepestCommand(program);
        return reportUsage(usageMessage(error, *command), command);
    }
    // Reached when the line was accepted but no parsed command had been given a function through
    // selectWhenParsed.
    if (!selection.run) return reportUsage("no command given", &program);
    // Parsing started no thread; the command has not started one yet.
    // Before any thread starts: within a limit on the address space, threads
    // share the allocator's heaps rather than reserving one each.
    fitAllocatorToAddressSpaceLimit();
    try {
        if (!selection.watchesSignalsItself) startInterruptionWatch();
    } catch (const std::system_error& error) {
        std::cerr << "velmar: cannot start the thread that watches for signals: " << error.code().message() << "\n";
        return exitInputOutput;
    }
    try {
        return selection.run();
    } catch (const UsageError& error) {
        // A command can refuse its arguments after the parse too; the recorded command makes the
        // hint name that command's help.
        return reportUsage(error.what(), selection.command);
    } catch (const Interrupted& interruption) {
        std::cerr << "velmar: " << interruption.what() << "\n";
        return interruption.exitCode();
    } catch (const PreparationFailed& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitPreparationFailed;
    } catch (const InputOutputError& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitInputOutput;
    } catch (const std::system_error& error) {
        // This is the code std::thread reports when the system has no room for another thread, so
        // the message can point to the limits; other system errors are shown with their own text.
        if (error.code() == std::errc::resource_unavailable_try_again) {
            std::cerr << "velmar: the system would not start a thread (" << error.code().message()
                      << "): a limit such as ulimit -v or ulimit -u is too low\n";
        } else {
            std::cerr << "velmar: " << error.what() << "\n";
        }
        return exitInputOutput;
    } catch (const std::bad_alloc&) {
        std::cerr << "velmar: out of memory: the command needs more memory than the system gives it (a limit such "
                     "as ulimit -v, or many --jobs); no output file was left half-written\n";
        return exitInputOutput;
    } catch (const std::exception& error) {
        // Must stay last: it would also catch the system_error and bad_alloc handled above and
        // lose their more helpful messages.
        std::cerr << "velmar: " << error.what() << "\n";
        return exitInputOutput;
    }
}

}  // namespace velmar::host
