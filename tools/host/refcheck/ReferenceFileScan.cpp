/*
 * Tells from a reference file's bytes which rows are damaged and whether it reads as text at all.
 * scanReferenceFile loads the file and hands it to scanEncipheredBytes, which deciphers it and
 * leaves the findings to scanText. That walks the text once, judges a row when its line end is
 * met, and settles the rows with lone high bytes only after the walk, when it is known whether the
 * file holds UTF-8. readsAsText judges the cipher blocks of a short sample instead of rows, by the
 * same two signs: control bytes and runs of high bytes that are not UTF-8.
 */
#include "host/refcheck/ReferenceFileScan.h"

#include "host/output/Utf8Text.h"
#include "plugin/InProcessCore.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmar::host {

namespace {

constexpr std::size_t blockSize = referenceCipherBlockSize;
constexpr std::size_t rowsNamed = 5;
constexpr char quote = '"';
constexpr char separator = ',';

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f;
}

bool isHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A tail of a whole block or more is never padding. A lone separator is: once it is taken off,
// nothing is left that is not NUL.
bool isPadding(std::string_view tail) {
    if (tail.empty() || tail.size() >= blockSize) return false;
    if (tail.find_first_not_of(quote) == std::string_view::npos) return true;
    if (tail.back() == separator) tail.remove_suffix(1);
    return tail.find_first_not_of('\0') == std::string_view::npos;
}

// What the bytes from 0x80 up of one row show, taken in runs of such bytes
// side by side.
struct HighBytes {
    bool garbled = false;  // a run of two or more that is not UTF-8
    bool alone = false;    // a byte alone that is not UTF-8
    bool utf8 = false;     // a run that is UTF-8
};

template <class OnRun>
void forEachHighRun(std::string_view text, OnRun onRun) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (!isHigh(text[index])) {
            ++index;
            continue;
        }
        std::size_t end = index + 1;
        while (end < text.size() && isHigh(text[end])) ++end;
        onRun(index, end);
        index = end;
    }
}

// A run is judged whole: C3 A9 is UTF-8, E9 between ASCII letters is alone, and C3 A9 E9 is
// garbled although it starts with a valid pair.
HighBytes highBytesOf(std::string_view row) {
    HighBytes found;
    forEachHighRun(row, [&](std::size_t begin, std::size_t end) {
        const std::string_view run = row.substr(begin, end - begin);
        if (isValidUtf8(run)) {
            found.utf8 = true;
        } else if (run.size() == 1) {
            found.alone = true;
        } else {
            found.garbled = true;
        }
    });
    return found;
}

// The first rows of both, in file order (the two hold different rows).
RowFinding merged(const RowFinding& first, const RowFinding& second) {
    // Both lists ascend and hold the first five of their rows at most, so the first five of the
    // union are among them: {2, 9} and {4} give {2, 4, 9}. The counts add up because no row is in
    // both.
    RowFinding both;
    both.count = first.count + second.count;
    std::merge(first.firstRows.begin(), first.firstRows.end(), second.firstRows.begin(), second.firstRows.end(),
               std::back_inserter(both.firstRows));
    if (both.firstRows.size() > rowsNamed) both.firstRows.resize(rowsNamed);
    return both;
}

ReferenceFileScan scanText(std::string_view plain) {
    ReferenceFileScan scan;
    scan.firstRowsText = readsAsText(plain);
    const std::string_view text = withoutPadding(plain);
    RowFinding aloneRows;

    std::int64_t row = 1;
    std::size_t rowStart = 0;
    bool inQuotes = false;
    std::int64_t quoteOpened = 0;
    bool rowHasContent = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == quote) {
            // A doubled quote toggles twice and leaves the state as it was. Rows do not advance
            // within quotes, so `quoteOpened` is still the current row when the text ends inside
            // them.
            inQuotes = !inQuotes;
            if (inQuotes) quoteOpened = row;
        } else if (c == '\n' && !inQuotes) {
            const std::string_view rowText = text.substr(rowStart, index - rowStart);
            if (rowHasContent) scan.lastContentRow = row;
            const HighBytes high = highBytesOf(rowText);
            // The order matters: a damaged row goes into one finding only and says nothing about
            // the character set, as a garbled block can hold a UTF-8 pair by chance.
            if (std::any_of(rowText.begin(), rowText.end(), isControl)) {
                scan.controlRows.add(row);
            } else if (high.garbled) {
                scan.garbledRows.add(row);
            } else {
                if (high.alone) aloneRows.add(row);
                if (high.utf8) scan.writtenInUtf8 = true;
            }
            ++row;
            rowStart = index + 1;
            rowHasContent = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            rowHasContent = true;
        }
    }
    if (inQuotes) scan.unclosedQuoteRow = quoteOpened;
    // Content left here means that no line end closed the row. It joins none of the row findings;
    // `lastRowText` alone carries the verdict on it.
    if (rowHasContent) {
        const std::string_view rowText = text.substr(rowStart);
        scan.lastContentRow = row;
        scan.endsWithLineEnd = false;
        scan.lastRowText = std::none_of(rowText.begin(), rowText.end(), isControl) && !highBytesOf(rowText).garbled;
    }
    // In a file written in UTF-8, a byte alone is no letter of another
    // character set.
    if (scan.writtenInUtf8) {
        scan.garbledRows = merged(scan.garbledRows, aloneRows);
    } else {
        scan.singleByteRows = aloneRows;
    }
    return scan;
}

}  // namespace

void RowFinding::add(std::int64_t row) {
    ++count;
    if (firstRows.size() < rowsNamed) firstRows.push_back(row);
}

std::string_view withoutPadding(std::string_view text) {
    const std::size_t lastLineEnd = text.rfind('\n');
    if (lastLineEnd == std::string_view::npos) return text;
    return isPadding(text.substr(lastLineEnd + 1)) ? text.substr(0, lastLineEnd + 1) : text;
}

bool readsAsText(std::string_view text) {
    const std::string_view sample = withoutPadding(text).substr(0, textSampleSize);
    // Rounded up so that a partial last block counts: 20 bytes make 3 blocks of 8. Empty text has
    // no blocks, and 0 <= 0 makes it read as text.
    const std::size_t blocks = (sample.size() + blockSize - 1) / blockSize;
    std::vector<bool> garbled(blocks, false);
    for (std::size_t index = 0; index < sample.size(); ++index) {
        if (isControl(sample[index])) garbled[index / blockSize] = true;
    }
    forEachHighRun(sample, [&](std::size_t begin, std::size_t end) {
        if (end - begin < 2 || isValidUtf8(sample.substr(begin, end - begin))) return;
        // A run can straddle blocks: one over bytes 6 to 9 marks blocks 0 and 1.
        for (std::size_t block = begin / blockSize; block <= (end - 1) / blockSize; ++block) garbled[block] = true;
    });
    const auto garbledBlocks = static_cast<std::size_t>(std::count(garbled.begin(), garbled.end(), true));
    return garbledBlocks * 2 <= blocks;
}

bool isPlainText(std::string_view bytes) { return std::none_of(bytes.begin(), bytes.end(), isControl); }

ReferenceFileScan scanEncipheredBytes(std::string_view cipher, std::string_view key) {
    ReferenceFileScan scan = scanText(decipherText(cipher, key));
    scan.read = true;
    scan.size = cipher.size();
    scan.wholeBlocks = cipher.size() % blockSize == 0;
    return scan;
}

// On failure the scan keeps its defaults, which look like those of a faultless file, so `read` has
// to be looked at before the rest.
ReferenceFileScan scanReferenceFile(const std::string& path, std::string_view key) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return {};
    // Read whole in one go (a stream iterator would take a byte at a time).
    std::ostringstream cipher;
    cipher << stream.rdbuf();
    if (stream.bad()) return {};
    return scanEncipheredBytes(cipher.view(), key);
}

}  // namespace velmar::host
