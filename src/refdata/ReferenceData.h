#pragma once

#include "model/FlatStringMap.h"
#include "model/ItemNames.h"
#include "model/StringMap.h"
#include "refdata/ReferenceKey.h"
#include "refdata/TriggerTable.h"
#include "refdata/ValidationList.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// A code list of the reference data: code to signed value (-1 where the file
// gives none).
class CodeList {
public:
    FlatStringMap<std::int32_t> values;

    bool contains(std::string_view code) const { return values.contains(code); }
    std::optional<std::int32_t> valueOf(std::string_view code) const {
        const std::int32_t* value = values.find(code);
        return value ? std::optional<std::int32_t>(*value) : std::nullopt;
    }
    const std::int32_t* find(std::string_view code) const { return values.find(code); }
    // For a list that is complete: gives back the room growth left spare.
    void shrinkToFit() { values.shrinkToFit(); }
};

// The functions a rule condition can apply, numbered as stored.
enum class RuleFunction : std::int32_t {
    DataItemInList = 0,
    NestedDataItemInList = 1,
    DGVPInList = 2,
    NestedDGVPInList = 3,
    True = 4,
    SumListValues = 5,
    SumDistinctValues = 6,
    RelDataItemInList = 7,
    AllDataItemInList = 8,
    NextDataItemInList = 9,
};

// The function's name as the rule definitions spell it ("DataItemInList").
std::string_view ruleFunctionName(RuleFunction function);

// One condition of a rule: a function over one data item and a code list.
struct RuleCondition {
    // The kind of `dataItem` (single value, list or unregistered) as the
    // loader resolved it once, so that evaluation does not look the name up
    // again; a condition built elsewhere leaves it unresolved and its kind is
    // looked up when it is evaluated.
    static constexpr std::int32_t unresolvedKind = -1;

    // `dataItem` and its "Old" companion list (the name with "Old" appended)
    // by item number, as the loader resolved them when they are known names;
    // otherwise (names no constant names, conditions built elsewhere)
    // `unresolvedItem`, and evaluation looks the record up by name.
    static constexpr ItemId unresolvedItem = static_cast<ItemId>(0xFFFF);

    RuleFunction function = RuleFunction::DataItemInList;
    std::string dataItem;
    std::int32_t dataItemKind = unresolvedKind;
    ItemId dataItemId = unresolvedItem;
    ItemId oldDataItemId = unresolvedItem;

    // Resolves the kind and numbers of `dataItem` as it now stands.
    void resolveDataItem();
    const CodeList* list = nullptr;
    std::int32_t fromPosition = 0;
    std::int32_t toPosition = 0;
    std::int16_t threshold = 0;
};

// A rule holds when all its conditions hold, tested in file order.
struct Rule {
    std::vector<RuleCondition> conditions;
};

// A cross-reference in the reference files that cannot be resolved (a rule
// naming a missing list, a trigger or combination naming a missing rule, or a
// rule using a function that has no evaluation). Carries the fixed message.
class ReferenceDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Observer of the loaders for diagnostics (the host's `refdata check`): it
// sees every row decision without changing what is loaded.
class LoadObserver {
public:
    virtual ~LoadObserver() = default;
    virtual void fileOpened(std::string_view fileName, bool opened) = 0;
    // A row with an accepted field count was read and not stored, for `reason`.
    // Rows are numbered from 1 in file order, a discarded header line being row 1.
    virtual void rowSkipped(std::string_view fileName, std::int64_t rowNumber, std::string_view reason) = 0;
    // Reading stopped at this row because its field count was not accepted
    // (fieldCount 0 means the data ended); `expected` names the accepted counts.
    virtual void readingStopped(std::string_view fileName, std::int64_t rowNumber, std::int32_t fieldCount,
                                std::string_view expected, std::int64_t rowsStored) = 0;
    // A row broke a cross-reference; the loader throws ReferenceDataError next.
    virtual void crossReferenceFailed(std::string_view fileName, std::int64_t rowNumber, std::string_view message) = 0;
    // A row was stored. `columns` are the row's columns as the loader took
    // them, so that two loads can be compared row by row (`refdata diff`):
    // columns it does not use are empty and those after the last one it uses
    // are dropped; what it derives is given as derived (a Lists value as the
    // number stored; a RuleDefs row with its function's own name, the data
    // item as rewritten and the positions, threshold and list as the
    // condition holds them, carried over from earlier rows included; a
    // trigger row's classification as filed).
    virtual void rowStored(std::string_view /*fileName*/, std::int64_t /*rowNumber*/,
                           std::span<const std::string> /*columns*/) {}
    // Whether rowStored wants the columns as the loader took them; an
    // observer that only counts rows says no, and the loaders then spare
    // themselves making them (rowStored gets the row's own fields).
    virtual bool wantsStoredColumns() const { return true; }
};

// The in-memory database of the grouper, filled once per preparation from the
// six enciphered reference files and read-only afterwards. The tables by name
// are node-based hash maps and every trigger table is laid out once when its
// file is read, so references into them stay valid until the next load;
// grouping methods keep such references from their preparation.
class ReferenceData {
public:
    ReferenceData() = default;
    // A copy would hold references into the original's tables; moving keeps
    // the nodes and so every reference.
    ReferenceData(const ReferenceData&) = delete;
    ReferenceData& operator=(const ReferenceData&) = delete;
    ReferenceData(ReferenceData&&) = default;
    ReferenceData& operator=(ReferenceData&&) = default;

    StringMap<std::string> codeTexts;
    StringMap<ValidationList> validationLists;
    StringMap<CodeList> lists;
    StringMap<Rule> rules;
    StringMap<StringMap<TriggerTable>> triggers;
    StringMap<CombinationList> combinations;

    // Loads all six files from `dataDirectory` (which must end with a path
    // separator), deciphering them with `key`. True only when every file
    // could be read. A broken cross-reference throws ReferenceDataError.
    bool load(const std::string& dataDirectory, std::string_view key);
    // The same with the configured key (referenceFileKey), read once.
    bool load(const std::string& dataDirectory);

    // Each loader reads one file, deciphered with `key`.
    bool ImportValidationLists(const std::string& path, std::string_view key);
    bool ImportLists(const std::string& path, std::string_view key);
    bool InputRules(const std::string& path, std::string_view key);
    bool ImportTriggers(const std::string& path, std::string_view key);
    bool ImportCombination(const std::string& path, std::string_view key);
    bool ImportCodes(const std::string& path, std::string_view key);

    // One reference file and the loader that reads it.
    struct ReferenceFile {
        const char* fileName;
        bool (ReferenceData::*loader)(const std::string& path, std::string_view key);
    };
    // The six files in the order `load` reads them, each table loaded before
    // the tables that refer to it.
    static const std::array<ReferenceFile, 6> referenceFiles;

    const ValidationList* findValidationList(std::string_view name) const { return findIn(validationLists, name); }
    const CodeList* findList(std::string_view name) const { return findIn(lists, name); }
    const Rule* findRule(std::string_view name) const { return findIn(rules, name); }
    const TriggerTable* findTriggerTable(std::string_view name, std::string_view classification) const {
        const StringMap<TriggerTable>* byClassification = findIn(triggers, name);
        return byClassification ? findIn(*byClassification, classification) : nullptr;
    }
    const CombinationList* findCombination(std::string_view name) const { return findIn(combinations, name); }

    // Lays out every trigger table's rows appended so far (TriggerTable::finish).
    void finishTriggerTables();

    // Diagnostics only: null in normal operation.
    void setObserver(LoadObserver* loadObserver) { observer = loadObserver; }

private:
    LoadObserver* observer = nullptr;
};

}  // namespace velmar
