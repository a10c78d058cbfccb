/*
 * Tests neonatal grouping in memory, first the weight band as a plain function, then whole spells
 * through prepare() and group(). The fixture loads small validation lists, a code ranking and
 * trigger rows, and addDay() supplies a day that passes validation, whose items a test then
 * overrides. The expectations follow a day through group(): the band is stored, the items are
 * validated, derived codes join "CCAC", the highest-ranked code is chosen, and its trigger row
 * gives the HRG or an error. Results are written into the episodes themselves, so tests keep
 * references to their days and read them after the call. prepare() has to succeed before group()
 * will work.
 */
#include "methods/critical_care/NCCProcessor.h"

#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace velmar {
namespace {

using test::itemOf;
using test::listOf;
using test::ReferenceDataBuilder;
using Codes = std::vector<std::string>;

// The lower band includes its limit: "2.000" is still "0001_2000" and "2.001" starts "2001_9999".
// Zero and weights from ten upwards come back unchanged, as do signs, blanks, exponents, a comma
// or a fourth decimal. Leading zeros are accepted in "009.5" but not in the four-digit "0009".
// Returning the text unchanged lets the later list check reject it and report what was sent.
TEST(NCCWeightBandTest, BandsAcceptedWeightsAndKeepsEverythingElseAsText) {
    const std::pair<const char*, const char*> cases[] = {
        {"3.000", "2001_9999"}, {"1.500", "0001_2000"}, {"2.000", "0001_2000"}, {"2.001", "2001_9999"},
        {"2", "0001_2000"},     {"9.999", "2001_9999"}, {"0.001", "0001_2000"}, {".5", "0001_2000"},
        {"5.", "2001_9999"},    {"009.5", "2001_9999"}, {"0.000", "0.000"},     {"10.000", "10.000"},
        {"999.999", "999.999"}, {"1.2345", "1.2345"},   {"1,5", "1,5"},         {"1.5.0", "1.5.0"},
        {"0009", "0009"},       {" 1.5", " 1.5"},       {"+1.5", "+1.5"},       {"-1.5", "-1.5"},
        {"1e0", "1e0"},         {"", ""},               {".", "."},
    };
    for (const auto& [weight, band] : cases) EXPECT_EQ(NCCProcessor::weightBand(weight), band) << weight;
}

// GoogleTest builds a new fixture for each test, so reference data changed or prepared again in
// one test does not reach the next.
class NCCProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        refdata.qualifierLists();
        refdata.validationList("DISMETH", {"1", "4"});
        refdata.validationList("Age_days", {"0", "1", "2", "3", "7", "8", "10"});
        refdata.validationList("CCAC", {"01", "03", "3", "09", "10", "20", "30", "40", "99"});
        refdata.validationList("NCC_CCUF", {"13", "14"});
        refdata.validationList("PerWtBand", {"0001_2000", "2001_9999"});
        refdata.validationList("GestLen", {"0", "33", "34", "35", "40"});
        // The values are spaced to give a clear winner when codes compete: "01" beats "09", which
        // beats "20". "10" at 0 and "99" at -1 sit on either side of the limit for being dominant
        // at all.
        refdata.list("NCCHier",
                          {{"01", 9}, {"09", 8}, {"20", 7}, {"30", 6}, {"40", 5}, {"03", 2}, {"3", 2}, {"10", 0},
                           {"99", -1}});
        refdata.trigger("NCC1", "CCAC", "01", "XA01Z");
        refdata.trigger("NCC1", "CCAC", "09", "XA09Z");
        refdata.trigger("NCC1", "CCAC", "10", "XA10Z");
        // "20" and "30" carry the two codes that turn into day errors. "40" differs from "20" by
        // one trailing letter, to show that the whole text is compared and not its beginning.
        refdata.trigger("NCC1", "CCAC", "20", "XA20Z", "UZ11");
        refdata.trigger("NCC1", "CCAC", "30", "XA30Z", "UZ21");
        refdata.trigger("NCC1", "CCAC", "40", "XA40Z", "UZ11Z");
        // The failing rule leaves "03" valid and ranked but without an HRG, which separates
        // choosing the dominant code from grouping it.
        refdata.trigger("NCC1", "CCAC", "03", "XA03Z", "", nullptr, refdata.never());
        ASSERT_TRUE(processor.prepare(refdata.data));
    }

    // A valid day of a term baby of 3 kg, ten days old, discharged later.
    static Episode& addDay(Spell& spell, std::initializer_list<const char*> codes) {
        // Records returned earlier stay valid: the episodes never reallocate.
        if (spell.episodes.empty()) spell.episodes.reserve(256);
        Episode& day = spell.episodes.emplace_back();
        // These values keep derived codes away when a code is given: the discharge is on another
        // day, and age, gestation and weight are beyond the premature limits. Unit function "14"
        // also keeps "03" from adding "01".
        day.setItem("CCDate") = "20230401";
        day.setItem("DISDATE") = "20230410";
        day.setItem("NCC_CCUF") = "14";
        day.setItem("Age_days") = "10";
        day.setItem("DISMETH") = "1";
        day.setItem("GestLen") = "40";
        day.setItem("PerWt") = "3.000";
        // With no codes the loop never runs, so "CCAC" stays absent rather than becoming an empty
        // list; group() then adds "99" if the day is valid.
        for (const char* code : codes) day.appendListItem("CCAC", code);
        return day;
    }

    // Members are destroyed in reverse order, so the reference data passed to prepare() outlives
    // the processor declared after it.
    ReferenceDataBuilder refdata;
    NCCProcessor processor;
};

// A band already present wins over the weight, even when it disagrees: 3.000 kg keeps "0001_2000".
// Presence is what counts, so an empty band is also kept and then fails as blank.
TEST_F(NCCProcessorTest, StoresTheBandOnlyWhenAbsent) {
    Spell spell;
    Episode& banded = addDay(spell, {"10"});
    Episode& kept = addDay(spell, {"10"});
    kept.setItem("PerWtBand") = "0001_2000";
    Episode& keptEmpty = addDay(spell, {"10"});
    keptEmpty.setItem("PerWtBand") = "";
    Episode& noWeight = addDay(spell, {"10"});
    noWeight.eraseItem("PerWt");
    Episode& odd = addDay(spell, {"10"});
    odd.setItem("PerWt") = "1,5";
    ASSERT_TRUE(processor.group(spell));

    EXPECT_EQ(itemOf(banded, "PerWtBand"), "2001_9999");
    EXPECT_TRUE(banded.success);
    EXPECT_EQ(itemOf(kept, "PerWtBand"), "0001_2000");
    EXPECT_TRUE(kept.success);
    // One day brought an empty band and the other had no weight to derive one from. Both end with
    // an empty "PerWtBand", and the error names "PerWt", the item the sender supplies.
    for (Episode* failed : {&keptEmpty, &noWeight}) {
        ASSERT_EQ(failed->errors.size(), 1u);
        EXPECT_EQ(failed->errors[0].field, "PerWt");
        EXPECT_EQ(failed->errors[0].messageCode, messageBlank);
        EXPECT_EQ(itemOf(*failed, "PerWtBand"), "");
    }
    // "1,5" cannot be banded, so the text itself becomes the band and is missing from the
    // "PerWtBand" list. That makes it invalid rather than blank.
    ASSERT_EQ(odd.errors.size(), 1u);
    EXPECT_EQ(odd.errors[0].field, "PerWt");
    EXPECT_EQ(odd.errors[0].value, "1,5");
    EXPECT_EQ(odd.errors[0].messageCode, messageInvalid);
    EXPECT_EQ(itemOf(odd, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(odd, "GroupingMethodFlag"), "U");
    EXPECT_EQ(listOf(odd, "CCAC"), Codes{"10"});  // no derived codes on an invalid day
}

// One row overrides the items that decide the derived codes. Its values must be in the fixture's
// validation lists, because an invalid day gets no derived codes and the row would then test
// nothing.
struct DerivedCase {
    const char* ageDays;
    const char* gestation;
    const char* weight;
    const char* unitFunction;
    const char* dischargeMethod;
    bool dischargedThatDay;
    Codes activity;  // empty: "CCAC" absent
    Codes expected;
};

// The rows stand on both sides of each limit: gestation 35 adds "09" at age 2 but not 3, 34 at age
// 7 but not 8, and 33 still at age 10. A weight of 1.500 adds it at age 1 but not 3. Additions go
// after the given codes in the order "99", "09", "01", as the row with all three shows.
TEST_F(NCCProcessorTest, AddsTheNoActivityPrematureAndDeathCodes) {
    const DerivedCase cases[] = {
        {"2", "35", "3.000", "14", "1", false, {"10"}, {"10", "09"}},
        {"3", "35", "3.000", "14", "1", false, {"10"}, {"10"}},
        {"7", "34", "3.000", "14", "1", false, {"10"}, {"10", "09"}},
        {"8", "34", "3.000", "14", "1", false, {"10"}, {"10"}},
        {"10", "33", "3.000", "14", "1", false, {"10"}, {"10", "09"}},
        {"10", "35", "3.000", "14", "1", false, {"10"}, {"10"}},
        {"1", "40", "1.500", "14", "1", false, {"10"}, {"10", "09"}},
        {"3", "40", "1.500", "14", "1", false, {"10"}, {"10"}},
        {"10", "40", "3.000", "14", "1", false, {}, {"99"}},
        {"10", "40", "3.000", "14", "4", true, {}, {"99", "01"}},
        {"2", "35", "3.000", "14", "4", true, {}, {"99", "09", "01"}},
        {"10", "40", "3.000", "14", "4", false, {"10"}, {"10"}},  // death on another day
        {"10", "40", "3.000", "13", "1", false, {"03"}, {"03", "01"}},
        {"10", "40", "3.000", "13", "1", false, {"10", "3"}, {"10", "3", "01"}},
        {"10", "40", "3.000", "14", "1", false, {"03"}, {"03"}},
        {"10", "40", "3.000", "14", "1", false, {""}, {""}},  // an element, though empty: no "99"
    };
    for (const DerivedCase& entry : cases) {
        Spell spell;
        Episode& day = addDay(spell, {});
        day.setItem("Age_days") = entry.ageDays;
        day.setItem("GestLen") = entry.gestation;
        day.setItem("PerWt") = entry.weight;
        day.setItem("NCC_CCUF") = entry.unitFunction;
        day.setItem("DISMETH") = entry.dischargeMethod;
        // Moves the discharge onto the day's own "CCDate"; method "4" adds "01" only when the two
        // dates match.
        if (entry.dischargedThatDay) day.setItem("DISDATE") = "20230401";
        for (const std::string& code : entry.activity) day.appendListItem("CCAC", code);
        ASSERT_TRUE(processor.group(spell));
        const std::string context = std::string("age ") + entry.ageDays + " gestation " + entry.gestation + " weight " +
                                    entry.weight + " unit " + entry.unitFunction + " method " + entry.dischargeMethod;
        EXPECT_TRUE(day.errors.empty()) << context;
        EXPECT_EQ(listOf(day, "CCAC"), entry.expected) << context;
    }
}

// The position is the zero-based place of the dominant code in "CCAC", held as text. An "hrg" of
// nullopt means that the item is absent, not empty.
struct SelectionCase {
    Codes activity;
    const char* dominant;
    const char* position;
    std::optional<std::string> hrg;
    std::int32_t messageCode;  // messageNone: no error
    std::optional<std::string> hrgError;  // nullopt: not written
};

// For "10", "09", "20" the values are 0, 8 and 7, so "09" wins at position "1" and gives "XA09Z".
// "UZ11" and "UZ21" replace the HRG with "UZ01Z" and add an error, while "UZ11Z" leaves "XA40Z" in
// place and is only copied to "HRG_ERROR".
TEST_F(NCCProcessorTest, SelectsTheDominantCodeAndReportsUZ11AndUZ21) {
    const SelectionCase cases[] = {
        {{"10"}, "10", "0", "XA10Z", messageNone, std::nullopt},  // value 0 can be dominant
        {{"10", "09", "20"}, "09", "1", "XA09Z", messageNone, std::nullopt},
        {{"10", "20"}, "20", "1", "UZ01Z", messageNeonatalCriticalCareError, std::nullopt},
        {{"30", "10"}, "30", "0", "UZ01Z", messageCcacInappropriateForNcc, std::nullopt},
        {{"40"}, "40", "0", "XA40Z", messageNone, "UZ11Z"},  // not exactly "UZ11"
        {{"03"}, "03", "0", std::nullopt, messageNone, std::nullopt},  // gate fails
    };
    for (const SelectionCase& entry : cases) {
        Spell spell;
        Episode& day = addDay(spell, {});
        for (const std::string& code : entry.activity) day.appendListItem("CCAC", code);
        ASSERT_TRUE(processor.group(spell));
        const std::string context = entry.dominant;
        // The dominant code and its position are written even when the day ends in an error or no
        // HRG, so these checks apply to every row.
        EXPECT_EQ(itemOf(day, "DomCC"), entry.dominant) << context;
        EXPECT_EQ(itemOf(day, "GateTriggerPos"), entry.position) << context;
        EXPECT_EQ(itemOf(day, "GateTriggerField"), "CCAC") << context;
        EXPECT_EQ(itemOf(day, "HRG"), entry.hrg) << context;
        EXPECT_EQ(itemOf(day, "HRG_ERROR"), entry.hrgError) << context;
        if (entry.messageCode == messageNone) {
            EXPECT_TRUE(day.errors.empty()) << context;
            EXPECT_TRUE(day.success) << context;
            EXPECT_EQ(itemOf(day, "GroupingMethodFlag"), std::nullopt) << context;
        } else {
            // The error repeats the dominant code and its position, so it points at the element of
            // "CCAC" that caused it.
            ASSERT_EQ(day.errors.size(), 1u) << context;
            EXPECT_EQ(day.errors[0].field, "CCAC");
            EXPECT_EQ(day.errors[0].value, entry.dominant);
            EXPECT_EQ(day.errors[0].index, entry.position);
            EXPECT_EQ(day.errors[0].messageCode, entry.messageCode);
            EXPECT_EQ(day.errors[0].section, sectionEpisode);
            EXPECT_FALSE(day.success);
            EXPECT_EQ(itemOf(day, "GroupingMethodFlag"), "U");
        }
        EXPECT_TRUE(spell.success) << context;  // day errors do not fail the spell
    }
}

// "99" passes validation but its value is -1, so nothing is selected and no HRG is written. The
// day still succeeds; compare "10", whose value 0 is enough.
TEST_F(NCCProcessorTest, CodeWithoutHierarchyValueIsNeverDominant) {
    Spell spell;
    Episode& day = addDay(spell, {"99"});
    ASSERT_TRUE(processor.group(spell));
    EXPECT_EQ(itemOf(day, "DomCC"), std::nullopt);
    EXPECT_EQ(itemOf(day, "GateTriggerPos"), std::nullopt);
    EXPECT_EQ(itemOf(day, "HRG"), std::nullopt);
    EXPECT_TRUE(day.success);
}

// Validation carries on after the first failure, so month 13 and the unlisted age are both
// reported, in that order. The age error keeps the "5" that was sent although the item now reads
// "0".
TEST_F(NCCProcessorTest, InvalidDayIsNotGroupedButTheSpellSucceeds) {
    Spell spell;
    Episode& day = addDay(spell, {});
    day.setItem("CCDate") = "20231301";
    day.setItem("Age_days") = "5";  // not listed: replaced by "0"
    Episode& good = addDay(spell, {"09"});
    ASSERT_TRUE(processor.group(spell));
    ASSERT_EQ(day.errors.size(), 2u);
    EXPECT_EQ(day.errors[0].field, "CCDate");
    EXPECT_EQ(day.errors[0].messageCode, messageInvalid);
    EXPECT_EQ(day.errors[1].field, "Age_days");
    EXPECT_EQ(day.errors[1].value, "5");
    EXPECT_EQ(itemOf(day, "Age_days"), "0");
    EXPECT_EQ(listOf(day, "CCAC"), std::nullopt);  // not even the derived "99" on an invalid day
    EXPECT_EQ(itemOf(day, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(good, "HRG"), "XA09Z");
    EXPECT_TRUE(spell.success);

    Spell empty;
    ASSERT_TRUE(processor.group(empty));
    EXPECT_TRUE(empty.success);
    // Unlike a day error, an error on the spell itself clears its success flag, yet group() still
    // returns true because the method did run.
    Spell withSpellError;
    withSpellError.addError(GroupingError("PLUGIN", "text"));
    ASSERT_TRUE(processor.group(withSpellError));
    EXPECT_FALSE(withSpellError.success);
}

TEST_F(NCCProcessorTest, UnpreparedMethodRefusesAndPreparingAgainKeepsOneFieldList) {
    // Each name is a key in either the lists or the triggers, so erasing it from both removes the
    // one table and leaves the other map as it was.
    for (const char* missing : {"NCCHier", "NCC1", "Approach"}) {
        ReferenceDataBuilder incomplete;
        incomplete.qualifierLists();
        incomplete.list("NCCHier", {{"01", 1}});
        incomplete.trigger("NCC1", "CCAC", "01", "XA01Z");
        incomplete.data.lists.erase(missing);
        incomplete.data.triggers.erase(missing);
        NCCProcessor method;
        EXPECT_FALSE(method.prepare(incomplete.data)) << missing;
        Spell spell;
        addDay(spell, {"01"});
        EXPECT_FALSE(method.group(spell)) << missing;
        // The missing band shows that group() refused before changing the day, since storing the
        // band does not depend on the day being valid.
        EXPECT_EQ(itemOf(spell.episodes[0], "PerWtBand"), std::nullopt);
    }
    // SetUp() has already prepared this processor. The second call must leave each field listed
    // once, not append the names again.
    ASSERT_TRUE(processor.prepare(refdata.data));
    EXPECT_EQ(processor.outputEpisodeFields(), FieldList{"HRG"});
    EXPECT_EQ(processor.inputEpisodeFields(), (FieldList{"PROCODET", "CCDate", "DISDATE", "NCC_CCUF", "Age_days",
                                                         "DISMETH", "GestLen", "PerWt", "CCAC"}));
}

}  // namespace
}  // namespace velmar
