#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {

// What one run of the built velmar program left behind.
struct VelmarResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The built host, beside the plug-in in the build tree.
std::filesystem::path velmarPath();

// The enciphered demo classification of the build tree, with a trailing "/".
std::string demoDataDirectory();

// Runs velmar with `arguments`, feeding `input` on standard input, and
// collects its exit code, standard output and standard error.
VelmarResult runVelmar(const std::vector<std::string>& arguments, const std::string& input = "");

// The same for any program (`command` is its path and arguments).
VelmarResult runProgram(const std::vector<std::string>& command, const std::string& input = "");

// velmar started in the background with a pipe for its standard input, for
// tests that signal it while it runs. It starts with `ignoredSignals` ignored,
// as nohup starts a program with SIGHUP ignored.
class RunningVelmar {
public:
    explicit RunningVelmar(const std::vector<std::string>& arguments, const std::vector<int>& ignoredSignals = {});
    RunningVelmar(const RunningVelmar&) = delete;
    RunningVelmar& operator=(const RunningVelmar&) = delete;
    ~RunningVelmar();

    void writeInput(const std::string& text);
    void closeInput();
    void sendSignal(int number);
    // Waits for the end of the program and collects what it left.
    VelmarResult wait();

private:
    std::filesystem::path scratch;
    int inputPipe = -1;
    int child = -1;
    bool finished = false;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// The lines of `text` without their terminators.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace velmar::test
