#pragma once

#include "host/tables/TableLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::host {

// The rows of the four tables as CSV text (without their headers), in the
// order TableLayout numbers them: spells, episodes, unbundled, errors.
struct TableTexts {
    enum Table { spells, episodes, unbundled, errors, count };
    std::array<std::string, count> text;
    std::array<std::int64_t, count> rows{};

    void clear();
};

// The rows of the four tables as cells (for a caller that wants them as
// values, such as the Python package's frames): each table's cells end to
// end in one text, unquoted, with where each ends, `width` cells a row (the
// caller knows the widths from the layout).
struct TableCells {
    struct Table {
        std::string text;
        std::vector<std::size_t> ends;
        std::int64_t rows = 0;

        std::string_view cell(std::size_t index) const;
    };
    std::array<Table, TableTexts::count> tables;

    void clear();
};

// What one response holds for the summary's figures, counted as
// GroupingFigures::addResponse counts it (which adds these up): whether it is
// one object at all, whether it is a grouped spell (its "Episodes" an array),
// the entries of that array, the episodes given the error HRG, and the field
// and message of each error. The views hold until the next response.
struct ResponseCounts {
    bool object = false;
    bool spell = false;
    std::int64_t episodes = 0;
    std::int64_t errorHrgEpisodes = 0;
    std::vector<std::pair<std::string_view, std::string_view>> errors;
};

// Flattens grouping responses straight into the CSV text of the four tables
// and counts the summary's figures of each in the same reading: the rows,
// cells and figures of ResponseFlattener written by CsvTableWriter and of
// GroupingFigures::addResponse (the plain twins it is tested against), at a
// fraction of their cost. The response is read once, as a stream of events
// with its strings decoded in place in a copy, into the cells of its records
// (a member found by name in a small table, the first member of a name
// counting); the rows are written once it has been read, so the spell's own
// unbundled and errors rows come before its episodes' whatever the order of
// the members. One writer serves one thread at a time: it keeps its memory
// from one response to the next.
class ResponseTableWriter {
public:
    explicit ResponseTableWriter(const TableLayout& layout);
    ~ResponseTableWriter();
    ResponseTableWriter(const ResponseTableWriter&) = delete;
    ResponseTableWriter& operator=(const ResponseTableWriter&) = delete;

    // Appends the rows of `response` to `tables`, each starting with
    // `spellKey` (without one: the response's own spell "Id"), and gives in
    // `counts` what the response holds for the figures. A response that is
    // not an object with an "Episodes" array appends no row and gives false.
    bool write(std::string_view response, std::optional<std::string_view> spellKey, TableTexts& tables,
               ResponseCounts& counts);
    // The same rows as cells.
    bool write(std::string_view response, std::optional<std::string_view> spellKey, TableCells& cells,
               ResponseCounts& counts);

    // Appends the errors row of a spell the host could not hand to the
    // plug-in, as ResponseFlattener::addInputError gives it: field "INPUT",
    // the message and the value, bytes that are not UTF-8 written as U+FFFD.
    void writeInputError(TableTexts& tables, std::string_view spellKey, std::string_view message,
                         std::string_view value) const;
    void writeInputError(TableCells& cells, std::string_view spellKey, std::string_view message,
                         std::string_view value) const;

    // The record kinds whose members are columns, and the events reader's
    // view of them; public for the reader, which lives in the source file.
    enum class Kind : std::uint8_t { spell, episode, error };
    struct Record;
    struct Reading;

private:
    // The columns of one record kind that take a member of the record's, by name.
    class MemberColumns {
    public:
        void add(const std::string& name, std::size_t column);
        // The column of a member name, or -1.
        int find(std::string_view name) const;
        std::size_t size() const { return columnCount; }

    private:
        static std::size_t hashOf(std::string_view name);
        struct Slot {
            std::string name;
            int column = -1;
        };
        std::vector<Slot> slots;
        std::size_t columnCount = 0;
    };

    // Reads the response into `records`; true when it is a grouped spell.
    bool read(std::string_view response, ResponseCounts& counts);
    template <typename Rows>
    void writeRows(const Reading& reading, std::string_view key, Rows& tables) const;
    template <typename Rows>
    void writeInputErrorRow(Rows& tables, std::string_view spellKey, std::string_view message,
                            std::string_view value) const;

    const TableLayout& layout;
    std::array<MemberColumns, 3> members;  // by Kind
    // Kept from one response to the next.
    std::string copy;
    std::string joined;
    std::vector<Record> records;
    std::unique_ptr<Reading> events;
};

}  // namespace velmar::host
