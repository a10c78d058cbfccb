#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/HostSession.h"

#include <iostream>
#include <memory>

namespace velmar::host {

namespace {

int runInfo(const PluginOptions& options) {
    std::unique_ptr<PluginLibrary> library = loadPlugin(options.pluginPath());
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

}  // namespace

void addInfoCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command =
        addCommand(program, "info", "print the identity the plug-in reports",
                   "Prints the identity the plug-in reports: interface version, name, type, protocol format,\n"
                   "description and version. Needs no reference data.",
                   "0 done, 2 usage, 3 the plug-in cannot be loaded");
    auto options = std::make_shared<PluginOptions>();
    addPluginOption(command, *options);
    selectWhenParsed(command, selection, [options] { return runInfo(*options); });
}

}  // namespace velmar::host
