// The checksums of a data release: the figure `sha256sum` gives for the six
// files in load order, one that follows every change of a file, and a clear
// error for a file that is missing.

#include "host/refcheck/ReleaseDigest.h"

#include "VelmarProcess.h"

#include "host/HostErrors.h"
#include "refdata/ReferenceData.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace velmar::test {
namespace {

// What the documented shell line prints for the files of `directory`.
std::string shellChecksum(const std::filesystem::path& directory) {
    std::string command = "cd '" + directory.string() + "' && sha256sum";
    for (const ReferenceData::ReferenceFile& file : ReferenceData::referenceFiles) command += std::string(" ") + file.fileName;
    command += " | sha256sum";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char text[65] = {};
    std::size_t read = std::fread(text, 1, 64, pipe);
    pclose(pipe);
    return std::string(text, read);
}

TEST(ReleaseDigestTest, IsTheShellChecksumAndFollowsEveryChange) {
    TemporaryDirectory data;
    for (const ReferenceData::ReferenceFile& file : ReferenceData::referenceFiles) {
        writeFile(data.path() / file.fileName, std::string("contents of ") + file.fileName);
    }
    host::ReleaseDigest first = host::ReleaseDigest::of(data.withSeparator());
    ASSERT_EQ(first.release.size(), 64u);
    EXPECT_EQ(first.release, shellChecksum(data.path()));
    ASSERT_EQ(first.files.size(), 6u);
    EXPECT_EQ(first.files[2].first, "RuleDefs.csv.enc");

    writeFile(data.path() / "RuleDefs.csv.enc", "contents of RuleDefs.csv.enc, changed");
    host::ReleaseDigest second = host::ReleaseDigest::of(data.withSeparator());
    EXPECT_EQ(second.release, shellChecksum(data.path()));
    EXPECT_NE(second.release, first.release);
    for (std::size_t index = 0; index < 6; ++index) {
        EXPECT_EQ(second.files[index].second == first.files[index].second, index != 2) << first.files[index].first;
    }

    std::filesystem::remove(data.path() / "Code.csv.enc");
    try {
        host::ReleaseDigest::of(data.withSeparator());
        ADD_FAILURE() << "a missing file gave a checksum";
    } catch (const host::InputOutputError& error) {
        EXPECT_NE(std::string(error.what()).find("Code.csv.enc"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace velmar::test
