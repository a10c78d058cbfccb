#pragma once

// Locations baked in by the build: the plug-in under test and the trees.
namespace velmar::test {
inline constexpr const char* pluginPath = VELMAR_PLUGIN_PATH;
inline constexpr const char* sourceDir = VELMAR_SOURCE_DIR;
inline constexpr const char* binaryDir = VELMAR_BINARY_DIR;
}  // namespace velmar::test
