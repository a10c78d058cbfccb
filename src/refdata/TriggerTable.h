#pragma once

#include "model/FlatStringMap.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct Rule;

// One trigger row as a lookup keeps it: the results and the rule that must
// hold. The texts are views into the storage of the table that holds the
// entry and live as long as it.
struct TriggerEntry {
    std::string_view result;
    std::string_view secondResult;
    const Rule* rule = nullptr;
};

// Consecutive trigger rows of one code that share a gate rule.
struct TriggerGroup {
    const Rule* gateRule = nullptr;
    std::span<const TriggerEntry> entries;
};

// The ordered trigger groups of one code, which `findTrigger` searches.
using TriggerGroupList = std::span<const TriggerGroup>;

// Code to the ordered trigger groups of one trigger table and classification.
// Rows are appended in file order and laid out by `finish` in contiguous
// arrays: every code's entries side by side in row order, its groups beside
// them, the codes in the order of their first row, and the texts (codes and
// results, each distinct one once) in one block. A code is found through an
// open-addressing index of 4-byte slots over the codes.
//
// Promises: once finished, nothing in it moves or changes until the next
// `append` or `addCode`, so the group lists, groups and entries that `find`
// and `codes` hand out stay valid for the life of a preparation (moving the
// table keeps them too; it cannot be copied). `find` and `codes` see only
// finished rows. Appending to a finished table lays everything out again on
// the next `finish` (a test's way of building; the loader finishes once).
class TriggerTable {
public:
    // A code and its groups, in the order of the code's first row.
    struct Code {
        std::string_view code;
        TriggerGroupList groups;
    };

    TriggerTable() = default;
    TriggerTable(const TriggerTable&) = delete;
    TriggerTable& operator=(const TriggerTable&) = delete;
    TriggerTable(TriggerTable&&) = default;
    TriggerTable& operator=(TriggerTable&&) = default;

    // Appends a row of `code`: to the code's last group when that group has
    // the same gate rule, otherwise as a new group.
    void append(std::string_view code, const Rule* gateRule, std::string_view result, std::string_view secondResult,
                const Rule* rule);
    // Adds `code` with no groups unless it is held already.
    void addCode(std::string_view code);
    // Lays out every row appended so far.
    void finish();

    const TriggerGroupList* find(std::string_view code) const {
        if (slots.empty()) return nullptr;
        const std::uint64_t hash = StringHash::hash64(code);
        const std::uint32_t tag = slotFor(hash, 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const std::uint32_t slot = slots[index];
            if (slot == 0) return nullptr;
            if ((slot & ~slotIndexMask) == tag) {
                const Code& found = codeList[(slot & slotIndexMask) - 1];
                if (StringEqual{}(found.code, code)) return &found.groups;
            }
        }
    }
    std::span<const Code> codes() const { return codeList; }
    std::size_t entryCount() const { return entries.size(); }

private:
    // A slot of the index: the code's index + 1 in the low 24 bits (0 marks a
    // free slot), the top 8 bits of the code's hash above them.
    static constexpr std::uint32_t slotIndexBits = 24;
    static constexpr std::uint32_t slotIndexMask = (std::uint32_t{1} << slotIndexBits) - 1;
    static std::uint32_t slotFor(std::uint64_t hash, std::uint32_t index) {
        return static_cast<std::uint32_t>(hash >> 56) << slotIndexBits | index;
    }

    using TextNumber = std::uint32_t;
    static constexpr TextNumber emptyText = 0xFFFFFFFFu;
    struct StagedRow {
        std::uint32_t code;
        TextNumber result;
        TextNumber secondResult;
        const Rule* gateRule;
        const Rule* rule;
    };
    // Rows appended and not yet laid out, with their texts, each distinct
    // text once.
    struct Staging {
        std::vector<StagedRow> rows;
        FlatStringMap<std::uint32_t> codeNumbers;
        std::vector<TextNumber> codeTexts;  // by code number
        FlatStringMap<TextNumber> textNumbers;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> textSpans;  // offset, size by text number
        std::string textBytes;
    };

    std::uint32_t stageCode(std::string_view code);
    TextNumber stageText(std::string_view text);
    void reopen();

    Staging staging;
    bool staged = false;

    std::vector<char> textBytes;
    std::vector<TriggerEntry> entries;
    std::vector<TriggerGroup> groups;
    std::vector<Code> codeList;
    std::vector<std::uint32_t> slots;
};

// The ordered entries of one combination code. Each entry's result text is
// kept by the list itself, at a place that never moves.
class CombinationList {
public:
    CombinationList() = default;
    CombinationList(const CombinationList&) = delete;
    CombinationList& operator=(const CombinationList&) = delete;
    CombinationList(CombinationList&&) = default;
    CombinationList& operator=(CombinationList&&) = default;

    void append(std::string_view result, const Rule* rule);

    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    const TriggerEntry& operator[](std::size_t index) const { return entries[index]; }

private:
    std::deque<std::string> results;
    std::vector<TriggerEntry> entries;
};

}  // namespace velmar
