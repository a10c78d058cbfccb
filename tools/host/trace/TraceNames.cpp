/*
 * Maps the addresses of rules, lists and trigger groups to the names the reference data has for
 * them, and answers lookups by address.
 */
#include "host/trace/TraceNames.h"

namespace velmar::host {

TraceNames::TraceNames(const ReferenceData& data) {
    // The loops bind by reference because the address itself is the key: a copied element would
    // have an address that no later lookup asks for, and views of a copied name would dangle.
    for (const auto& [name, rule] : data.rules) rules.emplace(&rule, name);
    for (const auto& [name, list] : data.lists) lists.emplace(&list, name);
    for (const auto& [table, byClassification] : data.triggers) {
        for (const auto& [classification, trigger] : byClassification) {
            for (const TriggerTable::Code& code : trigger.codes()) {
                triggers.emplace(&code.groups, TriggerSource{table, classification, code.code});
            }
        }
    }
}

std::string_view TraceNames::rule(const Rule* rule) const {
    const auto found = rules.find(rule);
    return found == rules.end() ? std::string_view() : found->second;
}

std::string_view TraceNames::list(const CodeList* list) const {
    const auto found = lists.find(list);
    return found == lists.end() ? std::string_view() : found->second;
}

const TriggerSource* TraceNames::triggerSource(const TriggerGroupList* groups) const {
    const auto found = triggers.find(groups);
    return found == triggers.end() ? nullptr : &found->second;
}

}  // namespace velmar::host
