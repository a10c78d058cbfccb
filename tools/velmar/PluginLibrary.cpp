/*
 * Loads the plug-in library at run time and binds its exported functions to typed pointers. A
 * PluginLibrary is handed out only when the whole set of names was found; otherwise the caller
 * gets null and a reason in `error`. The object owns the library handle, so its function pointers
 * are valid only while it lives.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace velmar::host {

namespace {

// Run-time loading, the one platform-specific corner of the host.
void* openLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW makes missing functions fail here rather than at a later call, and RTLD_LOCAL keeps
    // the plug-in's symbols out of libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return handle;
}

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void closeLibrary(void* handle) { dlclose(handle); }

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
    void* symbol = findSymbol(handle, name);
    if (!symbol) {
        error = std::string("the plug-in does not export ") + name;
        return false;
    }
    // Nothing checks the signature: the type of the member being filled must match the exported
    // function.
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    void* handle = openLibrary(path, error);
    if (!handle) return nullptr;
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    // Stored before any name is looked up, so the early return below closes the library through
    // the destructor.
    library->handle = handle;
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
    if (handle) closeLibrary(handle);
}

const char* pluginFileName() { return "Velmar_2324.so"; }

char pathSeparator() { return '/'; }

std::string executableDirectory() {
    std::vector<char> path(PATH_MAX + 1);
    // readlink adds no terminating zero, so the text is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    std::string text(path.data(), static_cast<std::size_t>(length));
    std::size_t slash = text.rfind('/');
    // The slash is kept, so "/opt/bin/velmar" gives "/opt/bin/" and a file name can be appended
    // directly.
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace velmar::host
