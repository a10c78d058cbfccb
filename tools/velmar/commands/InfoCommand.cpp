/*
 * Prints what the plug-in says about itself, followed by the state of the reference data it would
 * use. runInfo loads the library directly and opens no session, so it works without preparing
 * anything, even when no reference data is found. printDataRelease then describes the given or
 * bundled directory, and the output stream is checked once at the end for both parts.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/output/NumberText.h"
#include "host/refcheck/DataRelease.h"
#include "host/session/PluginSession.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velmar::host {

namespace {

// The release of the reference files: each file's size and the checksum of
// the set, so that two installations can tell whether they group alike.
void printDataRelease(const std::optional<std::string>& given) {
    // A given directory wins over the bundled one. An empty result means that neither exists,
    // which is reported as a line of output and not as a failure.
    std::string directory = given ? *given : bundledDataDirectory();
    if (directory.empty()) {
        std::cout << "Reference data:    none found (give it with --data DIR)\n";
        return;
    }
    const DataRelease release = describeDataRelease(withTrailingSeparator(directory));
    // The checksum is shown just for a complete set, since one taken over fewer files could not be
    // compared with that of another installation.
    std::cout << "Reference data:    " << release.directory << "\n"
              << "Data checksum:     " << (release.complete ? release.checksum + " (SHA-256 of the six files)"
                                                             : std::string("none: not every file could be read"))
              << "\n";
    for (const DataRelease::File& file : release.files) {
        std::string name = "  " + file.name;
        // Pads to a column of 32 but leaves at least one space: a name of 12 characters with its
        // indent grows to 32, one of 40 to 41.
        name.resize(std::max<std::size_t>(name.size() + 1, 32), ' ');
        // A file with a problem shows the problem in place of its size, and the listing goes on
        // with the next file.
        std::cout << name << (file.problem.empty() ? withThousands(static_cast<std::int64_t>(file.size)) + " bytes" : file.problem) << "\n";
    }
}

int runInfo(const PluginOptions& options) {
    std::unique_ptr<PluginLibrary> library = loadPlugin(options.pluginPath());
    // The braces zero the record, so a text field the plug-in leaves unset is a null pointer
    // instead of garbage.
    PluginInfo record{};
    library->info(&record);
    // Streaming a null const char* is undefined behaviour, so null texts are replaced before they
    // reach std::cout.
    auto text = [](const char* value) { return value ? value : "(null)"; };
    std::cout << "Interface version: " << library->getVersion() << "\n"
              << "Name:              " << text(record.name) << "\n"
              << "Type:              " << text(record.pluginType) << "\n"
              << "Protocol format:   " << text(record.protocolFormat) << "\n"
              << "Description:       " << text(record.description) << "\n"
              << "Version:           " << record.versionMajor << "." << record.versionMinor << "\n";
    printDataRelease(options.dataDirectory());
    // Flushing first brings out a failure of buffered output, such as a full disk, in time for the
    // check of the stream state.
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the identity");
    return exitDone;
}

}  // namespace

void addInfoCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command =
        addCommand(program, "info", "print the identity the plug-in reports",
                   "Prints the identity the plug-in reports: interface version, name, type, protocol format,\n"
                   "description and version, then the release of the reference data (--data DIR, or the\n"
                   "bundled demo data): each file's size and a checksum of the six. Needs no preparation.",
                   "0 done, 2 usage, 3 the plug-in cannot be loaded");
    auto options = std::make_shared<PluginOptions>();
    addDataOption(command, *options);
    addPluginOption(command, *options);
    selectWhenParsed(command, selection, [options] { return runInfo(*options); });
}

}  // namespace velmar::host
