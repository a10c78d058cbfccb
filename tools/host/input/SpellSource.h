#pragma once

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/CsvRecordReader.h"
#include "host/input/csv/CsvRecordSplitter.h"
#include "host/input/csv/ExtractCutter.h"
#include "host/input/csv/SpellAssembler.h"
#include "host/input/lines/BlockInput.h"
#include "host/input/lines/InputLineReader.h"
#include "host/plugin/SchemaFields.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::host {

// Where the spells of a run come from and how they are read: the input side
// of every grouping command.
struct SpellInputOptions {
    enum class Format { jsonLines, csv };

    // A part of a CSV extract read as a source of its own: its header from
    // the start of the file, then the records of `length` bytes from byte
    // `offset` (a record boundary after the header), lines numbered on from
    // `linesBefore`. A run of parts (one partition of a distributed run)
    // reads them in pieces.
    struct FilePart {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::int64_t linesBefore = 0;
    };

    struct Source {
        Source(std::string sourceName, std::string sourcePath, std::optional<FilePart> filePart = std::nullopt)
            : name(std::move(sourceName)), path(std::move(sourcePath)), part(filePart) {}

        std::string name;  // as shown in messages ("stdin" for standard input)
        std::string path;  // empty for standard input
        std::optional<FilePart> part;  // CSV: only this part of the file
    };

    Format input = Format::csv;
    std::vector<Source> sources;
    char delimiter = ',';
    std::optional<std::string> columnsFile;  // --columns
    std::optional<ColumnRules> rules;        // the mapping rules already read (instead of columnsFile)
    SpellColumnNames columns;
    SpellAssemblyOptions assembly;  // its method: --method
    // CSV rows that came before this run's (it goes on from an earlier one):
    // they number the spells of an extract without spell keys.
    std::int64_t rowsBefore = 0;
    // Where notes about the input (columns that feed nothing) are written;
    // standard error when null.
    std::ostream* notices = nullptr;
};

// One spell to group, as read: a request line of JSON Lines input, or a
// spell assembled from the rows of a CSV extract.
struct InputSpell {
    std::string key;      // CSV: the spell key; JSON Lines: empty (the spell's "Id" keys it)
    std::string method;   // CSV: the spell's "Group"; JSON Lines: empty (the request names it)
    std::string request;  // the request text; empty when rejected
    std::vector<InputProblem> problems;  // why a CSV spell was rejected
    std::size_t source = 0;  // the index of its source (CSV: of its first row)
    std::string sourceName;  // CSV: the source of its first row (JSON Lines: see `sourceName(source)`)
    std::int64_t line = 0;   // its (first) line
    std::int64_t rows = 1;   // CSV rows it was assembled from
    bool keyed = false;      // CSV: its key came from the spell key column and may not come back
};

// A piece of a CSV extract: whole records of one source, ending with a whole
// spell, cut by the reading thread and assembled on another.
struct ExtractPiece {
    std::size_t source = 0;
    std::shared_ptr<const ColumnMapping> mapping;
    std::string text;
    std::int64_t linesBefore = 0;  // physical lines of the source before the text
    std::int64_t rowsBefore = 0;   // rows of the run before the text
    std::uint64_t offset = 0;      // the text's first byte in the source's file
};

// What assembling a piece gave: its spells in order, the rows it held, and
// the fault of the text that stopped it early (the run stops there).
struct AssembledPiece {
    std::vector<InputSpell> spells;
    std::int64_t rows = 0;
    DateValueCounts dates;  // of its rows
    std::optional<std::string> failure;
};

// Reads the spells of a run from its sources in order, one at a time, with
// nothing held beyond the spell being assembled (unless spells are gathered):
// JSON Lines request lines as they stand (blank lines skipped, a leading
// byte-order mark dropped, old Mac line ends refused: InputLineReader), or CSV
// extracts through each file's header mapping and the SpellAssembler. Throws InputOutputError for a source that
// cannot be opened or read and UsageError for a mapping file that is wrong.
class SpellSource {
public:
    // Reads the mapping file of `options` (--columns) at once.
    SpellSource(const SpellInputOptions& options, const SchemaFields& schema);
    ~SpellSource();
    SpellSource(const SpellSource&) = delete;
    SpellSource& operator=(const SpellSource&) = delete;

    // The next spell; false when the last source has ended.
    bool next(InputSpell& spell);
    // The next spells for one unit of parallel work, appended to `spells`:
    // up to `maxSpells` of them, or fewer once their requests reach
    // `maxBytes`. False when none was left.
    bool nextBatch(std::vector<InputSpell>& spells, std::size_t maxSpells = 64, std::size_t maxBytes = 1 << 20);

    // Whether the input can be read in pieces instead (a CSV extract whose
    // spells are not gathered), to parse and assemble them on several
    // threads. Use either `next` or pieces for one run, not both.
    bool readsInPieces() const;
    // Whether it can be read only in pieces (its sources are parts of files).
    bool readsOnlyInPieces() const;
    // The next piece, of about `bytes` bytes, ending with a whole spell;
    // false when the last source has ended.
    bool nextPiece(ExtractPiece& piece, std::size_t bytes);
    // The spells of a piece (on any thread): the same spells, with the same
    // rows, lines and problems, as `next` reading the whole input gives,
    // except that a spell key that comes back is not looked for: the
    // caller checks, in input order, the keys of the spells `keyed`.
    AssembledPiece assemble(ExtractPiece& piece) const;

    // CSV rows read after the headers, or request lines read, so far.
    std::int64_t rowsRead() const;
    // The date values of the CSV rows assembled by `next` so far (pieces
    // count their own: AssembledPiece::dates).
    const DateValueCounts& dateValues() const { return assembler.dateValues(); }
    const std::string& sourceName(std::size_t index) const { return options.sources[index].name; }

private:
    bool readJsonLine(InputSpell& spell);
    bool feedCsvRecord();
    // Opens the current source's file (standard input when it has no path)
    // as `stream`.
    const SpellInputOptions::Source& openCurrentStream();
    void openCsvSource();
    void closeSource();

    const SpellInputOptions& options;
    const SchemaFields& schema;
    ColumnRules rules;

    std::size_t currentSource = 0;
    bool sourceOpen = false;
    std::unique_ptr<BlockInput> inputFile;
    std::istream* stream = nullptr;
    std::unique_ptr<CsvRecordReader> reader;
    CsvRecordView record;
    std::shared_ptr<const ColumnMapping> mapping;
    SpellAssembler assembler;
    // Pieces: the extract's records, cut without being parsed.
    std::unique_ptr<ExtractCutter> cutter;
    std::int64_t rowsCut = 0;
    bool cutsPieces = false;  // nextPiece was called: the input is read in pieces
    bool inputEnded = false;
    std::unique_ptr<InputLineReader> lineReader;  // JSON Lines: of the source being read
    std::int64_t requestLines = 0;
};

}  // namespace velmar::host
