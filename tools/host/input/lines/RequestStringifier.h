#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::host {

// The host's --stringify: rewrites a request line so that every number and
// boolean among its data items (the values the plug-in would ignore) becomes
// a string spelled as in the line: 67 becomes "67", 1.50 "1.50", true "true".
// Every other byte of the line stays as it was, so the plug-in reads the
// same request but for those values. Returns the number of values converted
// (0 leaves `rewritten` untouched, as does a line that is not well-formed).
std::size_t stringifyItemValues(std::string_view line, std::string& rewritten);

}  // namespace velmar::host
