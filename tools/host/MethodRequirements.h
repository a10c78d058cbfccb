#pragma once

#include "refdata/ReferenceData.h"

#include <string>
#include <vector>

namespace velmar::host {

// What one grouping method's preparation looks up in the reference data: the
// code lists and trigger tables it cannot do without, and the validation lists
// of its input checks (a missing validation list does not fail preparation;
// the item then goes unchecked).
struct MethodRequirements {
    const char* method;
    std::vector<std::string> lists;
    // "Table/Classification", or "Table/Classification/Code" where the
    // preparation also needs one code of the table.
    std::vector<std::string> triggerTables;
    std::vector<std::string> validationLists;
    // Whether preparation needs the combinations table to exist at all (it
    // may be empty).
    bool combinations = false;
};

// The seven methods in the order preparation runs them.
const std::vector<MethodRequirements>& methodRequirements();

// The requirements that `data` does not satisfy, each as a readable phrase
// ("list ProcHier", "trigger table Core1/ICD", "code 0 of trigger table
// Core7/Default").
std::vector<std::string> missingRequirements(const MethodRequirements& requirements, const ReferenceData& data);
std::vector<std::string> missingValidationLists(const MethodRequirements& requirements, const ReferenceData& data);

}  // namespace velmar::host
