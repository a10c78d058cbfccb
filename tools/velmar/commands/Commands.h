#pragma once

#include <string>
#include <vector>

namespace velmar::host {

// Each subcommand takes the arguments after its name and returns the exit
// code; usage, input/output and preparation problems are thrown as
// UsageError, InputOutputError and PreparationFailed.
int runGroup(const std::vector<std::string>& arguments);
int runSchema(const std::vector<std::string>& arguments);
int runInfo(const std::vector<std::string>& arguments);
int runRefdata(const std::vector<std::string>& arguments);
#if defined(VELMAR_WITH_SERVE)
int runServe(const std::vector<std::string>& arguments);
#endif

}  // namespace velmar::host
