#pragma once

#include <memory>
#include <string>

namespace velmar::host {

// A copy of the plug-in library in an anonymous memory file, which the
// dynamic loader takes for a library of its own: loaded from it, the plug-in
// has its own processor object and its own prepared data beside any copy
// already loaded. This is how the service prepares a new instance while the
// old one goes on grouping, since a library's one processor must not be
// prepared while it groups, and how `compare` holds two releases at once.
// The file exists only in memory and disappears
// with this object; while it lives, its path stays unique among the copies.
class PrivatePluginCopy {
public:
    // Copies the library at `libraryPath`; throws InputOutputError
    // naming the library and the cause when it cannot.
    static std::unique_ptr<PrivatePluginCopy> create(const std::string& libraryPath);

    PrivatePluginCopy(const PrivatePluginCopy&) = delete;
    PrivatePluginCopy& operator=(const PrivatePluginCopy&) = delete;
    ~PrivatePluginCopy();

    // The path to load the copy from.
    const std::string& path() const { return loadPath; }

private:
    PrivatePluginCopy(int descriptor, std::string path);

    int fileDescriptor;
    std::string loadPath;
};

}  // namespace velmar::host
