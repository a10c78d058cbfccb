/*
 * Finds the plug-in and the data directory through environment variables, and reads the process's
 * resident memory. Both lookups are kept in function-local statics: the first call does the work,
 * and a failure ends the program, so callers have no error to check.
 */
#include "BenchSupport.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velmar::bench {

const LoadedPlugin& LoadedPlugin::instance() {
    static const LoadedPlugin plugin = [] {
        const char* path = std::getenv("VELMAR_BENCH_PLUGIN");
        if (path == nullptr || *path == '\0') path = VELMAR_BENCH_PLUGIN_PATH;
        // RTLD_NOW binds every symbol here, not during a timed call. The handle is never closed,
        // which keeps the function pointers valid.
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load the plug-in %s: %s\n", path, dlerror());
            std::exit(3);
        }
        LoadedPlugin result;
        result.prepare = reinterpret_cast<PrepareFunction>(dlsym(handle, "CS_Prepare"));
        result.process = reinterpret_cast<ProcessFunction>(dlsym(handle, "CS_Process"));
        if (result.prepare == nullptr || result.process == nullptr) {
            std::fprintf(stderr, "the plug-in %s lacks CS_Prepare or CS_Process\n", path);
            std::exit(3);
        }
        return result;
    }();
    return plugin;
}

const std::string& dataDirectory() {
    static const std::string directory = [] {
        const char* value = std::getenv("VELMAR_BENCH_DATA");
        if (value == nullptr || *value == '\0') {
            std::fprintf(stderr, "set VELMAR_BENCH_DATA to a directory written by velmar-benchgen\n");
            std::exit(2);
        }
        std::string text = value;
        // The empty value was rejected above, so back() has a character to read.
        if (text.back() != '/') text += '/';
        return text;
    }();
    return directory;
}

std::int64_t residentBytes() {
    // Without this, freed heap pages could still count as resident and blur the difference between
    // two readings.
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of the label; the value is in kB, so 2048 becomes 2097152
        // bytes.
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    }
    return -1;
}

}  // namespace velmar::bench
