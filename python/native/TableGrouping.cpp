#include "TableGrouping.h"

#include "host/OrderedPipeline.h"

#include <algorithm>
#include <utility>

namespace velmar::host {

namespace {

constexpr std::size_t spellsPerBatch = 256;
constexpr std::size_t initialResponseBuffer = 64 * 1024;

void appendRows(TableRows& into, TableRows& from) {
    into.cells.insert(into.cells.end(), std::make_move_iterator(from.cells.begin()),
                      std::make_move_iterator(from.cells.end()));
}

}  // namespace

struct TableGrouping::Batch {
    std::vector<AssembledSpell> spells;
    std::unique_ptr<FlatTables> tables;
    GroupingFigures figures;
    std::int64_t rowsGrouped = 0;
    std::int64_t rowsRejected = 0;
    std::int64_t spellsRejected = 0;
};

TableGrouping::TableGrouping(const PluginHost& pluginHost, const SchemaFields& schema, TableGroupingOptions groupingOptions,
                             const std::vector<std::string>& header, const std::string& sourceName)
    : host(pluginHost), options(std::move(groupingOptions)), assembler(options.assembly) {
    mapping = std::make_unique<ColumnMapping>(header, schema, options.rules, options.columns, sourceName);
    const std::string keyHeader = options.columns.spellKey.empty() ? "SpellId" : options.columns.spellKey;
    // The tables carry every method's output fields, as velmar group writes them.
    tableLayout = std::make_unique<TableLayout>(schema, std::vector<std::string>{}, keyHeader);
    flattener = std::make_unique<ResponseFlattener>(*tableLayout);
    flatTables = std::make_unique<FlatTables>(*tableLayout);
    assembler.beginSource(*mapping, sourceName);
}

void TableGrouping::addRecord(const std::vector<std::string>& fields, std::int64_t line) {
    ++counts.rowsRead;
    assembler.addRecord(fields, line);
    AssembledSpell spell;
    while (assembler.nextSpell(spell)) waiting.push_back(std::move(spell));
}

void TableGrouping::groupBatch(Batch& batch, ResponseBuffer& buffer) const {
    for (const AssembledSpell& spell : batch.spells) {
        if (spell.rejected()) {
            for (const InputProblem& problem : spell.problems) {
                ResponseFlattener::addInputError(*batch.tables, spell.key, problem.message, problem.where);
            }
            batch.rowsRejected += spell.rows;
            ++batch.spellsRejected;
            continue;
        }
        std::string_view response = host.process(spell.request.c_str(), buffer);
        const std::int64_t spellsBefore = batch.figures.spells;
        batch.figures.addResponse(response);
        (batch.figures.spells != spellsBefore ? batch.rowsGrouped : batch.rowsRejected) += spell.rows;
        if (!flattener->flatten(response, spell.key, *batch.tables)) {
            ResponseFlattener::addInputError(
                *batch.tables, spell.key,
                "not a request the plug-in groups: it answered " + std::string(response.substr(0, 64)),
                spell.source + ":" + std::to_string(spell.firstLine));
        }
    }
}

void TableGrouping::groupReady() {
    if (waiting.empty()) return;
    std::size_t next = 0;
    OrderedPipeline<Batch> pipeline(options.jobs, options.jobs * 4);
    pipeline.run(
        [&]() -> std::unique_ptr<Batch> {
            if (next >= waiting.size()) return nullptr;
            auto batch = std::make_unique<Batch>();
            const std::size_t end = std::min(waiting.size(), next + spellsPerBatch);
            batch->spells.assign(std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(next)),
                                 std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(end)));
            batch->tables = std::make_unique<FlatTables>(*tableLayout);
            next = end;
            return batch;
        },
        [this] {
            auto buffer = std::make_shared<ResponseBuffer>(initialResponseBuffer);
            return [this, buffer](Batch& batch) { groupBatch(batch, *buffer); };
        },
        [this](Batch& batch) {
            appendRows(flatTables->spells, batch.tables->spells);
            appendRows(flatTables->episodes, batch.tables->episodes);
            appendRows(flatTables->unbundled, batch.tables->unbundled);
            appendRows(flatTables->errors, batch.tables->errors);
            counts.responses.merge(std::move(batch.figures));
            counts.rowsGrouped += batch.rowsGrouped;
            counts.rowsRejected += batch.rowsRejected;
            counts.spellsRejected += batch.spellsRejected;
        });
    waiting.clear();
}

void TableGrouping::finish() {
    assembler.finish();
    AssembledSpell spell;
    while (assembler.nextSpell(spell)) waiting.push_back(std::move(spell));
    groupReady();
}

}  // namespace velmar::host
