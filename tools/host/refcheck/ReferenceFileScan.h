#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Rows of a reference file that one finding concerns: how many, and the
// numbers of the first few in file order.
struct RowFinding {
    std::int64_t count = 0;
    std::vector<std::int64_t> firstRows;

    void add(std::int64_t row);
};

// What a reference file's own bytes show, beside what the loaders make of
// them. Rows are counted as the loaders count them (a quote byte toggles
// quoting and is never data; an unquoted LF ends a row; the first row is row
// 1, a header included).
//
// A flipped or overwritten byte of an enciphered file garbles the whole
// 8-byte block it is in, and a wrong key garbles every block: deciphered, a
// garbled block is eight arbitrary bytes. Most such blocks hold control bytes,
// which no text holds; of the rest, most hold bytes from 0x80 up side by side
// that are not UTF-8, which no text in a single-byte character set (such as
// Windows-1252) normally holds either. A byte from 0x80 up standing alone is a
// letter of a single-byte character set unless the file is written in UTF-8
// (it holds UTF-8 sequences elsewhere).
//
// The padding of the last block after the last line end (NUL bytes, alone or
// ended by a separator, or quote bytes; shorter than one block) is neither
// a row nor damage: every loader drops it.
struct ReferenceFileScan {
    bool read = false;  // the file could be read whole
    std::uint64_t size = 0;
    bool wholeBlocks = true;
    // The first blocks deciphered read as text: fewer than half of them are
    // garbled. A file enciphered with another key, or no enciphered file, does
    // not.
    bool firstRowsText = true;
    // The last row holding anything but quotes and blanks: its number (0 when
    // there is none). When no line end closes it (the file may be cut), the
    // row is `unterminatedRow`, and `lastRowText` says whether it is text.
    std::int64_t lastContentRow = 0;
    bool endsWithLineEnd = true;
    bool lastRowText = true;
    // A quote opened in this row is never closed: the loaders read the rest
    // of the file as one row (0 when every quote is closed).
    std::int64_t unclosedQuoteRow = 0;
    // Rows closed by a line end holding control bytes other than tab, CR and
    // LF (DEL included).
    RowFinding controlRows;
    // Rows closed by a line end holding bytes that are not UTF-8 and not text
    // in a single-byte character set either: bytes from 0x80 up side by side,
    // or alone in a file written in UTF-8.
    RowFinding garbledRows;
    // Rows holding bytes from 0x80 up that stand alone and are not UTF-8, in a
    // file that holds no UTF-8 sequence elsewhere: text in a single-byte
    // character set, not damage.
    RowFinding singleByteRows;
    // Some row holds a well-formed UTF-8 sequence of two or more bytes.
    bool writtenInUtf8 = false;
};

// Reads and deciphers the regular file `path` with `key`.
ReferenceFileScan scanReferenceFile(const std::string& path, std::string_view key);
// The same for the enciphered bytes of a file already read.
ReferenceFileScan scanEncipheredBytes(std::string_view cipher, std::string_view key);

// `text` without the padding after its last line end (see ReferenceFileScan).
std::string_view withoutPadding(std::string_view text);

// True when the first blocks of deciphered `text` (padding aside) read as
// text (see ReferenceFileScan::firstRowsText).
bool readsAsText(std::string_view text);

// True when `bytes` hold no control byte other than tab, CR and LF (bytes
// from 0x80 up are text: the files may be UTF-8 or a single-byte code).
bool isPlainText(std::string_view bytes);

// How many of the first bytes of a file are looked at to tell text.
inline constexpr std::size_t textSampleSize = 256;

}  // namespace velmar::host
