#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by every part of the grouper: the integer readings
// of item text, decimal writing and ASCII upper-casing.
namespace velmar::text {

// The leading decimal integer of `text` after optional white space and sign,
// as the C library's string-to-integer conversion reads it. Absent when there
// are no digits or the number lies outside the signed 32-bit range.
std::optional<std::int32_t> parseLeadingInt32(std::string_view text);

// The leading decimal integer (0 when there is none), saturated to the signed
// 32-bit range instead of overflowing.
std::int32_t leadingInteger(std::string_view text);

// Saturates a wide intermediate result to the signed 32-bit range.
std::int32_t saturate(std::int64_t value);

// Plain decimal text, with a leading "-" for negative numbers.
std::string decimal(std::int64_t value);

// Converts a to z into A to Z in place; every other byte is left alone.
void toUpperAscii(std::string& text);

bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace velmar::text
