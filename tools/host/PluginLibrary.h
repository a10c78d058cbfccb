#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmar::host {

// The record that the plug-in's `Info` export fills: two 32-bit integers and
// four pointers to constant strings owned by the library.
struct PluginInfoRecord {
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    const char* name;
    const char* pluginType;
    const char* protocolFormat;
    const char* description;
};

// The plug-in library loaded at run time, with its exported C functions
// resolved. Loading and symbol lookup are the only platform-specific parts of
// the host and live in PluginLibrary.cpp. The library stays loaded for the
// lifetime of this object.
class PluginLibrary {
public:
    using GetVersionFunction = std::int32_t (*)();
    using GetPluginFunction = void* (*)();
    using InfoFunction = void (*)(PluginInfoRecord*);
    using TextFunction = const char* (*)();
    using IntegerFunction = std::int32_t (*)();
    using GetSchemaFunction = std::uint32_t (*)(char*, std::uint32_t);
    using PrepareFunction = bool (*)(const char*);
    using ProcessFunction = std::uint32_t (*)(std::int32_t, const char*, char*, std::uint32_t);

    // Loads the library at `path` and resolves every export; null with a
    // reason in `error` when the library cannot be loaded or lacks an export.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    GetVersionFunction getVersion = nullptr;
    GetPluginFunction getPlugin = nullptr;
    InfoFunction info = nullptr;
    TextFunction pluginName = nullptr;
    TextFunction protocolFormat = nullptr;
    TextFunction description = nullptr;
    IntegerFunction versionMajor = nullptr;
    IntegerFunction versionMinor = nullptr;
    GetSchemaFunction getSchema = nullptr;
    PrepareFunction prepare = nullptr;
    ProcessFunction process = nullptr;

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
