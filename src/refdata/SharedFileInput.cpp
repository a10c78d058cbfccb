#include "refdata/SharedFileInput.h"

namespace velmar {

SharedFileInput::~SharedFileInput() {
    if (file != nullptr) std::fclose(file);
}

bool SharedFileInput::open(const std::string& path) {
    if (file != nullptr) std::fclose(file);
    // POSIX takes no sharing lock on an ordinary open.
    file = std::fopen(path.c_str(), "rb");
    failed = file == nullptr;
    return file != nullptr;
}

std::size_t SharedFileInput::read(unsigned char* buffer, std::size_t size) {
    if (!good() || size == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (got < size) failed = true;
    return got;
}

}  // namespace velmar
