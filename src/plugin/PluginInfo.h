#pragma once

// The identity record the export Info fills is the one hosts see, declared by
// the public C header; the plug-in uses that declaration so the two cannot
// drift apart.
#include <velmar/plugin.h>

#include <cstddef>

// Two 32-bit integers followed by four pointers, laid out by the ordinary C
// rules (no packing), on every platform the plug-in is built for.
static_assert(offsetof(PluginInfo, versionMinor) == 4 && offsetof(PluginInfo, name) == 8);
static_assert(sizeof(PluginInfo) == 8 + 4 * sizeof(void*));
