#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::host {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates (U+D800 to U+DFFF) and
// nothing beyond U+10FFFF. The plug-in passes any bytes through; the host
// uses this to warn of lines whose responses strict JSON readers reject, to
// keep the tables it writes UTF-8, and to tell garbled rows of a reference
// file from text.
bool isValidUtf8(std::string_view text);

// Where the first byte that is not part of well-formed UTF-8 stands in
// `text`, or std::string_view::npos when there is none.
std::size_t invalidUtf8At(std::string_view text);

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD (the replacement character), for messages and table cells that must
// be UTF-8 whatever the input held; valid text comes back unchanged.
std::string withInvalidUtf8Replaced(std::string_view text);

}  // namespace velmar::host
