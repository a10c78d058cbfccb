#pragma once

#include "refdata/ReferenceData.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Sees, while a grouping method prepares, what it looked for in the reference
// data and did not find: a diagnostic host prints the findings (the plug-in
// itself passes none). Phrases name the kind and the name, as
// "list ProcHier", "trigger table Core1/ICD" or
// "code 0 of trigger table Core7/Default".
class RequirementObserver {
public:
    virtual ~RequirementObserver() = default;
    // Something the preparation cannot do without: it fails.
    virtual void requirementMissing(std::string_view what) = 0;
    // A validation list a check was to use: the check is left out and the
    // item goes unchecked; preparation does not fail for it.
    virtual void validationListMissing(std::string_view name) = 0;
};

// The reference data as a method's preparation looks into it: each lookup
// that finds nothing is reported to the observer, when there is one, before
// the caller sees the null result. Built implicitly from the reference data
// alone (no observer), so a step can be prepared on plain tables.
class RequirementLookup {
public:
    RequirementLookup(const ReferenceData& data, RequirementObserver* observer = nullptr)
        : tables(data), observer(observer) {}

    const ReferenceData& data() const { return tables; }

    const CodeList* list(std::string_view name) const;
    const TriggerTable* triggerTable(std::string_view name, std::string_view classification) const;
    // The groups of one code of a trigger table; a missing table is reported
    // as such, a missing code as the code of that table.
    const TriggerGroupList* triggerCode(std::string_view name, std::string_view classification,
                                        std::string_view code) const;
    // Reports a requirement the caller checked itself.
    void reportMissing(std::string_view what) const;
    // Reports each named validation list that a validator could not find.
    void reportMissingValidationLists(const std::vector<std::string>& names) const;

private:
    const ReferenceData& tables;
    RequirementObserver* observer;
};

}  // namespace velmar
