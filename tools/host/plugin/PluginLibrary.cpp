/*
 * Loads the plug-in and fills a set of typed function pointers, with a Windows and a POSIX version
 * of the three steps this takes: open, find a symbol, close. Both versions share their signatures,
 * so the loading code needs no platform test of its own. The new object takes over the handle
 * before any symbol is looked up, so a failed lookup unloads the library through the destructor.
 * The remaining functions answer platform questions about file names, paths and standard streams.
 */
#include "host/plugin/PluginLibrary.h"

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include <vector>

namespace velmar::host {

namespace {

// Run-time loading, the one platform-specific corner of the host.
#if defined(_WIN32)
void* openLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* handle, const char* name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
    void* symbol = nullptr;
    static_assert(sizeof symbol == sizeof address);
    // Copying the bytes avoids a direct cast from a function pointer to an object pointer, and the
    // assertion above it ensures that both have the same size.
    std::memcpy(&symbol, &address, sizeof symbol);
    return symbol;
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function reference fail here instead of at its first call.
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return handle;
}

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(void* handle) { dlclose(handle); }
#endif

// The pointer type comes from the member passed in and nothing checks it against the export, so
// each name must be paired with the right member.
template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
    void* symbol = findSymbol(handle, name);
    if (!symbol) {
        error = std::string("the plug-in does not export ") + name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    void* handle = openLibrary(path, error);
    if (!handle) return nullptr;
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->handle = handle;
    // The chain stops at the first export that is missing, so the error names that one.
    bool complete = resolve(handle, "GetVersion", library->getVersion, error) &&
                    resolve(handle, "GetPlugin", library->getPlugin, error) &&
                    resolve(handle, "Info", library->info, error) &&
                    resolve(handle, "CS_PluginName", library->pluginName, error) &&
                    resolve(handle, "CS_ProtocolFormat", library->protocolFormat, error) &&
                    resolve(handle, "CS_Description", library->description, error) &&
                    resolve(handle, "CS_VersionMjr", library->versionMajor, error) &&
                    resolve(handle, "CS_VersionMnr", library->versionMinor, error) &&
                    resolve(handle, "CS_GetSchema", library->getSchema, error) &&
                    resolve(handle, "CS_Prepare", library->prepare, error) &&
                    resolve(handle, "CS_Process", library->process, error);
    if (!complete) return nullptr;
    return library;
}

PluginLibrary::~PluginLibrary() {
    // Once the library is closed, function pointers copied out of this object must no longer be
    // called.
    if (handle) closeLibrary(handle);
}

#if defined(_WIN32)
const char* pluginFileName() { return "Velmar_2324.dll"; }

char pathSeparator() { return '\\'; }

std::string executableDirectory() {
    std::vector<char> path(32768);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A length equal to the buffer's size means that the path was cut, which is treated like a
    // failure.
    if (length == 0 || length >= path.size()) return {};
    std::string text(path.data(), length);
    std::size_t separator = text.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : text.substr(0, separator + 1);
}

void useBinaryStandardStreams() {
    // Text mode would turn every LF written into CR LF and drop CRs read, so
    // responses would differ from those of every other platform.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
#else
const char* pluginFileName() { return "Velmar_2324.so"; }

char pathSeparator() { return '/'; }

void useBinaryStandardStreams() {}

std::string executableDirectory() {
    std::vector<char> path(PATH_MAX + 1);
    // readlink writes no terminator, so the returned length alone marks the end of the path.
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    std::string text(path.data(), static_cast<std::size_t>(length));
    std::size_t slash = text.rfind('/');
    // The slash itself is kept: /opt/bin/velmar gives /opt/bin/, to which a file name can be
    // appended directly.
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

#endif

}  // namespace velmar::host
