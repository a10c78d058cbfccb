#pragma once

#include <string>
#include <string_view>

namespace velmar::host {

enum class ReferenceFileConversion { encipher, decipher };

// `velmar refdata encrypt` and `decrypt`: reads the regular file `inName`
// whole and writes it enciphered with `key` (or deciphered) to `outName`,
// which appears only once written whole and may be `inName` itself. Refuses
// (InputOutputError) what it cannot convert faithfully: a device or a pipe, a
// file to encipher that is not text (enciphered already?), a file to
// decipher that is not whole cipher blocks or does not read as text with the
// key.
void convertReferenceFile(const std::string& inName, const std::string& outName, ReferenceFileConversion conversion,
                          std::string_view key);

}  // namespace velmar::host
