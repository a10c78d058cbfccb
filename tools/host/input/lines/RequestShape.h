#pragma once

#include "host/input/lines/RequestItemPath.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velmar::host {

// Data items of a request whose values the plug-in ignores because they are
// numbers or booleans, not strings: item name to the count of each kind.
struct IgnoredValueCounts {
    std::int64_t numbers = 0;
    std::int64_t booleans = 0;
};
using IgnoredValues = std::map<std::string, IgnoredValueCounts, std::less<>>;

// What the host needs to know of a request line: whether it is one
// well-formed JSON value, for a root object its number of members, whether
// one of them is "Group" and whether the first "Group" is a string (what
// makes the line a request), and which data items hold numbers or booleans.
// Read as a stream of events with the same grammar as the plug-in's
// document parse, without building the document and without recursion, so
// that no depth of nesting can exhaust the stack.
class RequestShape : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestShape> {
public:
    // True when `text` is one well-formed JSON value. Like the plug-in, the
    // parse ends at the first NUL byte.
    bool parse(std::string_view text);

    bool rootIsObject() const { return rootObject; }
    std::size_t rootMembers() const { return members; }
    bool rootHasGroup() const { return group; }
    // The text of the root's first "Group" member; empty unless it is a string.
    const std::string& groupName() const { return groupText; }
    // True when the plug-in takes the line as a request: a root object whose
    // first "Group" is a string.
    bool isRequest() const { return rootObject && groupIsString; }
    // `text`, the line this shape was parsed from (a root object), with
    // `member` (`"Group":"APC"`) made its first member.
    std::string withFirstMember(std::string_view text, const std::string& member) const;
    // Why a well-formed line is not a request, in a few words; empty when it is.
    std::string notRequestReason() const;

    // Numbers and booleans in data items, which the plug-in ignores.
    const IgnoredValues& ignoredValues() const { return ignored; }

    bool Default() { return scalar(); }
    bool Null() { return scalar(); }
    bool Bool(bool) { return ignoredScalar(false); }
    bool Int(int) { return ignoredScalar(true); }
    bool Uint(unsigned) { return ignoredScalar(true); }
    bool Int64(std::int64_t) { return ignoredScalar(true); }
    bool Uint64(std::uint64_t) { return ignoredScalar(true); }
    bool Double(double) { return ignoredScalar(true); }
    bool String(const char*, rapidjson::SizeType, bool);
    bool StartObject();
    bool Key(const char* name, rapidjson::SizeType length, bool);
    bool EndObject(rapidjson::SizeType);
    bool StartArray();
    bool EndArray(rapidjson::SizeType);

private:
    bool scalar();
    bool ignoredScalar(bool number);

    RequestItemPath path;
    std::size_t depth = 0;
    bool rootObject = false;
    std::size_t members = 0;
    bool group = false;
    bool groupIsString = false;
    bool groupValuePending = false;  // the next value is the first "Group"'s
    std::string groupText;
    IgnoredValues ignored;
};

// False when `text` certainly holds no number and no boolean outside its
// strings, so that a line of string values alone need not be parsed to
// find ignored values. A cheap byte scan; true does not mean it holds any.
bool mayHoldNumbersOrBooleans(std::string_view text);

}  // namespace velmar::host
