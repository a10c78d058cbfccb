// velmar: the command-line host of the Velmar grouping plug-in.

#include "host/CommandLine.h"
#include "commands/Commands.h"
#include "host/HostSession.h"
#include "host/PluginLibrary.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const usage =
    "Usage: velmar COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  group     group JSON Lines requests through the plug-in\n"
    "  schema    print the schema of the grouping methods\n"
    "  info      print the identity the plug-in reports\n"
    "  refdata   encrypt, decrypt or check reference files\n"
#if defined(VELMAR_WITH_SERVE)
    "  serve     group over HTTP, with a page for checking one spell\n"
#endif
    "\n"
    "\"velmar COMMAND --help\" describes each command.\n"
    "Exit codes: 0 done, 1 preparation failed, 2 usage, 3 input or output error.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace velmar::host;
    useBinaryStandardStreams();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << usage;
        return exitUsage;
    }
    std::string command = arguments.front();
    arguments.erase(arguments.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << usage;
            return exitDone;
        }
        if (command == "group") return runGroup(arguments);
        if (command == "schema") return runSchema(arguments);
        if (command == "info") return runInfo(arguments);
        if (command == "refdata") return runRefdata(arguments);
#if defined(VELMAR_WITH_SERVE)
        if (command == "serve") return runServe(arguments);
#endif
        throw UsageError("unknown command " + command);
    } catch (const UsageError& error) {
        bool known = command == "group" || command == "schema" || command == "info" || command == "refdata" ||
                     command == "serve";
        std::cerr << "velmar: " << error.what() << "\n(velmar " << (known ? command + " " : "")
                  << "--help describes the usage)\n";
        return exitUsage;
    } catch (const PreparationFailed& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitPreparationFailed;
    } catch (const InputOutputError& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitInputOutput;
    } catch (const std::exception& error) {
        std::cerr << "velmar: " << error.what() << "\n";
        return exitInputOutput;
    }
}
