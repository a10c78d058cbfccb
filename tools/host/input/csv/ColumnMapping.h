#pragma once

#include "host/plugin/SchemaFields.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// One line of a mapping file: the columns it names (a range written
// "DIAG_01..DIAG_20" is expanded) and the item they feed ("" ignores them,
// "spell.NAME" is a spell item).
struct ColumnRule {
    std::vector<std::string> columns;
    std::string item;
    std::int64_t line = 0;
};

// The rules of a mapping file (`--columns FILE`). The format, one rule a line:
//
//     # a comment; blank lines are skipped
//     COLUMN,ITEM                  the column feeds the item
//     FIRST..LAST,ITEM             a numbered run (DIAG_01..DIAG_20) feeds a list item, in number order
//     COLUMN,spell.ITEM            the column feeds an item of the spell (read from its first row)
//     COLUMN,                      the column is ignored on purpose (not listed as unknown)
//
// Several rules for one list item append their columns in rule order. A
// single column feeding a list item holds codes separated by ';'. Column
// and item names are taken as written, case-sensitively; a column name
// cannot hold a comma. Throws UsageError naming the file and line for a line
// that is not a rule, a range whose ends do not share a prefix and a
// numbering, or an item that no method of `schema` takes.
class ColumnRules {
public:
    ColumnRules() = default;
    static ColumnRules parse(std::istream& text, const std::string& sourceName, const SchemaFields& schema);

    const std::vector<ColumnRule>& rules() const { return ruleList; }
    const std::string& sourceName() const { return name; }

private:
    std::vector<ColumnRule> ruleList;
    std::string name;
};

// Where one data item of a request takes its value from, in one extract.
struct ItemSource {
    // One column of the record: a position of a numbered run, or a column
    // of ';'-separated codes when `splitsCodes`.
    struct Column {
        std::size_t index = 0;
        bool splitsCodes = false;
    };
    std::string item;  // without the "spell." prefix
    std::string member;  // `"item":`, the item's name as it starts its member of a JSON request
    bool isList = false;
    std::vector<Column> columns;  // one for a scalar item
};

// The names of the columns that shape spells rather than feed items.
struct SpellColumnNames {
    std::string spellKey = "SpellId";  // empty: no spell key, every row is a spell
    bool spellKeyRequired = false;     // given on the command line: the header must have it
    std::string episodeOrder;          // empty: episodes in row order
    std::string group = "Group";       // the method of the spell, when present
};

// Throws InputOutputError naming `sourceName` and both places when `header`
// names a column twice (columns without a name aside): a reader would keep
// only one of them, and the other's values would be lost.
void refuseRepeatedColumns(const std::vector<std::string>& header, const std::string& sourceName);

// How the columns of one extract's header feed the data items of a request.
// Columns named in the mapping rules feed what the rules say; every other
// column feeds, by its header name: the item of that exact name (a list item
// from ';'-separated codes), a list item NAME from numbered columns NAME_1,
// NAME_2, ... or NAME_01, ... in number order, or the spell item NAME from a
// column "spell.NAME". Columns that feed nothing are listed.
//
// Throws InputOutputError for a header that names a column twice, and
// UsageError when an item would be fed from two places (a scalar item by two
// columns, a list item by a mapping rule and by its default columns, two
// columns of the same number), or when the header lacks a spell-key or
// episode-order column that the command line named.
class ColumnMapping {
public:
    ColumnMapping(const std::vector<std::string>& header, const SchemaFields& schema, const ColumnRules& rules,
                  const SpellColumnNames& names, const std::string& sourceName);

    std::size_t columnCount() const { return columns; }
    const std::vector<ItemSource>& episodeItems() const { return episodeSources; }
    const std::vector<ItemSource>& spellItems() const { return spellSources; }
    std::optional<std::size_t> spellKeyColumn() const { return keyColumn; }
    std::optional<std::size_t> episodeOrderColumn() const { return orderColumn; }
    std::optional<std::size_t> groupColumn() const { return methodColumn; }
    // Whether some column feeds the episode's "Id" and the spell's "Id".
    bool feedsEpisodeId() const { return episodeId; }
    bool feedsSpellId() const { return spellId; }

    // Header columns that feed nothing and that no rule ignores, as named.
    const std::vector<std::string>& unknownColumns() const { return unknown; }
    // Columns named by the rules that the header does not have.
    const std::vector<std::string>& absentColumns() const { return absent; }

private:
    std::size_t columns = 0;
    std::vector<ItemSource> episodeSources;
    std::vector<ItemSource> spellSources;
    std::optional<std::size_t> keyColumn;
    std::optional<std::size_t> orderColumn;
    std::optional<std::size_t> methodColumn;
    bool episodeId = false;
    bool spellId = false;
    std::vector<std::string> unknown;
    std::vector<std::string> absent;
};

}  // namespace velmar::host
