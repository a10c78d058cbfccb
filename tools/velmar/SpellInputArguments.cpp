/*
 * Declares the input options on a command and, once the line has parsed, turns them into the
 * SpellInputOptions a run works from. CLI11 writes into the fields of SpellInputArguments, so that
 * object must stay in place until parsing is over. The stored Option pointers tell an option that
 * was given from one left out, and the reading functions dereference some of them, so
 * addSpellInputOptions has to come first. Sources are read from the operands alone; the format
 * then depends on the operands' names and on --format, and it decides whether the CSV options are
 * allowed.
 */
#include "SpellInputArguments.h"

#include "CommandLine.h"
#include "host/CommandErrors.h"

#include <filesystem>

namespace velmar::host {

namespace {

// The length test comes first because the subtraction is unsigned: for "a" and ".csv" it would be
// 1 - 4 and wrap to a huge position. Case counts, which is why callers ask for each spelling they
// accept.
bool hasSuffix(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void addSpellInputOptions(CLI::App& command, SpellInputArguments& arguments, const std::string& group) {
    arguments.formatOption =
        command
            .add_option("--format", arguments.format,
                        "input format: jsonl (default) or csv (the default for FILEs named .csv or .tsv)")
            ->type_name("F")
            ->group(group);
    arguments.delimiterOption =
        command
            .add_option("--delimiter", arguments.delimiter,
                        "the CSV delimiter: ',' (default; tab for .tsv), ';', '|' or '\\t'")
            ->type_name("C")
            ->group(group);
    arguments.columnsOption =
        command
            .add_option("--columns", arguments.columns,
                        "a mapping file of COLUMN,ITEM lines (ranges DIAG_01..DIAG_20, spell.ITEM items)")
            ->type_name("FILE")
            ->group(group);
    arguments.spellKeyOption =
        command
            .add_option("--spell-key", arguments.spellKey,
                        "rows with the same value next to each other form a spell (default SpellId; without "
                        "that column every row is a spell)")
            ->type_name("COLUMN")
            ->group(group);
    arguments.episodeOrderOption =
        command
            .add_option("--episode-order", arguments.episodeOrder,
                        "order a spell's episodes by this column, numerically")
            ->type_name("COLUMN")
            ->group(group);
    command
        .add_flag("--gather-spells", arguments.gatherSpells,
                  "a spell's rows may be anywhere in the extract: hold spells in memory")
        ->group(group);
    // The limit needs a long long shift, as 1 << 40 does not fit an int. The default named in the
    // help is not stored here: the field stays 0 and is ignored unless the option is given.
    arguments.gatherLimitOption = addCountOption(command, "--gather-limit", arguments.gatherLimit, 1, 1LL << 40,
                                                 "rows held at most while gathering (default 1000000)")
                                      ->group(group);
    arguments.datesOption =
        command
            .add_option("--dates", arguments.dates,
                        "turn dates written iso (2023-10-01, a time after it allowed), dmy (01/10/2023) or mdy "
                        "(10/01/2023) into YYYYMMDD before grouping, in CSV extracts and JSON requests alike; "
                        "several joined by ',' (iso,dmy). Without it, date values that are not eight digits are "
                        "counted in a warning")
            ->type_name("LIST")
            ->group(group);
    // A name without dashes makes this a positional operand, and the vector lets it repeat,
    // keeping the order of the command line.
    command.add_option("FILE", arguments.files, "JSON Lines or CSV input (\"-\": standard input)");
}

void readSpellInput(const SpellInputArguments& arguments, SpellInputOptions& options) {
    readSpellSources(arguments, options);
    readSpellFormat(arguments, options);
}

void readSpellSources(const SpellInputArguments& arguments, SpellInputOptions& options) {
    options.sources.clear();
    for (const std::string& operand : arguments.files) {
        if (operand == "-") {
            // An empty path marks standard input; the name is only a label, and the existence test
            // below skips such a source.
            options.sources.push_back({"stdin", ""});
        } else {
            options.sources.push_back({operand, operand});
        }
    }
    if (options.sources.empty()) options.sources.push_back({"stdin", ""});
    // Every FILE is tested before the function returns, so a missing last one is reported before
    // the first is read. With the error_code overload, a path that can't be examined gives false
    // and the same InputOutputError instead of a filesystem exception.
    for (const SpellInputOptions::Source& source : options.sources) {
        std::error_code error;
        if (!source.path.empty() && !std::filesystem::exists(source.path, error)) {
            throw InputOutputError("cannot open " + source.path);
        }
    }
}

void readSpellFormat(const SpellInputArguments& arguments, SpellInputOptions& options) {
    bool tabs = false;
    bool csvNamed = false;
    // One matching name settles the format for the whole input: "a.jsonl b.csv" without --format
    // is read as CSV throughout.
    for (const std::string& operand : arguments.files) {
        if (hasSuffix(operand, ".csv") || hasSuffix(operand, ".CSV")) csvNamed = true;
        if (hasSuffix(operand, ".tsv") || hasSuffix(operand, ".TSV")) csvNamed = tabs = true;
    }

    options.input = SpellInputOptions::Format::jsonLines;
    // A given --format wins over the names, so "x.csv --format jsonl" is JSON Lines. The names
    // still count for the delimiter: "x.tsv --format csv" is split at tabs.
    if (auto text = givenValue(arguments.formatOption, arguments.format)) {
        if (*text == "csv") {
            options.input = SpellInputOptions::Format::csv;
        } else if (*text != "jsonl") {
            throw UsageError("--format takes jsonl or csv, not " + *text);
        }
    } else if (csvNamed) {
        options.input = SpellInputOptions::Format::csv;
    }
    // The flag's own value shows whether it was given; the other options need their count. --dates
    // is left out because it applies to JSON requests too.
    const bool csvOptions = arguments.delimiterOption->count() > 0 || arguments.columnsOption->count() > 0 ||
                            arguments.spellKeyOption->count() > 0 || arguments.episodeOrderOption->count() > 0 ||
                            arguments.gatherSpells || arguments.gatherLimitOption->count() > 0;
    if (csvOptions && options.input != SpellInputOptions::Format::csv) {
        throw UsageError(
            "--delimiter, --columns, --spell-key, --episode-order and --gather-spells are for CSV input "
            "(--format csv)");
    }
    if (auto dates = givenValue(arguments.datesOption, arguments.dates)) {
        options.assembly.dates = DateConversion::parse(*dates);
    }
    options.delimiter = tabs ? '\t' : ',';
    if (auto text = givenValue(arguments.delimiterOption, arguments.delimiter)) {
        // Shells usually pass '\t' as two characters, a backslash and a t, so that text is
        // accepted beside a real tab and the word tab.
        if (*text == "\\t" || *text == "\t" || *text == "tab") {
            options.delimiter = '\t';
        } else if (*text == "," || *text == ";" || *text == "|") {
            options.delimiter = text->front();
        } else {
            throw UsageError("--delimiter takes ',', ';', '|' or '\\t', not " + *text);
        }
    }
    options.columnsFile = givenValue(arguments.columnsOption, arguments.columns);
    if (auto key = givenValue(arguments.spellKeyOption, arguments.spellKey)) {
        if (key->empty()) throw UsageError("--spell-key needs a column name");
        options.columns.spellKey = *key;
        // A key column the user names must exist, whereas the default one may be absent, and then
        // every row is a spell.
        options.columns.spellKeyRequired = true;
    }
    if (auto order = givenValue(arguments.episodeOrderOption, arguments.episodeOrder)) {
        options.columns.episodeOrder = *order;
    }
    options.assembly.gatherScattered = arguments.gatherSpells;
    // Copied only when given, so that the field's initial 0 never replaces the limit already in
    // the options. The option's minimum of 1 keeps the cast from meeting a negative number.
    if (arguments.gatherLimitOption->count() > 0) {
        if (!arguments.gatherSpells) throw UsageError("--gather-limit goes with --gather-spells");
        options.assembly.gatherLimit = static_cast<std::size_t>(arguments.gatherLimit);
    }
}

}  // namespace velmar::host
