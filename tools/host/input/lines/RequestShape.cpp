/*
 * Checks a request line by letting RapidJSON send its parse events to the RequestShape itself,
 * which tracks depth, the root's members and the first "Group" while its RequestItemPath follows
 * the items. The accessors are read after parse returns true. Nothing is reset between parses, so
 * each line needs a fresh shape.
 */
#include "host/input/lines/RequestShape.h"

#include "host/JsonAllocation.h"

#include <rapidjson/memorystream.h>

#include <cstring>

namespace velmar::host {

bool RequestShape::parse(std::string_view text) {
    // A memory stream reads a NUL byte as the end of the text, as the
    // plug-in, which takes the line as a terminated string, does.
    rapidjson::MemoryStream input(text.data(), text.size());
    HostJsonReader reader;
    // Text after the root value is an error too, so {} {} fails. After a failure the fields hold
    // whatever was read before it.
    return !reader.Parse<rapidjson::kParseIterativeFlag>(input, *this).IsError();
}

std::string RequestShape::withFirstMember(std::string_view text, const std::string& member) const {
    // Only whitespace comes before the root's brace.
    const std::size_t brace = text.find('{');
    std::string result;
    result.reserve(text.size() + member.size() + 1);
    result.assign(text, 0, brace + 1);
    result += member;
    // An empty root takes no comma, which would leave invalid JSON: {} becomes {"Group":"APC"},
    // {"A":1} becomes {"Group":"APC","A":1}.
    if (members > 0) result += ',';
    result.append(text, brace + 1, std::string::npos);
    return result;
}

std::string RequestShape::notRequestReason() const {
    if (!rootObject) return "not an object";
    if (!group) return "no \"Group\"";
    if (!groupIsString) return "\"Group\" is not a string";
    return {};
}

bool RequestShape::scalar() {
    groupValuePending = false;
    return true;
}

bool RequestShape::ignoredScalar(bool number) {
    // An element counts for its array's member: "X":[1,2,true] in the spell adds two numbers and
    // one boolean to X.
    if (const std::string* item = path.scalarItem()) {
        auto found = ignored.find(*item);
        if (found == ignored.end()) found = ignored.emplace(*item, IgnoredValueCounts{}).first;
        ++(number ? found->second.numbers : found->second.booleans);
    }
    return scalar();
}

bool RequestShape::String(const char* text, rapidjson::SizeType length, bool) {
    if (groupValuePending) {
        // Kept apart from groupText, so that an empty string still makes a request.
        groupIsString = true;
        groupText.assign(text, length);
    }
    return scalar();
}

bool RequestShape::StartObject() {
    groupValuePending = false;
    if (depth == 0) rootObject = true;
    ++depth;
    path.startObject();
    return true;
}

bool RequestShape::Key(const char* name, rapidjson::SizeType length, bool) {
    if (depth == 1 && rootObject) {
        ++members;
        // Only the first "Group" counts: {"Group":1,"Group":"A"} has two members and is no
        // request.
        if (std::string_view(name, length) == "Group" && !group) {
            group = true;
            groupValuePending = true;
        }
    }
    path.key(std::string_view(name, length));
    return true;
}

bool RequestShape::EndObject(rapidjson::SizeType) {
    --depth;
    path.end();
    return true;
}

bool RequestShape::StartArray() {
    groupValuePending = false;
    ++depth;
    path.startArray();
    return true;
}

bool RequestShape::EndArray(rapidjson::SizeType) {
    --depth;
    path.end();
    return true;
}

bool mayHoldNumbersOrBooleans(std::string_view text) {
    // The plug-in reads the line up to its first NUL byte.
    text = text.substr(0, text.find('\0'));
    const char* const end = text.data() + text.size();
    const char* position = text.data();
    while (position < end) {
        const char c = *position++;
        if (c == '"') {
            // On to the closing quote: the next one not escaped by an odd
            // number of backslashes.
            for (;;) {
                const void* found = std::memchr(position, '"', static_cast<std::size_t>(end - position));
                // The rest lies inside an unterminated string, so nothing outside strings is left
                // to find.
                if (found == nullptr) return false;
                const char* quote = static_cast<const char*>(found);
                const char* backslashes = quote;
                while (backslashes > position && backslashes[-1] == '\\') --backslashes;
                position = quote + 1;
                // In "a\"1" one backslash precedes the second quote, so the string goes on and its
                // 1 is passed over; after two backslashes the quote would close it.
                if ((quote - backslashes) % 2 == 0) break;
            }
        } else if ((c >= '0' && c <= '9') || c == '-' || c == 't' || c == 'f') {
            return true;
        }
    }
    return false;
}

}  // namespace velmar::host
