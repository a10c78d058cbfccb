/*
 * Loads the plug-in once per process and wraps its C interface for the tests. The constructor
 * opens the library and fills the function pointers, and the member functions call through them,
 * turning buffers and counts into strings. A library that cannot be loaded or lacks an export
 * aborts the program, whereas a bad response is recorded as a test failure.
 */
#include "support/PluginLibrary.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmar::test {
namespace {

// The pointer type is deduced from the member passed in, so the cast follows its declaration; a
// signature that differs from the export's would not be noticed here.
template <class Function>
void resolve(void* handle, const char* name, Function& function) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        std::fprintf(stderr, "the plug-in %s does not export %s\n", pluginPath, name);
        std::abort();
    }
    function = reinterpret_cast<Function>(address);
}

}  // namespace

PluginLibrary::PluginLibrary() {
    // RTLD_NOW makes unresolved symbols fail at this call instead of at a later one, and
    // RTLD_LOCAL keeps the exports out of global lookup, so they are reached through the handle.
    handle = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load the plug-in %s: %s\n", pluginPath, dlerror());
        std::abort();
    }
    resolve(handle, "GetVersion", GetVersion);
    resolve(handle, "GetPlugin", GetPlugin);
    resolve(handle, "Info", Info);
    resolve(handle, "CS_PluginName", CS_PluginName);
    resolve(handle, "CS_ProtocolFormat", CS_ProtocolFormat);
    resolve(handle, "CS_Description", CS_Description);
    resolve(handle, "CS_VersionMjr", CS_VersionMjr);
    resolve(handle, "CS_VersionMnr", CS_VersionMnr);
    resolve(handle, "CS_GetSchema", CS_GetSchema);
    resolve(handle, "CS_Prepare", CS_Prepare);
    resolve(handle, "CS_Process", CS_Process);
}

const PluginLibrary& PluginLibrary::instance() {
    // Never unloaded before the process ends: other static objects of the
    // test program may still hold function pointers into it.
    static const PluginLibrary* library = new PluginLibrary();
    return *library;
}

bool PluginLibrary::prepare(const std::string& dataDirectory) const { return CS_Prepare(dataDirectory.c_str()); }

std::string PluginLibrary::process(const std::string& request, std::size_t bufferSize) const {
    // The filler is not zero, so a terminator found later must have been written by the plug-in.
    std::vector<char> buffer(bufferSize, '\x7f');
    const std::uint32_t size = static_cast<std::uint32_t>(bufferSize);
    const std::uint32_t count = CS_Process(0, request.c_str(), buffer.data(), size);
    if (count == 0) {
        ADD_FAILURE() << "CS_Process produced no response (buffer of " << bufferSize << " bytes)";
        return {};
    }
    const std::size_t length = strnlen(buffer.data(), bufferSize);
    // The count includes the terminator: a response "abc" has length 3 and count 4. On a mismatch
    // the text found so far is still returned, after the failure is recorded.
    if (count > size || length + 1 != count) {
        ADD_FAILURE() << "the response of " << count << " characters did not fit a buffer of " << bufferSize
                      << " bytes";
    }
    return std::string(buffer.data(), length);
}

std::string PluginLibrary::schema() const {
    // A call without a buffer gives the length without the terminator, while the filling call
    // counts it: a schema of 10 characters gives 10, then 11.
    const std::uint32_t length = CS_GetSchema(nullptr, 0);
    std::vector<char> buffer(std::size_t{length} + 1, '\x7f');
    const std::uint32_t count = CS_GetSchema(buffer.data(), length + 1);
    EXPECT_EQ(count, length + 1) << "the schema changed length between two calls";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void* PluginLibrary::symbol(const char* name) const { return dlsym(handle, name); }

}  // namespace velmar::test
