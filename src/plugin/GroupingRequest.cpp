#include "plugin/GroupingRequest.h"

#include "plugin/ArrayElementCount.h"
#include "plugin/RequestScratch.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmar {
namespace {

using rapidjson::SizeType;

// Episodes of a spell read, growing its list by doubling, before the rest of
// its array is counted.
constexpr std::size_t episodesGrownByDoubling = 64;

// The calling thread's scratch and whether a request holds it now. Reached
// once per request (a thread-local in a loaded library costs a lookup).
struct ThreadScratch {
    RequestScratch scratch;
    bool lent = false;
};

thread_local ThreadScratch threadScratch;

// Reads the events of the JSON reader into the spell. The request's shape has
// five levels (the request object, "Spell", "Episodes", an episode, a list
// item's array); a value that is not read (of an unknown member, of a member
// whose earlier namesake counted, of the wrong type, or nested deeper) is
// passed over by counting its levels only, so no nesting costs memory here.
// Every event returns true: the whole text is still checked as JSON.
class RequestHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestHandler> {
public:
    RequestHandler(Spell& spell, RequestScratch& scratch, const rapidjson::InsituStringStream& stream)
        : spell(spell), scratch(scratch), stream(stream) {}

    // True when the root was an object whose first "Group" member is a string.
    bool groupIsString() const { return groupString; }

    // Numbers, booleans and null: never read.
    bool Default() { return true; }

    bool String(const char* text, SizeType length, bool) {
        if (skipped > 0) return true;
        const std::string_view value(text, length);
        switch (nextValue()) {
            case Role::group:
                scratch.groupName.assign(value);
                groupString = true;
                break;
            case Role::item:
                record(depth).setItem(itemName).assign(value);
                break;
            case Role::listElement:
                appendListElement(value);
                break;
            case Role::extraSpellName:
                scratch.extraSpellItems.append(value);
                break;
            case Role::extraEpisodeName:
                scratch.extraEpisodeItems.append(value);
                break;
            default:
                break;
        }
        return true;
    }

    bool StartObject() {
        if (skipped > 0) return skip();
        switch (nextValue()) {
            case Role::request:
                return enter(Place::request);
            case Role::spell:
                return enter(Place::spell);
            case Role::episode:
                addEpisode();
                return enter(Place::episode);
            default:
                return skip();
        }
    }

    bool StartArray() {
        if (skipped > 0) return skip();
        switch (nextValue()) {
            case Role::episodes:
                return enter(Place::episodes);
            case Role::item:
                // The reader stands at the array's bracket.
                listTarget = nullptr;
                listElementsAhead = stringsLeftInArray(stream.src_ + 1);
                return enter(Place::listItem);
            case Role::extraSpellNames:
                return enter(Place::extraSpellNames);
            case Role::extraEpisodeNames:
                return enter(Place::extraEpisodeNames);
            default:
                return skip();
        }
    }

    bool Key(const char* text, SizeType length, bool) {
        if (skipped > 0) return true;
        const std::string_view name(text, length);
        switch (places[depth - 1]) {
            case Place::request:
                memberValue = requestMember(name);
                break;
            case Place::spell:
                if (name == "Episodes") {
                    memberValue = Role::episodes;
                    break;
                }
                [[fallthrough]];
            default:
                itemName = name;
                memberValue = Role::item;
                break;
        }
        return true;
    }

    bool EndObject(SizeType) { return leave(); }

    bool EndArray(SizeType) { return leave(); }

private:
    // What a container being read is.
    enum class Place : std::uint8_t { request, spell, episodes, episode, listItem, extraSpellNames, extraEpisodeNames };
    // What the next value is to the request.
    enum class Role : std::uint8_t {
        ignored,
        request,
        group,
        spell,
        extraSpellNames,
        extraEpisodeNames,
        episodes,
        episode,
        item,
        listElement,
        extraSpellName,
        extraEpisodeName,
    };

    Role nextValue() const {
        if (depth == 0) return Role::request;
        switch (places[depth - 1]) {
            case Place::episodes:
                return Role::episode;
            case Place::listItem:
                return Role::listElement;
            case Place::extraSpellNames:
                return Role::extraSpellName;
            case Place::extraEpisodeNames:
                return Role::extraEpisodeName;
            default:
                return memberValue;
        }
    }

    // The role of a member of the request object: only the first member of
    // each name the request defines counts.
    Role requestMember(std::string_view name) {
        const auto first = [](bool& seen, Role role) {
            const Role counted = seen ? Role::ignored : role;
            seen = true;
            return counted;
        };
        if (name == "Group") return first(seenGroup, Role::group);
        if (name == "Spell") return first(seenSpell, Role::spell);
        if (name == "ExtraSpellItems") return first(seenExtraSpellItems, Role::extraSpellNames);
        if (name == "ExtraEpisodeItems") return first(seenExtraEpisodeItems, Role::extraEpisodeNames);
        // "MaxErrors" may come with a request; it has no effect on the response.
        return Role::ignored;
    }

    // The record whose members the container at `level` (1-based) holds: the
    // spell or its latest episode.
    Episode& record(std::size_t level) { return places[level - 1] == Place::episode ? *episode : spell; }

    // Episodes are read straight into the spell's list (nothing points at
    // them before the request is read). A small spell's list grows by
    // doubling (cheaper than counting ahead); once it holds dozens of
    // episodes and is full, the objects left in this "Episodes" array are
    // counted in the text ahead, where the reader stands at the new
    // episode's brace, and room is made for all of them at once: a long
    // spell's list is neither grown by doubling nor held twice. At least
    // twice the room, so that many short "Episodes" members still cost
    // linear time.
    // The records the list kept from the thread's last request are read
    // into first.
    void addEpisode() {
        episode = scratch.keptEpisode();
        if (episode != nullptr) return;
        std::vector<Episode>& episodes = spell.episodes;
        if (episodes.size() == episodes.capacity()) {
            std::size_t room = std::max<std::size_t>(2 * episodes.capacity(), 1);
            if (episodes.size() >= episodesGrownByDoubling) {
                room = std::max(room, episodes.size() + objectsLeftInArray(stream.src_));
            }
            episodes.reserve(room);
        }
        episode = &scratch.appendEpisode();
    }

    // A list item's string elements are appended straight to the record's
    // list of that name, made at the first of them: an array without strings
    // adds no list. Room for all the strings the array holds (counted in the
    // text ahead when the array began) is made at once, so no list is grown
    // by doubling nor staged apart first; a member repeated in the object
    // appends to the same list growing at least twofold, so n repetitions
    // cost time linear in n.
    void appendListElement(std::string_view element) {
        if (listTarget == nullptr) {
            listTarget = &record(depth - 1).listItem(itemName);
            const std::size_t needed = listTarget->size() + listElementsAhead;
            if (needed > listTarget->capacity()) listTarget->reserve(std::max(needed, 2 * listTarget->capacity()));
        }
        listTarget->emplace_back(element);
    }

    bool enter(Place place) {
        // The five places nest only as the request's shape does, so the
        // depth never exceeds them; anything else is passed over.
        if (depth == places.size()) return skip();
        places[depth++] = place;
        memberValue = Role::ignored;
        return true;
    }

    bool leave() {
        if (skipped > 0) {
            --skipped;
        } else if (depth > 0) {
            --depth;
        }
        return true;
    }

    bool skip() {
        ++skipped;
        return true;
    }

    Spell& spell;
    RequestScratch& scratch;
    const rapidjson::InsituStringStream& stream;
    // The episode being read.
    Episode* episode = nullptr;
    std::array<Place, 5> places{};
    std::size_t depth = 0;
    // Levels of the container being passed over; 0 when reading.
    std::size_t skipped = 0;
    Role memberValue = Role::ignored;
    // The list the array being read appends to, once it has a string, and
    // the strings counted in it.
    ItemList* listTarget = nullptr;
    std::size_t listElementsAhead = 0;
    // The name of the item being read, in the text decoded in place (no
    // later string is decoded over an earlier one).
    std::string_view itemName;
    bool seenGroup = false;
    bool seenSpell = false;
    bool seenExtraSpellItems = false;
    bool seenExtraEpisodeItems = false;
    bool groupString = false;
};

}  // namespace

GroupingRequest::GroupingRequest() {
    ThreadScratch& thread = threadScratch;
    if (thread.lent) {
        ownScratch = std::make_unique<RequestScratch>();
        scratch = ownScratch.get();
    } else {
        thread.lent = true;
        lent = &thread.lent;
        scratch = &thread.scratch;
    }
}

GroupingRequest::~GroupingRequest() {
    scratch->finish();
    if (lent != nullptr) *lent = false;
}

bool GroupingRequest::read(const char* text) {
    // Strings are decoded in place, in a copy of the text.
    rapidjson::InsituStringStream stream(scratch->copyText(text));
    RequestHandler handler(scratch->spell, *scratch, stream);
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag;
    const bool parsed = !scratch->startReading().Parse<flags>(stream, handler).IsError();
    scratch->finishReading(stream.Tell());
    scratch->finishEpisodes();
    return parsed && handler.groupIsString();
}

Spell& GroupingRequest::spell() { return scratch->spell; }

std::string_view GroupingRequest::group() const { return scratch->groupName; }

ExtraItemNames GroupingRequest::extraSpellItems() const { return ExtraItemNames(scratch->extraSpellItems); }

ExtraItemNames GroupingRequest::extraEpisodeItems() const { return ExtraItemNames(scratch->extraEpisodeItems); }

}  // namespace velmar
