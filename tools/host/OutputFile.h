/*
 * Lets an output appear under its final name only when it is whole: bytes go through a stdio
 * stream to a hidden sibling file, and a rename publishes them. The order is construct, `write` as
 * often as needed, `commit` once; `commit` gives up the stream, so no `write` may follow it.
 */
#pragma once

#include "host/HostErrors.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar::host {

// A file written under a temporary name beside its final one and renamed
// into place by `commit`; removed if the run ends before.
class OutputFile {
public:
    explicit OutputFile(std::filesystem::path finalPath)
        : target(std::move(finalPath)),
          temporary(target.parent_path() / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()))) {
        stream = std::fopen(temporary.c_str(), "wb");
        if (stream == nullptr) throw InputOutputError("cannot write " + target.string());
    }
    ~OutputFile() {
        if (stream != nullptr) std::fclose(stream);
        if (!committed) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text) {
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
            throw InputOutputError("cannot write " + target.string());
        }
    }
    // `fclose` flushes the last buffered bytes, so its result must be checked before the rename.
    // `stream` is cleared first because the destructor would otherwise close it again.
    void commit() {
        const int closed = std::fclose(stream);
        stream = nullptr;
        if (closed != 0) throw InputOutputError("cannot write " + target.string());
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        if (error) throw InputOutputError("cannot write " + target.string() + ": " + error.message());
        committed = true;
    }
    const std::filesystem::path& path() const { return target; }

private:
    // Declared before `temporary`, whose initializer reads it: `out/a.csv` in process 42 gives
    // `out/.a.csv.partial-42`.
    std::filesystem::path target;
    std::filesystem::path temporary;
    std::FILE* stream = nullptr;
    bool committed = false;
};

}  // namespace velmar::host
