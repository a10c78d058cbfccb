#pragma once

#include "model/Episode.h"
#include "plugin/JsonAllocator.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace velmar {

// A value of a parsed request.
using RequestValue = rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<JsonAllocator>>;

// The data-item names a request asks to have written besides the method's own
// output fields: the string elements of "ExtraSpellItems" or
// "ExtraEpisodeItems", in order. Empty when the member is absent or not an
// array; elements that are not strings are skipped.
class ExtraItemNames {
public:
    ExtraItemNames() = default;
    explicit ExtraItemNames(const RequestValue* array) : array(array) {}

    template <class Visit>
    void forEach(Visit&& visit) const {
        if (array == nullptr) return;
        for (const RequestValue& element : array->GetArray()) {
            if (element.IsString()) visit(std::string_view(element.GetString(), element.GetStringLength()));
        }
    }

private:
    const RequestValue* array = nullptr;
};

// One grouping request read from its JSON text. It owns the parsed document;
// the method name and the extra item names refer into it, so they are valid as
// long as the request object lives.
class GroupingRequest {
public:
    GroupingRequest();
    GroupingRequest(const GroupingRequest&) = delete;
    GroupingRequest& operator=(const GroupingRequest&) = delete;

    // Parses the text as exactly one JSON value. Parsing is iterative, so no
    // depth of nesting can exhaust the stack. False when the text does not
    // parse or its root has no string member "Group" (a "Group" of any other
    // type counts as missing).
    bool parse(const char* text);

    // The method name the request gives in "Group".
    std::string_view group() const { return groupName; }

    // Fills the spell from "Spell": string members become single items, arrays
    // of strings list items, and each object in "Episodes" one episode. A
    // missing or non-object "Spell" leaves the spell empty; an "Episodes" that
    // is not an array, and elements that are not objects, add no episode.
    void readSpell(Spell& spell) const;

    ExtraItemNames extraSpellItems() const { return extraItems("ExtraSpellItems"); }
    ExtraItemNames extraEpisodeItems() const { return extraItems("ExtraEpisodeItems"); }

private:
    using ValueAllocator = rapidjson::MemoryPoolAllocator<JsonAllocator>;
    using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, ValueAllocator, JsonAllocator>;

    ExtraItemNames extraItems(const char* memberName) const;

    // The first block of the parsed values, so that small requests need one
    // allocation. It lives on the heap, not in the object: a request is parsed
    // on the caller's thread, whose stack may be small.
    static constexpr std::size_t initialPoolSize = 32768;
    std::unique_ptr<char[]> initialPool;
    ValueAllocator valueAllocator;
    Document document;
    std::string_view groupName;
};

}  // namespace velmar
