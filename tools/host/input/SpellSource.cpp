/*
 * Reads the sources in order by one of two routes. `next` and `nextBatch` give finished spells,
 * from request lines or from CSV rows fed to the member `assembler`. `nextPiece` only cuts CSV
 * text, and `assemble` later parses a piece with an assembler of its own. Both routes share
 * `sourceOpen`, `currentSource` and `openCsvSource`, which sets up a row reader or a cutter
 * according to `cutsPieces`, so one object must keep to one route. Row counts start from
 * `rowsBefore`, so that numbering can go on from earlier rows.
 */
#include "host/input/SpellSource.h"

#include "host/HostErrors.h"

#include "host/input/csv/CsvPieceReader.h"

#include <algorithm>
#include <iostream>
#include <limits>

namespace velmar::host {

namespace {

bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::string describeDelimiter(char delimiter) {
    if (delimiter == '\t') return "tab";
    return std::string("'") + delimiter + "'";
}

// A spell as the assembler put it together, as one to group.
void takeAssembled(InputSpell& spell, AssembledSpell& assembled) {
    // Moves the texts out, so `assembled` holds nothing to rely on afterwards.
    spell.key = std::move(assembled.key);
    spell.method = std::move(assembled.method);
    spell.request = std::move(assembled.request);
    spell.problems = std::move(assembled.problems);
    spell.sourceName = std::move(assembled.source);
    spell.source = assembled.sourceIndex;
    spell.line = assembled.firstLine;
    spell.rows = assembled.rows;
    spell.keyed = assembled.keyed;
}

}  // namespace

SpellSource::SpellSource(const SpellInputOptions& inputOptions, const SchemaFields& schemaFields)
    : options(inputOptions), schema(schemaFields), assembler(inputOptions.assembly), rowsCut(inputOptions.rowsBefore) {
    assembler.continueFrom(0, options.rowsBefore);
    // Rules already parsed win over the mapping file, which is then not opened.
    if (options.rules) {
        rules = *options.rules;
    } else if (options.columnsFile) {
        std::ifstream text(*options.columnsFile, std::ios::binary);
        if (!text) throw InputOutputError("cannot open " + *options.columnsFile);
        rules = ColumnRules::parse(text, *options.columnsFile, schema);
    }
}

SpellSource::~SpellSource() = default;

std::int64_t SpellSource::rowsRead() const {
    // In pieces the member assembler gets no rows, so the count comes from the cutter: with
    // `rowsBefore` 100 and `rowsCut` 150, 50 rows were read.
    if (cutsPieces) return rowsCut - options.rowsBefore;
    return options.input == SpellInputOptions::Format::csv ? assembler.rowsAdded() - options.rowsBefore : requestLines;
}

bool SpellSource::readsOnlyInPieces() const {
    return std::any_of(options.sources.begin(), options.sources.end(),
                       [](const SpellInputOptions::Source& source) { return source.part.has_value(); });
}

bool SpellSource::readsInPieces() const {
    // Each piece has an assembler that sees only that piece's rows, so a spell whose rows are
    // scattered over the file could not be gathered.
    return options.input == SpellInputOptions::Format::csv && !options.assembly.gatherScattered;
}

bool SpellSource::next(InputSpell& spell) {
    if (options.input != SpellInputOptions::Format::csv) return readJsonLine(spell);
    if (readsOnlyInPieces()) throw UsageError("a part of a file is read in pieces only");
    // A spell that is ready goes out before another row is fed; `finish` may release the last
    // ones, so the loop asks again after it.
    for (;;) {
        AssembledSpell assembled;
        if (assembler.nextSpell(assembled)) {
            takeAssembled(spell, assembled);
            return true;
        }
        if (inputEnded) return false;
        if (!feedCsvRecord()) {
            assembler.finish();
            inputEnded = true;
        }
    }
}

bool SpellSource::nextBatch(std::vector<InputSpell>& spells, std::size_t maxSpells, std::size_t maxBytes) {
    const std::size_t before = spells.size();
    std::size_t bytes = 0;
    // The byte limit is tested before each spell, not against its size: with `maxBytes` 1000 and
    // requests of 600 bytes, two are taken, 1200 in all. A single request larger than the limit
    // therefore still goes through.
    while (spells.size() - before < maxSpells && bytes < maxBytes) {
        InputSpell spell;
        if (!next(spell)) break;
        bytes += spell.request.size();
        spells.push_back(std::move(spell));
    }
    // Compares with the size on entry, since spells are appended to what the caller already holds.
    return spells.size() > before;
}

const SpellInputOptions::Source& SpellSource::openCurrentStream() {
    const SpellInputOptions::Source& source = options.sources[currentSource];
    inputFile = source.path.empty() ? std::make_unique<BlockInput>() : std::make_unique<BlockInput>(source.path);
    stream = &inputFile->stream();
    return source;
}

void SpellSource::openCsvSource() {
    const SpellInputOptions::Source& source = openCurrentStream();
    CsvRecord header;
    if (cutsPieces) {
        // Only the header is parsed here; the rest is cut into pieces.
        cutter = std::make_unique<ExtractCutter>(*stream, source.name, options.delimiter);
        header = cutter->header();
        // The header is read from the start of the file, so the file is then opened again at the
        // part's own range. The first cutter was built on the old stream and is dropped before
        // that stream is replaced.
        if (const std::optional<SpellInputOptions::FilePart>& part = source.part) {
            // The header read, the part's own records follow.
            cutter.reset();
            inputFile = std::make_unique<BlockInput>(source.path, part->offset, part->length);
            stream = &inputFile->stream();
            cutter = std::make_unique<ExtractCutter>(*stream, source.name, options.delimiter, part->linesBefore,
                                                     part->offset);
        }
    } else {
        reader = std::make_unique<CsvRecordReader>(*stream, source.name, options.delimiter);
        if (!reader->next(header)) throw InputOutputError(source.name + ": the file is empty: there is no header row");
    }
    // Shared because each piece keeps a hold on it: a piece may be assembled after `closeSource`
    // has let go of this one.
    mapping = std::make_shared<const ColumnMapping>(header.fields, schema, rules, options.columns, source.name);
    if (mapping->episodeItems().empty() && mapping->spellItems().empty()) {
        throw InputOutputError(source.name + ":" + std::to_string(header.line) +
                               ": no column of the header feeds a data item (is it CSV with the delimiter " +
                               describeDelimiter(options.delimiter) + "?)");
    }
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    std::ostream& notices = options.notices != nullptr ? *options.notices : std::cerr;
    if (!mapping->unknownColumns().empty()) {
        notices << "velmar: " << source.name
                << ": columns that feed no data item (ignored): " << list(mapping->unknownColumns()) << "\n";
    }
    if (!mapping->absentColumns().empty()) {
        notices << "velmar: " << source.name << ": mapped columns not in the header: " << list(mapping->absentColumns())
                << "\n";
    }
    if (cutsPieces) {
        // The key's column is known only once the header is mapped, so the cutter learns it here,
        // before the first cut.
        cutter->cutAtSpellKey(mapping->spellKeyColumn());
    } else {
        assembler.beginSource(*mapping, source.name);
    }
    sourceOpen = true;
}

// Feeds the next CSV row to the assembler; false when the last source has ended.
bool SpellSource::feedCsvRecord() {
    for (;;) {
        if (!sourceOpen) {
            if (currentSource == options.sources.size()) return false;
            openCsvSource();
        }
        if (reader->next(record)) {
            assembler.addRecord(record.fields, record.line);
            return true;
        }
        assembler.endSource();
        closeSource();
    }
}

void SpellSource::closeSource() {
    // The readers go before `inputFile`, whose stream they were built on.
    reader.reset();
    cutter.reset();
    mapping.reset();
    inputFile.reset();
    sourceOpen = false;
    ++currentSource;
}

bool SpellSource::nextPiece(ExtractPiece& piece, std::size_t bytes) {
    // Set before `openCsvSource`, which chooses the cutter by it.
    cutsPieces = true;
    for (;;) {
        if (!sourceOpen) {
            if (currentSource == options.sources.size()) return false;
            openCsvSource();
        }
        ExtractCutter::Piece cut;
        if (!cutter->next(cut, std::numeric_limits<std::int64_t>::max(), bytes)) {
            closeSource();
            continue;
        }
        piece = ExtractPiece();
        piece.source = currentSource;
        piece.mapping = mapping;
        piece.text = std::move(cut.text);
        piece.linesBefore = cut.linesBefore;
        // Taken before this piece's rows are added: after a `rowsBefore` of 0, pieces of 300 and
        // 200 rows start at 0 and 300.
        piece.rowsBefore = rowsCut;
        piece.offset = cut.offset;
        rowsCut += cut.rows;
        return true;
    }
}

AssembledPiece SpellSource::assemble(ExtractPiece& piece) const {
    // Changes no member, so pieces can be assembled in any order, wherever `nextPiece` has got to.
    AssembledPiece result;
    const std::string& name = options.sources[piece.source].name;
    SpellAssemblyOptions pieceOptions = options.assembly;
    // Keys of other pieces are unknown here, so the key check is left off.
    pieceOptions.checksKeys = false;
    SpellAssembler pieceAssembler(pieceOptions);
    pieceAssembler.continueFrom(piece.source, piece.rowsBefore);
    pieceAssembler.beginSource(*piece.mapping, name);
    try {
        CsvPieceReader pieceReader(std::move(piece.text), name, options.delimiter, piece.linesBefore);
        pieceReader.read([&pieceAssembler](const std::vector<std::string_view>& fields, std::int64_t line) {
            pieceAssembler.addRecord(fields, line);
        });
    } catch (const InputOutputError& error) {
        // The error is kept, not thrown, so that spells from rows added before it still reach the
        // caller.
        result.failure = error.what();
    }
    pieceAssembler.finish();
    result.rows = pieceAssembler.rowsAdded() - piece.rowsBefore;
    result.dates = pieceAssembler.dateValues();
    // Frees whatever is left of the text before the spells build up in `result`.
    piece.text = std::string();
    AssembledSpell assembled;
    while (pieceAssembler.nextSpell(assembled)) {
        takeAssembled(result.spells.emplace_back(), assembled);
    }
    return result;
}

// The next request line; false when the last source has ended.
bool SpellSource::readJsonLine(InputSpell& spell) {
    for (;;) {
        if (!sourceOpen) {
            if (currentSource == options.sources.size()) return false;
            const SpellInputOptions::Source& source = openCurrentStream();
            lineReader = std::make_unique<InputLineReader>(*stream, source.name);
            sourceOpen = true;
        }
        std::string line;
        if (lineReader->next(line)) {
            if (isBlank(line)) continue;
            ++requestLines;
            spell.request = std::move(line);
            spell.source = currentSource;
            spell.line = lineReader->lineNumber();
            return true;
        }
        // The line reader was built on the stream of `inputFile`, so it goes first.
        lineReader.reset();
        inputFile.reset();
        sourceOpen = false;
        ++currentSource;
    }
}

}  // namespace velmar::host
