/*
 * Gives the fuzz targets their working directories, enciphered reference files and a checked way
 * to call CS_Process. The directories are function-local statics, made on first use and kept until
 * an exit handler removes them. Preparing on the demo data first fills its directory by reading
 * each plain source file and enciphering it under its reference file name. A broken expectation
 * aborts the process, which the fuzzer reports as a crash.
 */
#include "FuzzSupport.h"

#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace velmar::fuzz {
namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Directories made by this process, removed when it exits (libFuzzer ends
// its runs through exit()).
std::vector<std::string>& madeDirectories() {
    static std::vector<std::string> directories;
    return directories;
}

void removeMadeDirectories() {
    for (const std::string& directory : madeDirectories()) {
        // Taking an error code keeps a failed removal from throwing out of the exit handler, which
        // would terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

std::string makeTemporaryDirectory(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    // Calling madeDirectories() here constructs the static vector before the handler is
    // registered. Exit runs in reverse order, so the handler still finds the vector alive.
    if (madeDirectories().empty()) std::atexit(removeMadeDirectories);
    madeDirectories().emplace_back(buffer.data());
    return std::string(buffer.data()) + "/";
}

}  // namespace

void writeEnciphered(const std::string& path, std::string_view plain) {
    const std::string cipher = encipherText(plain, referenceFileKey());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
}

const std::string& demoDataDirectory() {
    static const std::string directory = [] {
        const std::string made = makeTemporaryDirectory("velmar-fuzz-demo");
        for (const auto& file : ReferenceData::referenceFiles) {
            const char* name = file.fileName;
            std::string plainName(name);
            plainName.resize(plainName.size() - 4);  // drop ".enc"
            writeEnciphered(made + name, readWhole(std::filesystem::path(VELMAR_DEMO_SOURCE_DIR) / plainName));
        }
        return made;
    }();
    return directory;
}

const std::string& scratchDirectory() {
    static const std::string directory = makeTemporaryDirectory("velmar-fuzz-scratch");
    return directory;
}

void prepareOnDemoData() {
    // The static runs the preparation once only; a later call does not bring the demo data back
    // after a CS_Prepare on another directory.
    static const bool prepared = CS_Prepare(demoDataDirectory().c_str());
    if (!prepared) {
        std::fprintf(stderr, "the demo data did not prepare\n");
        std::abort();
    }
}

std::uint32_t processChecked(const char* request, std::uint32_t bufferSize) {
    constexpr std::size_t guard = 64;
    constexpr unsigned char guardByte = 0xA5;
    // The response area gets the guard byte too, so that the small-buffer check below can see any
    // write. For a size of 256 the storage is 384 bytes, with the response at 64 to 319.
    std::vector<unsigned char> storage(bufferSize + 2 * guard, guardByte);
    char* buffer = reinterpret_cast<char*>(storage.data() + guard);
    const std::uint32_t result = CS_Process(0, request, buffer, bufferSize);
    for (std::size_t i = 0; i < guard; ++i) {
        if (storage[i] != guardByte || storage[guard + bufferSize + i] != guardByte) {
            std::fprintf(stderr, "CS_Process wrote outside its buffer\n");
            std::abort();
        }
    }
    // Below 256 bytes the call must return 0 and leave the buffer untouched.
    if (bufferSize < 256) {
        if (result != 0) std::abort();
        for (std::uint32_t i = 0; i < bufferSize; ++i) {
            if (static_cast<unsigned char>(buffer[i]) != guardByte) std::abort();
        }
        return result;
    }
    if (result == 0) return result;  // no response produced (memory exhaustion)
    // The response is NUL-terminated inside the buffer, and a complete one
    // is exactly result - 1 bytes long.
    const void* terminator = std::memchr(buffer, '\0', bufferSize);
    if (!terminator) std::abort();
    const std::size_t length = static_cast<const char*>(terminator) - buffer;
    // The result counts the NUL: 99 characters give 100. A result of 300 for a 256-byte buffer
    // means a cut response, which must fill it with 255 characters and the NUL.
    if (result < bufferSize ? length + 1 != result : length != bufferSize - 1) std::abort();
    return result;
}

}  // namespace velmar::fuzz
