#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PluginInfo;
class IProcessor;

namespace velmar::test {

// The built plug-in, loaded with dlopen (RTLD_NOW | RTLD_LOCAL) the way a host
// loads it, with every export resolved into a typed function pointer.
//
// The library holds one processor object for as long as it is loaded, and a
// process cannot get a fresh copy of it: every test of an executable shares
// the one loaded library and the one processor. A test must therefore call
// `prepare` with the reference data it needs (a failed preparation empties the
// method registry) and must not rely on what an earlier test prepared.
class PluginLibrary {
public:
    using IntFunction = std::int32_t (*)();
    using TextFunction = const char* (*)();
    using GetPluginFunction = IProcessor* (*)();
    using InfoFunction = void (*)(PluginInfo*);
    using GetSchemaFunction = std::uint32_t (*)(char*, std::uint32_t);
    using PrepareFunction = bool (*)(const char*);
    using ProcessFunction = std::uint32_t (*)(std::int32_t, const char*, char*, std::uint32_t);

    // The one loaded library; aborts the test program when it cannot be loaded.
    static const PluginLibrary& instance();

    IntFunction GetVersion;
    GetPluginFunction GetPlugin;
    InfoFunction Info;
    TextFunction CS_PluginName;
    TextFunction CS_ProtocolFormat;
    TextFunction CS_Description;
    IntFunction CS_VersionMjr;
    IntFunction CS_VersionMnr;
    GetSchemaFunction CS_GetSchema;
    PrepareFunction CS_Prepare;
    ProcessFunction CS_Process;

    // CS_Prepare with a directory (which must end with a path separator).
    bool prepare(const std::string& dataDirectory) const;

    // Groups a request and returns the response text. Records a test failure
    // when the response did not fit the buffer, or when no response came.
    std::string process(const std::string& request, std::size_t bufferSize = std::size_t{1} << 20) const;

    // The whole schema, asked for in a buffer of exactly the size it needs.
    std::string schema() const;

    // The raw address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;

private:
    PluginLibrary();
    void* handle = nullptr;
};

}  // namespace velmar::test
