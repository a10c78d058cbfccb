#include "host/output/OutputFile.h"

#include "host/CommandErrors.h"
#include "host/output/Interruption.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace velmar::host {

namespace {

constexpr std::size_t bufferSize = 1 << 20;
constexpr std::size_t directWriteSize = 16 * 1024;

#if defined(_WIN32)
constexpr int createFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int directFlags = _O_WRONLY | _O_BINARY;
int writeSome(int descriptor, const char* bytes, std::size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
}
int syncToDisk(int descriptor) { return _commit(descriptor); }
int processId() { return _getpid(); }
#else
constexpr int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr int directFlags = O_WRONLY | O_CLOEXEC;
ssize_t writeSome(int descriptor, const char* bytes, std::size_t size) { return ::write(descriptor, bytes, size); }
int syncToDisk(int descriptor) {
    // Pipes and devices cannot be synced; that is no failure of theirs.
    if (fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return -1;
}
int processId() { return static_cast<int>(getpid()); }
#endif

std::string systemReason(int errorNumber) { return std::generic_category().message(errorNumber); }

// Makes the renames and removals in the directory of `path` durable: a file
// synced and renamed is not yet on the disk under its new name until its
// directory is synced too. 0, or the error number.
int syncDirectoryOf(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return 0;
#else
    std::string directory = std::filesystem::path(path).parent_path().string();
    if (directory.empty()) directory = ".";
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int result = syncToDisk(descriptor);
    const int reason = result == 0 ? 0 : errno;
    ::close(descriptor);
    return reason;
#endif
}

std::atomic<unsigned> temporaryCounter{0};

constexpr std::string_view temporaryMark = ".velmar-";
constexpr std::string_view temporarySuffix = ".tmp";

#if !defined(_WIN32)
// The process id of a temporary file's name written for `target`
// (".spells.csv.velmar-4242-7.tmp" for spells.csv), or -1 when the name is
// not one.
long long temporaryWriter(std::string_view name, std::string_view target) {
    if (name.size() < 1 + target.size() + temporaryMark.size() + temporarySuffix.size() || name[0] != '.') return -1;
    name.remove_prefix(1);
    if (name.substr(0, target.size()) != target) return -1;
    name.remove_prefix(target.size());
    if (name.substr(0, temporaryMark.size()) != temporaryMark) return -1;
    name.remove_prefix(temporaryMark.size());
    if (name.size() < temporarySuffix.size() || name.substr(name.size() - temporarySuffix.size()) != temporarySuffix)
        return -1;
    name.remove_suffix(temporarySuffix.size());
    // PID-N, both plain digits.
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || dash > 18) return -1;
    long long process = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (at == dash) continue;
        if (name[at] < '0' || name[at] > '9') return -1;
        if (at < dash) process = process * 10 + (name[at] - '0');
    }
    return process;
}
#endif

// A file's identity.
struct Identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool regular = false;
};

#if !defined(_WIN32)
// False when the file does not exist (or cannot be looked at).
bool identityOf(const std::string& name, Identity& identity) {
    struct stat status {};
    int result = name == "-" ? fstat(0, &status) : stat(name.c_str(), &status);
    if (result != 0) return false;
    identity = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                S_ISREG(status.st_mode)};
    return true;
}
#endif

bool sameFile(const std::string& output, const std::string& input) {
#if defined(_WIN32)
    // No inode numbers here: the file system compares the two names.
    if (output == "-" || input == "-") return false;
    std::error_code error;
    return std::filesystem::equivalent(output, input, error);
#else
    Identity written;
    Identity read;
    if (output == "-") {
        struct stat status {};
        if (fstat(1, &status) != 0) return false;
        written = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                   S_ISREG(status.st_mode)};
    } else if (!identityOf(output, written)) {
        return false;
    }
    // Only files can be overwritten while they are read; two ends of one
    // terminal or /dev/null on both sides are fine.
    return identityOf(input, read) && written.regular && read.regular && written.device == read.device &&
           written.inode == read.inode;
#endif
}

// A pipe of 64 KiB takes a run's output in many small writes, each waking
// the reader on the other end; a larger one (as large as an unprivileged
// process may make it) lets both sides go on longer (two million small
// requests grouped into a pipe on 12 threads: 0.26 s instead of about 0.4 s).
// Where it cannot be made larger, it stays as it was.
void widenPipe([[maybe_unused]] int descriptor) {
#if defined(F_SETPIPE_SZ)
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode)) fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
#endif
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(const std::string& directory, const std::vector<std::string>& names) {
    std::vector<std::string> removed;
#if !defined(_WIN32)
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        long long process = -1;
        for (const std::string& target : names) {
            if (process < 0) process = temporaryWriter(name, target);
        }
        // Its process runs (or runs under another user): it may still be
        // writing or renaming it.
        if (process <= 0 || ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) continue;
        const std::string path = entry->path().string();
        const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        struct stat status {};
        // Locked: a process elsewhere (another machine, another container)
        // holds it; only a regular file is ever one of ours.
        if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0) {
            removed.push_back(name);
        }
        ::close(file);
    }
#else
    (void)directory;
    (void)names;
#endif
    return removed;
}

std::string staleTemporariesNotice(const std::string& directory, const std::vector<std::string>& removed) {
    if (removed.empty()) return {};
    std::string line = "velmar: removed " + std::to_string(removed.size()) +
                       (removed.size() == 1 ? " temporary file" : " temporary files") +
                       " that a run killed before it finished had left in " + directory + ":";
    for (std::size_t index = 0; index < removed.size(); ++index) line += (index == 0 ? " " : ", ") + removed[index];
    return line + "\n";
}

void refuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (!sameFile(output, input)) continue;
        std::string written = output == "-" ? "standard output" : "the output " + output;
        throw UsageError(written + " is the same file as " + (input == "-" ? "standard input" : "the input " + input) +
                         ": writing it would destroy the input; write to another file");
    }
}

OutputFile::OutputFile(std::string name, const std::vector<std::string>& inputs, ReplacingAnInput replacing)
    : targetName(std::move(name)) {
    if (replacing == ReplacingAnInput::refused) refuseOutputThatIsAnInput(targetName, inputs);
    if (isStandardOutput()) {
        // Anything already written through the C or C++ streams goes first.
        std::cout.flush();
        std::fflush(stdout);
        descriptor = 1;
        widenPipe(descriptor);
        return;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = targetName;
    if (fs::is_symlink(fs::symlink_status(target, error))) target = fs::weakly_canonical(target, error);
    finalPath = target.string();
    fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) fail(EISDIR);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device, a FIFO or a terminal: nothing to replace atomically.
        descriptor = ::open(finalPath.c_str(), directFlags);
        if (descriptor < 0) fail(errno);
        ownsDescriptor = true;
        widenPipe(descriptor);
        return;
    }
    fs::path directory = target.parent_path();
    std::string base = target.filename().string();
    for (;;) {
        std::string candidate = (directory / ("." + base + std::string(temporaryMark) + std::to_string(processId()) +
                                              "-" + std::to_string(temporaryCounter++) + std::string(temporarySuffix)))
                                    .string();
        // Registered first, so that a forced exit cannot miss it.
        registerTemporaryFile(candidate);
        descriptor = ::open(candidate.c_str(), createFlags, 0666);
        if (descriptor >= 0) {
            temporaryPath = candidate;
#if !defined(_WIN32)
            // Held until the file is renamed or removed: a later run that
            // finds the file locked leaves it be (removeStaleTemporaries).
            lockDescriptor = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
            if (lockDescriptor >= 0) ::flock(lockDescriptor, LOCK_EX | LOCK_NB);
#endif
            break;
        }
        int reason = errno;
        unregisterTemporaryFile(candidate);
        if (reason != EEXIST) fail(reason);
    }
    ownsDescriptor = true;
    if (fs::is_regular_file(status)) fs::permissions(temporaryPath, status.permissions(), error);
}

OutputFile::~OutputFile() {
    if (!committed) discard();
}

std::string OutputFile::shownName() const { return isStandardOutput() ? "standard output" : targetName; }

void OutputFile::fail(int errorNumber, const std::string& doing) {
    throw InputOutputError("cannot " + doing + " " + shownName() + ": " + systemReason(errorNumber));
}

void OutputFile::write(std::string_view bytes) {
    if (finished) throw std::logic_error("write after commit of " + targetName);
    // A large piece (a batch of responses) goes out as it is, without a copy,
    // after what was gathered before it.
    if (bytes.size() >= directWriteSize) {
        flushBuffer();
        writeAll(bytes);
        return;
    }
    if (buffer.size() + bytes.size() > bufferSize) flushBuffer();
    buffer.append(bytes);
}

void OutputFile::writeAll(std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto result = writeSome(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) fail(result < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(result);
    }
}

void OutputFile::flushBuffer() {
    writeAll(buffer);
    buffer.clear();
}

void OutputFile::finish() {
    if (finished) return;
    flushBuffer();
    if (!temporaryPath.empty() && syncToDisk(descriptor) != 0) fail(errno);
    if (ownsDescriptor) {
        int result = ::close(descriptor);
        descriptor = -1;
        ownsDescriptor = false;
        if (result != 0) fail(errno);
    }
    finished = true;
}

void OutputFile::publish() {
    if (!temporaryPath.empty()) {
        int reason = 0;
        if (!publishTemporaryFile(temporaryPath, finalPath, reason)) fail(reason, "rename the finished file to");
        temporaryPath.clear();
        releaseLock();
        committed = true;
        if (const int synced = syncDirectoryOf(finalPath); synced != 0) fail(synced, "sync the directory of");
    }
    committed = true;
}

void OutputFile::withdrawPrevious() {
    if (temporaryPath.empty()) return;
    if (std::remove(finalPath.c_str()) != 0) {
        if (errno == ENOENT) return;
        fail(errno, "remove the previous");
    }
    if (const int synced = syncDirectoryOf(finalPath); synced != 0) fail(synced, "sync the directory of");
}

void OutputFile::commit() {
    finish();
    publish();
}

void OutputFile::discard() {
    if (ownsDescriptor && descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    ownsDescriptor = false;
    if (!temporaryPath.empty()) {
        std::remove(temporaryPath.c_str());
        unregisterTemporaryFile(temporaryPath);
        temporaryPath.clear();
    }
    releaseLock();
}

void OutputFile::releaseLock() {
#if !defined(_WIN32)
    if (lockDescriptor >= 0) ::close(lockDescriptor);
#endif
    lockDescriptor = -1;
}

OutputFileSet::OutputFileSet(std::vector<std::string> inputs) : inputNames(std::move(inputs)) {}

OutputFile& OutputFileSet::add(const std::string& name) {
    std::error_code error;
    for (const std::unique_ptr<OutputFile>& file : files) {
        if (name != "-" && std::filesystem::weakly_canonical(name, error) ==
                               std::filesystem::weakly_canonical(file->finalPath, error)) {
            throw UsageError("the output " + name + " is named twice");
        }
    }
    files.push_back(std::make_unique<OutputFile>(name, inputNames));
    return *files.back();
}

void OutputFileSet::commit() {
    std::vector<OutputFile*> all;
    for (const std::unique_ptr<OutputFile>& file : files) all.push_back(file.get());
    commitTogether(all);
}

void commitTogether(const std::vector<OutputFile*>& files) {
    for (OutputFile* file : files) file->finish();
    for (OutputFile* file : files) file->publish();
}

void commitWithMarker(const std::vector<OutputFile*>& files, OutputFile& marker) {
    for (OutputFile* file : files) file->finish();
    marker.finish();
    marker.withdrawPrevious();
    for (OutputFile* file : files) file->publish();
    marker.publish();
}

}  // namespace velmar::host
