#include "TableGrouping.h"

#include "host/HostErrors.h"
#include "host/runs/OrderedPipeline.h"

#include <algorithm>
#include <utility>

namespace velmar::host {

namespace {

// Rows a piece takes at least (then on to the end of the spell in hand), and
// gathered spells a batch.
constexpr std::size_t rowsPerPiece = 2048;
constexpr std::size_t spellsPerBatch = 64;
constexpr std::size_t initialResponseBuffer = 64 * 1024;
constexpr std::size_t batchesInFlightPerJob = 4;

}  // namespace

void TableGrouping::Rows::clear() {
    cells.clear();
    fieldCounts.clear();
    lines.clear();
    sources.clear();
}

void TableGrouping::Rows::append(const Rows& other, std::size_t row) {
    cells.insert(cells.end(), other.cells.begin() + static_cast<std::ptrdiff_t>(row * columns),
                 other.cells.begin() + static_cast<std::ptrdiff_t>((row + 1) * columns));
    fieldCounts.push_back(other.fieldCounts[row]);
    lines.push_back(other.lines[row]);
    sources.push_back(other.sources[row]);
}

// A piece of the table (whole spells, assembled by the grouping thread) or
// spells gathered on the calling thread, and what grouping made of it.
struct TableGrouping::Batch {
    Rows rows;
    std::int64_t rowsBefore = 0;  // rows of the table before the piece
    std::vector<AssembledSpell> spells;
    // Keys of the piece's spells that may not come back, for the writing
    // thread's check: their text and where each spell began.
    std::vector<std::pair<std::string, std::pair<std::int64_t, std::size_t>>> keys;
    DateValueCounts dates;
    std::int64_t rowsRead = 0;
    TableCells cells;
    TabularRunFigures figures;
};

// What each grouping thread keeps from one batch to the next.
struct TableGrouping::Worker {
    explicit Worker(const TableLayout& layout) : buffer(initialResponseBuffer), writer(layout) {}
    ResponseBuffer buffer;
    ResponseTableWriter writer;
    ResponseCounts responseCounts;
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
    if (mapping->episodeItems().empty() && mapping->spellItems().empty()) {
        throw InputOutputError(sourceName + ": no column of the frame feeds a data item");
    }
    assembler.beginSource(*mapping, sourceName);
}

TableGrouping::~TableGrouping() = default;

bool TableGrouping::spellBeginsAt(const Rows& rows, std::size_t row) const {
    if (rows.sources[row] != rows.sources[row - 1]) return true;
    const std::optional<std::size_t> key = mapping->spellKeyColumn();
    if (!key) return true;  // every row a spell of its own
    // Only where two rows that both hold their keys differ, or one of them
    // is a spell of its own for its empty key; a short row joins the spell in
    // hand, and is never cut from it.
    const bool keyed = rows.fieldCounts[row] > *key && *key < rows.columns;
    const bool keyedBefore = rows.fieldCounts[row - 1] > *key && *key < rows.columns;
    if (!keyed || !keyedBefore) return false;
    const std::string_view current = rows.cell(row, *key);
    const std::string_view before = rows.cell(row - 1, *key);
    return current.empty() || before.empty() || current != before;
}

void TableGrouping::assemble(Batch& batch) const {
    const Rows& rows = batch.rows;
    SpellAssemblyOptions pieceOptions = options.assembly;
    pieceOptions.checksKeys = false;
    SpellAssembler pieceAssembler(pieceOptions);
    // A piece holds rows of one source.
    const std::size_t source = rows.sources.front();
    if (source >= sources.size()) throw InputOutputError("a row names a source that is not listed");
    pieceAssembler.continueFrom(source, batch.rowsBefore);
    pieceAssembler.beginSource(*mapping, sources[source]);
    std::vector<std::string_view> fields;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::size_t count = rows.fieldCounts[row];
        fields.assign(
            rows.cells.begin() + static_cast<std::ptrdiff_t>(row * rows.columns),
            rows.cells.begin() + static_cast<std::ptrdiff_t>(row * rows.columns + std::min(count, rows.columns)));
        fields.resize(count);  // a row longer than the header: its fields beyond are empty
        pieceAssembler.addRecord(fields, rows.lines[row]);
    }
    pieceAssembler.finish();
    batch.rowsRead = static_cast<std::int64_t>(rows.size());
    batch.dates = pieceAssembler.dateValues();
    AssembledSpell spell;
    while (pieceAssembler.nextSpell(spell)) {
        if (spell.keyed) batch.keys.push_back({spell.key, {spell.firstLine, spell.sourceIndex}});
        batch.spells.push_back(std::move(spell));
    }
    batch.rows = Rows();
}

void TableGrouping::groupBatch(Batch& batch, Worker& worker) const {
    if (!batch.rows.cells.empty() || !batch.rows.lines.empty()) assemble(batch);
    TabularRunFigures& figures = batch.figures;
    for (const AssembledSpell& spell : batch.spells) {
        if (spell.rejected()) {
            for (const InputProblem& problem : spell.problems) {
                worker.writer.writeInputError(batch.cells, spell.key, problem.message, problem.where);
            }
            figures.rowsRejected += spell.rows;
            ++figures.spellsRejected;
            continue;
        }
        const std::string_view response = host.process(spell.request.c_str(), worker.buffer);
        const bool flattened = worker.writer.write(response, spell.key, batch.cells, worker.responseCounts);
        figures.responses.addResponse(worker.responseCounts);
        (flattened ? figures.rowsGrouped : figures.rowsRejected) += spell.rows;
        if (!flattened) {
            worker.writer.writeInputError(
                batch.cells, spell.key,
                "not a request the plug-in groups: it answered " + std::string(response.substr(0, 64)),
                spell.source + ":" + std::to_string(spell.firstLine));
        }
    }
    // Freed here, where it was made, rather than by the writing thread.
    std::vector<AssembledSpell>().swap(batch.spells);
}

void TableGrouping::writeBatch(Batch& batch, const TableSink& sink) {
    // A spell key met before stops the run (the rows are not grouped by spell).
    for (const auto& [key, where] : batch.keys) {
        const auto [line, source] = where;
        if (const SpellKeyRegister::Entry* earlier = finishedKeys.findOrAdd(key, line, source)) {
            const std::string earlierSource = earlier->source == source          ? std::string()
                                              : earlier->source < sources.size() ? sources[earlier->source]
                                                                                 : std::string("an earlier file");
            throw InputOutputError(SpellAssembler::keyComesBackMessage(sources[source] + ":" + std::to_string(line),
                                                                       key, earlier->line, earlierSource));
        }
    }
    const TabularRunFigures& part = batch.figures;
    counts.rowsRead += batch.rowsRead;
    counts.spellRows += batch.cells.tables[TableTexts::spells].rows;
    counts.episodeRows += batch.cells.tables[TableTexts::episodes].rows;
    counts.unbundledRows += batch.cells.tables[TableTexts::unbundled].rows;
    counts.errorRows += batch.cells.tables[TableTexts::errors].rows;
    counts.responses.merge(TabularRunFigures(part).responses);
    counts.rowsGrouped += part.rowsGrouped;
    counts.rowsRejected += part.rowsRejected;
    counts.spellsRejected += part.spellsRejected;
    dates.merge(batch.dates);
    sink(batch.cells);
}

void TableGrouping::run(const RowSource& source, const TableSink& sink) {
    const bool gathered = options.assembly.gatherScattered;
    Rows pending;
    pending.columns = mapping->columnCount();
    std::int64_t rowsBefore = 0;
    bool ended = false;
    // Gathered spells: the rows read and not yet added.
    Rows read;
    read.columns = pending.columns;
    std::size_t nextRow = 0;
    std::size_t currentSource = 0;
    bool assembled = false;

    // Gathered spells are assembled here, as they must wait for the table's
    // end; otherwise the rows are cut into pieces of whole spells.
    auto nextGathered = [&]() -> std::unique_ptr<Batch> {
        auto batch = std::make_unique<Batch>();
        AssembledSpell spell;
        while (batch->spells.size() < spellsPerBatch) {
            if (assembler.nextSpell(spell)) {
                batch->spells.push_back(std::move(spell));
                continue;
            }
            if (assembled) break;
            if (nextRow == read.size()) {
                read.clear();
                nextRow = 0;
                if (!source(read, rowsPerPiece)) {
                    assembler.finish();
                    assembled = true;
                    continue;
                }
            }
            const std::size_t row = nextRow++;
            if (read.sources[row] != currentSource) {
                if (read.sources[row] >= sources.size()) {
                    throw InputOutputError("a row names a source that is not listed");
                }
                currentSource = read.sources[row];
                assembler.beginSource(*mapping, sources[currentSource]);
            }
            std::vector<std::string_view> fields(
                read.cells.begin() + static_cast<std::ptrdiff_t>(row * read.columns),
                read.cells.begin() +
                    static_cast<std::ptrdiff_t>(row * read.columns + std::min(read.fieldCounts[row], read.columns)));
            fields.resize(read.fieldCounts[row]);
            ++counts.rowsRead;
            assembler.addRecord(fields, read.lines[row]);
        }
        if (batch->spells.empty()) return nullptr;
        return batch;
    };
    auto nextPiece = [&]() -> std::unique_ptr<Batch> {
        for (;;) {
            if (!ended && !source(pending, rowsPerPiece)) ended = true;
            if (pending.size() == 0) return nullptr;
            // The piece ends where the last spell of what was read begins.
            std::size_t cut = ended ? pending.size() : 0;
            for (std::size_t row = pending.size() - 1; cut == 0 && row > 0; --row) {
                if (spellBeginsAt(pending, row)) cut = row;
            }
            if (cut == 0) continue;  // one spell so far: read on
            auto batch = std::make_unique<Batch>();
            batch->rowsBefore = rowsBefore;
            rowsBefore += static_cast<std::int64_t>(cut);
            Rows rest;
            rest.columns = pending.columns;
            for (std::size_t row = cut; row < pending.size(); ++row) rest.append(pending, row);
            pending.cells.resize(cut * pending.columns);
            pending.fieldCounts.resize(cut);
            pending.lines.resize(cut);
            pending.sources.resize(cut);
            batch->rows = std::move(pending);
            pending = std::move(rest);
            return batch;
        }
    };

    OrderedPipeline<Batch> pipeline(options.jobs, options.jobs * batchesInFlightPerJob);
    pipeline.whenFewerWorkers([this](std::size_t started, std::size_t asked, const std::string& reason) {
        fewerThreadsWarning = fewerWorkersWarning(started, asked, reason);
    });
    pipeline.run([&]() -> std::unique_ptr<Batch> { return gathered ? nextGathered() : nextPiece(); },
                 [this] {
                     auto worker = std::make_shared<Worker>(*tableLayout);
                     return [this, worker](Batch& batch) { groupBatch(batch, *worker); };
                 },
                 [this, &sink](Batch& batch) { writeBatch(batch, sink); });
    if (gathered) dates = assembler.dateValues();
}

}  // namespace velmar::host
