// The trigger table's layout against its meaning: a code's rows in file
// order, a new group wherever the gate rule differs from the code's previous
// row (rows of other codes in between do not count), the codes in the order
// of their first rows.
#include "refdata/TriggerTable.h"

#include "refdata/ReferenceData.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

struct Row {
    std::string code;
    const Rule* gate;
    std::string result;
    std::string secondResult;
    const Rule* rule;
};

// A table's content as text: each code in `codes()` order with its groups,
// each group its gate's index and its entries.
std::string describe(const TriggerTable& table, const std::vector<const Rule*>& rules) {
    const auto ruleIndex = [&](const Rule* rule) {
        for (std::size_t index = 0; index < rules.size(); ++index)
            if (rules[index] == rule) return std::to_string(index);
        return std::string("?");
    };
    std::string text;
    for (const TriggerTable::Code& code : table.codes()) {
        text += std::string(code.code) + ":";
        EXPECT_EQ(table.find(code.code), &code.groups) << code.code;
        for (const TriggerGroup& group : code.groups) {
            text += " [" + ruleIndex(group.gateRule);
            for (const TriggerEntry& entry : group.entries)
                text += " " + std::string(entry.result) + "/" + std::string(entry.secondResult) + "/" + ruleIndex(entry.rule);
            text += "]";
        }
        text += "\n";
    }
    return text;
}

// The same content built from the rows by the rule itself.
std::string expectedLayout(const std::vector<Row>& rows, const std::vector<const Rule*>& rules) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<const Rule*, std::vector<const Row*>>>> byCode;
    for (const Row& row : rows) {
        auto [found, inserted] = byCode.try_emplace(row.code);
        if (inserted) order.push_back(row.code);
        auto& groups = found->second;
        if (groups.empty() || groups.back().first != row.gate) groups.push_back({row.gate, {}});
        groups.back().second.push_back(&row);
    }
    const auto ruleIndex = [&](const Rule* rule) {
        for (std::size_t index = 0; index < rules.size(); ++index)
            if (rules[index] == rule) return std::to_string(index);
        return std::string("?");
    };
    std::string text;
    for (const std::string& code : order) {
        text += code + ":";
        for (const auto& [gate, entries] : byCode[code]) {
            text += " [" + ruleIndex(gate);
            for (const Row* row : entries) text += " " + row->result + "/" + row->secondResult + "/" + ruleIndex(row->rule);
            text += "]";
        }
        text += "\n";
    }
    return text;
}

TEST(TriggerTable, GroupsEachCodesRowsByGateAcrossOtherCodesRows) {
    const Rule g1, g2, entry;
    TriggerTable table;
    table.append("A", &g1, "H1", "", &entry);
    table.append("B", &g1, "H2", "S", &entry);
    table.append("A", &g1, "H3", "", &entry);  // still A's first group: B's row does not count
    table.append("A", &g2, "H1", "", &entry);
    table.append("A", &g1, "H4", "", &entry);  // g1 again after g2: a third group
    EXPECT_EQ(table.find("A"), nullptr);         // nothing is seen before finish
    table.finish();

    EXPECT_EQ(describe(table, {&g1, &g2, &entry}), "A: [0 H1//2 H3//2] [1 H1//2] [0 H4//2]\nB: [0 H2/S/2]\n");
    EXPECT_EQ(table.entryCount(), 5u);
    EXPECT_EQ(table.find("C"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
    // Equal texts are stored once.
    EXPECT_EQ((*table.find("A"))[0].entries[0].result.data(), (*table.find("A"))[1].entries[0].result.data());

    TriggerTable empty;
    EXPECT_EQ(empty.find("A"), nullptr);
    empty.finish();
    EXPECT_TRUE(empty.codes().empty());
    empty.addCode("0");
    empty.finish();
    ASSERT_NE(empty.find("0"), nullptr);
    EXPECT_TRUE(empty.find("0")->empty());
}

// Random rows over few codes and gates, laid out once, and again with a
// `finish` after every row (the table reopened each time), agree with the
// rule; moving the finished table keeps every view and group in place.
TEST(TriggerTable, LayoutFollowsTheRowsWhetherFinishedOnceOrAfterEveryRow) {
    const Rule rules[4];
    const std::vector<const Rule*> ruleList{&rules[0], &rules[1], &rules[2], &rules[3]};
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<Row> rows;
        const int rowCount = 1 + static_cast<int>(random() % 120);
        const int codeCount = 1 + static_cast<int>(random() % 30);
        for (int index = 0; index < rowCount; ++index) {
            rows.push_back(Row{"C" + std::to_string(random() % codeCount), ruleList[random() % 2],
                               "H" + std::to_string(random() % 5), random() % 3 ? "" : "S" + std::to_string(random() % 2),
                               ruleList[2 + random() % 2]});
        }
        TriggerTable once;
        TriggerTable stepwise;
        for (const Row& row : rows) {
            once.append(row.code, row.gate, row.result, row.secondResult, row.rule);
            stepwise.append(row.code, row.gate, row.result, row.secondResult, row.rule);
            stepwise.finish();
        }
        once.finish();
        const std::string expected = expectedLayout(rows, ruleList);
        ASSERT_EQ(describe(once, ruleList), expected) << "trial " << trial;
        ASSERT_EQ(describe(stepwise, ruleList), expected) << "trial " << trial;

        const TriggerGroupList* before = once.find(rows.front().code);
        const TriggerTable moved = std::move(once);
        ASSERT_EQ(moved.find(rows.front().code), before);
        ASSERT_EQ(describe(moved, ruleList), expected);
    }
}

// Enough codes for the index to collide and wrap: each is found, and codes
// that share all but one byte with a stored one are not.
TEST(TriggerTable, FindsEveryCodeOfALargeTable) {
    const Rule rule;
    TriggerTable table;
    for (int index = 0; index < 20000; ++index) table.append("K" + std::to_string(index), &rule, "H", "", &rule);
    table.finish();
    ASSERT_EQ(table.codes().size(), 20000u);
    for (int index = 0; index < 20000; ++index) {
        const std::string code = "K" + std::to_string(index);
        const TriggerGroupList* groups = table.find(code);
        ASSERT_NE(groups, nullptr) << code;
        ASSERT_EQ(table.codes()[static_cast<std::size_t>(index)].code, code);
        ASSERT_EQ(&table.codes()[static_cast<std::size_t>(index)].groups, groups);
        ASSERT_EQ(table.find("k" + std::to_string(index)), nullptr);
        ASSERT_EQ(table.find(code + "0" + "x"), nullptr);
    }
}

TEST(CombinationList, KeepsEachResultInPlaceAsEntriesAreAdded) {
    const Rule rule;
    CombinationList list;
    std::vector<const char*> firstText;
    for (int index = 0; index < 100; ++index) {
        list.append("R" + std::to_string(index) + " a result longer than a short string", &rule);
        firstText.push_back(list[0].result.data());
    }
    ASSERT_EQ(list.size(), 100u);
    for (const char* text : firstText) EXPECT_EQ(text, firstText.front());
    EXPECT_EQ(list[99].result, "R99 a result longer than a short string");
    EXPECT_EQ(list[0].rule, &rule);
    const CombinationList moved = std::move(list);
    EXPECT_EQ(moved[0].result.data(), firstText.front());
}

}  // namespace
}  // namespace velmar
