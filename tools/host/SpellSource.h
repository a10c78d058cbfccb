#pragma once

#include "host/ColumnMapping.h"
#include "host/CsvRecordReader.h"
#include "host/SchemaFields.h"
#include "host/SpellAssembler.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// Where the spells of a run come from and how they are read: the input side
// of every grouping command.
struct SpellInputOptions {
    enum class Format { jsonLines, csv };

    struct Source {
        std::string name;  // as shown in messages ("stdin" for standard input)
        std::string path;  // empty for standard input
    };

    Format input = Format::csv;
    std::vector<Source> sources;
    char delimiter = ',';
    std::optional<std::string> columnsFile;  // --columns
    SpellColumnNames columns;
    SpellAssemblyOptions assembly;  // its method: --method
};

// One spell to group, as read: a request line of JSON Lines input, or a
// spell assembled from the rows of a CSV extract.
struct InputSpell {
    std::string key;      // CSV: the spell key; JSON Lines: empty (the spell's "Id" keys it)
    std::string method;   // CSV: the spell's "Group"; JSON Lines: empty (the request names it)
    std::string request;  // the request text; empty when rejected
    std::vector<InputProblem> problems;  // why a CSV spell was rejected
    std::size_t source = 0;  // JSON Lines: the index of its source
    std::string sourceName;  // CSV: the source of its first row (JSON Lines: see `sourceName(source)`)
    std::int64_t line = 0;   // its (first) line
    std::int64_t rows = 1;   // CSV rows it was assembled from
};

// Reads the spells of a run from its sources in order, one at a time, with
// nothing held beyond the spell being assembled (unless spells are gathered):
// JSON Lines request lines as they stand (blank lines skipped, a leading
// byte-order mark dropped), or CSV extracts through each file's header
// mapping and the SpellAssembler. Throws InputOutputError for a source that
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

    // CSV rows read after the headers, or request lines read, so far.
    std::int64_t rowsRead() const;
    const std::string& sourceName(std::size_t index) const { return options.sources[index].name; }

private:
    bool readJsonLine(InputSpell& spell);
    bool feedCsvRecord();
    void openCsvSource();

    const SpellInputOptions& options;
    const SchemaFields& schema;
    ColumnRules rules;

    std::size_t currentSource = 0;
    bool sourceOpen = false;
    std::ifstream file;
    std::istream* stream = nullptr;
    std::unique_ptr<CsvRecordReader> reader;
    CsvRecord record;
    std::unique_ptr<ColumnMapping> mapping;
    SpellAssembler assembler;
    bool inputEnded = false;
    std::int64_t lineNumber = 0;
    std::int64_t requestLines = 0;
};

}  // namespace velmar::host
