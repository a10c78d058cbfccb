#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Whether an output may replace one of the command's inputs: only a command
// that has read all of its input before it writes (refdata encrypt IN IN) may.
enum class ReplacingAnInput { refused, allowed };

// An output file that appears under its name only when it was written whole.
//
// The bytes go to a temporary file beside the target (".NAME.velmar-PID-N.tmp",
// same directory, so that the final rename is atomic), which the writing
// process holds locked until it is renamed or removed; commit() flushes them
// to the disk, renames the temporary file over the name and syncs the
// directory, so that the new name too is on the disk. An OutputFile
// destroyed without commit (a write error, an exception, an interruption)
// removes its temporary file, and whatever was under the name before stays as
// it was. A replaced file keeps its permissions; a symbolic link keeps
// pointing where it did (the file it points to is replaced).
//
// "-" is standard output, written as it comes (streamed; nothing to rename or
// remove). A target that exists and is not a regular file (/dev/null, a FIFO,
// a terminal) is written directly in the same way.
//
// Every failure throws InputOutputError naming the file and the system's
// reason: "cannot write out.jsonl: No space left on device". An output that is
// the same file as an input (device and inode, so links and other spellings
// count) is refused with UsageError before anything is written.
class OutputFile {
public:
    // `inputs` are the command's input names ("-" is standard input).
    explicit OutputFile(std::string name, const std::vector<std::string>& inputs = {},
                        ReplacingAnInput replacing = ReplacingAnInput::refused);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Buffered; throws InputOutputError when the bytes cannot be written.
    void write(std::string_view bytes);
    // Writes out, syncs and closes the file, then renames it into place.
    void commit();

    // The name as given ("-" for standard output).
    const std::string& name() const { return targetName; }
    // "standard output" or the name.
    std::string shownName() const;
    bool isStandardOutput() const { return targetName == "-"; }

private:
    friend class OutputFileSet;
    friend void commitTogether(const std::vector<OutputFile*>& files);
    friend void commitWithMarker(const std::vector<OutputFile*>& files, OutputFile& marker);
    void finish();
    void publish();
    // Removes what is under the name now (nothing to do when there is none).
    void withdrawPrevious();
    void flushBuffer();
    void writeAll(std::string_view bytes);
    [[noreturn]] void fail(int errorNumber, const std::string& doing = "write");
    void discard();
    void releaseLock();

    std::string targetName;
    std::string finalPath;      // where the file ends up (a symbolic link resolved)
    std::string temporaryPath;  // empty when written directly
    int descriptor = -1;
    bool ownsDescriptor = false;
    int lockDescriptor = -1;  // holds the temporary file locked while it exists
    bool finished = false;
    bool committed = false;
    std::string buffer;
};

// Several output files of one command (a directory of tables, a report and
// its data) that are published together: commit() writes out and syncs every
// file first and renames them into place only when all were written, so a
// failure in any leaves none of them (the renames themselves are one per
// file). Each file is checked against the inputs and against the others.
class OutputFileSet {
public:
    explicit OutputFileSet(std::vector<std::string> inputs = {});
    // The file stays owned by the set; the reference lives as long as it.
    OutputFile& add(const std::string& name);
    void commit();

private:
    std::vector<std::string> inputNames;
    std::vector<std::unique_ptr<OutputFile>> files;
};

// Commits several output files as one: every file is written out and synced
// first, and they are renamed into place only when all were written, so that a
// failure in any leaves none of them (the renames themselves are one per file).
void commitTogether(const std::vector<OutputFile*>& files);

// Commits a directory's files and the marker that says they are whole (a
// run's summary.json beside its tables): everything is written out and synced
// first; then the marker's previous version is removed, the files are renamed
// into place, and the marker last, each step synced. Files beside their
// marker are therefore one run's, whenever the program is stopped: a kill
// while the files are being renamed leaves no marker at all.
void commitWithMarker(const std::vector<OutputFile*>& files, OutputFile& marker);

// Removes from `directory` the temporary files that output files named one of
// `names` were written to by a process that was killed before it could remove
// them (SIGKILL, a power cut): ".NAME.velmar-PID-N.tmp", regular files, whose
// process PID no longer runs here and which no process holds locked (as a
// writer on another machine sharing the directory would). Anything else stays:
// other names, a running process's files, files it cannot tell about. Returns
// the names of the files removed. Does nothing on Windows.
std::vector<std::string> removeStaleTemporaries(const std::string& directory, const std::vector<std::string>& names);
// What removeStaleTemporaries removed, as a line for standard error: "velmar:
// removed 2 temporary files that a run killed before it finished had left in
// DIR: .spells.csv.velmar-4242-0.tmp, ...", or "" when none.
std::string staleTemporariesNotice(const std::string& directory, const std::vector<std::string>& removed);

// Throws UsageError when `output` is the same file as any of `inputs`
// (standard input for "-"), comparing device and inode. A name that does not
// exist yet is no input.
void refuseOutputThatIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace velmar::host
