#include "commands/Commands.h"

#include "host/CommandLine.h"
#include "host/HostSession.h"

#include <iostream>
#include <memory>

namespace velmar::host {

namespace {

const char* const infoUsage =
    "Usage: velmar info [--plugin PATH]\n"
    "\n"
    "Prints the identity the plug-in reports: interface version, name, type, protocol format,\n"
    "description and version. Needs no reference data.\n"
    "\n"
    "Exit codes: 0 done, 2 usage, 3 the plug-in cannot be loaded.\n";

}  // namespace

int runInfo(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {"--plugin"}, {"--help", "-h"});
    if (line.has("--help") || line.has("-h")) {
        std::cout << infoUsage;
        return exitDone;
    }
    if (!line.operands().empty()) throw UsageError("velmar info takes no operands");
    std::unique_ptr<PluginLibrary> library = loadPlugin(line.value("--plugin"));
    PluginInfo record{};
    library->info(&record);
    auto text = [](const char* value) { return value ? value : "(null)"; };
    std::cout << "Interface version: " << library->getVersion() << "\n"
              << "Name:              " << text(record.name) << "\n"
              << "Type:              " << text(record.pluginType) << "\n"
              << "Protocol format:   " << text(record.protocolFormat) << "\n"
              << "Description:       " << text(record.description) << "\n"
              << "Version:           " << record.versionMajor << "." << record.versionMinor << "\n";
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the identity");
    return exitDone;
}

}  // namespace velmar::host
