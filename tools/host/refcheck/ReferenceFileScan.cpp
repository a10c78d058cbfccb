#include "host/refcheck/ReferenceFileScan.h"

#include "plugin/InProcessCore.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmar::host {

bool isPlainText(std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7f;
    });
}

ReferenceFileScan scanReferenceFile(const std::string& path, std::string_view key) {
    ReferenceFileScan scan;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return scan;
    const std::string cipher((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return scan;
    scan.read = true;
    scan.size = cipher.size();
    scan.wholeBlocks = cipher.size() % referenceCipherBlockSize == 0;
    const std::string plain = decipherText(cipher, key);
    scan.firstRowsText = isPlainText(std::string_view(plain).substr(0, textSampleSize));

    // The rows as the loaders read them.
    constexpr char quote = '"';
    std::int64_t row = 1;
    std::size_t rowStart = 0;
    bool inQuotes = false;
    bool rowHasContent = false;
    std::size_t lastStart = 0;
    std::size_t lastEnd = 0;
    for (std::size_t index = 0; index < plain.size(); ++index) {
        const char c = plain[index];
        if (c == quote) {
            inQuotes = !inQuotes;
        } else if (c == '\n' && !inQuotes) {
            if (rowHasContent) {
                scan.lastContentRow = row;
                lastStart = rowStart;
                lastEnd = index;
            }
            ++row;
            rowStart = index + 1;
            rowHasContent = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            rowHasContent = true;
        }
    }
    scan.endsWithLineEnd = !rowHasContent;
    if (rowHasContent) {
        scan.lastContentRow = row;
        lastStart = rowStart;
        lastEnd = plain.size();
    }
    scan.lastRowText = isPlainText(std::string_view(plain).substr(lastStart, lastEnd - lastStart));
    return scan;
}

}  // namespace velmar::host
