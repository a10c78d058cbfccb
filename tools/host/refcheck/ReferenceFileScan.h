#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmar::host {

// What a reference file's own bytes show, beside what the loaders make of
// them: whether its size is whole cipher blocks, whether it deciphers to text
// with the key, and where its last row holding anything is, counted as the
// loaders count rows (a quote byte toggles quoting and is never data; an
// unquoted LF ends a row; the first row is row 1, a header included).
struct ReferenceFileScan {
    bool read = false;  // the file could be read whole
    std::uint64_t size = 0;
    bool wholeBlocks = true;
    // The first bytes deciphered (256, or the whole file when shorter) are
    // text: no control byte but tab, CR and LF.
    bool firstRowsText = true;
    // The last row holding anything but quotes and blanks: its number (0 when
    // there is none), whether it is text and whether a line end closes it.
    std::int64_t lastContentRow = 0;
    bool lastRowText = true;
    bool endsWithLineEnd = true;
};

// Reads and deciphers the regular file `path` with `key`.
ReferenceFileScan scanReferenceFile(const std::string& path, std::string_view key);

// True when `bytes` hold no control byte other than tab, CR and LF (bytes
// from 0x80 up are text: the files may be UTF-8 or a single-byte code).
bool isPlainText(std::string_view bytes);

// How many of the first bytes of a file are looked at to tell text.
inline constexpr std::size_t textSampleSize = 256;

}  // namespace velmar::host
