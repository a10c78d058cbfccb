#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Follows the events of a request's parse and says where a value stands
// relative to the data items the plug-in reads: the members of the root's
// first "Spell" object other than "Episodes", the members of every object in
// that spell's "Episodes" arrays, and the elements of those members' arrays.
// The plug-in ignores every item value that is not a string (or, in an array,
// every element that is not one); this is where the host finds them.
class RequestItemPath {
public:
    // The data item a scalar value starting now belongs to, or null when it
    // is not an item value (nor an element of one).
    const std::string* scalarItem() const;
    // What holds a value starting now as one of its members: the spell (a
    // member other than "Episodes"), an episode, or neither (an element of an
    // item's array, or anything outside the items).
    enum class Holder { none, spell, episode };
    Holder memberHolder() const;

    void key(std::string_view name);
    void startObject();
    void startArray();
    void end();

private:
    enum class Place { rootObject, spell, episodes, episode, itemArray, other };
    struct Frame {
        Place place;
        std::string item;        // for an item's array: the item
        bool spellSeen = false;  // for the root: a "Spell" member came
    };

    Place placeOfObject() const;
    Place placeOfArray() const;

    std::vector<Frame> frames;
    std::string pendingKey;  // the name of the member whose value comes next
    bool pendingSpell = false;  // that member is the root's first "Spell"
};

}  // namespace velmar::host
