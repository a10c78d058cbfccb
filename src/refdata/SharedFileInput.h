#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace velmar {

// A file opened for reading as raw bytes without a sharing lock, so that other
// processes may read and write it meanwhile. Mirrors the stream states the
// reader relies on: once a read delivers fewer bytes than asked for (end of
// file or a read error), the input is failed and every later read yields 0.
class SharedFileInput {
public:
    SharedFileInput() = default;
    SharedFileInput(const SharedFileInput&) = delete;
    SharedFileInput& operator=(const SharedFileInput&) = delete;
    ~SharedFileInput();

    // False when the file cannot be opened; the input is then failed.
    bool open(const std::string& path);
    bool isOpen() const { return file != nullptr; }
    bool good() const { return file != nullptr && !failed; }

    // Reads up to `size` bytes; returns the number read.
    std::size_t read(unsigned char* buffer, std::size_t size);

private:
    std::FILE* file = nullptr;
    bool failed = false;
};

}  // namespace velmar
