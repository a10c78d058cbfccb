#include "plugin/GroupingRequest.h"

#include <rapidjson/error/error.h>

#include <algorithm>
#include <string>

namespace velmar {
namespace {

constexpr std::string_view episodesMember = "Episodes";

std::string_view viewOf(const RequestValue& text) { return {text.GetString(), text.GetStringLength()}; }

// The first member of that name, or nullptr. Later duplicates are not looked at.
const RequestValue* findMember(const RequestValue& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// One data item of a record: a string replaces the single value, an array
// appends its string elements to the list; every other value is ignored.
void readItem(Episode& record, std::string_view name, const RequestValue& value) {
    if (value.IsString()) {
        record.setItem(name).assign(value.GetString(), value.GetStringLength());
    } else if (value.IsArray()) {
        // Room for all elements at once, so that a long list is not regrown
        // (and its strings moved) element by element. A member repeated in
        // the object appends to the same list: growing by at least doubling
        // keeps the cost of n repetitions linear in n.
        std::size_t strings = 0;
        for (const RequestValue& element : value.GetArray()) strings += element.IsString() ? 1 : 0;
        if (strings == 0) return;
        ItemList& list = record.listItem(name);
        const std::size_t needed = list.size() + strings;
        if (needed > list.capacity()) list.reserve(std::max(needed, 2 * list.capacity()));
        for (const RequestValue& element : value.GetArray()) {
            if (element.IsString()) list.emplace_back(viewOf(element));
        }
    }
}

void readEpisode(Episode& episode, const RequestValue& object) {
    for (const auto& member : object.GetObject()) readItem(episode, viewOf(member.name), member.value);
}

std::size_t countEpisodes(const RequestValue& spellObject) {
    std::size_t count = 0;
    for (const auto& member : spellObject.GetObject()) {
        if (viewOf(member.name) != episodesMember || !member.value.IsArray()) continue;
        for (const RequestValue& element : member.value.GetArray()) count += element.IsObject() ? 1 : 0;
    }
    return count;
}

}  // namespace

GroupingRequest::GroupingRequest()
    : initialPool(new char[initialPoolSize]), valueAllocator(initialPool.get(), initialPoolSize),
      document(&valueAllocator) {}

bool GroupingRequest::parse(const char* text) {
    document.Parse<rapidjson::kParseIterativeFlag>(text);
    if (document.HasParseError()) return false;
    const RequestValue* group = findMember(document, "Group");
    if (group == nullptr || !group->IsString()) return false;
    groupName = viewOf(*group);
    // "MaxErrors" may come with a request; it has no effect on the response.
    return true;
}

void GroupingRequest::readSpell(Spell& spell) const {
    const RequestValue* spellObject = findMember(document, "Spell");
    if (spellObject == nullptr || !spellObject->IsObject()) return;
    // The episode list is sized once, before any pointer to an episode exists.
    spell.episodes.reserve(countEpisodes(*spellObject));
    for (const auto& member : spellObject->GetObject()) {
        const std::string_view name = viewOf(member.name);
        if (name != episodesMember) {
            readItem(spell, name, member.value);
            continue;
        }
        if (!member.value.IsArray()) continue;
        for (const RequestValue& element : member.value.GetArray()) {
            if (!element.IsObject()) continue;
            readEpisode(spell.episodes.emplace_back(), element);
        }
    }
}

ExtraItemNames GroupingRequest::extraItems(const char* memberName) const {
    const RequestValue* names = findMember(document, memberName);
    return ExtraItemNames(names != nullptr && names->IsArray() ? names : nullptr);
}

}  // namespace velmar
