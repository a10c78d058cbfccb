#pragma once

#include "plugin/FixedBufferStream.h"
#include "plugin/JsonAllocator.h"

#include <rapidjson/writer.h>

#include <string>
#include <string_view>

namespace velmar {

// The compact JSON writer over a caller's buffer, shared by responses and the
// schema. Its string escaping and integer formatting are the texts' own.
using JsonWriter = rapidjson::Writer<FixedBufferStream, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

// Names and values are written as NUL-terminated strings: a text that holds a
// NUL byte is written up to it.
inline void writeText(JsonWriter& writer, const std::string& text) { writer.String(text.c_str()); }
inline void writeText(JsonWriter& writer, const char* text) { writer.String(text); }
inline void writeKey(JsonWriter& writer, const std::string& name) { writer.Key(name.c_str()); }
inline void writeKey(JsonWriter& writer, const char* name) { writer.Key(name); }
// For texts of the fixed tables, which hold no NUL.
inline void writeText(JsonWriter& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

}  // namespace velmar
