#pragma once

#include "host/input/SpellSource.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace velmar::host {

// The input options of a command that reads spells as `group` reads them:
// the FILE operands, --format and the CSV options, as the command line gave
// them.
struct SpellInputArguments {
    std::vector<std::string> files;
    std::string format;
    CLI::Option* formatOption = nullptr;
    std::string delimiter;
    CLI::Option* delimiterOption = nullptr;
    std::string columns;
    CLI::Option* columnsOption = nullptr;
    std::string spellKey;
    CLI::Option* spellKeyOption = nullptr;
    std::string episodeOrder;
    CLI::Option* episodeOrderOption = nullptr;
    bool gatherSpells = false;
    long long gatherLimit = 0;
    CLI::Option* gatherLimitOption = nullptr;
    std::string dates;
    CLI::Option* datesOption = nullptr;
};

// Adds the input options (in the help group `group`) and the FILE operands.
void addSpellInputOptions(CLI::App& command, SpellInputArguments& arguments, const std::string& group);

// The sources, format and CSV options into `options`: FILEs in order ("-" or
// none: standard input), csv input (tab-separated for .tsv) when a FILE is
// named .csv or .tsv and no --format is given. Throws UsageError for a CSV
// option without CSV input, and InputOutputError for a FILE that does not
// exist.
void readSpellInput(const SpellInputArguments& arguments, SpellInputOptions& options);
// Its two steps, for a command that checks other things between them: the
// sources (and that each FILE exists), then the format and CSV options.
void readSpellSources(const SpellInputArguments& arguments, SpellInputOptions& options);
void readSpellFormat(const SpellInputArguments& arguments, SpellInputOptions& options);

}  // namespace velmar::host
