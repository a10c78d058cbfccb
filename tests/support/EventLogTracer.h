/*
 * Turns each tracer callback into one line of text and appends it to a public list, so the list's
 * order is the order in which the reports came. Callbacks about a changed item share one
 * formatter, and those that carry a rule look up its name by address in the reference data given
 * at construction. Nothing here clears the list, so a tracer used for several runs holds the lines
 * of all of them.
 */
#pragma once

#include "model/Episode.h"
#include "model/GroupingTracer.h"
#include "refdata/ReferenceData.h"

#include <string>
#include <vector>

namespace velmar::test {

// A tracer that writes each report as one short line, so that tests can
// compare what the grouping code reported with what it should have. Rules and
// lists are named by the reference data they came from.
class EventLogTracer final : public GroupingTracer {
public:
    explicit EventLogTracer(const ReferenceData& data) : data(data) {}

    std::vector<std::string> lines;

    void groupingStarted(const Spell&, std::string_view method) override { log("grouping " + std::string(method)); }
    void stepStarted(const Episode&, std::string_view name) override { log("step " + std::string(name)); }
    void stepFinished(const Episode&) override { log("end step"); }
    void triggerSearchStarted(const Episode&, const TriggerGroupList& groups, bool procedureAware) override {
        // Counts groups, not entries: two groups holding three entries between them give "search
        // 2".
        log("search " + std::to_string(groups.size()) + (procedureAware ? " procedure-aware" : ""));
    }
    void triggerSearchFinished(const Episode&, const TriggerGroup*, const TriggerEntry* entry) override {
        // A null entry means that the search ended without a match.
        log(entry ? "found " + std::string(entry->result) : std::string("found nothing"));
    }
    void ruleStarted(const Episode&, const Rule* rule, RuleRole role, const TriggerEntry* entry) override {
        // Indexed by the role's numeric value, so these names must stand in the order of
        // RuleRole's enumerators.
        const char* roles[] = {"gate", "entry", "rule"};
        log(std::string(roles[static_cast<int>(role)]) + " " + ruleName(rule) + (entry ? " -> " + std::string(entry->result) : ""));
    }
    // The indent sets conditions apart from their rule's line. A condition without a data item
    // leaves two spaces in a row, as in "  True  held". The unnamed flag is not logged.
    void conditionEvaluated(const Episode&, const RuleCondition& condition, bool, bool held) override {
        log("  " + std::string(ruleFunctionName(condition.function)) + " " + condition.dataItem +
            (held ? " held" : " not held"));
    }
    void ruleFinished(const Episode&, const Rule*, bool held) override { log(held ? "held" : "not held"); }
    // `positions` and `codes` run in parallel, so `codes` must be at least as long. Position 3
    // with code R gives " 3:R". The reason is written only when there is no rule to name.
    void codesBlanked(const Rule* rule, std::string_view reason, std::span<const std::size_t> positions,
                      std::span<const std::string> codes) override {
        std::string line = "blanked";
        for (std::size_t index = 0; index < positions.size(); ++index)
            line += " " + std::to_string(positions[index]) + ":" + codes[index];
        log(line + " by " + (rule ? ruleName(rule) : std::string(reason)));
    }
    void errorRaised(const Episode&, const GroupingError& error) override {
        log("error " + error.field + " " + error.value);
    }
    void fact(const Episode&, std::string_view name, std::string_view value) override {
        log(std::string(name) + ": " + std::string(value));
    }
    void derived(const Episode&, const TracedChange& change) override { log(changeLine("derived", change)); }
    void decided(const Episode&, const TracedChange& change) override { log(changeLine("decided", change)); }
    void groupingFinished(const Spell&) override { log("finished"); }

private:
    void log(std::string line) { lines.push_back(std::move(line)); }
    // Optional parts are left out when absent, so a line shows just what the change carries:
    // position 1 of Procedure, formerly C, with an entry whose result is SECOND gives "derived
    // Procedure[1] was C by SECOND".
    std::string changeLine(std::string_view kind, const TracedChange& change) const {
        std::string line = std::string(kind) + " " + std::string(change.item);
        if (change.position != TracedItem::wholeItem) line += "[" + std::to_string(change.position) + "]";
        // Tests whether a former value is there, not whether it has text: an empty one still
        // writes " was ".
        if (change.before) line += " was " + std::string(*change.before);
        if (change.entry != nullptr) line += " by " + std::string(change.entry->result);
        if (!change.from.empty()) line += " from " + std::string(change.from);
        for (const TracedItem& input : change.inputs) {
            line += " " + std::string(input.item);
            if (input.position != TracedItem::wholeItem) line += "[" + std::to_string(input.position) + "]";
        }
        return line;
    }
    // Compares addresses, so two rules with the same conditions keep their own names. A null rule,
    // or one stored outside `data`, gives "(none)".
    std::string ruleName(const Rule* rule) const {
        for (const auto& [name, stored] : data.rules)
            if (&stored == rule) return name;
        return "(none)";
    }

    // Held by reference: the data must outlive the tracer, and a copy would hold its rules at
    // other addresses, so no name would be found.
    const ReferenceData& data;
};

}  // namespace velmar::test
