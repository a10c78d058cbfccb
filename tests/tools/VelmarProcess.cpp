/*
 * Starts programs as child processes and hands back their exit code and what they wrote.
 * `runProgram` blocks until the program ends and feeds it from a file, while `RunningVelmar`
 * leaves velmar running with a pipe as its input. In both, the child's output goes to files in a
 * scratch directory, and `collect` reaps the child before it reads them. A `RunningVelmar` is
 * waited for once, after any input and signals.
 */
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmar::test {

std::filesystem::path velmarPath() { return std::filesystem::path(binaryDir) / "velmar"; }

std::string demoDataDirectory() { return std::string(binaryDir) + "/data/demo/"; }

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    // For an empty file this insertion sets the fail state of `text`, yet `str()` still gives the
    // empty string, so the state is not checked.
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Splits at "\n" alone: "a\r\nb" gives "a\r" and "b". A final "\n" adds no empty line, and empty
// text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

VelmarResult runVelmar(const std::vector<std::string>& arguments, const std::string& input) {
    std::vector<std::string> command = {velmarPath().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, input);
}

namespace {

// The pointers lead into the strings of `command`, which must stay alive and unchanged until the
// exec call. That call finds the end of the list by the null pointer.
std::vector<char*> argumentVector(std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

VelmarResult collect(pid_t child, const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    int status = 0;
    while (waitpid(child, &status, 0) != child) {
        // A signal handled by the test process can interrupt the wait, which then simply starts
        // again.
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    VelmarResult result;
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace

// With files for all three streams, neither side can block on a full pipe, however long the input
// or output.
VelmarResult runProgram(const std::vector<std::string>& command, const std::string& input) {
    TemporaryDirectory scratch;
    std::filesystem::path inPath = scratch.path() / "stdin";
    std::filesystem::path outPath = scratch.path() / "stdout";
    std::filesystem::path errPath = scratch.path() / "stderr";
    writeFile(inPath, input);
    std::vector<std::string> copies = command;
    std::vector<char*> argv = argumentVector(copies);

    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // `_exit` leaves without running the exit handlers or flushing the buffers copied from the
        // test process. A failed setup shows as exit code 126, a failed exec as 127.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return collect(child, outPath, errPath);
}

RunningVelmar::RunningVelmar(const std::vector<std::string>& arguments, const std::vector<int>& ignoredSignals) {
    // Process number and object address together keep apart the directories of test processes
    // running at once and of several objects in one process.
    scratch = std::filesystem::temp_directory_path() /
              ("velmar-running-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(scratch);
    std::vector<std::string> command = {velmarPath().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(command);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    std::string outPath = (scratch / "stdout").string();
    std::string errPath = (scratch / "stderr").string();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(pipeEnds[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(pipeEnds[0]);
        // If the child kept this write end, its own standard input would never reach end of file.
        close(pipeEnds[1]);
        // An ignored signal stays ignored across exec, whereas a handler would be reset to the
        // default.
        for (int number : ignoredSignals) signal(number, SIG_IGN);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[0]);
    inputPipe = pipeEnds[1];
    child = pid;
}

RunningVelmar::~RunningVelmar() {
    if (!finished && child > 0) {
        // SIGKILL cannot be ignored, so this works whatever `ignoredSignals` held, and the
        // `waitpid` below then leaves no zombie.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    closeInput();
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
}

// A pipe may take only part of the text, so the loop goes on from the first unwritten byte. It
// blocks while the pipe is full.
void RunningVelmar::writeInput(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t result = ::write(inputPipe, text.data() + written, text.size() - written);
        if (result <= 0) throw std::runtime_error("cannot write to velmar's standard input");
        written += static_cast<std::size_t>(result);
    }
}

void RunningVelmar::closeInput() {
    if (inputPipe >= 0) close(inputPipe);
    // The -1 makes a second call harmless, such as the destructor's after a test has closed the
    // input itself.
    inputPipe = -1;
}

// Call it before `wait()`: once the child is reaped, its number may pass to another process.
void RunningVelmar::sendSignal(int number) { kill(child, number); }

// Leaves the input pipe open, so a program that reads to end of file needs `closeInput()` first.
// Setting `finished` keeps the destructor from signalling or reaping the child again.
VelmarResult RunningVelmar::wait() {
    VelmarResult result = collect(child, scratch / "stdout", scratch / "stderr");
    finished = true;
    return result;
}

}  // namespace velmar::test
