/*
 * Names what a path is when it is no regular file, so that a command can refuse it before reading.
 * refuseIrregularReferenceFiles puts the reference files through nonRegularKind in turn and throws
 * at the first kind it gets. openFailureReason really opens its path, and opening a FIFO for
 * reading waits for a writer, so nonRegularKind has to be asked first.
 */
#include "host/refcheck/ReferencePathKind.h"

#include "host/CommandErrors.h"
#include "plugin/InProcessCore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace velmar::host {

std::string nonRegularKind(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Follows links, so a link to a regular file passes as regular. A failed query also yields the
    // empty string and leaves the trouble to whoever opens the path.
    const fs::file_status status = fs::status(path, error);
    if (error || status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return {};
    std::string kind;
    switch (status.type()) {
        case fs::file_type::directory:
            kind = "a directory";
            break;
        case fs::file_type::character:
            kind = "a character device";
            break;
        case fs::file_type::block:
            kind = "a block device";
            break;
        case fs::file_type::fifo:
            kind = "a FIFO (named pipe)";
            break;
        case fs::file_type::socket:
            kind = "a socket";
            break;
        default:
            kind = "a special file";
            break;
    }
    // Asked again without following links: a link to /dev/null becomes "a link to a character
    // device (/dev/null)".
    const fs::file_status link = fs::symlink_status(path, error);
    if (!error && link.type() == fs::file_type::symlink) {
        const fs::path target = fs::read_symlink(path, error);
        kind = "a link to " + kind + (error ? std::string() : " (" + target.string() + ")");
    }
    return kind;
}

std::string openFailureReason(const std::string& path) {
    // Cleared so that an earlier call's error is not reported should fopen fail without setting
    // one.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return {};
    }
    return errno != 0 ? std::strerror(errno) : "cannot be opened";
}

void refuseIrregularReferenceFiles(const std::string& dataDirectory) {
    for (const char* name : referenceFileNames()) {
        const std::string path = dataDirectory + name;
        const std::string kind = nonRegularKind(path);
        if (!kind.empty()) throw InputOutputError(path + " is " + kind + ", not a regular file");
    }
}

}  // namespace velmar::host
