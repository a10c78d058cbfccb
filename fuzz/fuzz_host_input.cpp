// Arbitrary bytes as an input file of `velmar group`, through the host's own
// reading and parsing: the line reader (byte-order mark, line ends, the
// refusal of carriage returns without line feeds), the UTF-8 check, the
// request-shape check with the "Group" it supplies for --method, and the
// summary's reading of a response. Each is checked against a plain reference
// (a document parse, a code-point decoder), and deep nesting must not
// exhaust the stack: run it with -max_len far above the default 4 KB.
#include "host/CommandErrors.h"
#include "host/input/lines/InputLineReader.h"
#include "host/input/lines/RequestShape.h"
#include "host/input/lines/Utf8Text.h"
#include "host/runs/GroupingFigures.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Decodes code point by code point, the slow way.
bool referenceUtf8(const std::string& text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || index + length > text.size()) return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[index + next]);
            if ((byte & 0xC0) != 0x80) return false;
            point = point << 6 | (byte & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

void check(bool condition) {
    if (!condition) std::abort();
}

void checkLine(const std::string& line) {
    check(velmar::host::isValidUtf8(line) == referenceUtf8(line));

    velmar::host::RequestShape shape;
    const bool parsed = shape.parse(line);
    // The reference reads the bytes as they are, like the plug-in: a NUL ends
    // the text and no byte-order mark is skipped (Document::Parse of a pointer
    // and a length would skip leading mark bytes, which neither does).
    rapidjson::Document document;
    rapidjson::MemoryStream bytes(line.data(), line.size());
    document.ParseStream<rapidjson::kParseIterativeFlag>(bytes);
    check(parsed == !document.HasParseError());
    if (parsed && document.IsObject()) {
        check(shape.rootIsObject());
        check(shape.rootMembers() == document.MemberCount());
        check(shape.rootHasGroup() == document.HasMember("Group"));
        if (!shape.rootHasGroup()) {
            const std::string request = shape.withFirstMember(line, "\"Group\":\"APC\"");
            rapidjson::Document supplied;
            supplied.Parse<rapidjson::kParseIterativeFlag>(request.data(), request.size());
            check(!supplied.HasParseError() && supplied.IsObject());
            check(supplied.MemberCount() == document.MemberCount() + 1);
            check(supplied.MemberBegin()->value == "APC");
        }
    } else if (parsed) {
        check(!shape.rootIsObject());
    }

    // Responses come from the plug-in, but the summary must survive any text.
    velmar::host::GroupingFigures figures;
    figures.addResponse(line);
    check(figures.requests == 1 && figures.episodes >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
    velmar::host::InputLineReader reader(input, "fuzz");
    std::string line;
    try {
        while (reader.next(line)) {
            check(line.find('\n') == std::string::npos);
            checkLine(line);
        }
        check(reader.bytesRead() == size);
    } catch (const velmar::host::InputOutputError&) {
        // Refused: the first line ran to the end of the input (no line feed
        // anywhere) holding a carriage return before its last byte.
        std::string_view whole(reinterpret_cast<const char*>(data), size);
        if (whole.substr(0, 3) == "\xEF\xBB\xBF") whole.remove_prefix(3);
        check(reader.lineNumber() == 1 && whole.find('\n') == std::string_view::npos &&
              velmar::host::holdsLoneCarriageReturn(whole));
    }
    return 0;
}
