#include "support/ReferenceFiles.h"

#include "refdata/ReferenceFileCodec.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace velmar::test {

void writeEncipheredFile(const std::filesystem::path& path, std::string_view plainText) {
    const std::string cipher = encipherText(plainText, referenceFileKey());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
    stream.close();
    if (stream.fail()) throw std::runtime_error("cannot write " + path.string());
}

TemporaryDirectory::TemporaryDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("velmar-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            directory = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

std::string TemporaryDirectory::withSeparator() const { return directory.string() + "/"; }

void ReferenceFixture::writeTo(const std::filesystem::path& directory) const {
    writeEncipheredFile(directory / "ValidationLists.csv.enc", validationLists);
    writeEncipheredFile(directory / "Lists.csv.enc", lists);
    writeEncipheredFile(directory / "RuleDefs.csv.enc", ruleDefs);
    writeEncipheredFile(directory / "TriggerAndRulesToHrg.csv.enc", triggers);
    writeEncipheredFile(directory / "Combination.csv.enc", combination);
    writeEncipheredFile(directory / "Code.csv.enc", codes);
}

bool loadFixture(const ReferenceFixture& fixture, ReferenceData& data) {
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    return data.load(directory.withSeparator());
}

}  // namespace velmar::test
