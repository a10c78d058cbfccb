// velmar: the command-line host of the Velmar grouping plug-in.

#include "CommandLine.h"
#include "commands/Commands.h"
#include "host/plugin/PluginLibrary.h"

// Builds one CLI11 parser, passes it with a shared selection object to seven add calls, then
// returns the result of runCommandLine as the process exit code.
int main(int argc, char** argv) {
    using namespace velmar::host;
    // Stays first, so the streams are set up before any later call can use them.
    useBinaryStandardStreams();
    CLI::App program;
    configureProgram(program);
    CommandSelection selection;
    addGroupCommand(program, selection);
    addSchemaCommand(program, selection);
    addInfoCommand(program, selection);
    addRefdataCommand(program, selection);
    addExplainCommand(program, selection);
    addCompareCommand(program, selection);
    addServeCommand(program, selection);
    return runCommandLine(program, selection, argc, argv);
}
