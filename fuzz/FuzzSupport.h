#pragma once

#include "plugin/GroupingMethods.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The exported C functions the targets drive (linked in directly).
extern "C" {
bool CS_Prepare(const char* dataDirectory);
std::uint32_t CS_Process(std::int32_t reserved, const char* request, char* responseBuffer, std::uint32_t responseSize);
std::uint32_t CS_GetSchema(char* schemaBuffer, std::uint32_t schemaSize);
}

// Shared pieces of the fuzz targets: the exported C functions, a prepared
// demo data directory and scratch directories for generated reference files.
namespace velmar::fuzz {

// The methods requests are drawn for.
inline constexpr auto methodNames = GroupingMethods::names;

// A directory (ending in "/") holding the demo classification enciphered;
// made once per process.
const std::string& demoDataDirectory();

// A scratch directory (ending in "/") private to this process.
const std::string& scratchDirectory();

// Writes `plain` enciphered with the reference key to `path`.
void writeEnciphered(const std::string& path, std::string_view plain);

// Prepares the plug-in on the demo data once per process.
void prepareOnDemoData();

// Calls CS_Process with a buffer of `bufferSize` bytes surrounded by guard
// bytes and aborts if anything outside the buffer changed or the result
// contradicts the counting rules.
std::uint32_t processChecked(const char* request, std::uint32_t bufferSize);

}  // namespace velmar::fuzz
