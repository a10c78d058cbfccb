#pragma once

#include "host/plugin/PluginHost.h"
#include "host/plugin/PluginLibrary.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace velmar::host {

// The plug-in's preparation failed; the message carries the reason found.
class PreparationFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plug-in library: `given` (from --plugin) when set, else the first of
// beside the executable and the installed plug-in directory (lib/velmar
// beside bin on Linux) that exists. Throws InputOutputError when none is found.
std::string locatePlugin(const std::optional<std::string>& given);

// The bundled demo data: the build tree's data/demo beside the executable, or
// the installed demo data (share/velmar/demo beside bin on Linux). Empty when
// neither exists.
std::string bundledDataDirectory();

// The directory with a trailing separator added when it has none.
std::string withTrailingSeparator(std::string directory);

// A loaded and prepared plug-in, ready to group.
class PluginSession {
public:
    // Loads the plug-in, checks its interface version and prepares it with
    // `dataDirectory` (a separator is added when missing). Throws
    // InputOutputError when the plug-in cannot be loaded and
    // PreparationFailed, with the reason the loaders give, when preparation
    // fails.
    PluginSession(const std::optional<std::string>& pluginPath, const std::optional<std::string>& dataDirectory);

    const PluginHost& host() const { return *pluginHost; }
    const PluginLibrary& pluginLibrary() const { return *library; }
    const std::string& dataDirectory() const { return preparedDirectory; }

private:
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginHost> pluginHost;
    std::string preparedDirectory;
};

// Loads the plug-in without preparing it (for `info`).
std::unique_ptr<PluginLibrary> loadPlugin(const std::optional<std::string>& pluginPath);

}  // namespace velmar::host
