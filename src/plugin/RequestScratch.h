#pragma once

#include "model/Episode.h"
#include "plugin/JsonAllocator.h"
#include "plugin/StringSequence.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

// The memory that reading one request needs: the spell and its episodes it
// is read into, the JSON reader with its stack, a copy of the text to decode
// in, the method name and the extra item names (episodes and list elements
// go straight into the records). A thread keeps one for its next request
// (see GroupingRequest), so a typical request allocates none of it: its
// records are those of the request before, emptied, with the memory of
// their values. What a large request made grow is given back when it ends.
//
// Promises: each request starts with a spell and episodes that hold nothing
// of an earlier request, as new ones would be.
class RequestScratch {
public:
    using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

    // The reader, for one text; finishReading follows once it is read.
    Reader& startReading() {
        if (!parser) parser.emplace();
        reading = true;
        return *parser;
    }

    // A copy of the text with its terminating NUL, for the reader to decode
    // its strings in place.
    char* copyText(const char* text) {
        textCopy.assign(text);
        return textCopy.data();
    }

    // The request's spell: empty until its text is read, and emptied again
    // by `finish`.
    Spell spell;

    // The next of the records that the spell's list kept from the last
    // request, emptied, for an episode read; null once all are read into.
    Episode* keptEpisode() {
        return episodesRead < spell.episodes.size() ? &spell.episodes[episodesRead++] : nullptr;
    }
    // A record appended to the spell's list, which must have room for it:
    // one an earlier request set aside if there is one.
    Episode& appendEpisode();
    // Once the text is read: the kept records it did not read into are set
    // aside, so that the spell's list holds the episodes read, in order.
    void finishEpisodes();

    std::string groupName;
    StringSequence extraSpellItems;
    StringSequence extraEpisodeItems;

    // Once a text of `textLength` bytes is read: gives back its copy and the
    // reader's stack if they may have grown (neither is needed while grouping).
    void finishReading(std::size_t textLength);
    // Ready for the next request: the spell and its episodes emptied for
    // reuse; gives back whatever grew beyond what a thread keeps.
    void finish() noexcept;

private:
    void emptyRecords() noexcept;

    std::optional<Reader> parser;
    // Episodes of the spell's list that the request has read into.
    std::size_t episodesRead = 0;
    // Emptied records that the last request did not need, for the next.
    std::vector<Episode> spareEpisodes;
    std::string textCopy;
    // A text is being read, or its reading ended by an exception (its length
    // then unknown).
    bool reading = false;
};

}  // namespace velmar
