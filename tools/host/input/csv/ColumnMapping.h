#pragma once

#include "host/plugin/SchemaFields.h"

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// The item of a request that names its method, and the column that feeds it
// unless a mapping rule names another.
inline constexpr std::string_view methodItem = "Group";

// One line of a mapping file: the columns it names (a range written
// "DIAG_01..DIAG_20" is expanded) and the item they feed ("" ignores them,
// "spell.NAME" is a spell item, "Group" the spell's method).
struct ColumnRule {
    std::vector<std::string> columns;
    std::string columnText;  // the columns as the rule writes them ("DIAG_01..DIAG_20")
    std::string item;
    std::int64_t line = 0;
    bool isRange = false;
};

// The rules of a mapping file (`--columns FILE`). The format, one rule a line:
//
//     # a comment; blank lines are skipped
//     COLUMN,ITEM                  the column feeds the item
//     FIRST..LAST,ITEM             a numbered run (DIAG_01..DIAG_20) feeds a list item, in number order
//     COLUMN,spell.ITEM            the column feeds an item of the spell (read from its first row)
//     COLUMN,Group                 the column names the spell's method (in place of a "Group" column)
//     COLUMN,                      the column is ignored on purpose (not listed as unknown)
//
// Several rules for one list item append their columns in rule order. A
// single column feeding a list item holds codes separated by ';'. Column
// and item names are taken as written, case-sensitively, without the spaces
// around them; a column name in double quotes ("AGE ",Age) keeps its spaces.
// A column name cannot hold a comma. Throws UsageError naming the file and line for a line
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
    bool isDate = false;          // read by the methods as eight digits, YYYYMMDD (SchemaField::isDate)
    std::vector<Column> columns;  // one for a scalar item
};

// The names of the columns that shape spells rather than feed items.
struct SpellColumnNames {
    std::string spellKey = "SpellId";  // empty: no spell key, every row is a spell
    bool spellKeyRequired = false;     // given on the command line: the header must have it
    std::string episodeOrder;          // empty: episodes in row order
    std::string group = std::string(methodItem);  // the method of the spell, when present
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
// Nothing a rule names is dropped silently: a rule whose column the header
// lacks, or a range of which the header has no column, is refused
// (UsageError naming the mapping file, its line and the column, with the
// header's nearest spelling of it, "AGE " or "DIAG_01"), as the spell's
// items would otherwise go missing from every request; a range of which the
// header has only some columns feeds those, and the others are listed
// (absentColumns), as is a column ignored on purpose that is not there.
//
// Throws InputOutputError for a header that names a column twice, and
// UsageError when an item would be fed from two places (a scalar item by two
// columns, a list item by a mapping rule and by its default columns, two
// columns of the same number, the method by a rule and by a "Group" column),
// when the header lacks a spell-key or episode-order column that the command
// line named, or when the header is one column whose name holds ';', tab or
// '|' (the text is delimited by another byte: the message names it).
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
    // Whether `name` is a method of the schema (exact case), and the methods
    // as a message lists them ("APC, NAC, EM, ...").
    bool isMethod(std::string_view name) const;
    const std::string& methodNames() const { return methodList; }
    // The name of the column at `index` as the header writes it.
    const std::string& columnName(std::size_t index) const { return headerNames[index]; }
    // The columns whose cells reach a request or a table (items, the spell
    // key, the method), in header order: the cells that must be UTF-8.
    const std::vector<std::size_t>& textColumns() const { return checkedColumns; }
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
    std::vector<std::string> headerNames;
    std::vector<std::string> methods;
    std::string methodList;
    std::vector<std::size_t> checkedColumns;
};

}  // namespace velmar::host
