#pragma once

#include "plugin/JsonAllocator.h"
#include "plugin/StringSequence.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmar {

// The memory that reading one request needs besides the records it fills:
// the JSON reader with its stack, the method name, the name and the elements
// of the item being read, and the extra item names. A thread keeps one for
// its next request (see GroupingRequest), so a typical request allocates
// none of it; what a large request made grow is given back when it ends.
class RequestScratch {
public:
    using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

    // The reader, for one text; finishReading follows once it is read.
    Reader& startReading() {
        if (!parser) parser.emplace();
        reading = true;
        return *parser;
    }

    std::string groupName;
    std::string itemName;
    StringSequence listElements;
    StringSequence extraSpellItems;
    StringSequence extraEpisodeItems;

    // Gives back what the elements of one long list item made grow.
    void releaseLargeList();
    // Gives back the reader's stack once a text of `textLength` bytes is read
    // if that text may have made it grow (it is not needed while grouping).
    void finishReading(std::size_t textLength);
    // Ready for the next request; gives back whatever grew beyond what a
    // thread keeps.
    void finish();

private:
    std::optional<Reader> parser;
    // A text is being read, or its reading ended by an exception (its length
    // then unknown).
    bool reading = false;
};

}  // namespace velmar
