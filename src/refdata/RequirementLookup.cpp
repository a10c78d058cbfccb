/*
 * Passes name lookups on to the reference tables and turns a null result into a phrase for the
 * observer. The phrase is built only after a miss and only with an observer present, so successful
 * lookups do no string work. Reporting never changes the pointer that is returned.
 */
#include "refdata/RequirementLookup.h"

namespace velmar {
namespace {

std::string tableName(std::string_view name, std::string_view classification) {
    std::string text(name);
    text += '/';
    text += classification;
    return text;
}

}  // namespace

const CodeList* RequirementLookup::list(std::string_view name) const {
    const CodeList* found = tables.findList(name);
    if (found == nullptr && observer != nullptr) observer->requirementMissing("list " + std::string(name));
    return found;
}

const TriggerTable* RequirementLookup::triggerTable(std::string_view name, std::string_view classification) const {
    const TriggerTable* found = tables.findTriggerTable(name, classification);
    if (found == nullptr && observer != nullptr) {
        observer->requirementMissing("trigger table " + tableName(name, classification));
    }
    return found;
}

const TriggerGroupList* RequirementLookup::triggerCode(std::string_view name, std::string_view classification,
                                                       std::string_view code) const {
    const TriggerTable* table = triggerTable(name, classification);
    // The table lookup has already reported this miss, so a second report about the code is left
    // out.
    if (table == nullptr) return nullptr;
    const TriggerGroupList* found = table->find(code);
    if (found == nullptr && observer != nullptr) {
        observer->requirementMissing("code " + std::string(code) + " of trigger table " +
                                     tableName(name, classification));
    }
    return found;
}

// Hands the phrase on unchanged, so the caller words it with kind and name.
void RequirementLookup::reportMissing(std::string_view what) const {
    if (observer != nullptr) observer->requirementMissing(what);
}

// Names are reported in the given order, and a repeated name is reported again.
void RequirementLookup::reportMissingValidationLists(const std::vector<std::string>& names) const {
    if (observer == nullptr) return;
    for (const std::string& name : names) observer->validationListMissing(name);
}

}  // namespace velmar
