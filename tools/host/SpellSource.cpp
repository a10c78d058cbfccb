/*
 * Turns the configured sources, one after another, into a single run of spells. For JSON Lines,
 * `next` hands out one line at a time; for CSV it asks the assembler for a spell and feeds it one
 * more row whenever none is ready. `sourceOpen` and `currentSource` carry the position between
 * calls: a source is opened when first needed and closed at its end, and the index then moves on.
 * Standard input and named files share the `stream` pointer, so the reading code treats them
 * alike.
 */
#include "host/SpellSource.h"

#include "host/HostErrors.h"

#include <algorithm>
#include <iostream>

namespace velmar::host {

namespace {

bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::string describeDelimiter(char delimiter) {
    if (delimiter == '\t') return "tab";
    return std::string("'") + delimiter + "'";
}

}  // namespace

// Options and schema are kept as references, so the caller's objects must outlive this one.
SpellSource::SpellSource(const SpellInputOptions& inputOptions, const SchemaFields& schemaFields)
    : options(inputOptions), schema(schemaFields), assembler(inputOptions.assembly) {
    if (options.columnsFile) {
        std::ifstream text(*options.columnsFile, std::ios::binary);
        if (!text) throw InputOutputError("cannot open " + *options.columnsFile);
        rules = ColumnRules::parse(text, *options.columnsFile, schema);
    }
}

SpellSource::~SpellSource() = default;

std::int64_t SpellSource::rowsRead() const {
    return options.input == SpellInputOptions::Format::csv ? assembler.rowsAdded() : requestLines;
}

bool SpellSource::next(InputSpell& spell) {
    if (options.input != SpellInputOptions::Format::csv) return readJsonLine(spell);
    // The assembler is asked before each row, so that a spell already complete goes out first.
    // `finish` may release what was still held, so after it the loop asks once more before
    // `inputEnded` ends the run.
    for (;;) {
        AssembledSpell assembled;
        if (assembler.nextSpell(assembled)) {
            spell.key = std::move(assembled.key);
            spell.method = std::move(assembled.method);
            spell.request = std::move(assembled.request);
            spell.problems = std::move(assembled.problems);
            spell.sourceName = std::move(assembled.source);
            spell.line = assembled.firstLine;
            spell.rows = assembled.rows;
            return true;
        }
        if (inputEnded) return false;
        if (!feedCsvRecord()) {
            assembler.finish();
            inputEnded = true;
        }
    }
}

void SpellSource::openCsvSource() {
#if VELMAR_HOST_READS_CSV
    const SpellInputOptions::Source& source = options.sources[currentSource];
    stream = &std::cin;
    if (!source.path.empty()) {
        file = std::ifstream(source.path, std::ios::binary);
        if (!file) throw InputOutputError("cannot open " + source.path);
        stream = &file;
    }
    reader = std::make_unique<CsvRecordReader>(*stream, source.name, options.delimiter);
    CsvRecord header;
    if (!reader->next(header)) throw InputOutputError(source.name + ": the file is empty: there is no header row");
    mapping = std::make_unique<ColumnMapping>(header.fields, schema, rules, options.columns, source.name);
    // Split at commas, a header `A;B;C` is one field that is unlikely to match an item, so a wrong
    // delimiter tends to show here, before any row is read.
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
    if (!mapping->unknownColumns().empty()) {
        std::cerr << "velmar: " << source.name << ": columns that feed no data item (ignored): "
                  << list(mapping->unknownColumns()) << "\n";
    }
    if (!mapping->absentColumns().empty()) {
        std::cerr << "velmar: " << source.name << ": mapped columns not in the header: "
                  << list(mapping->absentColumns()) << "\n";
    }
    assembler.beginSource(*mapping, source.name);
    sourceOpen = true;
#else
    throw UsageError("this build of velmar reads no CSV (it was built without libcsv)");
#endif
}

// Feeds the next CSV row to the assembler; false when the last source has ended.
bool SpellSource::feedCsvRecord() {
#if VELMAR_HOST_READS_CSV
    for (;;) {
        if (!sourceOpen) {
            if (currentSource == options.sources.size()) return false;
            openCsvSource();
        }
        if (reader->next(record)) {
            assembler.addRecord(record.fields, record.line);
            return true;
        }
        // `endSource` comes before `mapping` is dropped, as the assembler was given that mapping
        // in `beginSource`.
        assembler.endSource();
        reader.reset();
        mapping.reset();
        file = std::ifstream();
        sourceOpen = false;
        ++currentSource;
    }
#else
    return false;
#endif
}

// The next request line; false when the last source has ended.
bool SpellSource::readJsonLine(InputSpell& spell) {
    for (;;) {
        if (!sourceOpen) {
            if (currentSource == options.sources.size()) return false;
            const SpellInputOptions::Source& source = options.sources[currentSource];
            stream = &std::cin;
            if (!source.path.empty()) {
                file = std::ifstream(source.path, std::ios::binary);
                if (!file) throw InputOutputError("cannot open " + source.path);
                stream = &file;
            }
            lineNumber = 0;
            sourceOpen = true;
        }
        std::string line;
        if (std::getline(*stream, line)) {
            ++lineNumber;
            // A byte-order mark can stand only at the start of a source, and `lineNumber` restarts
            // with each one.
            if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
            if (isBlank(line)) continue;
            ++requestLines;
            spell.request = std::move(line);
            spell.source = currentSource;
            spell.line = lineNumber;
            return true;
        }
        // `getline` fails both at the end and on a read error; `bad` tells them apart, and without
        // this check a broken read would pass for the end of the source.
        if (stream->bad()) throw InputOutputError("cannot read " + options.sources[currentSource].name);
        file = std::ifstream();
        sourceOpen = false;
        ++currentSource;
    }
}

}  // namespace velmar::host
