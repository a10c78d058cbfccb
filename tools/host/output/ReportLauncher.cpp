/*
 * Starts a Python interpreter as a child process, waits for it to end and turns each failure it
 * detects into an InputOutputError. The argument and environment lists are first built as strings
 * that own their text, and the pointer arrays handed to posix_spawnp only point into them. On
 * Windows nothing is started and the call throws at once.
 */
#include "host/output/ReportLauncher.h"

#include "host/HostErrors.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#ifndef VELMAR_REPORT_PYTHON
#define VELMAR_REPORT_PYTHON "python3"
#endif

namespace velmar::host {

void writeReport(const std::string& directory, const std::string& reportFile,
                 const std::optional<std::string>& method) {
#if defined(_WIN32)
    (void)directory;
    (void)reportFile;
    (void)method;
    throw InputOutputError("this build of velmar writes no report: run python -m velmar report DIR -o FILE");
#else
    const char* given = std::getenv("VELMAR_PYTHON");
    // An empty VELMAR_PYTHON counts as unset, so the compiled-in interpreter is used.
    const std::string python = given != nullptr && *given != '\0' ? given : VELMAR_REPORT_PYTHON;
    std::vector<std::string> arguments = {python, "-m", "velmar", "report", directory, "-o", reportFile};
    if (method) {
        arguments.push_back("--method");
        arguments.push_back(*method);
    }

    // The environment as it is, with the build's package directory first on
    // PYTHONPATH when it exists (a build tree; an installed package is on the
    // interpreter's own path).
    std::vector<std::string> environment;
    std::string pythonPath;
#ifdef VELMAR_SOURCE_PYTHON_DIR
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::path(VELMAR_SOURCE_PYTHON_DIR) / "velmar", error)) {
        pythonPath = VELMAR_SOURCE_PYTHON_DIR;
    }
#endif
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (text.rfind("PYTHONPATH=", 0) == 0) {
            // The prefix is 11 characters long, so a size of 11 means an empty value, which is
            // dropped rather than added as an empty path entry after a colon. With a build
            // directory /b, PYTHONPATH=/x becomes /b:/x.
            if (pythonPath.empty()) {
                environment.push_back(text);
            } else if (text.size() > 11) {
                pythonPath += ":" + text.substr(11);
            }
            continue;
        }
        environment.push_back(std::move(text));
    }
    if (!pythonPath.empty()) environment.push_back("PYTHONPATH=" + pythonPath);

    // Both string lists must be complete by now: adding to them later could move the text these
    // pointers refer to.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    // The call returns its error number instead of setting errno, and looks up a name without a
    // slash along PATH.
    const int spawned = posix_spawnp(&child, python.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        throw InputOutputError("cannot write the report " + reportFile + ": cannot run " + python +
                               " (set VELMAR_PYTHON to a Python 3 with the velmar package and matplotlib)");
    }
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again so that the child is still
    // reaped.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) throw InputOutputError("cannot write the report " + reportFile + ": lost " + python);
    }
    // The exit status has a meaning only after a normal exit, so death by a signal is tested
    // first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw InputOutputError("cannot write the report " + reportFile + ": " + python +
                               " -m velmar report failed (its message is above)");
    }
#endif
}

}  // namespace velmar::host
