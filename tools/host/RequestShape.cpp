#include "host/RequestShape.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

namespace velmar::host {

bool RequestShape::parse(const std::string& text) {
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    rapidjson::Reader reader;
    // Iteratively, as the plug-in parses: a line nested a million levels deep
    // needs heap, not stack.
    return !reader.Parse<rapidjson::kParseIterativeFlag>(input, *this).IsError();
}

std::string RequestShape::withFirstMember(const std::string& text, const std::string& member) const {
    // Only whitespace comes before the root's brace.
    const std::size_t brace = text.find('{');
    std::string result;
    result.reserve(text.size() + member.size() + 1);
    result.assign(text, 0, brace + 1);
    result += member;
    if (members > 0) result += ',';
    result.append(text, brace + 1, std::string::npos);
    return result;
}

}  // namespace velmar::host
