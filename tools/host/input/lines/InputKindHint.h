#pragma once

#include <string>
#include <string_view>

namespace velmar::host {

// What an input that held no request probably is, judged from the first
// bytes of its first line: a compressed file, UTF-16 text, a CSV file, one
// JSON array. Returns a phrase to follow "it looks like", with what to do
// about it, or an empty text when the bytes suggest nothing.
std::string likelyInputKind(std::string_view firstLine);

}  // namespace velmar::host
