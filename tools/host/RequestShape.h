#pragma once

#include <rapidjson/reader.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::host {

// What the host needs to know of a request line before grouping it: whether
// it is one well-formed JSON value, and for a root object its number of
// members, whether one of them is "Group" and the first "Group"'s text when
// it is a string (the method the plug-in reads). Read as a stream of events with
// the same grammar as a document parse, without building the document.
class RequestShape : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestShape> {
public:
    // True when `text` is one well-formed JSON value.
    bool parse(const std::string& text);

    bool rootIsObject() const { return rootObject; }
    std::size_t rootMembers() const { return members; }
    bool rootHasGroup() const { return group; }
    // The text of the root's first "Group" member; empty unless it is a string.
    const std::string& groupName() const { return groupText; }

    // `text`, the line this shape was parsed from (a root object), with
    // `member` (`"Group":"APC"`) made its first member.
    std::string withFirstMember(const std::string& text, const std::string& member) const;

    bool Default() {
        groupPending = false;
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (groupPending) groupText.assign(text, length);
        groupPending = false;
        return true;
    }
    bool StartObject() {
        groupPending = false;
        if (depth == 0) rootObject = true;
        ++depth;
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        if (depth == 1 && rootObject) {
            ++members;
            if (std::string_view(name, length) == "Group") {
                groupPending = !group;
                group = true;
            }
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool StartArray() {
        groupPending = false;
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }

private:
    std::size_t depth = 0;
    bool rootObject = false;
    std::size_t members = 0;
    bool group = false;
    bool groupPending = false;  // the next value is the first "Group"'s
    std::string groupText;
};

}  // namespace velmar::host
