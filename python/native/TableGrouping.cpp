#include "TableGrouping.h"

#include "host/HostErrors.h"
#include "host/runs/OrderedPipeline.h"

#include <algorithm>
#include <utility>

namespace velmar::host {

namespace {

constexpr std::size_t spellsPerBatch = 64;
constexpr std::size_t initialResponseBuffer = 64 * 1024;

void appendRows(TableRows& into, TableRows& from) {
    into.cells.insert(into.cells.end(), std::make_move_iterator(from.cells.begin()),
                      std::make_move_iterator(from.cells.end()));
}

}  // namespace

struct TableGrouping::Batch {
    std::vector<AssembledSpell> spells;
    std::unique_ptr<FlatTables> tables;
    TabularRunFigures figures;
};

TableGrouping::TableGrouping(const PluginHost& pluginHost, const SchemaFields& schema,
                             TableGroupingOptions groupingOptions, const std::vector<std::string>& header,
                             std::vector<std::string> sourceNames)
    : host(pluginHost),
      options(std::move(groupingOptions)),
      sources(std::move(sourceNames)),
      assembler(options.assembly) {
    if (sources.empty()) sources.emplace_back("DataFrame");
    const std::string& sourceName = sources.front();
    mapping = std::make_unique<ColumnMapping>(header, schema, options.rules, options.columns, sourceName);
    const std::string keyHeader = options.columns.spellKey.empty() ? "SpellId" : options.columns.spellKey;
    // The tables carry every method's output fields, as velmar group writes them.
    tableLayout = std::make_unique<TableLayout>(schema, std::vector<std::string>{}, keyHeader);
    flattener = std::make_unique<ResponseFlattener>(*tableLayout);
    flatTables = std::make_unique<FlatTables>(*tableLayout);
    if (mapping->episodeItems().empty() && mapping->spellItems().empty()) {
        throw InputOutputError(sourceName + ": no column of the frame feeds a data item");
    }
    assembler.beginSource(*mapping, sourceName);
}

void TableGrouping::groupBatch(Batch& batch, ResponseBuffer& buffer) const {
    for (const AssembledSpell& spell : batch.spells) {
        if (spell.rejected()) {
            for (const InputProblem& problem : spell.problems) {
                flattener->addInputError(*batch.tables, spell.key, problem.message, problem.where);
            }
            batch.figures.rowsRejected += spell.rows;
            ++batch.figures.spellsRejected;
            continue;
        }
        std::string_view response = host.process(spell.request.c_str(), buffer);
        TabularRunFigures& figures = batch.figures;
        const std::int64_t spellsBefore = figures.responses.spells;
        figures.responses.addResponse(response);
        (figures.responses.spells != spellsBefore ? figures.rowsGrouped : figures.rowsRejected) += spell.rows;
        if (!flattener->flatten(response, spell.key, *batch.tables)) {
            flattener->addInputError(
                *batch.tables, spell.key,
                "not a request the plug-in groups: it answered " + std::string(response.substr(0, 64)),
                spell.source + ":" + std::to_string(spell.firstLine));
        }
    }
}

void TableGrouping::run(const RowSource& source) {
    std::vector<Row> rows;
    std::size_t nextRow = 0;
    std::size_t currentSource = 0;
    bool ended = false;
    OrderedPipeline<Batch> pipeline(options.jobs, options.jobs * 4);
    pipeline.whenFewerWorkers([this](std::size_t started, std::size_t asked, const std::string& reason) {
        fewerThreadsWarning = fewerWorkersWarning(started, asked, reason);
    });
    pipeline.run(
        [&]() -> std::unique_ptr<Batch> {
            auto batch = std::make_unique<Batch>();
            AssembledSpell spell;
            while (batch->spells.size() < spellsPerBatch) {
                if (assembler.nextSpell(spell)) {
                    batch->spells.push_back(std::move(spell));
                    continue;
                }
                if (ended) break;
                if (nextRow == rows.size()) {
                    source(rows);
                    nextRow = 0;
                    if (rows.empty()) {
                        assembler.finish();
                        ended = true;
                        continue;
                    }
                }
                Row& row = rows[nextRow++];
                if (row.source != currentSource) {
                    if (row.source >= sources.size()) throw InputOutputError("a row names a source that is not listed");
                    currentSource = row.source;
                    assembler.beginSource(*mapping, sources[currentSource]);
                }
                ++counts.rowsRead;
                assembler.addRecord(row.fields, row.line);
            }
            if (batch->spells.empty()) return nullptr;
            batch->tables = std::make_unique<FlatTables>(*tableLayout);
            return batch;
        },
        [this] {
            auto buffer = std::make_shared<ResponseBuffer>(initialResponseBuffer);
            return [this, buffer](Batch& batch) { groupBatch(batch, *buffer); };
        },
        [this](Batch& batch) {
            TabularRunFigures& part = batch.figures;
            counts.spellRows += static_cast<std::int64_t>(batch.tables->spells.rows());
            counts.episodeRows += static_cast<std::int64_t>(batch.tables->episodes.rows());
            counts.unbundledRows += static_cast<std::int64_t>(batch.tables->unbundled.rows());
            counts.errorRows += static_cast<std::int64_t>(batch.tables->errors.rows());
            appendRows(flatTables->spells, batch.tables->spells);
            appendRows(flatTables->episodes, batch.tables->episodes);
            appendRows(flatTables->unbundled, batch.tables->unbundled);
            appendRows(flatTables->errors, batch.tables->errors);
            counts.responses.merge(std::move(part.responses));
            counts.rowsGrouped += part.rowsGrouped;
            counts.rowsRejected += part.rowsRejected;
            counts.spellsRejected += part.spellsRejected;
        });
}

}  // namespace velmar::host
