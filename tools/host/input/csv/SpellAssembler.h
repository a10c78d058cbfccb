#pragma once

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/SpellKeyRegister.h"
#include "host/text/DateValues.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmar::host {

struct SpellAssemblyOptions {
    // The "Group" of spells whose Group column is empty or absent.
    std::optional<std::string> method;
    // Rows of a spell may stand anywhere in the input: hold every spell until
    // the input ends, at most `gatherLimit` rows at once.
    bool gatherScattered = false;
    std::size_t gatherLimit = 1000000;
    // Whether the assembler itself stops at a spell key that comes back.
    // Off when the rows of one input are assembled in pieces: the caller
    // then checks the keys of the spells (AssembledSpell::keyed) in order.
    bool checksKeys = true;
    // The spellings of dates turned into eight digits before grouping
    // (none by default: values go to the plug-in as they stand).
    DateConversion dates{};
};

// Why a spell could not be grouped: where (source:line) and what.
struct InputProblem {
    std::string where;
    std::string message;

    std::string text() const { return where + ": " + message; }
    bool operator==(const InputProblem&) const = default;
};

// A spell put together from its rows: the JSON request the plug-in takes, or
// the problems that kept it from being grouped.
struct AssembledSpell {
    std::string key;      // the spell key, or the row number when there is no key column
    std::string method;   // the "Group" of the request
    std::string request;  // one JSON request; empty when rejected
    std::string source;   // where its first row came from
    std::int64_t firstLine = 0;
    std::int64_t rows = 0;
    std::size_t sourceIndex = 0;  // which source, counted from 0
    bool keyed = false;           // its key came from the spell key column: it may not come back
    std::vector<InputProblem> problems;

    bool rejected() const { return !problems.empty(); }
};

// Puts spells together from records of strings (CSV rows, or the rows of a
// table held in memory), through the ColumnMapping of their source, and
// writes each spell as the JSON request text the plug-in takes.
//
// Rows with the same spell key that stand next to each other form one
// spell, episodes in row order or ordered numerically (stably) by the
// episode-order column; without a spell-key column every row is a spell.
// The spell's items come from its first row, its method from the first row's
// Group column or else the options. A scalar item takes its cell as it is
// (an empty cell gives ""); a list item takes its positions in order, "" for
// an empty cell, with empty positions at the end dropped; a ';'-list cell
// gives its codes. Without an "Id" column an episode's "Id" is its position
// (1, 2, ...) and the spell's "Id" its key. A date item's value that is not
// eight digits is converted when the options' DateConversion reads it, and
// counted (dateValues) when it stays so.
//
// Nothing is merged or split silently: a key that comes back after other
// keys stops the input (InputOutputError naming both lines, and the file of
// the first), unless spells are gathered. A problem naming the line rejects
// the spell, and the rows that follow are assembled as usual: a row whose
// field count differs from the header's; an empty key; an episode order that
// is not a whole number (digits only: "1.5" and "1e3" are refused, and any
// length compares by value); a cell that reaches the request or the tables
// and is not UTF-8 (the tables must be); a method that is not one of the
// schema's (exact case: "apc" is none); rows of one spell that name different
// methods. Spells come out in input order (gathered spells in the order of
// their first rows) and every row added is in exactly one spell.
class SpellAssembler {
public:
    explicit SpellAssembler(SpellAssemblyOptions options);

    // The rows that follow come from `sourceName` and are read through
    // `mapping`, which must stay alive until endSource.
    void beginSource(const ColumnMapping& mapping, const std::string& sourceName);
    // One row, its fields in header order, from physical line `line`.
    void addRecord(const std::vector<std::string_view>& fields, std::int64_t line);
    void addRecord(const std::vector<std::string>& fields, std::int64_t line);
    // The source has ended: its last spell is complete (unless gathering).
    void endSource();
    // The input has ended: every spell is complete.
    void finish();

    // Takes the next complete spell, in order; false when none is ready.
    bool nextSpell(AssembledSpell& spell);

    std::int64_t rowsAdded() const { return rowCount; }
    // The date values of the rows added so far that were converted, or that
    // are not eight digits.
    const DateValueCounts& dateValues() const { return dateCounts; }

    // The rows that follow are a piece of a longer input: they come from
    // the source numbered `sourceIndex` and follow `rowsBefore` rows (which
    // number the spells of an extract without spell keys). Call before
    // beginSource.
    void continueFrom(std::size_t sourceIndex, std::int64_t rowsBefore);

    // The message of a spell key met again at `where` whose spell began at
    // `earlierLine` of the source `earlierSource` ("" when it is the same).
    static std::string keyComesBackMessage(const std::string& where, const std::string& key, std::int64_t earlierLine,
                                           const std::string& earlierSource);

private:
    struct Episode {
        std::string order;  // digits without leading zeros: compared by length, then as text
        bool idFed = false;
        std::string body;  // its members, without braces
    };
    struct PendingSpell {
        AssembledSpell spell;
        bool spellIdFed = false;
        std::string spellBody;  // the spell's own members, without braces
        std::vector<Episode> episodes;
        bool ordered = false;
    };

    void startSpell(PendingSpell& pending, std::string key, std::int64_t line);
    void addRow(PendingSpell& pending, const std::vector<std::string_view>& fields, std::int64_t line);
    void complete(PendingSpell& pending);
    void appendItems(std::string& out, const std::vector<ItemSource>& items,
                     const std::vector<std::string_view>& fields, std::int64_t line);
    std::string_view dateValue(const ItemSource& item, std::string_view cell, std::int64_t line);
    std::string where(std::int64_t line) const;
    // The method a row names (its Group cell, or else the options'), or "".
    std::string_view rowMethod(const std::vector<std::string_view>& fields) const;

    SpellAssemblyOptions options;
    const ColumnMapping* mapping = nullptr;
    std::string sourceName;
    std::size_t sourceIndex = 0;
    std::vector<std::string> sourceNames;  // by index, for a key that comes back from an earlier source
    std::int64_t rowCount = 0;
    DateValueCounts dateCounts;
    std::string convertedDate;  // scratch

    std::optional<PendingSpell> current;  // while spells are adjacent
    SpellKeyRegister finishedKeys;
    std::vector<std::string_view> elements;  // scratch for list items
    std::vector<std::string_view> views;     // scratch for records given as strings

    // Gathering: every spell by key, in the order of its first row.
    std::vector<PendingSpell> gathered;
    std::unordered_map<std::string, std::size_t> gatheredIndex;

    std::deque<AssembledSpell> ready;
};

// Appends `text` to `out` as a JSON string, quoted and escaped.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace velmar::host
