#include "refdata/SharedFileInput.h"

#if defined(_WIN32)
#include <share.h>
#else
#include <sys/stat.h>
#endif

namespace velmar {

SharedFileInput::~SharedFileInput() {
    if (file != nullptr) std::fclose(file);
}

bool SharedFileInput::open(const std::string& path) {
    if (file != nullptr) std::fclose(file);
#if defined(_WIN32)
    // Windows locks an open file against other processes unless the opener
    // shares it: allow them to read and write it meanwhile. The path is in the
    // host's ANSI code page, drive letters and backslashes included, as the
    // runtime's narrow file functions take it. A directory does not open.
    file = _fsopen(path.c_str(), "rb", _SH_DENYNO);
#else
    // POSIX takes no sharing lock on an ordinary open. A directory opens
    // there but cannot be read; it is refused as it is on Windows.
    file = std::fopen(path.c_str(), "rb");
    struct stat status {};
    if (file != nullptr && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
#endif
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
