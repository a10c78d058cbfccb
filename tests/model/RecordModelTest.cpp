/*
 * Tests error entries and their message texts, the item storage of Episode, a new Spell and the
 * text helpers. Most of it concerns Episode, where a single value and a list can stand under the
 * same name. The find calls return null for an absent item, while setItem and listItem create it
 * and return a reference that must stay valid as more items are added. Known names can be reached
 * by constant, number or text, and each way must lead to the same item.
 */
#include "model/Episode.h"
#include "model/GroupingError.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmar {
namespace {

using test::itemOf;
using test::listItems;
using test::ListItems;
using test::listOf;
using test::singleItems;
using test::SingleItems;

// A numeric position is stored as decimal text without a range check, so -12 becomes "-12".
// Position 0 gives "0", which stays distinct from the empty index of an error without a position.
// The two-argument form keeps its text in value and falls back to messageFreeText and the episode
// section.
TEST(GroupingError, ConstructorsFillIndexCodeAndSection) {
    const GroupingError positioned("Procedure", "A01", 0, messageInvalid, sectionEpisode);
    EXPECT_EQ(positioned.index, "0");
    const GroupingError negative("Procedure", "A01", -12, messageInvalid, sectionSpell);
    EXPECT_EQ(negative.index, "-12");
    EXPECT_EQ(negative.section, sectionSpell);
    const GroupingError plain("SEX", "9", messageInvalid, sectionEpisode);
    EXPECT_EQ(plain.index, "");
    const GroupingError freeText("PLUGIN", "Internal grouping processor error");
    EXPECT_EQ(freeText.value, "Internal grouping processor error");
    EXPECT_EQ(freeText.messageCode, messageFreeText);
    EXPECT_EQ(freeText.section, sectionEpisode);
    EXPECT_EQ(freeText.index, "");
}

TEST(GroupingError, MessageAndSectionTables) {
    EXPECT_EQ(messageText(0), "");
    EXPECT_EQ(messageText(1), "Backwards compatibility");
    EXPECT_EQ(messageText(2), "is blank");
    EXPECT_EQ(messageText(10), "is inconsistent in spell");
    EXPECT_EQ(messageText(15), "UZ21 - CCAC Inappropriate for NCC");
    EXPECT_EQ(messageText(19),
              "UZ15 - Burns primary diagnosis code of unspecified body region or with no subsequent total body "
              "surface area(TBSA) code");
    // The last text belongs to code 19. A code past either end gives an empty string instead of
    // failing, the same answer as code 0.
    EXPECT_EQ(messageText(20), "");
    EXPECT_EQ(messageText(-1), "");
    EXPECT_EQ(sectionName(0), "episode");
    EXPECT_EQ(sectionName(1), "spell");
    EXPECT_EQ(sectionName(2), "");
}

TEST(Episode, ItemOperationsCreateOnlyWhereTheySay) {
    Episode record;
    EXPECT_EQ(record.findItem("Age"), nullptr);
    record.setItem("Age") = "40";
    record.setItem("Age") = "41";
    ASSERT_NE(record.findItem("Age"), nullptr);
    EXPECT_EQ(*record.findItem("Age"), "41");

    EXPECT_EQ(record.findListItem("Diagnosis"), nullptr);
    // The returned reference is ignored on purpose: the call alone creates the list, so a list can
    // be present and empty, which differs from the null before it.
    record.listItem("Diagnosis");
    ASSERT_NE(record.findListItem("Diagnosis"), nullptr);
    EXPECT_TRUE(record.findListItem("Diagnosis")->empty());

    // Appending keeps duplicates, and the list named Age leaves the single value "41" under that
    // name alone.
    record.appendListItem("Age", "A");
    record.appendListItem("Age", "A");
    EXPECT_EQ(*record.findListItem("Age"), (ItemList{"A", "A"}));
    EXPECT_EQ(*record.findItem("Age"), "41");

    record.setItemIfAbsent("PBC", "PBC01");
    record.setItemIfAbsent("PBC", "PBC02");
    EXPECT_EQ(*record.findItem("PBC"), "PBC01");
    // Presence decides, not content: setItem without an assignment leaves an empty value, and that
    // is enough to keep "X" out.
    record.setItem("Empty");
    record.setItemIfAbsent("Empty", "X");
    EXPECT_EQ(*record.findItem("Empty"), "");
}

TEST(Episode, ReferencesSurviveLaterInsertions) {
    Episode record;
    std::string& first = record.setItem("M");
    ItemList& list = record.listItem("Diagnosis");
    // Enough names to make both tables grow several times.
    for (int item = 0; item < 500; ++item) {
        record.setItem("Item" + std::to_string(item)) = "x";
        record.listItem("List" + std::to_string(item)).push_back("y");
    }
    // Both references were taken before 1,000 further insertions. If growth moved the values,
    // these writes would go to dead storage and the lookups below would not see them.
    first = "kept";
    list.push_back("A01");
    EXPECT_EQ(*record.findItem("M"), "kept");
    EXPECT_EQ(*record.findListItem("Diagnosis"), ItemList{"A01"});
    // 500 numbered items plus M; the lists are not counted here.
    EXPECT_EQ(singleItems(record).size(), 501u);
    EXPECT_EQ(*record.findItem("Item499"), "x");
}

// Names equal in all but one byte, at every position and of every length
// class, are told apart; equal names of every length are found.
TEST(Episode, NamesDifferingInAnyOneByteAreDifferentItems) {
    Episode record;
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string name(length, 'N');
        record.setItem(name) = std::to_string(length);
        for (std::size_t position = 0; position < length; ++position) {
            std::string other = name;
            // This byte lies outside ASCII, so it also exercises comparisons where char is signed.
            // Length 0 has no position to change and skips the loop.
            other[position] = '\xC0';
            EXPECT_EQ(record.findItem(other), nullptr) << length << " at " << position;
        }
    }
    // A second pass with all 25 names stored shows that no longer name has overwritten a shorter
    // one, since each value is its own name's length.
    for (std::size_t length = 0; length <= 24; ++length) {
        const std::string* value = record.findItem(std::string(length, 'N'));
        ASSERT_NE(value, nullptr) << length;
        EXPECT_EQ(*value, std::to_string(length));
    }
}

TEST(Episode, RecordsFreedOnAnotherThreadLeaveEveryRecordIntact) {
    // Item nodes are recycled by the thread that frees them: records built on
    // one thread and destroyed on another must not disturb records built later.
    std::vector<Episode> built(8);
    std::thread builder([&] {
        for (std::size_t index = 0; index < built.size(); ++index) {
            for (int item = 0; item < 200; ++item) built[index].setItem("Item" + std::to_string(item)) = std::to_string(index);
            built[index].appendListItem("Diagnosis", "A01");
        }
    });
    builder.join();
    // The records are destroyed here, on the main thread, although the builder thread filled them.
    // That releases 1,600 single items to this thread, more than the 400 that the next record
    // needs. The join before it is required, because the builder writes into the same vector.
    built.clear();
    Episode reused;
    for (int item = 0; item < 400; ++item) reused.setItem("Name" + std::to_string(item)) = std::to_string(item);
    std::thread other([&] {
        Episode local;
        for (int item = 0; item < 400; ++item) local.setItem("Other" + std::to_string(item)) = "x";
    });
    other.join();
    ASSERT_EQ(singleItems(reused).size(), 400u);
    for (int item = 0; item < 400; ++item) EXPECT_EQ(*reused.findItem("Name" + std::to_string(item)), std::to_string(item));
}

// Every known name, single and list, set on one record while references to
// the first ones are held: the values of known names live in segments that
// must never move, whichever way (constant, number or text) a name comes.
TEST(Episode, KnownNamesKeepTheirValuesWhereverTheyAreReached) {
    Episode record;
    std::string& hrg = record.setItem(item::HRG);
    ItemList& diagnoses = record.listItem("Diagnosis");
    for (std::size_t id = 0; id < knownItemCount; ++id) {
        const ItemName name = knownItem(static_cast<ItemId>(id));
        // HRG already exists and is skipped, so its value is written only through the reference
        // held since before the loop.
        if (name.id != item::HRG.id) record.setItem(name.text) = std::string(name.text) + "=";
        record.appendListItem(name, std::string(name.text));
    }
    hrg = "AA01A";
    diagnoses.push_back("A01");
    // Comparing addresses rather than values proves that text and number reach the very same
    // storage, and that it has not moved.
    EXPECT_EQ(record.findItem("HRG"), &hrg);
    EXPECT_EQ(record.findItem(item::HRG.id), &hrg);
    EXPECT_EQ(record.findListItem(item::Diagnosis), &diagnoses);
    // The loop appended each name to its own list, so "Diagnosis" comes first and the code added
    // through the old reference second.
    EXPECT_EQ(*record.findListItem("Diagnosis"), (ItemList{"Diagnosis", "A01"}));
    EXPECT_EQ(itemOf(record, "SpellReportingEpiDur"), "SpellReportingEpiDur=");
    // Each known name now holds one single value and one list, and itemCount counts both.
    EXPECT_EQ(record.itemCount(), 2 * knownItemCount);
    EXPECT_EQ(singleItems(record).size(), knownItemCount);
    EXPECT_EQ(knownItem("HRG")->id, item::HRG.id);
    EXPECT_FALSE(knownItem("Hrg").has_value());
}

TEST(Episode, ErasedItemsAreAbsentUntilSetAgain) {
    Episode record;
    record.setItem(item::Age) = "40";
    record.appendListItem(item::Age, "A");
    record.setItem("Extra") = "x";
    record.appendListItem("Extra", "y");
    EXPECT_EQ(record.itemCount(), 4u);

    EXPECT_TRUE(record.eraseItem("Age"));
    EXPECT_FALSE(record.eraseItem("Age"));
    EXPECT_EQ(record.findItem(item::Age), nullptr);
    EXPECT_EQ(listOf(record, "Age"), ItemList{"A"}) << "the list of the same name stays";
    EXPECT_TRUE(record.eraseListItem("Extra"));
    EXPECT_EQ(record.findListItem("Extra"), nullptr);
    EXPECT_EQ(itemOf(record, "Extra"), "x");
    // Four items less two erasures: the list Age and the single value Extra remain.
    EXPECT_EQ(record.itemCount(), 2u);

    // Erasing and setting again, many times over, comes back empty each time.
    for (int round = 0; round < 300; ++round) {
        // The previous round stored its number under this name, so the value must be cleared
        // between erasing and setting again; otherwise round 1 would see "0".
        EXPECT_EQ(record.setItem(item::Age), "");
        record.setItem(item::Age) = std::to_string(round);
        record.listItem(item::Age).push_back("B");
        ASSERT_TRUE(record.eraseItem("Age"));
        ASSERT_TRUE(record.eraseListItem("Age"));
    }
    record.setItemIfAbsent(item::Age, "41");
    EXPECT_EQ(itemOf(record, "Age"), "41");
    // The single values Age and Extra. The list Age that was left earlier went in the first round.
    EXPECT_EQ(record.itemCount(), 2u);
}

TEST(Episode, CopiesAndMovesCarryEveryItem) {
    Episode record;
    record.setItem(item::HRG) = "AA01A";
    record.setItem("Extra") = "x";
    record.listItem(item::Diagnosis) = {"A01", "B02"};
    record.listItem("ExtraList") = {"z"};
    // Erasing before the copy checks that an erased item does not reappear in copies or moved
    // records.
    record.eraseItem("HRG");
    record.setItem(item::SEX) = "1";
    const SingleItems singles = singleItems(record);
    const ListItems lists = listItems(record);
    EXPECT_EQ(singles, (SingleItems{{"Extra", "x"}, {"SEX", "1"}}));

    Episode copy = record;
    copy.setItem(item::SEX) = "2";
    EXPECT_EQ(singleItems(record), singles) << "a copy does not share values";
    EXPECT_EQ(listItems(copy), lists);

    std::vector<Episode> records;
    records.push_back(std::move(record));
    // Growing to 21 records without a reserve makes the vector relocate its first record, which
    // must arrive with all its items.
    for (int grow = 0; grow < 20; ++grow) records.emplace_back();
    EXPECT_EQ(singleItems(records.front()), singles);
    EXPECT_EQ(listItems(records.front()), lists);
    // The target already holds items, with SEX changed to "2", so assignment has to replace the
    // old content and bring back "1".
    copy = records.front();
    EXPECT_EQ(singleItems(copy), singles);
}

TEST(Spell, StartsReportingThroughItself) {
    Spell spell;
    // The pointer holds the spell's own address, so it is tied to where this object lives.
    EXPECT_EQ(spell.outputRecord, &spell);
    EXPECT_FALSE(spell.success);
    EXPECT_TRUE(spell.episodes.empty());
    EXPECT_TRUE(spell.episodeRefs.empty());
}

// One input with the expected results of two functions: leading is what leadingInteger returns,
// and parses tells whether parseLeadingInt32 yields a value at all.
struct IntegerCase {
    const char* text;
    std::int32_t leading;
    bool parses;
};

// Leading white space and one sign are accepted, and reading stops at the first character that is
// not a digit, so "\t\n 3 4" gives 3. The value 2147483647 still fits; one more saturates to that
// same number but no longer parses.
TEST(Text, LeadingIntegersSaturateAndReportMissingDigits) {
    const IntegerCase cases[] = {
        {"007", 7, true},
        {"999999999", 999999999, true},
        {"12a", 12, true},
        {"  -12x", -12, true},
        {"+5", 5, true},
        {"", 0, false},
        {"abc", 0, false},
        {"-", 0, false},
        {"2147483647", 2147483647, true},
        {"2147483648", 2147483647, false},
        {"-2147483648", std::numeric_limits<std::int32_t>::min(), true},
        {"-99999999999999999999", std::numeric_limits<std::int32_t>::min(), false},
        {"\t\n 3 4", 3, true},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text::leadingInteger(c.text), c.leading);
        EXPECT_EQ(text::parseLeadingInt32(c.text).has_value(), c.parses);
        // Without a parsed value only leadingInteger has an answer: 0 when there are no digits,
        // the nearer limit on overflow. A caller that must tell "0" from "abc" needs the optional.
        if (c.parses) {
            EXPECT_EQ(*text::parseLeadingInt32(c.text), c.leading);
        }
    }
}

TEST(Text, UpperCasingTouchesOnlyAsciiLetters) {
    // The brace directly follows z in ASCII, so a range check one too wide would change it. It
    // also ends the hex escape, which a b placed there would extend.
    std::string code = "a1z\xe9{b";
    text::toUpperAscii(code);
    EXPECT_EQ(code, "A1Z\xe9{B");
    EXPECT_EQ(text::decimal(-42), "-42");
    EXPECT_EQ(text::decimal(0), "0");
}

}  // namespace
}  // namespace velmar
