#include "host/plugin/InstallPaths.h"

#include "host/CommandErrors.h"
#include "host/plugin/PluginLibrary.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace velmar::host {

namespace {

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A path below the executable's directory in the platform's own spelling
// (data\demo\ on Windows), as users then see it in messages.
std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '/', pathSeparator());
    return path;
}

}  // namespace

std::string withTrailingSeparator(std::string directory) {
    if (directory.empty() || (directory.back() != '/' && directory.back() != pathSeparator())) {
        directory.push_back(pathSeparator());
    }
    return directory;
}

std::string locatePlugin(const std::optional<std::string>& given) {
    if (given) return *given;
    std::string here = executableDirectory();
    // Beside the executable in a build tree; where the install layout puts it.
    std::vector<std::string> candidates = {here + pluginFileName(),
                                           here + VELMAR_INSTALLED_PLUGIN_DIRECTORY + pluginFileName()};
    for (const std::string& candidate : candidates) {
        if (exists(candidate)) return candidate;
    }
    throw InputOutputError(std::string("cannot find the plug-in ") + pluginFileName() + " beside the executable (" +
                           here + ") or in " + here + VELMAR_INSTALLED_PLUGIN_DIRECTORY +
                           "; give it with --plugin PATH");
}

std::string bundledDataDirectory() {
    std::string here = executableDirectory();
    for (const std::string& candidate : {here + native("data/demo/"), here + native(VELMAR_INSTALLED_DEMO_DIRECTORY)}) {
        if (exists(candidate + "RuleDefs.csv.enc")) return candidate;
    }
    return {};
}

}  // namespace velmar::host
