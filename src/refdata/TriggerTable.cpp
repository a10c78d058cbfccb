/*
 * Collects trigger rows in a staging area and then lays them out as contiguous arrays with a hash
 * index over the codes. Staging replaces codes and texts by numbers, so a repeated text is stored
 * once. Laying out sorts the rows by code, cuts them into groups and points views from codes to
 * groups, entries and text bytes; each array must therefore have its final storage before anything
 * points into it. Adding to a finished table first turns the layout back into staged rows.
 */
#include "refdata/TriggerTable.h"

#include <stdexcept>
#include <utility>

namespace velmar {

// The texts passed in must not be views into this table: reopening a finished table frees its old
// text block before they are read.
void TriggerTable::append(std::string_view code, const Rule* gateRule, std::string_view result,
                          std::string_view secondResult, const Rule* rule) {
    if (!codeList.empty() && !staged) reopen();
    staged = true;
    const std::uint32_t codeNumber = stageCode(code);
    const TextNumber resultText = stageText(result);
    const TextNumber secondText = stageText(secondResult);
    staging.rows.push_back(StagedRow{codeNumber, resultText, secondText, gateRule, rule});
}

void TriggerTable::addCode(std::string_view code) {
    if (!codeList.empty() && !staged) reopen();
    staged = true;
    stageCode(code);
}

std::uint32_t TriggerTable::stageCode(std::string_view code) {
    auto [number, inserted] = staging.codeNumbers.insert(code);
    if (inserted) {
        // A slot holds the code number + 1 in 24 bits, so the highest number allowed is 16777214,
        // stored as 16777215.
        if (staging.codeTexts.size() >= slotIndexMask) throw std::length_error("TriggerTable: too many codes");
        number = static_cast<std::uint32_t>(staging.codeTexts.size());
        staging.codeTexts.push_back(stageText(code));
    }
    return number;
}

TriggerTable::TextNumber TriggerTable::stageText(std::string_view text) {
    // Most second results are empty: they need no entry of their own.
    if (text.empty()) return emptyText;
    auto [number, inserted] = staging.textNumbers.insert(text);
    if (inserted) {
        // Offsets and sizes are kept in 32 bits. Subtracting from the limit avoids a sum that
        // could itself overflow.
        if (text.size() > std::size_t{0xFFFFFFFFu} - staging.textBytes.size())
            throw std::length_error("TriggerTable: texts too long");
        // The value of emptyText is reserved and must never become a real text number.
        if (staging.textSpans.size() >= emptyText) throw std::length_error("TriggerTable: too many texts");
        number = static_cast<TextNumber>(staging.textSpans.size());
        // The offset is the block's size before the append below, so the span has to be recorded
        // first.
        staging.textSpans.emplace_back(static_cast<std::uint32_t>(staging.textBytes.size()),
                                       static_cast<std::uint32_t>(text.size()));
        staging.textBytes.append(text);
    }
    return number;
}

// Puts the finished rows back into the staging area, code by code in the
// order of their first rows; each code's rows keep their order, so laying
// them out again gives the same groups.
void TriggerTable::reopen() {
    // Moving a vector hands over its buffer, so the views and spans in the old codes, groups and
    // entries stay valid during the loop. The old text block is not named again but must live
    // until the loop ends.
    const std::vector<char> oldTexts = std::move(textBytes);
    const std::vector<TriggerEntry> oldEntries = std::move(entries);
    const std::vector<TriggerGroup> oldGroups = std::move(groups);
    const std::vector<Code> oldCodes = std::move(codeList);
    textBytes.clear();
    entries.clear();
    groups.clear();
    codeList.clear();
    slots.clear();
    staged = true;
    for (const Code& code : oldCodes) {
        // Staging the code by itself keeps codes that have no groups, and keeps their place in the
        // order.
        stageCode(code.code);
        for (const TriggerGroup& group : code.groups) {
            for (const TriggerEntry& entry : group.entries) {
                append(code.code, group.gateRule, entry.result, entry.secondResult, entry.rule);
            }
        }
    }
}

void TriggerTable::finish() {
    // With nothing staged the layout is left alone, so views handed out earlier remain valid.
    if (!staged) return;
    Staging rows = std::move(staging);
    staging = Staging{};
    staged = false;

    const std::size_t codeCount = rows.codeTexts.size();
    // Each code's rows side by side, in row order: a stable counting sort.
    std::vector<std::uint32_t> firstRow(codeCount + 1, 0);
    // Counting one place higher lets the running sum turn counts into start positions. Rows of
    // codes 0, 1, 0 count to {0, 2, 1} and sum to {0, 2, 3}: code 0 owns places 0 and 1, code 1
    // owns place 2.
    for (const StagedRow& row : rows.rows) ++firstRow[row.code + 1];
    for (std::size_t code = 0; code < codeCount; ++code) firstRow[code + 1] += firstRow[code];

    // The text block must be complete before the first view into it is made.
    textBytes.assign(rows.textBytes.begin(), rows.textBytes.end());
    const auto text = [&](TextNumber number) {
        if (number == emptyText) return std::string_view();
        const auto [offset, size] = rows.textSpans[number];
        return std::string_view(textBytes.data() + offset, size);
    };

    std::vector<std::uint32_t> nextRow(firstRow.begin(), firstRow.end() - 1);
    entries.assign(rows.rows.size(), TriggerEntry{});
    std::vector<const Rule*> gateOf(rows.rows.size());
    for (const StagedRow& row : rows.rows) {
        const std::uint32_t place = nextRow[row.code]++;
        entries[place] = TriggerEntry{text(row.result), text(row.secondResult), row.rule};
        gateOf[place] = row.gateRule;
    }
    rows.rows = {};

    // A new group wherever a code's gate rule differs from the row before.
    std::size_t groupCount = 0;
    // Gate rules are compared by address and only between neighbours: gates A, A, B, A make three
    // groups.
    for (std::size_t code = 0; code < codeCount; ++code) {
        for (std::uint32_t row = firstRow[code]; row < firstRow[code + 1]; ++row) {
            if (row == firstRow[code] || gateOf[row] != gateOf[row - 1]) ++groupCount;
        }
    }
    groups.clear();
    // The codes below keep pointers into this array, so it must not grow while it is filled; that
    // is why the groups are counted first.
    groups.reserve(groupCount);
    codeList.clear();
    codeList.reserve(codeCount);
    for (std::size_t code = 0; code < codeCount; ++code) {
        const std::size_t codeFirstGroup = groups.size();
        for (std::uint32_t row = firstRow[code]; row < firstRow[code + 1];) {
            std::uint32_t end = row + 1;
            while (end < firstRow[code + 1] && gateOf[end] == gateOf[row]) ++end;
            groups.push_back(TriggerGroup{gateOf[row], std::span<const TriggerEntry>(entries.data() + row, end - row)});
            row = end;
        }
        // A code without rows gets an empty group list, so a lookup still finds it and does not
        // return null.
        codeList.push_back(Code{text(rows.codeTexts[code]),
                                TriggerGroupList(groups.data() + codeFirstGroup, groups.size() - codeFirstGroup)});
    }

    // At most half the slots are taken, so probe runs stay short.
    std::size_t slotCount = 8;
    while (codeCount * 2 > slotCount) slotCount *= 2;
    // The count is a power of two, so the mask can stand in for a modulo; 5 codes need 16 slots,
    // since 10 exceeds 8. The free slots also guarantee that a probe for an unknown code ends.
    slots.assign(slotCount, 0);
    const std::size_t mask = slotCount - 1;
    for (std::size_t code = 0; code < codeCount; ++code) {
        const std::uint64_t hash = StringHash::hash64(codeList[code].code);
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        while (slots[index] != 0) index = (index + 1) & mask;
        slots[index] = slotFor(hash, static_cast<std::uint32_t>(code + 1));
    }
}

void CombinationList::append(std::string_view result, const Rule* rule) {
    // A deque does not move its elements when it grows at the end, so the view stored in the entry
    // stays valid, even for short strings kept inside the string object.
    const std::string& stored = results.emplace_back(result);
    entries.push_back(TriggerEntry{stored, std::string_view(), rule});
}

}  // namespace velmar
