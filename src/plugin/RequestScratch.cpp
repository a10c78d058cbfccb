#include "plugin/RequestScratch.h"

#include <initializer_list>
#include <utility>

namespace velmar {
namespace {

// What a thread keeps between requests: enough for every typical request,
// little enough that an idle thread holds no more than a few hundred KiB.
constexpr std::size_t bytesKept = 64 * 1024;
// Strings are decoded in the text's copy, so the reader's stack holds only
// the levels of nesting, eight bytes each: at most four per byte of text.
// After a text of this size it has not grown beyond what is kept.
constexpr std::size_t textKept = 16 * 1024;

void trim(std::string& text) {
    if (text.capacity() > bytesKept) std::string().swap(text);
    text.clear();
}

}  // namespace

void RequestScratch::finishReading(std::size_t textLength) {
    reading = false;
    trim(textCopy);
    if (textLength > textKept) parser.reset();
}

void RequestScratch::finish() {
    if (reading) {
        reading = false;
        parser.reset();
    }
    trim(textCopy);
    trim(groupName);
    for (StringSequence* strings : {&extraSpellItems, &extraEpisodeItems}) {
        strings->trim(bytesKept);
        strings->clear();
    }
}

}  // namespace velmar
