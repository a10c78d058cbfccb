/*
 * Checks a record's items against rules gathered beforehand, and repairs the record as it goes.
 * `addRule` resolves each name and list once, so that the checking pass works from item numbers
 * and list pointers. That pass runs through the rules in order without stopping at a failure, so a
 * default written by one rule is what a later rule on the same item sees. Errors carry the virtual
 * `section()`, which lets `SpellValidator` run the same code on a spell.
 */
#include "validation/EpisodeValidator.h"

#include "model/FieldKindRegistry.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace velmar {
namespace {

constexpr std::string_view invalidFlagValue = "F";

// Needs a rule with a list; both callers test `rule.list` for null first.
bool isAllowed(const ValidationRule& rule, const std::string& value) { return rule.list->contains(value); }

}  // namespace

// The map is held by reference and the rules point into it, so it must outlive the validator.
EpisodeValidator::EpisodeValidator(const StringMap<ValidationList>& validationLists)
    : validationLists(validationLists) {}

bool EpisodeValidator::addRule(std::string name, std::string_view listName, bool allowBlank, std::string defaultValue,
                               std::string errorField, std::string invalidFlag) {
    ValidationRule rule;
    rule.kind = kindOf(name);
    if (const std::optional<ItemName> known = knownItem(name)) rule.item = known->id;
    // An empty list name is no failure: the rule keeps a null list and then only tests for a
    // missing or blank value.
    if (!listName.empty()) {
        rule.list = findIn(validationLists, listName);
        if (rule.list == nullptr) {
            if (std::find(listsNotFound.begin(), listsNotFound.end(), listName) == listsNotFound.end()) {
                listsNotFound.emplace_back(listName);
            }
            return false;
        }
    }
    rule.allowBlank = allowBlank;
    rule.defaultValue = std::move(defaultValue);
    rule.errorField = std::move(errorField);
    rule.invalidFlag = std::move(invalidFlag);
    rules.emplace_back(std::move(name), std::move(rule));
    return true;
}

template <bool traced>
bool EpisodeValidator::validateAs(Episode& record) const {
    bool ok = true;
    for (const auto& [name, rule] : rules) {
        if (rule.kind == kindSingle) {
            // `errorField` changes only the field named in the error; the lookup still uses the
            // rule's own item.
            const std::string& reportedField = rule.errorField.empty() ? name : rule.errorField;
            std::string* value = record.findItem(rule.item);
            if (value == nullptr || value->empty()) {
                if (rule.allowBlank) continue;
                ok = false;
                // A required item that is missing is then held, empty.
                if (value == nullptr) record.setItem(rule.item);
                record.addError(GroupingError(reportedField, std::string(), messageBlank, section()));
                continue;
            }
            if (rule.list == nullptr || isAllowed(rule, *value)) continue;
            ok = false;
            // Recorded before the default overwrites the item: with "9" rejected and a default of
            // "1", the error reports "9", the item becomes "1" and the result stays false. The
            // trace takes its `before` value from this last error.
            record.addError(GroupingError(reportedField, *value, messageInvalid, section()));
            // The default lets grouping go on with a usable value.
            if (!rule.defaultValue.empty()) {
                *value = rule.defaultValue;
                if constexpr (traced)
                    record.tracer->derived(record, {.item = name,
                                                    .before = record.errors.back().value,
                                                    .how = "replaced by the default: the value is not in the "
                                                           "validation list"});
            }
            // Independent of the default, and not reached for blank values. A flag the record
            // already holds is kept.
            if (!rule.invalidFlag.empty()) {
                record.setItemIfAbsent(rule.invalidFlag, invalidFlagValue);
                if constexpr (traced) {
                    const TracedItem inputs[] = {{name}};
                    record.tracer->derived(
                        record, {.item = rule.invalidFlag, .how = "marks an invalid value", .inputs = inputs});
                }
            }
        } else if (rule.kind == kindList) {
            ItemList* values = record.findListItem(rule.item);
            if (values == nullptr) {
                if (rule.allowBlank) continue;
                ok = false;
                record.listItem(rule.item);
                record.addError(GroupingError(name, std::string(), 0, messageBlank, section()));
                continue;
            }
            // A list that is present but has no elements passes without an error.
            for (std::size_t position = 0; position < values->size(); ++position) {
                std::string& element = (*values)[position];
                // Where blanks are not allowed, an empty element is looked up like any other
                // value, so it is reported as invalid, not as blank.
                if (rule.allowBlank && element.empty()) continue;
                if (rule.list == nullptr || isAllowed(rule, element)) continue;
                ok = false;
                // Positions count from zero: a bad third element is reported at 2.
                record.addError(GroupingError(name, element, text::saturate(static_cast<std::int64_t>(position)),
                                              messageInvalid, section()));
                if (!rule.defaultValue.empty()) {
                    element = rule.defaultValue;
                    if constexpr (traced)
                        record.tracer->derived(record, {.item = name,
                                                        .position = position,
                                                        .before = record.errors.back().value,
                                                        .how = "replaced by the default: the value is not in the "
                                                               "validation list"});
                }
            }
        }
        // Names without a kind are not checked.
    }
    return ok;
}

// `validate` is inline in the header and calls this instantiation from other translation units,
// which cannot see the template's body; without this line they would not link.
template bool EpisodeValidator::validateAs<false>(Episode& record) const;

// Needs a record with a tracer, which `validate` has tested. The step object lives until the
// return, so it spans the whole pass.
bool EpisodeValidator::validateTraced(Episode& record) const {
    const TraceStep step(record, "validation");
    return validateAs<true>(record);
}

}  // namespace velmar
