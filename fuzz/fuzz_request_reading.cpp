// Differential fuzzing of the request reader: arbitrary bytes are read by
// GroupingRequest in one pass and, independently, parsed into a document tree
// and walked by the plain rules of the request format; both readings must
// agree on whether the text is a request, on the method name, the spell's
// and every episode's items and the extra item names. Aborts on the first
// difference.
#include "plugin/GroupingRequest.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Value = rapidjson::Value;

// A record's items in name order, single values and lists apart.
struct Items {
    std::map<std::string, std::string> single;
    std::map<std::string, std::vector<std::string>> lists;
    bool operator==(const Items&) const = default;
};

// Everything a reading of a request yields.
struct Reading {
    bool request = false;
    // Every member name anywhere in the text: the only names a reading can
    // give an item, so the records are compared name by name over these.
    std::vector<std::string> names;
    std::string group;
    Items spell;
    std::vector<Items> episodes;
    std::vector<std::string> extraSpellItems;
    std::vector<std::string> extraEpisodeItems;
    bool operator==(const Reading&) const = default;
};

std::string textOf(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

// The first member of that name: later ones are never looked at.
const Value* firstMember(const Value& object, std::string_view name) {
    for (const auto& member : object.GetObject()) {
        if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == name) return &member.value;
    }
    return nullptr;
}

void readItems(Items& items, const Value& object, bool isSpell) {
    for (const auto& member : object.GetObject()) {
        const std::string name = textOf(member.name);
        if (isSpell && name == "Episodes") continue;
        if (member.value.IsString()) {
            items.single[name] = textOf(member.value);
        } else if (member.value.IsArray()) {
            std::vector<std::string> strings;
            for (const Value& element : member.value.GetArray()) {
                if (element.IsString()) strings.push_back(textOf(element));
            }
            if (!strings.empty()) items.lists[name].insert(items.lists[name].end(), strings.begin(), strings.end());
        }
    }
}

std::vector<std::string> namesIn(const Value& root, std::string_view member) {
    std::vector<std::string> names;
    const Value* array = firstMember(root, member);
    if (array == nullptr || !array->IsArray()) return names;
    for (const Value& element : array->GetArray()) {
        if (element.IsString()) names.push_back(textOf(element));
    }
    return names;
}

std::vector<std::string> memberNames(const Value& root) {
    std::vector<std::string> names;
    std::vector<const Value*> open{&root};
    while (!open.empty()) {
        const Value* value = open.back();
        open.pop_back();
        if (value->IsObject()) {
            for (const auto& member : value->GetObject()) {
                names.push_back(textOf(member.name));
                open.push_back(&member.value);
            }
        } else if (value->IsArray()) {
            for (const Value& element : value->GetArray()) open.push_back(&element);
        }
    }
    return names;
}

// The request format read through a document tree.
Reading referenceReading(const char* text) {
    Reading reading;
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text);
    if (document.HasParseError() || !document.IsObject()) return reading;
    const Value* group = firstMember(document, "Group");
    if (group == nullptr || !group->IsString()) return reading;
    reading.request = true;
    reading.names = memberNames(document);
    reading.group = textOf(*group);
    const Value* spell = firstMember(document, "Spell");
    if (spell != nullptr && spell->IsObject()) {
        readItems(reading.spell, *spell, true);
        for (const auto& member : spell->GetObject()) {
            if (textOf(member.name) != "Episodes" || !member.value.IsArray()) continue;
            for (const Value& element : member.value.GetArray()) {
                if (!element.IsObject()) continue;
                readItems(reading.episodes.emplace_back(), element, false);
            }
        }
    }
    reading.extraSpellItems = namesIn(document, "ExtraSpellItems");
    reading.extraEpisodeItems = namesIn(document, "ExtraEpisodeItems");
    return reading;
}

// The record's items of the given names, found without creating any.
Items itemsOf(const velmar::Episode& record, const std::vector<std::string>& names) {
    Items items;
    for (const std::string& name : names) {
        if (const std::string* value = record.findItem(name)) items.single.emplace(name, *value);
        if (const velmar::ItemList* list = record.findListItem(name)) {
            items.lists.emplace(name, std::vector<std::string>(list->begin(), list->end()));
        }
    }
    return items;
}

std::vector<std::string> namesOf(const velmar::ExtraItemNames& names) {
    std::vector<std::string> collected;
    names.forEach([&](std::string_view name) { collected.emplace_back(name); });
    return collected;
}

Reading pluginReading(const char* text, const std::vector<std::string>& names) {
    Reading reading;
    velmar::GroupingRequest request;
    velmar::Spell& spell = request.spell();
    if (!request.read(text)) return reading;
    reading.request = true;
    reading.names = names;
    reading.group = std::string(request.group());
    reading.spell = itemsOf(spell, names);
    for (const velmar::Episode& episode : spell.episodes) reading.episodes.push_back(itemsOf(episode, names));
    reading.extraSpellItems = namesOf(request.extraSpellItems());
    reading.extraEpisodeItems = namesOf(request.extraEpisodeItems());
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text ends at its first NUL, as a request passed to the plug-in does.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Reading expected = referenceReading(text.c_str());
    const Reading actual = pluginReading(text.c_str(), expected.names);
    if (!(expected == actual)) {
        std::fprintf(stderr, "the request reader and the document reading differ (request %d vs %d, group \"%s\" vs \"%s\", "
                     "%zu vs %zu episodes)\n", expected.request, actual.request, expected.group.c_str(),
                     actual.group.c_str(), expected.episodes.size(), actual.episodes.size());
        std::abort();
    }
    return 0;
}
