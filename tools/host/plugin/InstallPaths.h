#pragma once

#include <optional>
#include <string>

namespace velmar::host {

// The plug-in library: `given` (from --plugin) when set, else the first of
// beside the executable and the installed plug-in directory (lib/velmar
// beside bin on Linux) that exists. Throws InputOutputError when none is found.
std::string locatePlugin(const std::optional<std::string>& given);

// The bundled demo data: the build tree's data/demo beside the executable, or
// the installed demo data (share/velmar/demo beside bin on Linux). Empty when
// neither exists.
std::string bundledDataDirectory();

// The directory with a trailing separator added when it has none.
std::string withTrailingSeparator(std::string directory);

}  // namespace velmar::host
