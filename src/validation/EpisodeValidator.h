#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// One check of a validator: blank handling, the validation list the values
// must come from, and what replaces a value that is not in it.
struct ValidationRule {
    const ValidationList* list = nullptr;
    bool allowBlank = false;
    std::int32_t kind = 0;
    // The item checked, by number: every name with a kind is a known name.
    ItemId item{};
    std::string defaultValue;
    std::string errorField;
    std::string invalidFlag;
};

// Checks a record's input items against the validation lists, in rule order,
// adding "is blank" / "is invalid" errors and replacing invalid values by
// defaults. Read-only while validating; only the record changes.
class EpisodeValidator {
public:
    explicit EpisodeValidator(const StringMap<ValidationList>& validationLists);
    virtual ~EpisodeValidator() = default;

    virtual std::int32_t section() const { return sectionEpisode; }

    // False (and no rule added) when `listName` names no validation list.
    bool addRule(std::string name, std::string_view listName, bool allowBlank, std::string defaultValue = {},
                 std::string errorField = {}, std::string invalidFlag = {});
    // True when no check failed.
    bool validate(Episode& record) const {
        if (record.tracer != nullptr) [[unlikely]]
            return validateTraced(record);
        return validateAs<false>(record);
    }
    // The validation lists `addRule` asked for and did not find, in order,
    // each once: their checks are left out.
    const std::vector<std::string>& missingLists() const { return listsNotFound; }

protected:
    // `traced` selects the instantiation that reports replaced values to the
    // record's tracer; validateTraced runs it as a step of the trace.
    template <bool traced>
    bool validateAs(Episode& record) const;
    bool validateTraced(Episode& record) const;

    const StringMap<ValidationList>& validationLists;
    std::vector<std::pair<std::string, ValidationRule>> rules;
    std::vector<std::string> listsNotFound;
};

}  // namespace velmar
