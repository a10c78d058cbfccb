/*
 * Keeps a stack with one frame per open object or array, labelled as it opens from the frame
 * beneath and the member name read last. The caller passes on the parse events in order, and both
 * questions are then answered from the top frame alone. Whatever opens inside a frame labelled
 * other is other too, so nothing nested deeper is taken for an item.
 */
#include "host/input/lines/RequestItemPath.h"

namespace velmar::host {

namespace {

constexpr std::string_view episodesMember = "Episodes";

}  // namespace

// The result points into pendingKey or the top frame, so it holds only until the next event.
const std::string* RequestItemPath::scalarItem() const {
    if (frames.empty()) return nullptr;
    const Frame& top = frames.back();
    switch (top.place) {
        case Place::spell:
            return pendingKey == episodesMember ? nullptr : &pendingKey;
        case Place::episode:
            return &pendingKey;
        case Place::itemArray:
            return &top.item;
        default:
            return nullptr;
    }
}

RequestItemPath::Holder RequestItemPath::memberHolder() const {
    if (frames.empty()) return Holder::none;
    switch (frames.back().place) {
        case Place::spell:
            return pendingKey == episodesMember ? Holder::none : Holder::spell;
        case Place::episode:
            return Holder::episode;
        default:
            return Holder::none;
    }
}

void RequestItemPath::key(std::string_view name) {
    // Needs an open object, as back() on an empty stack is undefined.
    Frame& top = frames.back();
    if (top.place == Place::rootObject) {
        // The first "Spell" counts whatever its value: in {"Spell":1,"Spell":{}} the second one's
        // object becomes other.
        pendingSpell = name == "Spell" && !top.spellSeen;
        if (name == "Spell") top.spellSeen = true;
    } else if (top.place == Place::spell || top.place == Place::episode) {
        pendingKey.assign(name);
    }
}

RequestItemPath::Place RequestItemPath::placeOfObject() const {
    if (frames.empty()) return Place::rootObject;
    const Frame& top = frames.back();
    if (top.place == Place::rootObject && pendingSpell) return Place::spell;
    if (top.place == Place::episodes) return Place::episode;
    return Place::other;
}

RequestItemPath::Place RequestItemPath::placeOfArray() const {
    if (frames.empty()) return Place::other;
    const Frame& top = frames.back();
    // Only the spell's own "Episodes" holds episodes; inside an episode, an array of that name is
    // an ordinary item.
    if (top.place == Place::spell) return pendingKey == episodesMember ? Place::episodes : Place::itemArray;
    if (top.place == Place::episode) return Place::itemArray;
    return Place::other;
}

void RequestItemPath::startObject() {
    const Place place = placeOfObject();
    if (!frames.empty() && frames.back().place == Place::rootObject) pendingSpell = false;
    frames.push_back({place, {}});
}

void RequestItemPath::startArray() {
    const Place place = placeOfArray();
    frames.push_back({place, place == Place::itemArray ? pendingKey : std::string()});
}

void RequestItemPath::end() {
    if (!frames.empty()) frames.pop_back();
}

}  // namespace velmar::host
