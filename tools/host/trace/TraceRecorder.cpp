#include "host/trace/TraceRecorder.h"

#include "plugin/InProcessCore.h"

#include <algorithm>
#include <variant>
#include <cstdint>

namespace velmar::host {
namespace {

std::string_view roleName(GroupingTracer::RuleRole role) {
    switch (role) {
        case GroupingTracer::RuleRole::gate:
            return "gate";
        case GroupingTracer::RuleRole::entry:
            return "entry";
        case GroupingTracer::RuleRole::standalone:
            break;
    }
    return "rule";
}

bool readsThreshold(RuleFunction function) {
    return function == RuleFunction::NestedDataItemInList || function == RuleFunction::SumListValues ||
           function == RuleFunction::SumDistinctValues;
}

bool readsFromGate(RuleFunction function) {
    return function == RuleFunction::RelDataItemInList || function == RuleFunction::NextDataItemInList;
}

ListedCode listed(const RuleCondition& condition, std::int64_t position, const std::string& code) {
    ListedCode entry;
    entry.position = position;
    entry.code = code;
    if (condition.list != nullptr) {
        if (const std::int32_t* value = condition.list->find(code)) {
            entry.listed = true;
            if (*value != -1) entry.value = *value;
        }
    }
    return entry;
}

// The elements of `values` at the 1-based positions [first, last], clipped.
std::vector<ListedCode> listedRange(const RuleCondition& condition, const ItemList& values, std::int64_t first,
                                    std::int64_t last) {
    std::vector<ListedCode> codes;
    first = std::max<std::int64_t>(first, 1);
    last = std::min<std::int64_t>(last, static_cast<std::int64_t>(values.size()));
    for (std::int64_t position = first; position <= last; ++position)
        codes.push_back(listed(condition, position, values[static_cast<std::size_t>(position - 1)]));
    return codes;
}

std::string itemOrEmpty(const Episode& record, std::string_view name) {
    const std::string* value = record.findItem(name);
    return value ? *value : std::string();
}

// The fewest bytes `node` takes in the trace's JSON without its events:
// {"Kind":"...", each field's "Name": and its value, unescaped.
std::size_t leastJsonBytes(const TraceNode& node) {
    std::size_t bytes = node.kind.size() + 12;
    for (const auto& [name, value] : node.fields) {
        bytes += name.size() + 4;
        if (const auto* text = std::get_if<std::string>(&value)) bytes += text->size() + 2;
        else if (std::holds_alternative<bool>(value)) bytes += 4;
        else if (std::holds_alternative<std::int64_t>(value)) bytes += 1;
        else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
            for (const std::string& each : *texts) bytes += each.size() + 3;
        } else if (const auto* codes = std::get_if<std::vector<ListedCode>>(&value)) {
            for (const ListedCode& code : *codes) bytes += code.code.size() + 36;
        }
    }
    return bytes;
}

}  // namespace

TraceNode& TraceRecorder::add(std::string kind) {
    if (lastAdded != nullptr) estimated += leastJsonBytes(*lastAdded);
    if (estimated > budget) over = true;
    if (over) {
        discarded = TraceNode{};
        discarded.kind = std::move(kind);
        lastAdded = nullptr;
        return discarded;
    }
    std::vector<TraceNode>& siblings = openEvents.empty() ? recorded.events : openEvents.back().node->children;
    TraceNode& node = siblings.emplace_back();
    node.kind = std::move(kind);
    lastAdded = &node;
    return node;
}

TraceNode& TraceRecorder::open(const Episode* record, std::string kind) {
    TraceNode& node = add(kind);
    openEvents.push_back({&node, record, std::move(kind)});
    return node;
}

void TraceRecorder::close(std::string_view kind) {
    // Events close in the order they opened; an unbalanced report closes
    // nothing it did not open.
    if (!openEvents.empty() && openEvents.back().kind == kind) openEvents.pop_back();
}

void TraceRecorder::describeRecord(TraceNode& node, const Episode& record) const {
    const auto label = recordLabels.find(&record);
    node.set("Record", label == recordLabels.end() ? std::string("record") : label->second);
    if (const std::string* id = record.findItem("Id")) node.set("Id", *id);
}

void TraceRecorder::groupingStarted(const Spell& spell, std::string_view method) {
    recorded = Trace{};
    estimated = 0;
    lastAdded = nullptr;
    over = false;
    recorded.grouped = true;
    recorded.method = method;
    openEvents.clear();
    recordLabels.clear();
    recordLabels.emplace(&spell, "spell");
    for (std::size_t index = 0; index < spell.episodes.size(); ++index)
        recordLabels.emplace(&spell.episodes[index], "episode " + text::decimal(static_cast<std::int64_t>(index + 1)));
}

void TraceRecorder::stepStarted(const Episode& record, std::string_view name) {
    // A step names its record when it is not the record of the step around it.
    const bool otherRecord = openEvents.empty() || openEvents.back().record != &record;
    TraceNode& node = open(&record, "step");
    node.set("Step", std::string(name));
    if (otherRecord) describeRecord(node, record);
}

void TraceRecorder::stepFinished(const Episode&) { close("step"); }

void TraceRecorder::triggerSearchStarted(const Episode& record, const TriggerGroupList& groups, bool procedureAware) {
    TraceNode& node = open(&record, "search");
    if (const TriggerSource* source = names.triggerSource(&groups)) {
        node.set("Table", std::string(source->table));
        node.set("Classification", std::string(source->classification));
        node.set("Code", std::string(source->code));
    }
    node.set("Groups", static_cast<std::int64_t>(groups.size()));
    if (procedureAware) node.set("ProcedureAware", true);
}

void TraceRecorder::triggerSearchFinished(const Episode&, const TriggerGroup* group,
                                          const TriggerEntry* entry) {
    TraceNode& node = add("result");
    node.set("Found", entry != nullptr);
    if (group != nullptr) node.set("GateRule", std::string(names.rule(group->gateRule)));
    if (entry != nullptr) {
        node.set("EntryRule", std::string(names.rule(entry->rule)));
        node.set("Result", std::string(entry->result));
        node.set("SecondResult", std::string(entry->secondResult));
    }
    close("search");
}

void TraceRecorder::ruleStarted(const Episode& record, const Rule* rule, RuleRole role, const TriggerEntry* entry) {
    TraceNode& node = open(&record, "rule");
    node.set("Role", std::string(roleName(role)));
    node.set("Rule", std::string(names.rule(rule)));
    if (rule == nullptr) node.set("Missing", true);
    if (entry != nullptr) {
        node.set("Result", std::string(entry->result));
        node.set("SecondResult", std::string(entry->secondResult));
    }
}

void TraceRecorder::conditionEvaluated(const Episode& record, const RuleCondition& condition, bool procedureAware,
                                       bool held) {
    TraceNode& node = add("condition");
    node.set("Function", std::string(ruleFunctionName(condition.function)));
    if (condition.function != RuleFunction::True) {
        node.set("DataItem", condition.dataItem);
        node.set("List", std::string(names.list(condition.list)));
        const std::int32_t kind = condition.dataItemKind != RuleCondition::unresolvedKind ? condition.dataItemKind
                                                                                          : kindOf(condition.dataItem);
        if (kind == kindSingle && condition.function != RuleFunction::NestedDataItemInList &&
            condition.function != RuleFunction::SumListValues &&
            condition.function != RuleFunction::SumDistinctValues) {
            if (const std::string* value = record.findItem(condition.dataItem))
                node.set("Read", std::vector<ListedCode>{listed(condition, 0, *value)});
            else
                node.set("Absent", true);
        } else if (const ItemList* values = record.findListItem(condition.dataItem)) {
            if (readsFromGate(condition.function)) {
                const std::string gatePosition = itemOrEmpty(record, "GateTriggerPos");
                node.set("GateField", itemOrEmpty(record, "GateTriggerField"));
                node.set("GatePosition", gatePosition);
                // Positions after the gate, counted from 1 as rules count them.
                const std::int64_t gateIndex = text::leadingInteger(gatePosition);
                node.set("Read", listedRange(condition, *values, gateIndex + 2, static_cast<std::int64_t>(values->size())));
            } else {
                node.set("From", static_cast<std::int64_t>(condition.fromPosition));
                node.set("To", static_cast<std::int64_t>(condition.toPosition));
                node.set("Read", listedRange(condition, *values, condition.fromPosition, condition.toPosition));
            }
            if (condition.function == RuleFunction::AllDataItemInList) {
                if (const ItemList* old = record.findListItem(condition.dataItem + "Old"))
                    node.set("ReadOld", listedRange(condition, *old, condition.fromPosition, condition.toPosition));
            }
            if (procedureAware && text::startsWith(condition.dataItem, "Procedure") &&
                condition.function != RuleFunction::SumListValues &&
                condition.function != RuleFunction::SumDistinctValues && !readsFromGate(condition.function))
                node.set("PassesOverDGVP", itemOrEmpty(record, "DGVP"));
        } else {
            node.set("Absent", true);
        }
        if (readsThreshold(condition.function)) node.set("Threshold", static_cast<std::int64_t>(condition.threshold));
    }
    node.set("Held", held);
}

void TraceRecorder::ruleFinished(const Episode&, const Rule*, bool held) {
    if (!openEvents.empty() && openEvents.back().node->kind == "rule") openEvents.back().node->set("Held", held);
    close("rule");
}

void TraceRecorder::codesBlanked(const Rule* rule, std::string_view reason, std::span<const std::size_t> positions,
                                 std::span<const std::string> codes) {
    TraceNode& node = add("blanked");
    if (rule != nullptr) node.set("Rule", std::string(names.rule(rule)));
    node.set("Reason", std::string(reason));
    std::vector<std::string> positionTexts;
    for (std::size_t position : positions) positionTexts.push_back(text::decimal(static_cast<std::int64_t>(position)));
    node.set("Positions", std::move(positionTexts));
    node.set("Codes", std::vector<std::string>(codes.begin(), codes.end()));
}

void TraceRecorder::errorRaised(const Episode& record, const GroupingError& error) {
    TraceNode& node = add("error");
    if (openEvents.empty() || openEvents.back().record != &record) describeRecord(node, record);
    node.set("Field", error.field);
    node.set("Value", error.value);
    if (!error.index.empty()) node.set("Index", error.index);
    node.set("Message", error.messageCode == messageFreeText ? error.value : std::string(messageText(error.messageCode)));
    node.set("Section", std::string(sectionName(error.section)));
}

void TraceRecorder::fact(const Episode& record, std::string_view name, std::string_view value) {
    TraceNode& node = add("fact");
    if (openEvents.empty() || openEvents.back().record != &record) describeRecord(node, record);
    node.set("Name", std::string(name));
    node.set("Value", std::string(value));
}

}  // namespace velmar::host
