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

}  // namespace velmar::host
