#pragma once

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/SpellAssembler.h"
#include "host/plugin/PluginHost.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/TabularRunFigures.h"
#include "host/tables/ResponseFlattener.h"
#include "host/tables/TableLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
// for any number, the figures in the form of velmar group's. One pipeline
// serves the whole table, so every grouping thread lives for the whole run.
class TableGrouping {
public:
    // One row of the table: its fields in header order (as many as the row
    // had where it was read, which may differ from the header's count and
    // rejects its spell then), where it came from and its line there.
    struct Row {
        std::vector<std::string> fields;
        std::int64_t line = 0;
        std::size_t source = 0;  // an index into the source names
    };
    // Fills `rows` (cleared first) with the next rows of the table, leaving
    // it empty when the table has ended. Called on the thread that called
    // run, never on a grouping thread.
    using RowSource = std::function<void(std::vector<Row>& rows)>;

    // `sourceNames`: where the rows come from, as messages name it (a frame,
    // or the files it was read from); rows of one source stand together,
    // and no spell runs on from one source into the next.
    TableGrouping(const PluginHost& host, const SchemaFields& schema, TableGroupingOptions options,
                  const std::vector<std::string>& header, std::vector<std::string> sourceNames);

    // Reads every row from `source` and groups it; throws what the mapping,
    // the assembly or the source throw.
    void run(const RowSource& source);

    const TableLayout& layout() const { return *tableLayout; }
    const FlatTables& tables() const { return *flatTables; }
    const TabularRunFigures& figures() const { return counts; }
    const ColumnMapping& columnMapping() const { return *mapping; }
    // The date values that were not eight digits, or were converted.
    const DateValueCounts& dateValues() const { return assembler.dateValues(); }
    // The warning of a run that started fewer grouping threads than asked;
    // empty when all started.
    const std::string& fewerThreads() const { return fewerThreadsWarning; }

private:
    struct Batch;
    void groupBatch(Batch& batch, ResponseBuffer& buffer) const;

    const PluginHost& host;
    TableGroupingOptions options;
    std::unique_ptr<ColumnMapping> mapping;
    std::unique_ptr<TableLayout> tableLayout;
    std::unique_ptr<ResponseFlattener> flattener;
    std::unique_ptr<FlatTables> flatTables;
    std::vector<std::string> sources;
    SpellAssembler assembler;
    TabularRunFigures counts;
    std::string fewerThreadsWarning;
};

}  // namespace velmar::host
