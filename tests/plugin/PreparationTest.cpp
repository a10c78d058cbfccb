// Preparation: what a failed or successful CS_Prepare leaves behind, seen
// through the requests that follow, and the reason the processor keeps.
#include "plugin/Processor.h"
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace velmar::test {
namespace {

const PluginLibrary& plugin() { return PluginLibrary::instance(); }

const std::string emRequest = R"({"Group":"EM","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]}})";

const std::string unknownMethodAnswer =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Unknown grouping method, please use )"
    R"(APC/ACC/PCC/NAC/EM/NCC/RENAL","Value":"","Index":"","Section":"episode"}],)"
    R"("Episodes":[{"Id":"E1","Success":false}]})";

// The method is registered but was not prepared (the fixture holds none of
// its tables), so it refuses to group.
const std::string internalErrorAnswer =
    R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
    R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})";

// Six readable files with no rows: the load succeeds, every method fails to
// find its tables.
class PreparedDirectory {
public:
    PreparedDirectory() { ReferenceFixture().writeTo(directory.path()); }
    std::string path() const { return directory.withSeparator(); }
    std::filesystem::path file(const char* name) const { return directory.path() / name; }

private:
    TemporaryDirectory directory;
};

TEST(Preparation, FailedLoadLeavesNoMethodRegisteredUntilALaterLoadSucceeds) {
    PreparedDirectory good;
    PreparedDirectory incomplete;
    std::filesystem::remove(incomplete.file("Code.csv.enc"));

    EXPECT_FALSE(plugin().prepare(incomplete.path()));
    EXPECT_EQ(plugin().process(emRequest), unknownMethodAnswer);

    // A load that succeeds registers the methods even though none prepares.
    EXPECT_FALSE(plugin().prepare(good.path()));
    EXPECT_EQ(plugin().process(emRequest), internalErrorAnswer);

    // After a good load, a failed one must not leave the stale methods reachable.
    EXPECT_FALSE(plugin().prepare(incomplete.path()));
    EXPECT_EQ(plugin().process(emRequest), unknownMethodAnswer);
    EXPECT_FALSE(plugin().prepare(good.path().substr(0, good.path().size() - 1)));  // no trailing separator
    EXPECT_EQ(plugin().process(emRequest), unknownMethodAnswer);

    EXPECT_FALSE(plugin().prepare(good.path()));
    EXPECT_EQ(plugin().process(emRequest), internalErrorAnswer);
}

// Every method that found none of its tables refuses the request before
// touching it: only the refusal, no spell or episode output (requested extra
// items included), and the renal method's own notice before the refusal.
TEST(Preparation, EveryUnpreparedMethodRefusesWithoutGroupingOutput) {
    PreparedDirectory noTables;
    ASSERT_FALSE(plugin().prepare(noTables.path()));
    const std::string refusal =
        R"({"Field":"PLUGIN","Message":"Internal grouping processor error","Value":"","Index":"","Section":"episode"})";
    const std::string renalNotice =
        R"({"Field":"PLUGIN","Message":"Renal Processor has not been initalised","Value":"","Index":"","Section":"episode"})";
    for (const char* method : {"APC", "ACC", "PCC", "NCC", "NAC", "EM", "NRD"}) {
        SCOPED_TRACE(method);
        const std::string request =
            std::string(R"({"Group":")") + method +
            R"(","Spell":{"Id":"S1","HRG":"X","Episodes":[{"Id":"E1","HRG":"Y","Age":"40"},{"Id":"E2"}]},)"
            R"("ExtraSpellItems":["Id","HRG"],"ExtraEpisodeItems":["HRG","Age"]})";
        const std::string errors = std::string(method) == "NRD" ? renalNotice + "," + refusal : refusal;
        EXPECT_EQ(plugin().process(request), R"({"Success":false,"Errors":[)" + errors +
                                                 R"(],"Episodes":[{"Id":"E1","Success":false},{"Id":"E2","Success":false}]})");
    }
}

TEST(Preparation, RaisedReferenceDataErrorIsReportedAsFailureAndEmptiesTheRegistry) {
    PreparedDirectory good;
    TemporaryDirectory broken;
    ReferenceFixture fixture;
    fixture.ruleDefs = "R1,DataItemInList,Diagnosis,1,1,,NoSuchList\n";
    fixture.writeTo(broken.path());

    EXPECT_FALSE(plugin().prepare(good.path()));
    EXPECT_FALSE(plugin().prepare(broken.withSeparator()));
    EXPECT_EQ(plugin().process(emRequest), unknownMethodAnswer);
}

TEST(Preparation, NullDirectoryIsAFailedPreparation) {
    EXPECT_FALSE(plugin().CS_Prepare(nullptr));
    EXPECT_EQ(plugin().process(emRequest), unknownMethodAnswer);
}

TEST(Preparation, ProcessorKeepsTheReasonOfTheLastFailure) {
    auto processor = std::make_unique<Processor>();
    PreparedDirectory good;
    TemporaryDirectory broken;
    ReferenceFixture fixture;
    fixture.ruleDefs = "R1,DataItemInList,Diagnosis,1,1,,NoSuchList\n";
    fixture.writeTo(broken.path());

    EXPECT_FALSE(processor->Prepare(broken.withSeparator().c_str()));
    EXPECT_EQ(processor->lastPrepareError(), "InputRules - Rule list missing from list database");

    EXPECT_FALSE(processor->Prepare("/nonexistent/velmar/"));
    EXPECT_EQ(processor->lastPrepareError(), "the reference files could not all be read from \"/nonexistent/velmar/\"");

    // Every method is prepared, in name order, even after one has failed.
    EXPECT_FALSE(processor->Prepare(good.path().c_str()));
    EXPECT_EQ(processor->lastPrepareError(), "grouping methods not prepared: ACC, APC, EM, NAC, NCC, NRD, PCC");
}

}  // namespace
}  // namespace velmar::test
