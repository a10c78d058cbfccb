#pragma once

#include "model/Episode.h"
#include "plugin/StringSequence.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace velmar {

class RequestScratch;

// The data-item names a request asks to have written besides the method's own
// output fields: the string elements of "ExtraSpellItems" or
// "ExtraEpisodeItems", in order. Empty when the member is absent or not an
// array; elements that are not strings are skipped.
class ExtraItemNames {
public:
    ExtraItemNames() = default;
    explicit ExtraItemNames(const StringSequence& names) : names(&names) {}

    template <class Visit>
    void forEach(Visit&& visit) const {
        if (names != nullptr) names->forEach(visit);
    }

private:
    const StringSequence* names = nullptr;
};

// One grouping request, read from its JSON text straight into a spell's
// records in one pass, without a document of the text. The spell, the method
// name and the extra item names it keeps are valid as long as the request
// object lives. Its working memory, the spell's records among it, is the
// calling thread's, lent for the request's life and emptied for the thread's
// next (a request read on a thread that is already reading one has memory of
// its own).
class GroupingRequest {
public:
    GroupingRequest();
    GroupingRequest(const GroupingRequest&) = delete;
    GroupingRequest& operator=(const GroupingRequest&) = delete;
    ~GroupingRequest();

    // Reads the text, which must be exactly one JSON value, into the spell
    // (once for each request object): the members of the first "Spell" member, if an object, in
    // order; string members become single items (a later one of the same name
    // replaces it), arrays append their string elements to list items, each
    // object of an "Episodes" array becomes one episode, and every other value
    // is ignored (an "Episodes" that is not an array too). The method name is
    // the first "Group" member; the extra item names come from the first
    // member of each name. Reading is iterative, so no depth of nesting can
    // exhaust the stack. False when the text is not one JSON value or its root
    // has no "Group" member, or the first is not a string; the spell then
    // holds whatever was read and means nothing.
    bool read(const char* text);

    // The spell read; empty before `read`. Its episodes are not resized
    // after reading, so pointers to them stay valid while the request lives.
    Spell& spell();

    // The method name the request gives in "Group".
    std::string_view group() const;

    ExtraItemNames extraSpellItems() const;
    ExtraItemNames extraEpisodeItems() const;

private:
    RequestScratch* scratch;
    std::unique_ptr<RequestScratch> ownScratch;
    // The thread's mark that its scratch is lent, when this request has it.
    bool* lent = nullptr;
};

}  // namespace velmar
