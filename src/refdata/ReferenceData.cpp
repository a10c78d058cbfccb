#include "refdata/ReferenceData.h"

#include "refdata/EncryptedCsvReader.h"
#include "model/FieldKindRegistry.h"
#include "model/Text.h"

#include <array>
#include <limits>
#include <optional>
#include <span>

namespace velmar {

void RuleCondition::resolveDataItem() {
    dataItemKind = kindOf(dataItem);
    dataItemId = unresolvedItem;
    oldDataItemId = unresolvedItem;
    if (const std::optional<ItemName> known = knownItem(dataItem)) dataItemId = known->id;
    if (const std::optional<ItemName> old = knownItem(dataItem + "Old")) oldDataItemId = old->id;
}

namespace {

using Fields = std::span<const std::string>;

const std::string opcsClassification = "OPCS";

// The number in an integer column: an optional sign and decimal digits only,
// no blanks, within the signed 32-bit range. Absent otherwise.
std::optional<std::int32_t> parseIntegerColumn(std::string_view text) {
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    if (position == text.size()) return std::nullopt;
    const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                        : std::int64_t{std::numeric_limits<std::int32_t>::max()};
    std::int64_t magnitude = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

struct FunctionName {
    std::string_view name;
    RuleFunction function;
};

constexpr std::array<FunctionName, 10> functionNames{{
    {"DataItemInList", RuleFunction::DataItemInList},
    {"NestedDataItemInList", RuleFunction::NestedDataItemInList},
    {"DGVPInList", RuleFunction::DGVPInList},
    {"NestedDGVPInList", RuleFunction::NestedDGVPInList},
    {"True", RuleFunction::True},
    {"SumListValues", RuleFunction::SumListValues},
    {"SumDistinctValues", RuleFunction::SumDistinctValues},
    {"RelDataItemInList", RuleFunction::RelDataItemInList},
    {"AllDataItemInList", RuleFunction::AllDataItemInList},
    {"NextDataItemInList", RuleFunction::NextDataItemInList},
}};

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringAsciiCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (upperAscii(left[i]) != upperAscii(right[i])) return false;
    return true;
}

const FunctionName* findFunction(std::string_view name) {
    for (const FunctionName& candidate : functionNames)
        if (equalIgnoringAsciiCase(candidate.name, name)) return &candidate;
    return nullptr;
}

// The outcome of one row for the observer: stored when no skip reason is set.
using SkipReason = const char*;
constexpr SkipReason stored = nullptr;

// The columns of a stored row as the loader took them, where they differ from
// the row read (LoadObserver::rowStored); asked for only by an observer.
using StoredColumns = std::vector<std::string>;

// Runs the common loop of every loader: open, then hand each row with an
// accepted field count to `storeRow` until the first other count. Keeps the
// observer informed when there is one; without one it costs a pointer test.
// `storeRow` gets a place for the columns it stored (null without an
// observer) and leaves it empty when they are the row's own.
template <class AcceptsCount, class StoreRow>
bool readReferenceFile(LoadObserver* observer, const std::string& path, std::string_view key, bool skipHeader,
                       std::string_view expected, AcceptsCount acceptsCount, StoreRow storeRow) {
    CsvOptions options = referenceCsvOptions;
    options.skipHeader = skipHeader ? 1 : 0;
    EncryptedCsvReader reader;
    const bool opened = reader.open(path, key, options);
    if (observer) observer->fileOpened(path, opened);
    if (!opened) return false;

    std::int64_t rowNumber = skipHeader ? 1 : 0;
    std::int64_t rowsStored = 0;
    StoredColumns storedColumns;
    StoredColumns* const columnsWanted = observer && observer->wantsStoredColumns() ? &storedColumns : nullptr;
    for (;;) {
        const std::int32_t fieldCount = reader.readRow();
        ++rowNumber;
        if (!acceptsCount(fieldCount)) {
            if (observer) observer->readingStopped(path, rowNumber, fieldCount, expected, rowsStored);
            return true;
        }
        try {
            if (columnsWanted) storedColumns.clear();
            const SkipReason skipped = storeRow(reader.fields(), columnsWanted);
            if (skipped == stored) {
                ++rowsStored;
                if (observer)
                    observer->rowStored(path, rowNumber, storedColumns.empty() ? reader.fields() : Fields(storedColumns));
            } else if (observer) {
                observer->rowSkipped(path, rowNumber, skipped);
            }
        } catch (const ReferenceDataError& error) {
            if (observer) observer->crossReferenceFailed(path, rowNumber, error.what());
            throw;
        }
    }
}

// The entry of a table by name, created when absent. The rows naming one
// list or rule mostly follow each other, so the last row's entry is kept at
// hand instead of being looked up by its name again (the tables are
// node-based: the entry stays where it is while others are added).
template <class Value>
class LastNamedEntry {
public:
    explicit LastNamedEntry(StringMap<Value>& table) : table(table) {}

    Value& operator()(const std::string& name) {
        if (last == nullptr || name != lastName) {
            last = &table[name];
            lastName = name;
        }
        return *last;
    }

private:
    StringMap<Value>& table;
    std::string lastName;
    Value* last = nullptr;
};

// A rule looked up by name, the last name's rule kept at hand: trigger rows
// name the same gate rule, and often the same entry rule, many rows running.
class LastFoundRule {
public:
    explicit LastFoundRule(const ReferenceData& data) : data(data) {}

    const Rule* operator()(const std::string& name) {
        if (!looked || name != lastName) {
            last = data.findRule(name);
            lastName = name;
            looked = true;
        }
        return last;
    }

private:
    const ReferenceData& data;
    std::string lastName;
    const Rule* last = nullptr;
    bool looked = false;
};

bool isRefusedFunction(RuleFunction function) {
    return function == RuleFunction::DGVPInList || function == RuleFunction::NestedDGVPInList;
}

}  // namespace

const std::array<ReferenceData::ReferenceFile, 6> ReferenceData::referenceFiles{{
    {"ValidationLists.csv.enc", &ReferenceData::ImportValidationLists},
    {"Lists.csv.enc", &ReferenceData::ImportLists},
    {"RuleDefs.csv.enc", &ReferenceData::InputRules},
    {"TriggerAndRulesToHrg.csv.enc", &ReferenceData::ImportTriggers},
    {"Combination.csv.enc", &ReferenceData::ImportCombination},
    {"Code.csv.enc", &ReferenceData::ImportCodes},
}};

bool ReferenceData::load(const std::string& dataDirectory) { return load(dataDirectory, referenceFileKey()); }

bool ReferenceData::load(const std::string& dataDirectory, std::string_view key) {
    const auto& files = referenceFiles;
    bool allRead = true;
    for (std::size_t index = 0; index < files.size(); ++index) {
        try {
            if (!(this->*files[index].loader)(dataDirectory + files[index].fileName, key)) allRead = false;
        } catch (const ReferenceDataError&) {
            // The tables of the later files still hold an earlier load, whose
            // references into the tables just emptied would dangle: drop them.
            if (index < 1) lists.clear();
            if (index < 2) rules.clear();
            if (index < 3) triggers.clear();
            if (index < 4) combinations.clear();
            if (index < 5) codeTexts.clear();
            throw;
        }
    }
    return allRead;
}

bool ReferenceData::ImportValidationLists(const std::string& path, std::string_view key) {
    validationLists.clear();
    LastNamedEntry<ValidationList> listNamed(validationLists);
    const bool read = readReferenceFile(
        observer, path, key, false, "2", [](std::int32_t count) { return count == 2; },
        [&listNamed](Fields row, StoredColumns*) -> SkipReason {
            listNamed(row[0]).insert(row[1]);
            return stored;
        });
    // The lists grew row by row, by doubling, and stay as loaded.
    for (auto& [name, list] : validationLists) list.shrinkToFit();
    return read;
}

bool ReferenceData::ImportLists(const std::string& path, std::string_view key) {
    lists.clear();
    LastNamedEntry<CodeList> listNamed(lists);
    const bool read = readReferenceFile(
        observer, path, key, false, "3", [](std::int32_t count) { return count == 3; },
        [&listNamed](Fields row, StoredColumns* columns) -> SkipReason {
            const std::int32_t value = parseIntegerColumn(row[2]).value_or(-1);
            listNamed(row[0]).values[row[1]] = value;
            if (columns) *columns = {row[0], row[1], std::to_string(value)};
            return stored;
        });
    // The lists grew row by row, by doubling, and stay as loaded.
    for (auto& [name, list] : lists) list.shrinkToFit();
    return read;
}

bool ReferenceData::InputRules(const std::string& path, std::string_view key) {
    rules.clear();
    // Every stored row is a copy of this one record, so a column a row leaves
    // empty keeps what the nearest earlier stored row put there.
    RuleCondition condition;
    std::string conditionListName;  // the name of condition.list, for the observer
    LastNamedEntry<Rule> ruleNamed(rules);
    const bool read = readReferenceFile(
        observer, path, key, false, "7", [](std::int32_t count) { return count == 7; },
        [this, &condition, &conditionListName, &ruleNamed](Fields row, StoredColumns* columns) -> SkipReason {
            const std::string& ruleName = row[0];
            const std::string& listName = row[6];
            if (ruleName.empty()) return "empty rule name";
            const FunctionName* function = findFunction(row[1]);
            if (function == nullptr) return "unknown rule function";

            condition.function = function->function;
            condition.dataItem = row[2];

            const std::optional<std::int32_t> from = row[3].empty() ? condition.fromPosition : parseIntegerColumn(row[3]);
            const std::optional<std::int32_t> to = row[4].empty() ? condition.toPosition : parseIntegerColumn(row[4]);
            const std::optional<std::int32_t> threshold = row[5].empty() ? 0 : parseIntegerColumn(row[5]);
            if (from && to && threshold) {
                condition.fromPosition = *from;
                condition.toPosition = *to;
                condition.threshold = static_cast<std::int16_t>(static_cast<std::uint16_t>(*threshold & 0xFFFF));
            } else {
                condition.fromPosition = 1;
                condition.toPosition = 1;
                condition.threshold = 0;
            }

            if (!listName.empty() && listName != "Default") {
                const CodeList* list = findList(listName);
                if (list == nullptr) throw ReferenceDataError("InputRules - Rule list missing from list database");
                condition.list = list;
                if (columns) conditionListName = listName;
            }

            if (condition.dataItem == "Diagnosis" && listName.find("_CC") != std::string::npos)
                condition.dataItem = "DiagnosisCC";
            if (condition.dataItem == "EpiDur" && row[4] == "4") condition.dataItem = "EpiDurArray";
            condition.resolveDataItem();

            // These two functions have no defined evaluation: refuse the data
            // rather than group with a rule that can never be evaluated.
            if (isRefusedFunction(condition.function))
                throw ReferenceDataError("InputRules - Rule function " + std::string(function->name) +
                                         " has no evaluation: " + ruleName);

            ruleNamed(ruleName).conditions.push_back(condition);
            if (columns)
                *columns = {ruleName, std::string(function->name), condition.dataItem,
                            std::to_string(condition.fromPosition), std::to_string(condition.toPosition),
                            std::to_string(condition.threshold), conditionListName};
            return stored;
        });
    // As for the trigger lists: give back what the row-by-row growth left spare.
    for (auto& [ruleName, rule] : rules) rule.conditions.shrink_to_fit();
    return read;
}

bool ReferenceData::ImportTriggers(const std::string& path, std::string_view key) {
    triggers.clear();
    // The rows of one table mostly follow each other: the last row's table is
    // kept at hand instead of being looked up by its two names again.
    std::string lastName;
    std::string lastClassification;
    TriggerTable* lastTable = nullptr;
    LastFoundRule entryRuleNamed(*this);
    LastFoundRule gateRuleNamed(*this);
    bool read = false;
    try {
        read = readReferenceFile(
            observer, path, key, true, "8 or more", [](std::int32_t count) { return count >= 8; },
            [&](Fields row, StoredColumns* columns) -> SkipReason {
                const std::string& tableName = row[0];
                const std::string& result = row[4];
                if (result.empty()) return "empty result";
                const Rule* entryRule = entryRuleNamed(row[3]);
                const Rule* gateRule = gateRuleNamed(row[6]);
                if (entryRule == nullptr || gateRule == nullptr)
                    throw ReferenceDataError("ImportTriggers  - Rule missing from table");

                const std::string_view tablePrefix = std::string_view(tableName).substr(0, 4);
                const bool opcsCombination =
                    (tablePrefix == "Core" || tablePrefix == "URad") && row[1] == "Combination";
                const std::string& classification = opcsCombination ? opcsClassification : row[1];

                if (lastTable == nullptr || tableName != lastName || classification != lastClassification) {
                    lastTable = &triggers[tableName][classification];
                    lastName = tableName;
                    lastClassification = classification;
                }
                lastTable->append(row[2], gateRule, result, row[7], entryRule);
                if (columns)
                    *columns = {tableName, classification, row[2], row[3], result, std::string(), row[6], row[7]};
                return stored;
            });
    } catch (...) {
        // The rows before the broken one stay loaded, laid out like the rest.
        finishTriggerTables();
        throw;
    }
    finishTriggerTables();
    return read;
}

void ReferenceData::finishTriggerTables() {
    for (auto& [tableName, byClassification] : triggers) {
        for (auto& [classification, table] : byClassification) table.finish();
    }
}

bool ReferenceData::ImportCombination(const std::string& path, std::string_view key) {
    combinations.clear();
    return readReferenceFile(
        observer, path, key, true, "3", [](std::int32_t count) { return count == 3; },
        [this](Fields row, StoredColumns*) -> SkipReason {
            if (row[0].empty()) return "empty combination name";
            const Rule* rule = findRule(row[1]);
            if (rule == nullptr) throw ReferenceDataError("ImportCombination - Rule missing from table");
            combinations[row[0]].append(row[2], rule);
            return stored;
        });
}

bool ReferenceData::ImportCodes(const std::string& path, std::string_view key) {
    codeTexts.clear();
    return readReferenceFile(
        observer, path, key, false, "4", [](std::int32_t count) { return count == 4; },
        [this](Fields row, StoredColumns* columns) -> SkipReason {
            if (row[0] != "HRG6") return "code set is not HRG6";
            if (!text::startsWith(row[2], "UZ")) return "code does not begin with UZ";
            codeTexts[row[2]] = row[3];
            if (columns) *columns = {row[0], std::string(), row[2], row[3]};
            return stored;
        });
}

std::string_view ruleFunctionName(RuleFunction function) {
    for (const FunctionName& candidate : functionNames)
        if (candidate.function == function) return candidate.name;
    return {};
}

}  // namespace velmar
