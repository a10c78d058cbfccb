/*
 * Rewrites one request line in two passes. The reader first parses the line and sends its events
 * to a handler, which follows the structure through a RequestItemPath and records the spans of
 * numbers and booleans that stand as items. The line is then copied with quotes added around those
 * spans.
 */
#include "host/input/lines/RequestStringifier.h"

#include "host/JsonAllocation.h"

#include "host/input/lines/RequestItemPath.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <utility>
#include <vector>

namespace velmar::host {

namespace {

// Finds where in the line the item values to convert stand, from the
// position of the stream when each value has just been read.
class ItemValueSpans : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ItemValueSpans> {
public:
    explicit ItemValueSpans(const rapidjson::MemoryStream& line) : stream(line) {}

    // Offsets and lengths of the values, in line order.
    std::vector<std::pair<std::size_t, std::size_t>> spans;

    // Strings and nulls end up here, so they are accepted without a span.
    bool Default() { return true; }
    bool RawNumber(const char*, rapidjson::SizeType length, bool) { return take(length); }
    bool Bool(bool value) { return take(value ? 4 : 5); }
    bool StartObject() {
        path.startObject();
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        path.key(std::string_view(name, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        path.end();
        return true;
    }
    bool StartArray() {
        path.startArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        path.end();
        return true;
    }

private:
    // The stream already stands just past the value: in {"a":67} it is at 7, so the span starts at
    // 7 - 2 = 5.
    bool take(std::size_t length) {
        if (path.scalarItem() != nullptr) spans.emplace_back(stream.Tell() - length, length);
        return true;
    }

    // A reference, since a copy would not advance with the reader.
    const rapidjson::MemoryStream& stream;
    RequestItemPath path;
};

}  // namespace

std::size_t stringifyItemValues(std::string_view line, std::string& rewritten) {
    rapidjson::MemoryStream stream(line.data(), line.size());
    ItemValueSpans finder(stream);
    HostJsonReader reader;
    // Numbers arrive as spelled, so 1.50 has length 4; iterative parsing keeps deep nesting off
    // the call stack.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (reader.Parse<flags>(stream, finder).IsError() || finder.spans.empty()) return 0;
    // `line` must not view `rewritten`, which is emptied before `line` is copied.
    rewritten.clear();
    rewritten.reserve(line.size() + 2 * finder.spans.size());
    std::size_t copied = 0;
    for (const auto& [offset, length] : finder.spans) {
        rewritten.append(line, copied, offset - copied);
        rewritten.push_back('"');
        rewritten.append(line, offset, length);
        rewritten.push_back('"');
        copied = offset + length;
    }
    rewritten.append(line, copied, std::string_view::npos);
    return finder.spans.size();
}

}  // namespace velmar::host
