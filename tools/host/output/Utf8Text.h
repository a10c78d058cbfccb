#pragma once

#include <string_view>

namespace velmar::host {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates (U+D800 to U+DFFF) and
// nothing beyond U+10FFFF. The plug-in passes any bytes through; the host
// uses this to warn of lines whose responses strict JSON readers reject, and
// to tell garbled rows of a reference file from text.
bool isValidUtf8(std::string_view text);

}  // namespace velmar::host
