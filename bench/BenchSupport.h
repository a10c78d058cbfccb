#pragma once

#include <cstdint>
#include <string>

// What the benchmarks share: the plug-in loaded as a host loads it, the data
// directory, and the resident-memory reading.
namespace velmar::bench {

// The built plug-in, opened with dlopen and its grouping exports resolved.
// Exits the program with a message when it cannot be loaded.
struct LoadedPlugin {
    using PrepareFunction = bool (*)(const char*);
    using ProcessFunction = std::uint32_t (*)(std::int32_t, const char*, char*, std::uint32_t);

    PrepareFunction prepare = nullptr;
    ProcessFunction process = nullptr;

    static const LoadedPlugin& instance();
};

// The data directory the benchmarks read, ending with "/": the value of the
// environment variable VELMAR_BENCH_DATA. Exits with a message when unset.
const std::string& dataDirectory();

// Resident set size of this process in bytes (VmRSS), after returning the
// heap's free pages to the system.
std::int64_t residentBytes();

}  // namespace velmar::bench
