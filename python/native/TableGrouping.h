#pragma once

#include "host/ColumnMapping.h"
#include "host/PluginHost.h"
#include "host/ResponseFlattener.h"
#include "host/SchemaFields.h"
#include "host/SpellAssembler.h"
#include "host/TableLayout.h"
#include "host/TabularRunFigures.h"

#include <cstddef>
#include <cstdint>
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

// Groups rows of strings held in memory (one table, its header first) into
// the four tables, through the host library's column mapping, spell assembly
// and flattening, on a number of threads, the tables in input order and the
// same for any number, and the figures in the form of velmar group's. Rows go in with addRecord; groupReady groups the
// spells completed so far (it touches no Python object, so the caller may
// release the GIL around it); finish groups the rest.
class TableGrouping {
public:
    TableGrouping(const PluginHost& host, const SchemaFields& schema, TableGroupingOptions options,
                  const std::vector<std::string>& header, const std::string& sourceName);

    void addRecord(const std::vector<std::string>& fields, std::int64_t line);
    void groupReady();
    void finish();

    const TableLayout& layout() const { return *tableLayout; }
    const FlatTables& tables() const { return *flatTables; }
    const TabularRunFigures& figures() const { return counts; }
    const ColumnMapping& columnMapping() const { return *mapping; }

private:
    struct Batch;
    void groupBatch(Batch& batch, ResponseBuffer& buffer) const;

    const PluginHost& host;
    TableGroupingOptions options;
    std::unique_ptr<ColumnMapping> mapping;
    std::unique_ptr<TableLayout> tableLayout;
    std::unique_ptr<ResponseFlattener> flattener;
    std::unique_ptr<FlatTables> flatTables;
    SpellAssembler assembler;
    std::vector<AssembledSpell> waiting;
    TabularRunFigures counts;
};

}  // namespace velmar::host
