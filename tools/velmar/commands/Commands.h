#pragma once

#include "CommandLine.h"

namespace velmar::host {

// Each command adds itself, with its options and help, to the program's
// command line; once parsed it runs through `selection` and returns the exit
// code. Usage, input/output and preparation problems are thrown as
// UsageError, InputOutputError and PreparationFailed.
void addGroupCommand(CLI::App& program, CommandSelection& selection);
void addSchemaCommand(CLI::App& program, CommandSelection& selection);
void addInfoCommand(CLI::App& program, CommandSelection& selection);
void addCompareCommand(CLI::App& program, CommandSelection& selection);
// Returns the `refdata` command, so that further refdata commands can be
// added to it.
CLI::App& addRefdataCommand(CLI::App& program, CommandSelection& selection);
void addExplainCommand(CLI::App& program, CommandSelection& selection);
void addServeCommand(CLI::App& program, CommandSelection& selection);

}  // namespace velmar::host
