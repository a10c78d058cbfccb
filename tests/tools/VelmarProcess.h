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

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// The lines of `text` without their terminators.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace velmar::test
