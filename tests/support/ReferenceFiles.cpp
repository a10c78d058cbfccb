/*
 * Puts reference data on disk in the enciphered form that the loader reads. A fixture's six texts
 * are written under the plug-in's own file names into a temporary directory, loaded from there,
 * and the directory is removed again when its object goes out of scope.
 */
#include "support/ReferenceFiles.h"

#include "refdata/ReferenceFileCodec.h"

#include <array>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace velmar::test {

void writeEncipheredFile(const std::filesystem::path& path, std::string_view plainText) {
    const std::string cipher = encipherText(plainText, referenceFileKey());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
    // Closing flushes the buffer, so checking afterwards also catches a write that fails late. A
    // failed open leaves the stream in the failed state too and ends in the same exception.
    stream.close();
    if (stream.fail()) throw std::runtime_error("cannot write " + path.string());
}

TemporaryDirectory::TemporaryDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("velmar-test-" + std::to_string(random()));
        // Returns false when the directory already exists, in which case another name is tried;
        // this keeps two test processes from sharing one. Other errors throw from here.
        if (std::filesystem::create_directory(candidate)) {
            directory = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::filesystem::remove_all(directory, ignored);
}

std::string TemporaryDirectory::withSeparator() const { return directory.string() + "/"; }

const std::vector<std::string>& referenceFileStems() {
    static const std::vector<std::string> stems = [] {
        std::vector<std::string> names;
        for (const ReferenceData::ReferenceFile& file : ReferenceData::referenceFiles) {
            const std::string_view name(file.fileName);
            names.emplace_back(name.substr(0, name.find('.')));
        }
        return names;
    }();
    return stems;
}

void ReferenceFixture::writeTo(const std::filesystem::path& directory) const {
    // The texts in the order of the plug-in's table of file names.
    const std::array<const std::string*, 6> texts{&validationLists, &lists, &ruleDefs, &triggers, &combination, &codes};
    // Texts and file names are paired by index alone, so a change of order in either table would
    // write a text under the wrong name.
    for (std::size_t index = 0; index < texts.size(); ++index) {
        writeEncipheredFile(directory / ReferenceData::referenceFiles[index].fileName, *texts[index]);
    }
}

bool loadFixture(const ReferenceFixture& fixture, ReferenceData& data) {
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    // The result is ready before `directory` is destroyed, so the files exist for the whole load;
    // they are removed also when load throws.
    return data.load(directory.withSeparator());
}

}  // namespace velmar::test
