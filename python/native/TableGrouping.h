#pragma once

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/SpellAssembler.h"
#include "host/plugin/PluginHost.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/TabularRunFigures.h"
#include "host/tables/ResponseTableWriter.h"
#include "host/tables/TableLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

struct TableGroupingOptions {
    SpellColumnNames columns;
    ColumnRules rules;
    SpellAssemblyOptions assembly;
    std::size_t jobs = 1;
};

// Groups the rows of one table of strings (its header given first) into the
// four tables, through the host library's column mapping, spell assembly and
// flattening, on a number of threads: the tables in input order and the same
// for any number, the figures in the form of velmar group's. The rows come
// as views of the caller's cells, in chunks; the calling thread only cuts
// them into pieces of whole spells (as velmar group cuts an extract), and
// each grouping thread assembles, groups and flattens its pieces, so that
// the work scales with the threads and memory holds only the pieces in
// flight. The tables come back piece by piece, in order, as cells.
class TableGrouping {
public:
    // Rows of the table as views of the caller's cells, which must stay as
    // they are until the run ends: row after row of `columns` cells, with
    // each row's field count where it was read (which may differ from the
    // header's, and then rejects its spell), its line and its source.
    struct Rows {
        std::size_t columns = 0;
        std::vector<std::string_view> cells;
        std::vector<std::size_t> fieldCounts;
        std::vector<std::int64_t> lines;
        std::vector<std::size_t> sources;  // indexes into the source names

        std::size_t size() const { return lines.size(); }
        std::string_view cell(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
        void clear();
        // Appends row `row` of `other`.
        void append(const Rows& other, std::size_t row);
    };
    // Appends the next rows of the table to `rows` (up to `most`); false
    // when the table has ended and none was appended. Called on the thread
    // that called run, never on a grouping thread.
    using RowSource = std::function<bool(Rows& rows, std::size_t most)>;
    // Takes the rows of the tables grouped from a piece of the input, in
    // input order, on the run's writing thread.
    using TableSink = std::function<void(const TableCells& cells)>;

    // `sourceNames`: where the rows come from, as messages name it (a frame,
    // or the files it was read from); rows of one source stand together,
    // and no spell runs on from one source into the next.
    TableGrouping(const PluginHost& host, const SchemaFields& schema, TableGroupingOptions options,
                  const std::vector<std::string>& header, std::vector<std::string> sourceNames);
    ~TableGrouping();

    // Reads every row from `source`, groups it and hands the tables to
    // `sink`; throws what the mapping, the assembly, the source or the sink
    // throw.
    void run(const RowSource& source, const TableSink& sink);

    const TableLayout& layout() const { return *tableLayout; }
    const TabularRunFigures& figures() const { return counts; }
    const ColumnMapping& columnMapping() const { return *mapping; }
    // The date values that were not eight digits, or were converted.
    const DateValueCounts& dateValues() const { return dates; }
    // The warning of a run that started fewer grouping threads than asked;
    // empty when all started.
    const std::string& fewerThreads() const { return fewerThreadsWarning; }

private:
    struct Batch;
    struct Worker;
    // Whether a spell certainly begins at row `row` (not 0) of `rows`.
    bool spellBeginsAt(const Rows& rows, std::size_t row) const;
    void assemble(Batch& batch) const;
    void groupBatch(Batch& batch, Worker& worker) const;
    void writeBatch(Batch& batch, const TableSink& sink);

    const PluginHost& host;
    TableGroupingOptions options;
    std::unique_ptr<ColumnMapping> mapping;
    std::unique_ptr<TableLayout> tableLayout;
    std::vector<std::string> sources;
    SpellAssembler assembler;  // gathered spells, on the calling thread
    SpellKeyRegister finishedKeys;
    TabularRunFigures counts;
    DateValueCounts dates;
    std::string fewerThreadsWarning;
};

}  // namespace velmar::host
