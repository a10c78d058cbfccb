#pragma once

#include <optional>
#include <string>

namespace velmar::host {

// Writes the HTML report of a run's output directory (the tables and
// summary.json of `group`, or the files of `compare`) into `reportFile`, by
// running the Python package's report command: `PYTHON -m velmar report DIR
// -o FILE`, its arguments passed as they are (no shell). PYTHON is
// VELMAR_PYTHON when set, otherwise the interpreter the build was made for;
// the package is found where it is installed or, in a build tree, in the
// source tree it was built from. Throws InputOutputError when the report
// cannot be written, with what the report command said. `method` names the
// method of a grouping run's spells when they all had one.
void writeReport(const std::string& directory, const std::string& reportFile,
                 const std::optional<std::string>& method = std::nullopt);

}  // namespace velmar::host
