/*
 * Receives reports while a spell is being grouped and builds a tree of events with named fields
 * from them. Steps, searches and rules are put on a stack when they open, and whatever is reported
 * while one is on top becomes its child. Events reported along the way go through add, which keeps
 * an estimate of the trace's JSON size and stops storing once the budget is passed. Decisions are
 * also noted by record and item, and groupingFinished uses them to add an outcome to the step of
 * each record. groupingStarted must come first, as it clears the state and labels the records.
 */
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

// Only for these functions does conditionEvaluated put a Threshold in the event.
bool readsThreshold(RuleFunction function) {
    return function == RuleFunction::NestedDataItemInList || function == RuleFunction::SumListValues ||
           function == RuleFunction::SumDistinctValues;
}

// These functions read the codes after the gate's position, where the others read from
// fromPosition to toPosition.
bool readsFromGate(RuleFunction function) {
    return function == RuleFunction::RelDataItemInList || function == RuleFunction::NextDataItemInList;
}

// Without a list the code is kept as read and marked as not listed.
ListedCode listed(const RuleCondition& condition, std::int64_t position, const std::string& code) {
    ListedCode entry;
    entry.position = position;
    entry.code = code;
    if (condition.list != nullptr) {
        if (const std::int32_t* value = condition.list->find(code)) {
            entry.listed = true;
            // An entry of -1 still counts as listed, but the trace shows no value for it.
            if (*value != -1) entry.value = *value;
        }
    }
    return entry;
}

// The elements of `values` at the 1-based positions [first, last], clipped.
std::vector<ListedCode> listedRange(const RuleCondition& condition, const ItemList& values, std::int64_t first,
                                    std::int64_t last) {
    std::vector<ListedCode> codes;
    // With three values, the range 2 to 99 gives positions 2 and 3, and a range starting at 5
    // gives nothing.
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
    // A kind "rule" with just a boolean Held counts 4 + 12 for the kind, 4 + 4 for the name and 4
    // for the value, 28 in all.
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
        } else if (const auto* values = std::get_if<std::vector<ItemValue>>(&value)) {
            for (const ItemValue& each : *values) bytes += each.item.size() + each.value.value_or("").size() + 20;
        }
    }
    return bytes;
}

// An error's place as the trace names it: the response's "Index" is 0-based.
std::optional<std::int64_t> indexOf(const GroupingError& error) {
    // At most nine digits are accepted, so the number cannot overflow. An empty text, "-1", "2a"
    // and a ten-digit text all give no index.
    if (error.index.empty() || error.index.find_first_not_of("0123456789") != std::string::npos ||
        error.index.size() > 9)
        return std::nullopt;
    return text::leadingInteger(error.index);
}

// An error in a few words, as a decision on an error HRG lists them.
std::string errorSummary(const GroupingError& error) {
    // Field F with value V and message M gives F "V": M. For a free text message the value is
    // itself the message, so it appears once, as F: V.
    std::string where = error.field;
    if (const std::optional<std::int64_t> index = indexOf(error))
        where = tracedPosition(error.field, static_cast<std::size_t>(*index));
    const std::string message =
        error.messageCode == messageFreeText ? error.value : std::string(messageText(error.messageCode));
    return where + (error.messageCode == messageFreeText ? "" : " \"" + error.value + "\"") + ": " + message;
}

}  // namespace

// An event is counted when the next one arrives, because the caller fills in its fields after this
// returns. The reference is meant for that filling only: a later event under the same parent can
// move the node.
TraceNode& TraceRecorder::add(std::string kind) {
    if (lastAdded != nullptr) estimated += leastJsonBytes(*lastAdded);
    if (estimated > budget) over = true;
    if (over) {
        // Past the budget callers still need a node to write to, so they share this one, which is
        // wiped each time and belongs to no tree. over stays set until the next groupingStarted.
        discarded = TraceNode{};
        discarded.kind = std::move(kind);
        lastAdded = nullptr;
        return discarded;
    }
    // Growing this vector can move earlier siblings, but those are closed: whatever arrives while
    // an event is open becomes its descendant, so an open event remains the last of its siblings
    // and its pointer on the stack holds.
    std::vector<TraceNode>& siblings = openEvents.empty() ? recorded.events : openEvents.back().node->children;
    TraceNode& node = siblings.emplace_back();
    node.kind = std::move(kind);
    lastAdded = &node;
    return node;
}

TraceNode& TraceRecorder::open(const Episode* record, std::string kind) {
    TraceNode& node = add(kind);
    // The stack keeps its own copy of the kind because past the budget several entries can point
    // to the one discarded node, whose kind changes with each event.
    openEvents.push_back({&node, record, std::move(kind)});
    return node;
}

void TraceRecorder::close(std::string_view kind) {
    // Events close in the order they opened; an unbalanced report closes
    // nothing it did not open.
    if (!openEvents.empty() && openEvents.back().kind == kind) openEvents.pop_back();
}

void TraceRecorder::describeRecord(TraceNode& node, const Episode& record) const {
    // Records are known by address from groupingStarted; one that was not labelled there is called
    // just "record".
    const auto label = recordLabels.find(&record);
    node.set("Record", label == recordLabels.end() ? std::string("record") : label->second);
    if (const std::string* id = record.findItem("Id")) node.set("Id", *id);
}

void TraceRecorder::groupingStarted(const Spell& spell, std::string_view method) {
    // The maps are keyed by address, and a new spell can reuse the addresses of an earlier one, so
    // nothing may be carried over. For the same reason the spell's episodes must stay where they
    // are in memory until groupingFinished.
    recorded = Trace{};
    estimated = 0;
    lastAdded = nullptr;
    over = false;
    recorded.grouped = true;
    recorded.method = method;
    openEvents.clear();
    recordLabels.clear();
    recordSteps.clear();
    recordOrder.clear();
    entrySources.clear();
    decisions.clear();
    stepDecisions.clear();
    recordLabels.emplace(&spell, "spell");
    for (std::size_t index = 0; index < spell.episodes.size(); ++index)
        recordLabels.emplace(&spell.episodes[index], "episode " + text::decimal(static_cast<std::int64_t>(index + 1)));
}

void TraceRecorder::stepStarted(const Episode& record, std::string_view name) {
    // A step names its record when it is not the record of the step around it.
    const bool otherRecord = openEvents.empty() || openEvents.back().record != &record;
    // otherRecord has to be worked out before this call, which puts the step itself, with this
    // record, on top of the stack.
    TraceNode& node = open(&record, "step");
    node.set("Step", std::string(name));
    if (!otherRecord) return;
    describeRecord(node, record);
    // Past the budget the step is not in the trace, and no outcome will be.
    if (over || recordSteps.contains(&record)) return;
    // Open events are never moved, so each one's place among its siblings is
    // its distance from the first of them.
    std::vector<std::size_t> path;
    // Indexes are kept instead of a pointer because a step can be moved by later siblings once it
    // is closed. A step that is the first child of the second top-level event has the path {1, 0}.
    const TraceNode* first = recorded.events.data();
    for (const Open& event : openEvents) {
        path.push_back(static_cast<std::size_t>(event.node - first));
        first = event.node->children.data();
    }
    // Of the steps that name their record, the first one stored is kept, and the outcome will be
    // placed there. recordOrder keeps the order in which the records first appeared.
    recordSteps.emplace(&record, std::move(path));
    recordOrder.push_back(&record);
}

void TraceRecorder::stepFinished(const Episode&) { close("step"); }

void TraceRecorder::triggerSearchStarted(const Episode& record, const TriggerGroupList& groups, bool procedureAware) {
    TraceNode& node = open(&record, "search");
    // Groups that are not a trigger table's entry leave the search without Table, Classification
    // and Code; their number is given in either case.
    if (const TriggerSource* source = names.triggerSource(&groups)) {
        node.set("Table", std::string(source->table));
        node.set("Classification", std::string(source->classification));
        node.set("Code", std::string(source->code));
    }
    node.set("Groups", static_cast<std::int64_t>(groups.size()));
    // Set only when true, so a search without this field was not procedure aware.
    if (procedureAware) node.set("ProcedureAware", true);
}

void TraceRecorder::triggerSearchFinished(const Episode&, const TriggerGroup* group,
                                          const TriggerEntry* entry) {
    // The entry itself does not tell which code it was found under, so this is noted while the
    // search is still on top of the stack, for describeEntry to use later. Past the budget the
    // node may be the shared discarded one, so nothing is noted.
    if (entry != nullptr && !openEvents.empty() && openEvents.back().kind == "search" && !over) {
        const TraceNode& search = *openEvents.back().node;
        const auto text = [&search](std::string_view field) {
            const TraceValue* value = search.find(field);
            const std::string* held = value ? std::get_if<std::string>(value) : nullptr;
            return held ? *held : std::string();
        };
        entrySources[entry] = EntrySource{text("Table"), text("Classification"), text("Code")};
    }
    // Added before the search is closed, so the result becomes a child of the search.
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
    // A null rule and a rule without a known name both give an empty Rule; Missing tells them
    // apart.
    if (rule == nullptr) node.set("Missing", true);
    if (entry != nullptr) {
        node.set("Result", std::string(entry->result));
        node.set("SecondResult", std::string(entry->secondResult));
    }
}

void TraceRecorder::conditionEvaluated(const Episode& record, const RuleCondition& condition, bool procedureAware,
                                       bool held) {
    // The values the condition read are not passed in but taken from the record here, so the
    // report must come before the record changes.
    TraceNode& node = add("condition");
    node.set("Function", std::string(ruleFunctionName(condition.function)));
    // The function True reads no item, so its event has just Function and Held.
    if (condition.function != RuleFunction::True) {
        node.set("DataItem", condition.dataItem);
        node.set("List", std::string(names.list(condition.list)));
        // The item's kind is looked up by name only when the condition does not already carry it.
        const std::int32_t kind = condition.dataItemKind != RuleCondition::unresolvedKind ? condition.dataItemKind
                                                                                          : kindOf(condition.dataItem);
        // The nested and the sum functions work on lists, so for them an item of the single kind
        // is also looked up as a list and is marked Absent when the record has none.
        if (kind == kindSingle && condition.function != RuleFunction::NestedDataItemInList &&
            condition.function != RuleFunction::SumListValues &&
            condition.function != RuleFunction::SumDistinctValues) {
            // Position 0 marks a single item, as the positions in a list count from 1.
            if (const std::string* value = record.findItem(condition.dataItem))
                node.set("Read", std::vector<ListedCode>{listed(condition, 0, *value)});
            else
                node.set("Absent", true);
        } else if (const ItemList* values = record.findListItem(condition.dataItem)) {
            if (readsFromGate(condition.function)) {
                const std::string gatePosition = itemOrEmpty(record, "GateTriggerPos");
                node.set("GateField", itemOrEmpty(record, "GateTriggerField"));
                // The gate's item holds a 0-based index; positions count from 1.
                const std::int64_t gateIndex = text::leadingInteger(gatePosition);
                node.set("GateIndex", gatePosition);
                node.set("GatePosition", gateIndex + 1);
                // A gate item of "2" means index 2 and position 3, so reading starts at position
                // 4, the first code after the gate.
                node.set("Read", listedRange(condition, *values, gateIndex + 2, static_cast<std::int64_t>(values->size())));
            } else {
                node.set("From", static_cast<std::int64_t>(condition.fromPosition));
                node.set("To", static_cast<std::int64_t>(condition.toPosition));
                node.set("Read", listedRange(condition, *values, condition.fromPosition, condition.toPosition));
            }
            // This function also gets the codes of a second list: for DataItem "Procedure" that is
            // "ProcedureOld", over the same positions, if the record has it.
            if (condition.function == RuleFunction::AllDataItemInList) {
                if (const ItemList* old = record.findListItem(condition.dataItem + "Old"))
                    node.set("ReadOld", listedRange(condition, *old, condition.fromPosition, condition.toPosition));
            }
            // An empty text here means that the record has no DGVP or an empty one. The sum
            // functions and those reading from the gate do not get this field.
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
    // The result belongs on the rule's own event, so it is set before close takes that event off
    // the stack.
    if (!openEvents.empty() && openEvents.back().node->kind == "rule") openEvents.back().node->set("Held", held);
    close("rule");
}

void TraceRecorder::codesBlanked(const Rule* rule, std::string_view reason, std::span<const std::size_t> positions,
                                 std::span<const std::string> codes) {
    TraceNode& node = add("blanked");
    if (rule != nullptr) node.set("Rule", std::string(names.rule(rule)));
    node.set("Reason", std::string(reason));
    std::vector<ItemValue> blanked;
    // Positions and codes belong together by index; if one span is longer, its surplus is ignored.
    // The position is stored as given, without a shift.
    for (std::size_t index = 0; index < positions.size() && index < codes.size(); ++index)
        blanked.push_back({"Procedure", static_cast<std::int64_t>(positions[index]), codes[index]});
    node.set("Codes", std::move(blanked));
}

void TraceRecorder::errorRaised(const Episode& record, const GroupingError& error) {
    TraceNode& node = add("error");
    // As with steps, the record is named only when it is not that of the event around this one.
    if (openEvents.empty() || openEvents.back().record != &record) describeRecord(node, record);
    node.set("Field", error.field);
    node.set("Value", error.value);
    if (!error.index.empty()) node.set("Index", error.index);
    // Index keeps the error's own text and Position counts from 1, so Index "2" comes with
    // Position 3. A text that indexOf rejects gets no Position.
    if (const std::optional<std::int64_t> index = indexOf(error)) node.set("Position", *index + 1);
    node.set("Message", error.messageCode == messageFreeText ? error.value : std::string(messageText(error.messageCode)));
    node.set("Section", std::string(sectionName(error.section)));
}

void TraceRecorder::fact(const Episode& record, std::string_view name, std::string_view value) {
    TraceNode& node = add("fact");
    if (openEvents.empty() || openEvents.back().record != &record) describeRecord(node, record);
    node.set("Name", std::string(name));
    node.set("Value", std::string(value));
}

// Each wanted item leaves at least one entry. One the record lacks, or a position beyond the end
// of its list, is kept without a value, so the reader still sees what was asked for.
std::vector<ItemValue> TraceRecorder::valuesOf(const Episode& record, std::span<const TracedItem> items) const {
    std::vector<ItemValue> values;
    for (const TracedItem& wanted : items) {
        ItemValue value{std::string(wanted.item), std::nullopt, std::nullopt};
        if (wanted.position != TracedItem::wholeItem) {
            value.index = static_cast<std::int64_t>(wanted.position);
            const ItemList* list = record.findListItem(wanted.item);
            if (list != nullptr && wanted.position < list->size()) value.value = (*list)[wanted.position];
        } else if (const std::string* single = record.findItem(wanted.item)) {
            value.value = *single;
        } else if (const ItemList* list = record.findListItem(wanted.item); list != nullptr && !list->empty()) {
            // A list named as a whole: each of its values, in order.
            for (std::size_t index = 0; index < list->size(); ++index)
                values.push_back({value.item, static_cast<std::int64_t>(index), (*list)[index]});
            continue;
        }
        values.push_back(std::move(value));
    }
    return values;
}

void TraceRecorder::describeEntry(TraceNode& node, const TriggerEntry* entry) const {
    if (entry == nullptr) return;
    node.set("Rule", std::string(names.rule(entry->rule)));
    // The source is known only if a recorded search found this entry beforehand; otherwise the
    // rule is all that is named.
    const auto source = entrySources.find(entry);
    if (source == entrySources.end()) return;
    node.set("Table", source->second.table);
    node.set("Classification", source->second.classification);
    node.set("Code", source->second.code);
}

void TraceRecorder::describeChange(TraceNode& node, const Episode& record, const TracedChange& change) const {
    // The new value is read from the record, so a change must be reported after it has been
    // written. The earlier value can come only from the caller, in change.before.
    if (openEvents.empty() || openEvents.back().record != &record) describeRecord(node, record);
    node.set("Item", std::string(change.item));
    if (change.position != TracedItem::wholeItem) {
        // Position is for the reader and Index is the place in the list: the first element has
        // Position 1 and Index 0.
        node.set("Position", static_cast<std::int64_t>(change.position) + 1);
        node.set("Index", static_cast<std::int64_t>(change.position));
        const ItemList* list = record.findListItem(change.item);
        if (list != nullptr && change.position < list->size())
            node.set("Value", (*list)[change.position]);
        else
            node.set("Absent", true);
        // At a position in a list, the lack of an earlier value means that the element is new;
        // changes of whole items do not get this mark.
        if (!change.before) node.set("Added", true);
    } else if (const std::string* single = record.findItem(change.item)) {
        node.set("Value", *single);
    } else if (const ItemList* list = record.findListItem(change.item)) {
        node.set("Values", *list);
    } else {
        node.set("Absent", true);
    }
    if (change.before) node.set("Before", std::string(*change.before));
    describeEntry(node, change.entry);
    node.set("How", std::string(change.how));
    if (!change.inputs.empty()) node.set("Inputs", valuesOf(record, change.inputs));
}

void TraceRecorder::derived(const Episode& record, const TracedChange& change) {
    describeChange(add("derived"), record, change);
}

void TraceRecorder::decided(const Episode& record, const TracedChange& change) {
    TraceNode& node = add("decided");
    describeChange(node, record, change);
    if (change.item == "HRG") {
        const std::string* flag = record.findItem("GroupingMethodFlag");
        if (flag != nullptr && !flag->empty()) node.set("Flag", *flag);
    }
    // The decision can lie under a rule or a search, so the name of the nearest open step is
    // copied into it. The copies kept below are used away from this place in the tree and would
    // otherwise lose it.
    for (auto open = openEvents.rbegin(); open != openEvents.rend(); ++open) {
        if (open->kind != "step") continue;
        if (const TraceValue* step = open->node->find("Step")) node.set("Step", *step);
        break;
    }
    if (!change.from.empty()) {
        node.set("Via", std::string(change.from));
        // Finds the decision on the item this one was taken from and copies its fields under a
        // "Via" prefix, so its Rule becomes ViaRule. If none was reported before for this record,
        // the item's name in Via is all there is. The lookup comes before this decision is stored,
        // so one taken from its own item still finds the earlier one.
        const auto via = decisions.find({&record, std::string(change.from)});
        if (via != decisions.end()) {
            for (const char* field : {"Step", "Rule", "Table", "Classification", "Code", "Inputs"}) {
                if (node.find(std::string("Via") + field) != nullptr) continue;
                if (const TraceValue* value = via->second.find(field)) node.set(std::string("Via") + field, *value);
            }
        }
    }
    const TraceValue* value = node.find("Value");
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    // The record's errors are listed only with a value that starts with "U"; a change of a whole
    // list has no single Value and gets none.
    if (text != nullptr && text::startsWith(*text, "U") && !record.errors.empty()) {
        std::vector<std::string> errors;
        for (const GroupingError& error : record.errors) errors.push_back(errorSummary(error));
        node.set("Errors", std::move(errors));
    }
    // A copy taken once the fields are complete, since the node in the tree can move or be the
    // shared discarded one. A later decision on the same item of the record replaces it.
    decisions[{&record, std::string(change.item)}] = node;
    if (change.item != "HRG") return;
    // The innermost open step that is some record's own.
    for (auto open = openEvents.rbegin(); open != openEvents.rend(); ++open) {
        // A record can have further steps, so the open node is compared with the one its stored
        // path leads to. The key pairs the step's record with the record decided on, and these
        // differ when the spell's step decides an episode's HRG.
        const auto step = recordSteps.find(open->record);
        if (open->kind != "step" || step == recordSteps.end() || &nodeAt(step->second) != open->node) continue;
        stepDecisions[{open->record, &record}] = node;
        break;
    }
}

// The path must have at least one index, or there would be no node to return; stepStarted meets
// this because the step itself is already on the stack when the path is built.
TraceNode& TraceRecorder::nodeAt(const std::vector<std::size_t>& path) {
    std::vector<TraceNode>* siblings = &recorded.events;
    TraceNode* node = nullptr;
    for (const std::size_t index : path) {
        node = &(*siblings)[index];
        siblings = &node->children;
    }
    return *node;
}

void TraceRecorder::groupingFinished(const Spell& spell) {
    openEvents.clear();
    // No further add will count the last event, so it is counted here.
    if (lastAdded != nullptr) estimated += leastJsonBytes(*lastAdded);
    lastAdded = nullptr;
    for (const Episode* record : recordOrder) {
        // The spell's HRG is written where its output is: on its only
        // episode, for a method that reports a spell through one.
        const Episode* holder = record == &spell && spell.outputRecord != nullptr ? spell.outputRecord : record;
        // The record's own step tells how it got its HRG, unless a later
        // step (a spell's, for its episode) changed it.
        const std::string* hrg = holder->findItem("HRG");
        const std::string current = hrg ? *hrg : std::string();
        // A missing value reads as empty, so a decision that left no HRG matches a record that has
        // none.
        const auto decidedValue = [](const TraceNode& node) {
            const TraceValue* value = node.find("Value");
            const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
            return text ? *text : std::string();
        };
        const TraceNode* decision = nullptr;
        if (const auto own = stepDecisions.find({record, holder});
            own != stepDecisions.end() && decidedValue(own->second) == current)
            decision = &own->second;
        else if (const auto last = decisions.find({holder, "HRG"}); last != decisions.end())
            decision = &last->second;
        TraceNode outcome;
        if (decision != nullptr) outcome = *decision;
        // Item, Value, Absent and Flag are set afresh in head and would otherwise appear twice.
        // Record and Id are dropped because the outcome goes under the step that already names the
        // record.
        outcome.fields.erase(std::remove_if(outcome.fields.begin(), outcome.fields.end(),
                                            [](const auto& field) {
                                                return field.first == "Record" || field.first == "Id" ||
                                                       field.first == "Value" || field.first == "Absent" ||
                                                       field.first == "Flag" || field.first == "Item";
                                            }),
                             outcome.fields.end());
        // The HRG as the record now holds it, first, as the response shows it.
        TraceNode head;
        head.kind = "outcome";
        head.set("Item", std::string("HRG"));
        if (!current.empty())
            head.set("Value", current);
        else
            head.set("Absent", true);
        const std::string* flag = holder->findItem("GroupingMethodFlag");
        if (flag != nullptr && !flag->empty()) head.set("Flag", *flag);
        // Changed means that the chosen decision gives another HRG than the record now holds, so
        // the fields that follow explain an earlier value.
        if (decision == nullptr)
            head.set("How", std::string("no step reported how it was decided"));
        else if (decidedValue(*decision) != current)
            head.set("Changed", true);
        for (auto& field : outcome.fields) head.fields.push_back(std::move(field));
        outcome = std::move(head);
        estimated += leastJsonBytes(outcome);
        // An outcome is counted before it is attached, so the first one to pass the budget is left
        // out along with those after it. If the budget was already passed during grouping, no
        // outcome is added.
        if (estimated > budget) over = true;
        if (over) return;
        // The step is sure to be found, because recordOrder and recordSteps are filled together.
        // Adding at the end of its children leaves the indexes in the other stored paths right.
        nodeAt(recordSteps.at(record)).children.push_back(std::move(outcome));
    }
}

}  // namespace velmar::host
