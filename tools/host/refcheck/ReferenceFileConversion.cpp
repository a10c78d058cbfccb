#include "host/refcheck/ReferenceFileConversion.h"

#include "host/CommandErrors.h"
#include "host/output/NumberText.h"
#include "host/output/OutputFile.h"
#include "host/refcheck/ReferenceFileScan.h"
#include "host/refcheck/ReferencePathKind.h"
#include "plugin/InProcessCore.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmar::host {

namespace {

std::string readWholeFile(const std::string& name) {
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) throw InputOutputError("cannot read " + name + ": Is a directory");
    errno = 0;
    std::ifstream stream(name, std::ios::binary);
    if (!stream) {
        throw InputOutputError("cannot read " + name + ": " +
                               std::generic_category().message(errno != 0 ? errno : ENOENT));
    }
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw InputOutputError("cannot read " + name + ": " + std::generic_category().message(EIO));
    return content;
}

}  // namespace

void convertReferenceFile(const std::string& inName, const std::string& outName, ReferenceFileConversion conversion,
                          std::string_view key) {
    const bool encipher = conversion == ReferenceFileConversion::encipher;
    // A device or a pipe is refused before it is read: /dev/zero has no end.
    const std::string kind = nonRegularKind(inName);
    if (!kind.empty()) throw InputOutputError(inName + " is " + kind + ", not a regular file");
    std::string in = readWholeFile(inName);
    std::string converted;
    if (encipher) {
        // Enciphering an enciphered file (or any binary file) again would
        // give a reference file no key reads as text. The padding of a
        // deciphered file (NUL bytes after the last line end) is enciphered as
        // it is, so that deciphering and enciphering again give the same file.
        if (!isPlainText(withoutPadding(in).substr(0, textSampleSize))) {
            throw InputOutputError(inName + " is not text (enciphered already?): not enciphered");
        }
        converted = encipherText(in, key);
    } else {
        // Enciphered files are whole blocks; a part block is a cut file, and
        // deciphering it would end the text in meaningless bytes.
        if (in.size() % referenceCipherBlockSize != 0) {
            throw InputOutputError(inName + ": its size, " + withThousands(static_cast<std::int64_t>(in.size())) +
                                   " bytes, is not a whole number of 8-byte blocks: the file is cut or damaged");
        }
        // Written as it deciphers, padding and garbled rows included: a
        // damaged file is deciphered to be looked at (refdata check names its
        // rows). Only a file whose first blocks are garbled throughout is
        // refused: another key, or no enciphered file.
        converted = decipherText(in, key);
        if (!readsAsText(converted)) {
            throw InputOutputError(inName + ": not readable with this key (wrong key, or not an enciphered file?)");
        }
    }
    // IN has been read whole: OUT may be the same file ("encrypt F F"); it is
    // replaced only once the new content is written.
    OutputFile out(outName, {inName}, ReplacingAnInput::allowed);
    out.write(converted);
    out.commit();
}

}  // namespace velmar::host
