#pragma once

#include <cstdint>

namespace velmar {

// How a reference file is laid out: whether its first line is a header to
// discard, the field separator and the quote byte.
struct CsvOptions {
    std::uint8_t skipHeader = 0;
    std::uint8_t separator = ',';
    std::uint8_t quote = '"';
};

// The layout of every reference file; the files with a header line use a copy
// with skipHeader set to 1.
inline constexpr CsvOptions referenceCsvOptions{0, ',', '"'};

}  // namespace velmar
