#include "host/RequestShape.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>

namespace velmar::host {

bool RequestShape::parse(const std::string& text) {
    rapidjson::MemoryStream memory(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
    rapidjson::Reader reader;
    return !reader.Parse(input, *this).IsError();
}

}  // namespace velmar::host
