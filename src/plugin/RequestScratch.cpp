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

// Episodes whose records a thread keeps (a spell's list grows by doubling up
// to them, so the room it keeps is a power of two and a long spell is read
// as on a new thread), and the heap their emptied values may keep, all
// records together.
constexpr std::size_t episodesKept = 64;
constexpr std::size_t recordBytesKept = 128 * 1024;
// Entries of the spell's list of episode pointers a thread keeps room for.
constexpr std::size_t episodeRefsKept = 1024;

void trim(std::string& text) {
    if (text.capacity() > bytesKept) std::string().swap(text);
    text.clear();
}

// Empties the record for the next request; one that still holds more than
// the rest of the budget is made anew instead.
void emptyWithin(Episode& record, std::size_t& budget) noexcept {
    const std::size_t kept = record.clear();
    if (kept > budget) {
        record = Episode();
    } else {
        budget -= kept;
    }
}

}  // namespace

Episode& RequestScratch::appendEpisode() {
    std::vector<Episode>& list = spell.episodes;
    ++episodesRead;
    if (spareEpisodes.empty()) return list.emplace_back();
    list.push_back(std::move(spareEpisodes.back()));
    spareEpisodes.pop_back();
    return list.back();
}

void RequestScratch::finishEpisodes() {
    std::vector<Episode>& list = spell.episodes;
    while (list.size() > episodesRead) {
        spareEpisodes.push_back(std::move(list.back()));
        list.pop_back();
    }
}

void RequestScratch::emptyRecords() noexcept {
    std::size_t budget = recordBytesKept;
    spell.outputRecord = &spell;
    emptyWithin(spell, budget);
    std::vector<Episode>& list = spell.episodes;
    if (list.capacity() > episodesKept) {
        std::vector<Episode>().swap(list);
    } else {
        for (Episode& episode : list) emptyWithin(episode, budget);
    }
    if (spell.episodeRefs.capacity() > episodeRefsKept) {
        std::vector<Episode*>().swap(spell.episodeRefs);
    } else {
        spell.episodeRefs.clear();
    }
}

void RequestScratch::finishReading(std::size_t textLength) {
    reading = false;
    trim(textCopy);
    if (textLength > textKept) parser.reset();
}

void RequestScratch::finish() noexcept {
    if (reading) {
        reading = false;
        parser.reset();
    }
    episodesRead = 0;
    emptyRecords();
    trim(textCopy);
    trim(groupName);
    for (StringSequence* strings : {&extraSpellItems, &extraEpisodeItems}) {
        strings->trim(bytesKept);
        strings->clear();
    }
}

}  // namespace velmar
