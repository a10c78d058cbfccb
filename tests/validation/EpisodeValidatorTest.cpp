/*
 * Checks what validation reports about a record and what it changes in it, since one call does
 * both. The table tests build a fresh validator with a single rule per case, validate one record,
 * then compare the errors and the item left behind. Other tests cover the flag for invalid values,
 * the choice between single and list items, the order of rules and the section written into
 * errors. The allowed values come from lists that the fixture fills before each test.
 */
#include "validation/EpisodeValidator.h"
#include "validation/SpellValidator.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;
using test::itemOf;

struct ExpectedError {
    std::string field;
    std::string value;
    // Empty for a single item. For a list item it is the element's position counted from 0,
    // written as text.
    std::string index;
    std::int32_t messageCode;
};

void expectErrors(const Episode& record, const std::vector<ExpectedError>& expected, std::int32_t section,
                  const std::string& title) {
    // The size is asserted first because the loop indexes `record.errors` by the expected count. A
    // failed assertion leaves only this helper; the calling test goes on. Errors are compared by
    // position, so their order matters too.
    ASSERT_EQ(record.errors.size(), expected.size()) << title;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const GroupingError& error = record.errors[i];
        EXPECT_EQ(error.field, expected[i].field) << title << " #" << i;
        EXPECT_EQ(error.value, expected[i].value) << title << " #" << i;
        EXPECT_EQ(error.index, expected[i].index) << title << " #" << i;
        EXPECT_EQ(error.messageCode, expected[i].messageCode) << title << " #" << i;
        EXPECT_EQ(error.section, section) << title << " #" << i;
    }
}

class EpisodeValidatorTest : public ::testing::Test {
protected:
    EpisodeValidatorTest() {
        lists["Age"] = {"0", "25", "45"};
        lists["ICD"] = {"A01", "B02"};
        lists["EpiDur"] = {"0", "1", "2"};
        lists["PerWtBand"] = {"1", "2"};
        // Holds the empty string as a member, so a blank element can pass the membership test
        // itself.
        lists["WithBlank"] = {"", "A01"};
    }
    StringMap<ValidationList> lists;
};

struct SingleCase {
    const char* title;
    // Absent and empty are separate inputs: both are blank to a required rule, but only an absent
    // item shows whether validation inserts one.
    std::optional<std::string> value;  // nothing: the item is absent
    // An empty name means no membership test; the blank check still applies.
    const char* listName;
    bool allowBlank;
    const char* defaultValue;
    // When not empty, errors carry this name in place of the item's own.
    const char* errorField;
    std::vector<ExpectedError> errors;
    std::optional<std::string> valueAfter;  // nothing: the item is still absent
};

TEST_F(EpisodeValidatorTest, SingleValuedItems) {
    // An error keeps the value as it was read, while the item may change: "99" with default "0" is
    // reported as "99" and left as "0". With an empty default it stays "99". Blanks are reported
    // but not defaulted, so a required absent item ends up as "" even though the default is "0".
    // Values are not trimmed, so " 45" fails although "45" is listed.
    const std::vector<SingleCase> cases{
        {"required and absent: blank, and inserted empty", std::nullopt, "Age", false, "0", "",
         {{"Age", "", "", messageBlank}}, ""},
        {"required and empty: blank", "", "Age", false, "0", "", {{"Age", "", "", messageBlank}}, ""},
        {"optional and absent: nothing inserted", std::nullopt, "Age", true, "0", "", {}, std::nullopt},
        {"optional and empty", "", "Age", true, "0", "", {}, ""},
        {"in the list", "45", "Age", false, "0", "", {}, "45"},
        {"not in the list: the default replaces it", "99", "Age", false, "0", "",
         {{"Age", "99", "", messageInvalid}}, "0"},
        {"not in the list without a default", "99", "Age", true, "", "", {{"Age", "99", "", messageInvalid}}, "99"},
        {"membership is exact", " 45", "Age", false, "", "", {{"Age", " 45", "", messageInvalid}}, " 45"},
        {"no list: any value passes", "anything", "", false, "0", "", {}, "anything"},
        {"no list: blank still checked", std::nullopt, "", false, "0", "", {{"Age", "", "", messageBlank}}, ""},
        {"error field for an invalid value", "7", "PerWtBand", false, "", "PerWt",
         {{"PerWt", "7", "", messageInvalid}}, "7"},
        {"error field for a blank", std::nullopt, "PerWtBand", false, "", "PerWt",
         {{"PerWt", "", "", messageBlank}}, ""},
    };
    for (const SingleCase& test : cases) {
        // Cases with an error field use an item of another name, so "PerWt" in an error can only
        // have come from that field.
        const std::string name = test.errorField[0] ? "PerWtBand" : "Age";
        EpisodeValidator validator(lists);
        ASSERT_TRUE(validator.addRule(name, test.listName, test.allowBlank, test.defaultValue, test.errorField));
        Episode record;
        if (test.value) record.setItem(name) = *test.value;
        // The result must be true exactly when no error is expected.
        EXPECT_EQ(validator.validate(record), test.errors.empty()) << test.title;
        expectErrors(record, test.errors, sectionEpisode, test.title);
        const std::string* after = record.findItem(name);
        ASSERT_EQ(after != nullptr, test.valueAfter.has_value()) << test.title;
        if (after) {
            EXPECT_EQ(*after, *test.valueAfter) << test.title;
        }
        // Counting the items shows that nothing else was inserted, for example one named after the
        // error field.
        EXPECT_EQ(singleItems(record).size(), test.valueAfter ? 1u : 0u) << test.title;
    }
}

TEST_F(EpisodeValidatorTest, InvalidFlagIsSetOnlyIfAbsentAndOnlyForAFailedMembership) {
    EpisodeValidator validator(lists);
    // The last argument names the flag item, which receives "F" when the membership test fails.
    ASSERT_TRUE(validator.addRule("EpiDur", "EpiDur", false, "0", "", "EpiDurV"));

    Episode invalid;
    invalid.setItem("EpiDur") = "12";
    EXPECT_FALSE(validator.validate(invalid));
    // "12" is not among "0", "1" and "2": the error keeps "12", the item takes the default "0",
    // and the flag is created.
    expectErrors(invalid, {{"EpiDur", "12", "", messageInvalid}}, sectionEpisode, "invalid");
    EXPECT_EQ(itemOf(invalid, "EpiDur"), "0");
    EXPECT_EQ(itemOf(invalid, "EpiDurV"), "F");

    Episode flagPresent;
    flagPresent.setItem("EpiDur") = "12";
    // An empty flag still counts as present, so it must not be overwritten with "F".
    flagPresent.setItem("EpiDurV") = "";
    EXPECT_FALSE(validator.validate(flagPresent));
    EXPECT_EQ(itemOf(flagPresent, "EpiDurV"), "");

    // The item is absent, so the blank check fails before any membership test, and no flag is
    // written.
    Episode blank;
    EXPECT_FALSE(validator.validate(blank));
    EXPECT_EQ(blank.findItem("EpiDurV"), nullptr);
    EXPECT_EQ(itemOf(blank, "EpiDur"), "");  // blanks are never defaulted

    Episode valid;
    valid.setItem("EpiDur") = "2";
    EXPECT_TRUE(validator.validate(valid));
    EXPECT_EQ(valid.findItem("EpiDurV"), nullptr);
}

struct ListCase {
    const char* title;
    // Absent and empty differ here: a required rule fails on an absent list but passes on one that
    // is present with no elements.
    std::optional<std::vector<std::string>> values;
    const char* listName;
    bool allowBlank;
    const char* defaultValue;
    std::vector<ExpectedError> errors;
    std::optional<std::vector<std::string>> valuesAfter;
};

TEST_F(EpisodeValidatorTest, ListValuedItems) {
    using List = std::vector<std::string>;
    // Each failing element gives its own error, and skipped blanks still count in the index: in
    // {"A01", "", "X"} the "X" is reported at 2. With default "A01", {"Q", "B02", "R"} gives
    // errors at 0 and 2 and becomes {"A01", "B02", "A01"}. A required absent list is created
    // empty; the default is not put into it.
    const std::vector<ListCase> cases{
        {"blank allowed: the empty element is skipped", List{"A01", "", "X"}, "ICD", true, "",
         {{"Diagnosis", "X", "2", messageInvalid}}, List{"A01", "", "X"}},
        {"blank not allowed: the empty element is tested too", List{"A01", "", "X"}, "ICD", false, "",
         {{"Diagnosis", "", "1", messageInvalid}, {"Diagnosis", "X", "2", messageInvalid}}, List{"A01", "", "X"}},
        {"a list that holds the empty string accepts it", List{"A01", "", "X"}, "WithBlank", false, "",
         {{"Diagnosis", "X", "2", messageInvalid}}, List{"A01", "", "X"}},
        {"invalid elements take the default", List{"Q", "B02", "R"}, "ICD", true, "A01",
         {{"Diagnosis", "Q", "0", messageInvalid}, {"Diagnosis", "R", "2", messageInvalid}},
         List{"A01", "B02", "A01"}},
        {"no list: elements are not checked", List{"Q", ""}, "", false, "", {}, List{"Q", ""}},
        {"present but empty passes although required", List{}, "ICD", false, "", {}, List{}},
        {"required and absent: blank at index 0, empty list created", std::nullopt, "ICD", false, "A01",
         {{"Diagnosis", "", "0", messageBlank}}, List{}},
        {"optional and absent: nothing created", std::nullopt, "ICD", true, "", {}, std::nullopt},
    };
    for (const ListCase& test : cases) {
        EpisodeValidator validator(lists);
        // An error field never renames the errors of a list item.
        ASSERT_TRUE(validator.addRule("Diagnosis", test.listName, test.allowBlank, test.defaultValue, "Other"));
        Episode record;
        if (test.values) record.listItem("Diagnosis") = *test.values;
        EXPECT_EQ(validator.validate(record), test.errors.empty()) << test.title;
        expectErrors(record, test.errors, sectionEpisode, test.title);
        const ItemList* after = record.findListItem("Diagnosis");
        ASSERT_EQ(after != nullptr, test.valuesAfter.has_value()) << test.title;
        if (after) {
            EXPECT_EQ(*after, *test.valuesAfter) << test.title;
        }
        // No single item may appear, neither "Diagnosis" nor the error field's "Other".
        EXPECT_TRUE(singleItems(record).empty()) << test.title;
    }
}

TEST_F(EpisodeValidatorTest, ItemsAreReadInTheMapTheirKindSays) {
    EpisodeValidator validator(lists);
    ASSERT_TRUE(validator.addRule("Age", "Age", false));
    ASSERT_TRUE(validator.addRule("Diagnosis", "ICD", false));
    // The rule is accepted but has no effect: although required and absent, the item gives no
    // error and is not inserted.
    ASSERT_TRUE(validator.addRule("NotRegistered", "Age", false));
    Episode record;
    record.listItem("Age") = {"25"};      // not the single item "Age"
    record.setItem("Diagnosis") = "A01";     // not the list "Diagnosis"
    EXPECT_FALSE(validator.validate(record));
    // The two blanks also show the kinds: the single item has an empty index, the list item "0".
    expectErrors(record, {{"Age", "", "", messageBlank}, {"Diagnosis", "", "0", messageBlank}}, sectionEpisode,
                 "kinds");
    EXPECT_EQ(record.findItem("NotRegistered"), nullptr);
}

TEST_F(EpisodeValidatorTest, RulesRunInOrderAndAnUnknownListAddsNoRule) {
    EpisodeValidator validator(lists);
    // An unknown list name is refused, unlike an empty one, which means no list. Had the rule been
    // kept, the required and absent "SEX" would be reported as blank and inserted.
    EXPECT_FALSE(validator.addRule("SEX", "NoSuchList", false));
    ASSERT_TRUE(validator.addRule("Diagnosis", "ICD", true));
    ASSERT_TRUE(validator.addRule("Age", "Age", false, "25"));
    // A second rule on the same item also applies, to the replaced value.
    ASSERT_TRUE(validator.addRule("Age", "ICD", false));

    Episode record;
    record.listItem("Diagnosis") = {"Z"};
    record.setItem("Age") = "200";
    EXPECT_FALSE(validator.validate(record));
    // Errors follow the order in which the rules were added. "200" fails the first "Age" rule and
    // becomes "25"; the second rule then looks for "25" among the ICD values, so its error carries
    // "25" and not "200".
    expectErrors(record,
                 {{"Diagnosis", "Z", "0", messageInvalid},
                  {"Age", "200", "", messageInvalid},
                  {"Age", "25", "", messageInvalid}},
                 sectionEpisode, "order");
    EXPECT_EQ(record.findItem("SEX"), nullptr);
}

TEST_F(EpisodeValidatorTest, ErrorsCarryTheValidatorsSection) {
    EpisodeValidator episodeValidator(lists);
    SpellValidator spellValidator(lists);
    EXPECT_EQ(episodeValidator.section(), sectionEpisode);
    EXPECT_EQ(spellValidator.section(), sectionSpell);
    // Both validators get the same rules through the `EpisodeValidator` interface, so the expected
    // errors below differ only in their section.
    for (EpisodeValidator* validator : std::vector<EpisodeValidator*>{&episodeValidator, &spellValidator}) {
        // With no list and blanks not allowed, this rule only demands that "Id" is filled in.
        ASSERT_TRUE(validator->addRule("Id", "", false));
        ASSERT_TRUE(validator->addRule("Diagnosis", "ICD", true));
    }
    Spell spell;
    // "A01" passes, so "Q" is reported at index 1, after the blank "Id" whose rule was added
    // first.
    spell.listItem("Diagnosis") = {"A01", "Q"};
    EXPECT_FALSE(spellValidator.validate(spell));
    expectErrors(spell, {{"Id", "", "", messageBlank}, {"Diagnosis", "Q", "1", messageInvalid}}, sectionSpell, "spell");

    Episode episode;
    episode.listItem("Diagnosis") = {"A01", "Q"};
    EXPECT_FALSE(episodeValidator.validate(episode));
    expectErrors(episode, {{"Id", "", "", messageBlank}, {"Diagnosis", "Q", "1", messageInvalid}}, sectionEpisode,
                 "episode");
}

}  // namespace
}  // namespace velmar
