#pragma once

#include <string>
#include <string_view>

namespace velmar::host {

// What an input that held no request probably is, judged from the first
// bytes of its first line: a compressed file, UTF-16 text, a CSV file, one
// JSON array. Returns a phrase to follow "it looks like", with what to do
// about it, or an empty text when the bytes suggest nothing.
std::string likelyInputKind(std::string_view firstLine);

// Whether the first bytes of an input are a compressed file or UTF-16 text,
// which no reader of UTF-8 text takes: a phrase to follow "it looks like",
// with the command that converts it feeding `readingCommand` ("velmar group
// --format csv"), or an empty text.
std::string likelyEncodedKind(std::string_view firstBytes, std::string_view readingCommand);

}  // namespace velmar::host
