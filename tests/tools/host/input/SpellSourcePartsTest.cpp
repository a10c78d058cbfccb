// An extract read in parts of whole spells, each part a source of its own as
// the workers of a distributed run read it: part after part, the same
// spells, requests, lines, problems and row numbers as the whole file read
// at once, however small the parts.
#include "host/input/csv/ExtractCutter.h"
#include "host/input/SpellSource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::host {
namespace {

const std::string schemaText = R"({"SpellEpisode":{"Modes":[
 {"Name":"EM","InputSpellFields":[{"Name":"Id","Type":"string"}],
  "InputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Age","Type":"string"},{"Name":"Invest","Type":"stringarray"}],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"}]}]}})";

// A byte-order mark, a quoted line end, a blank line, a short row without
// its key (it joins the spell in hand), a long row and spells of one row
// and of several.
const std::string awkward =
    "\xEF\xBB\xBFSpellId,Group,Age,Invest,Note\r\n"
    "S1,EM,30,05,\"two\r\nlines\"\r\n"
    "S1,EM,31,05,x\r\n"
    "\r\n"
    "S2,EM,40,05,x\r\n"
    "S2\r\n"
    "S3,EM,50,05,x,y\r\n"
    "S4,EM,60,05,x\r\n";

struct Spell {
    std::string key, request, problems;
    std::int64_t line = 0, rows = 0;
    bool operator==(const Spell&) const = default;
};

class SpellSourcePartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One file for each test and process: ctest runs the tests of this
        // suite at once, each in a process of its own.
        path = std::filesystem::temp_directory_path() /
               ("spell-source-parts-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(::getpid()) + ".csv");
        std::ofstream(path, std::ios::binary) << text;
    }
    void TearDown() override { std::filesystem::remove(path); }

    // Every spell of `options`' sources, read in pieces as a grouping run reads them.
    std::vector<Spell> spells(const SpellInputOptions& options) const {
        SchemaFields schema(schemaText);
        SpellSource source(options, schema);
        std::vector<Spell> result;
        ExtractPiece piece;
        while (source.nextPiece(piece, 1)) {
            for (InputSpell& spell : source.assemble(piece).spells) {
                std::string problems;
                for (const InputProblem& problem : spell.problems) problems += problem.text() + ";";
                result.push_back({spell.key, spell.request, problems, spell.line, spell.rows});
            }
        }
        return result;
    }

    SpellInputOptions whole(SpellColumnNames names = {}) const {
        SpellInputOptions options;
        options.sources.emplace_back("x.csv", path.string());
        options.columns = names;
        options.notices = &notices;
        return options;
    }

    std::string text = awkward;
    std::filesystem::path path;
    mutable std::ostringstream notices;
};

TEST_F(SpellSourcePartsTest, PartsOfWholeSpellsGiveTheSpellsOfTheWholeFile) {
    SpellColumnNames keyless;
    keyless.spellKey.clear();  // every row a spell, numbered across the parts
    for (const SpellColumnNames& names : {SpellColumnNames{}, keyless}) {
        const std::vector<Spell> expected = spells(whole(names));
        ASSERT_EQ(expected.size(), names.spellKey.empty() ? 6u : 4u);
        for (std::uint64_t bytes : {std::uint64_t{1}, std::uint64_t{40}, std::numeric_limits<std::uint64_t>::max()}) {
            std::ifstream file(path, std::ios::binary);
            ExtractCutter cutter(file, "x.csv", ',');
            cutter.header();
            cutter.cutAtSpellKey(names.spellKey.empty() ? std::nullopt : std::optional<std::size_t>(0));
            std::vector<Spell> got;
            std::int64_t rowsBefore = 0;
            ExtractCutter::Piece part;
            while (cutter.next(part, std::numeric_limits<std::int64_t>::max(), bytes, false)) {
                SpellInputOptions options = whole(names);
                options.sources.front().part = SpellInputOptions::FilePart{part.offset, part.length, part.linesBefore};
                options.rowsBefore = rowsBefore;
                rowsBefore += part.rows;
                for (Spell& spell : spells(options)) got.push_back(std::move(spell));
            }
            EXPECT_EQ(got, expected) << "parts of " << bytes << " bytes, spell key \"" << names.spellKey << "\"";
        }
    }
}

TEST_F(SpellSourcePartsTest, APartIsReadOnlyInPieces) {
    SpellInputOptions options = whole();
    options.sources.front().part = SpellInputOptions::FilePart{53, 20, 1};
    SchemaFields schema(schemaText);
    SpellSource source(options, schema);
    EXPECT_TRUE(source.readsOnlyInPieces());
    InputSpell spell;
    EXPECT_THROW(source.next(spell), UsageError);
}

}  // namespace
}  // namespace velmar::host
