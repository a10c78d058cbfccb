#pragma once

#include "plugin/JsonAllocator.h"
#include "plugin/StringSequence.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmar {

// The memory that reading one request needs besides the records it fills:
// the JSON reader with its stack, a copy of the text to decode in, the
// method name and the extra item names (episodes and list elements go
// straight into the records). A thread keeps one for its next request (see
// GroupingRequest), so a typical request allocates none of it; what a large
// request made grow is given back when it ends.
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

    std::string groupName;
    StringSequence extraSpellItems;
    StringSequence extraEpisodeItems;

    // Once a text of `textLength` bytes is read: gives back its copy and the
    // reader's stack if they may have grown (neither is needed while grouping).
    void finishReading(std::size_t textLength);
    // Ready for the next request; gives back whatever grew beyond what a
    // thread keeps.
    void finish();

private:
    std::optional<Reader> parser;
    std::string textCopy;
    // A text is being read, or its reading ended by an exception (its length
    // then unknown).
    bool reading = false;
};

}  // namespace velmar
