#pragma once

#include "host/CommandErrors.h"
#include "host/plugin/InstallPaths.h"
#include "host/plugin/PluginHost.h"
#include "host/plugin/PluginLibrary.h"

#include <memory>
#include <optional>
#include <string>

namespace velmar::host {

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
    // The plug-in library's file, as found.
    const std::string& pluginPath() const { return pluginFile; }

private:
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginHost> pluginHost;
    std::string preparedDirectory;
    std::string pluginFile;
};

// Loads the plug-in without preparing it (for `info`).
std::unique_ptr<PluginLibrary> loadPlugin(const std::optional<std::string>& pluginPath);

}  // namespace velmar::host
