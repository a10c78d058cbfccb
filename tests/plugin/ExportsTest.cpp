// The exported surface as a host sees it: the library is loaded with dlopen
// and driven through its C functions only.
#include "plugin/PluginInfo.h"
#include "support/PluginLibrary.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

const PluginLibrary& plugin() { return PluginLibrary::instance(); }

std::set<std::string> definedDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char chunk[4096];
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, read);
    pclose(pipe);
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t lastSpace = line.rfind(' ');
        if (lastSpace != std::string::npos) names.insert(line.substr(lastSpace + 1));
    }
    return names;
}

// The export table holds the eleven C functions under their plain names and
// the exported class IProcessor: its constructors (complete and base object),
// its copy assignment, its destructors, its virtual table and type
// information. Nothing of the core and no library code leaks out.
TEST(PluginExports, ExportTableHoldsExactlyTheCFunctionsAndTheInterfaceClass) {
    const std::set<std::string> expected{
        "GetVersion", "GetPlugin", "Info", "CS_PluginName", "CS_ProtocolFormat", "CS_Description",
        "CS_VersionMjr", "CS_VersionMnr", "CS_GetSchema", "CS_Prepare", "CS_Process",
        "_ZN10IProcessorC1Ev", "_ZN10IProcessorC2Ev", "_ZN10IProcessorC1ERKS_", "_ZN10IProcessorC2ERKS_",
        "_ZN10IProcessoraSERKS_", "_ZN10IProcessorD0Ev", "_ZN10IProcessorD1Ev", "_ZN10IProcessorD2Ev",
        "_ZTV10IProcessor", "_ZTI10IProcessor", "_ZTS10IProcessor"};
    std::set<std::string> actual = definedDynamicSymbols(pluginPath);
    ASSERT_FALSE(actual.empty()) << "nm -D found no symbols in " << pluginPath;
    // Instrumented builds add their runtime's hooks; they are not part of the interface.
    std::erase_if(actual, [](const std::string& name) {
        return name.starts_with("__asan") || name.starts_with("__odr_asan") || name.starts_with("__ubsan") ||
               name.starts_with("__sanitizer") || name.starts_with("__lsan");
    });
    EXPECT_EQ(actual, expected);
}

TEST(PluginExports, IdentityValues) {
    EXPECT_EQ(plugin().GetVersion(), 11);
    EXPECT_EQ(plugin().CS_VersionMjr(), 1);
    EXPECT_EQ(plugin().CS_VersionMnr(), 0);
    EXPECT_STREQ(plugin().CS_PluginName(), "Velmar_2324");
    EXPECT_STREQ(plugin().CS_ProtocolFormat(), "JSON");
    EXPECT_STREQ(plugin().CS_Description(), "Velmar Grouper 2023-24");
}

TEST(PluginExports, InfoFillsAllSixFieldsWithTheExportedStrings) {
    PluginInfo info;
    std::memset(&info, 0xAB, sizeof info);
    plugin().Info(&info);
    EXPECT_EQ(info.versionMajor, 1);
    EXPECT_EQ(info.versionMinor, 0);
    EXPECT_STREQ(info.name, "Velmar_2324");
    EXPECT_STREQ(info.pluginType, "Processor");
    EXPECT_STREQ(info.protocolFormat, "JSON");
    EXPECT_STREQ(info.description, "Velmar Grouper 2023-24");
    // The very same constant strings, not copies.
    EXPECT_EQ(info.name, plugin().CS_PluginName());
    EXPECT_EQ(info.protocolFormat, plugin().CS_ProtocolFormat());
    EXPECT_EQ(info.description, plugin().CS_Description());
}

TEST(PluginExports, InfoRecordHasTheCLayoutOfTwoIntegersAndFourPointers) {
    EXPECT_EQ(offsetof(PluginInfo, versionMinor), 4u);
    EXPECT_EQ(offsetof(PluginInfo, name), 8u);
    EXPECT_EQ(offsetof(PluginInfo, description), offsetof(PluginInfo, name) + 3 * sizeof(void*));
    EXPECT_EQ(sizeof(PluginInfo), 8 + 4 * sizeof(void*));
}

TEST(PluginExports, GetPluginReturnsTheSameObjectEveryTime) {
    IProcessor* first = plugin().GetPlugin();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plugin().GetPlugin(), first);
}

}  // namespace
}  // namespace velmar::test
