#pragma once

#include <cstdint>

// The identity record the export Info fills: two 32-bit integers followed by
// four pointers, laid out by the ordinary C rules (no packing). The caller
// owns the record; the strings are constants of the library.
struct PluginInfo {
    std::int32_t versionMajor;
    std::int32_t versionMinor;
    const char* name;
    const char* pluginType;
    const char* protocolFormat;
    const char* description;
};
