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

// Episodes of one request whose collecting index a thread keeps.
constexpr std::size_t episodesKept = 64;

void trim(std::string& text) {
    if (text.capacity() > bytesKept) std::string().swap(text);
    text.clear();
}

}  // namespace

void RequestScratch::moveEpisodesInto(std::vector<Episode>& list) {
    if (!episodeQueue) return;
    std::deque<Episode>& read = *episodeQueue;
    list.reserve(list.size() + read.size());
    for (Episode& episode : read) list.push_back(std::move(episode));
    if (read.size() > episodesKept) {
        episodeQueue.reset();
    } else {
        read.clear();
    }
}

void RequestScratch::releaseLargeList() { listElements.trim(bytesKept); }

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
    // Not empty only when reading ended by an exception; dropping it allocates nothing.
    if (episodeQueue && !episodeQueue->empty()) episodeQueue.reset();
    trim(textCopy);
    trim(groupName);
    for (StringSequence* strings : {&listElements, &extraSpellItems, &extraEpisodeItems}) {
        strings->trim(bytesKept);
        strings->clear();
    }
}

}  // namespace velmar
