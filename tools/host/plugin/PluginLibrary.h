#pragma once

#include <velmar/plugin.h>

#include <memory>
#include <string>

namespace velmar::host {

// The plug-in library loaded at run time, with its exported C functions
// resolved. Loading and symbol lookup are the only platform-specific parts of
// the host and live in PluginLibrary.cpp. The library stays loaded for the
// lifetime of this object.
class PluginLibrary {
public:
    // Loads the library at `path` and resolves every export; null with a
    // reason in `error` when the library cannot be loaded or lacks an export.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // Typed as the public header declares the exports.
    VelmarIntegerFunction getVersion = nullptr;
    VelmarGetPluginFunction getPlugin = nullptr;
    VelmarInfoFunction info = nullptr;
    VelmarTextFunction pluginName = nullptr;
    VelmarTextFunction protocolFormat = nullptr;
    VelmarTextFunction description = nullptr;
    VelmarIntegerFunction versionMajor = nullptr;
    VelmarIntegerFunction versionMinor = nullptr;
    VelmarGetSchemaFunction getSchema = nullptr;
    VelmarPrepareFunction prepare = nullptr;
    VelmarProcessFunction process = nullptr;

private:
    PluginLibrary() = default;
    void* handle = nullptr;
};

// The file name of the plug-in library on this platform.
const char* pluginFileName();

// The directory that holds the running executable, with a trailing separator;
// empty when it cannot be found.
std::string executableDirectory();

// The platform's path separator.
char pathSeparator();

// Puts standard input and output into binary mode where the platform has a
// text mode (Windows), so that requests and responses pass byte for byte.
void useBinaryStandardStreams();

}  // namespace velmar::host
