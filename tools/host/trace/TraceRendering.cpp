/*
 * Turns a recorded trace into text, either as JSON or as an indented tree with one line per event.
 * The JSON side walks the nodes and writes each field by the type it holds, so it needs to know
 * nothing about event kinds. The tree side picks a line builder by the node's kind, and the
 * builders look fields up by name through a few tolerant getters that give an empty or false
 * result for a missing field. Nodes are read and never changed, and no state is kept between
 * calls. Field names are the contract with whatever fills the nodes: a renamed field silently
 * drops out of the tree text.
 */
#include "host/trace/TraceRendering.h"

#include "plugin/InProcessCore.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>
#include <type_traits>

namespace velmar::host {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed explicitly because a string_view need not end in a null character, and so
// that embedded nulls survive. The cast narrows to RapidJSON's SizeType, which is 32 bits by
// default.
void writeString(JsonOut& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The branch is chosen at compile time for each alternative of the variant, by exact type, so a
// bool cannot slip into the integer branch. The final else takes whatever alternative is left and
// handles it as a list of ListedCode; a new alternative needs its own branch before it.
void writeValue(JsonOut& writer, const TraceValue& value) {
    std::visit(
        [&writer](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string>) {
                writeString(writer, held);
            } else if constexpr (std::is_same_v<Held, bool>) {
                writer.Bool(held);
            } else if constexpr (std::is_same_v<Held, std::int64_t>) {
                writer.Int64(held);
            } else if constexpr (std::is_same_v<Held, std::vector<std::string>>) {
                writer.StartArray();
                for (const std::string& text : held) writeString(writer, text);
                writer.EndArray();
            } else if constexpr (std::is_same_v<Held, std::vector<ItemValue>>) {
                writer.StartArray();
                for (const ItemValue& value : held) {
                    writer.StartObject();
                    writer.Key("Item");
                    writeString(writer, value.item);
                    // Both countings are written: an index of 1 gives "Position": 2 and "Index":
                    // 1. An item without an index gets neither key.
                    if (value.index) {
                        writer.Key("Position");
                        writer.Int64(*value.index + 1);
                        writer.Key("Index");
                        writer.Int64(*value.index);
                    }
                    // A missing value becomes "Absent": true rather than an empty "Value", so a
                    // reader can tell it from an item that is present but blank.
                    if (value.value) {
                        writer.Key("Value");
                        writeString(writer, *value.value);
                    } else {
                        writer.Key("Absent");
                        writer.Bool(true);
                    }
                    writer.EndObject();
                }
                writer.EndArray();
            } else {
                writer.StartArray();
                for (const ListedCode& code : held) {
                    writer.StartObject();
                    // Positions count from 1 here; 0 means the code has no position, and the key
                    // is left out.
                    if (code.position > 0) {
                        writer.Key("Position");
                        writer.Int64(code.position);
                    }
                    writer.Key("Code");
                    writeString(writer, code.code);
                    writer.Key("Listed");
                    writer.Bool(code.listed);
                    if (code.value) {
                        writer.Key("Value");
                        writer.Int(*code.value);
                    }
                    writer.EndObject();
                }
                writer.EndArray();
            }
        },
        value);
}

// Recurses once per level of nesting. "Kind" comes first, then the fields in their stored order,
// then the children under "Events", a key left out for a leaf. A field named "Kind" or "Events"
// would therefore produce a duplicate key.
void writeNode(JsonOut& writer, const TraceNode& node) {
    writer.StartObject();
    writer.Key("Kind");
    writeString(writer, node.kind);
    for (const auto& [name, value] : node.fields) {
        // Inside an object RapidJSON takes every other value as a key, so a plain string write
        // serves here for a name held as a string.
        writeString(writer, name);
        writeValue(writer, value);
    }
    if (!node.children.empty()) {
        writer.Key("Events");
        writer.StartArray();
        for (const TraceNode& child : node.children) writeNode(writer, child);
        writer.EndArray();
    }
    writer.EndObject();
}

// A text as a JSON string literal: quoted, with control characters escaped.
std::string jsonQuoted(std::string_view text) {
    // A fresh writer is needed for each call, since a RapidJSON writer holds one root value.
    // Quotes and backslashes are escaped too, so the end of a quoted code in a tree line is
    // unambiguous.
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    writeString(writer, text);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Gives strings as they are and integers in decimal. A missing field, a flag or a list all give an
// empty string, so callers that must tell missing from empty ask node.find first.
std::string textOf(const TraceNode& node, std::string_view name) {
    const TraceValue* value = node.find(name);
    if (value == nullptr) return {};
    if (const std::string* text = std::get_if<std::string>(value)) return *text;
    if (const std::int64_t* number = std::get_if<std::int64_t>(value)) return std::to_string(*number);
    return {};
}

// A missing field and one that is not a bool both count as false, so a flag has to be stored only
// when it is true.
bool flagOf(const TraceNode& node, std::string_view name) {
    const TraceValue* value = node.find(name);
    const bool* flag = value ? std::get_if<bool>(value) : nullptr;
    return flag != nullptr && *flag;
}

// Null when the field is missing or holds another type. The pointer refers into the node, so it
// must not outlive the node or a change to its fields.
template <class Held>
const Held* valueOf(const TraceNode& node, std::string_view name) {
    const TraceValue* value = node.find(name);
    return value ? std::get_if<Held>(value) : nullptr;
}

std::string heldText(const TraceNode& node) { return flagOf(node, "Held") ? "held" : "not held"; }

// The marker is left unquoted so that it cannot be mistaken for a rule whose name is "(missing)".
std::string ruleName(const TraceNode& node, std::string_view field) {
    if (flagOf(node, "Missing")) return "(missing)";
    return jsonQuoted(textOf(node, field));
}

// Position 2, code "I219", listed with value 3 reads: 2 "I219" (listed, value 3). An empty list
// reads "nothing", so the sentence around it still makes sense.
std::string codesText(const std::vector<ListedCode>& codes) {
    if (codes.empty()) return "nothing";
    std::string line;
    for (const ListedCode& code : codes) {
        if (!line.empty()) line += ", ";
        if (code.position > 0) line += std::to_string(code.position) + " ";
        line += jsonQuoted(code.code);
        line += code.listed ? " (listed" : " (not listed";
        if (code.value) line += ", value " + std::to_string(*code.value);
        line += ")";
    }
    return line;
}

// A field that is missing or not a list of codes gives an empty string, unlike an empty list,
// which gives "nothing".
std::string readText(const TraceNode& node, std::string_view field) {
    const TraceValue* value = node.find(field);
    const auto* codes = value ? std::get_if<std::vector<ListedCode>>(value) : nullptr;
    return codes ? codesText(*codes) : std::string();
}

std::string stepLine(const TraceNode& node) {
    const std::string step = textOf(node, "Step");
    const std::string record = textOf(node, "Record");
    std::string line = step;
    if (!record.empty()) {
        std::string who = record;
        if (node.find("Id") != nullptr) who += " (Id " + jsonQuoted(textOf(node, "Id")) + ")";
        // For these three steps the record label says enough, so the step name is dropped: step
        // "episode" on record "episode 2" with Id "A" reads episode 2 (Id "A"). Another step S on
        // that record reads S [episode 2 (Id "A")].
        line = step == "episode" || step == "day" || step == "spell" ? who : step + " [" + who + "]";
    }
    // Without this a step with no events would look like a heading whose contents were lost.
    if (node.children.empty()) line += ": nothing reported";
    return line;
}

std::string searchLine(const TraceNode& node) {
    std::string line = "trigger search";
    // The table stands for all three fields of the entry: once it is present, the classification
    // and code are printed without a check of their own.
    if (node.find("Table") != nullptr) {
        line += " " + textOf(node, "Table") + " / " + textOf(node, "Classification") + ", code " +
                jsonQuoted(textOf(node, "Code"));
    }
    const std::string groups = textOf(node, "Groups");
    // The count is compared as text because textOf has already turned it into decimal; "1" alone
    // takes the singular.
    line += ": " + groups + (groups == "1" ? " group" : " groups");
    if (flagOf(node, "ProcedureAware")) line += ", procedure-aware";
    return line;
}

std::string ruleLine(const TraceNode& node) {
    std::string line = textOf(node, "Role") + " rule " + ruleName(node, "Rule");
    if (node.find("Result") != nullptr) {
        line += " (result " + jsonQuoted(textOf(node, "Result"));
        // A second result that is missing and one that is empty are treated alike, and it is shown
        // only beside a first result.
        if (!textOf(node, "SecondResult").empty()) line += ", second " + jsonQuoted(textOf(node, "SecondResult"));
        line += ")";
    }
    return line + ": " + heldText(node);
}

std::string conditionLine(const TraceNode& node) {
    const std::string function = textOf(node, "Function");
    // A condition that names no data item has no range, list or codes to show, so the line ends
    // after the function and whether it held.
    if (node.find("DataItem") == nullptr) return function + ": " + heldText(node);
    std::string line = function + " " + textOf(node, "DataItem");
    if (node.find("From") != nullptr) line += "[" + textOf(node, "From") + ".." + textOf(node, "To") + "]";
    if (node.find("GatePosition") != nullptr)
        line += " after the gate (" + textOf(node, "GateField") + " " + textOf(node, "GatePosition") + ", Index " +
                textOf(node, "GateIndex") + ")";
    line += " in list " + jsonQuoted(textOf(node, "List"));
    if (node.find("Threshold") != nullptr) line += ", threshold " + textOf(node, "Threshold");
    if (node.find("PassesOverDGVP") != nullptr)
        line += ", passing over DGVP " + jsonQuoted(textOf(node, "PassesOverDGVP"));
    line += ": " + heldText(node);
    // Returns before the codes read, since an absent item has none, and an empty list would say
    // "nothing" as if the item had been there and blank.
    if (flagOf(node, "Absent")) return line + "; the item is absent";
    line += "; read " + readText(node, "Read");
    // Codes read from the companion item are shown under the item's name with "Old" added, apart
    // from those of the item itself.
    if (node.find("ReadOld") != nullptr) line += "; in " + textOf(node, "DataItem") + "Old " + readText(node, "ReadOld");
    return line;
}

std::string resultLine(const TraceNode& node) {
    // A search without a match needs no rule names, so the flag is tested before the other fields
    // are read.
    if (!flagOf(node, "Found")) return "=> no entry held";
    std::string line = "=> " + jsonQuoted(textOf(node, "Result"));
    if (!textOf(node, "SecondResult").empty())
        line += " (second result " + jsonQuoted(textOf(node, "SecondResult")) + ")";
    return line + " by gate rule " + jsonQuoted(textOf(node, "GateRule")) + ", entry rule " +
           jsonQuoted(textOf(node, "EntryRule"));
}

// "Procedure 2 (Index 1)" for a value of a list, the item's name otherwise.
std::string placeText(const ItemValue& value) {
    // The index counts from 0, as tracedPosition expects, and must not be negative because of the
    // unsigned cast.
    return value.index ? tracedPosition(value.item, static_cast<std::size_t>(*value.index)) : value.item;
}

// Each value with its place: Procedure 1 (Index 0) "X622", FIRSTATT "3".
std::string itemValuesText(const std::vector<ItemValue>& values) {
    std::string line;
    for (const ItemValue& value : values) {
        if (!line.empty()) line += ", ";
        line += placeText(value) + " " + (value.value ? jsonQuoted(*value.value) : std::string("(absent)"));
    }
    return line;
}

std::string blankedLine(const TraceNode& node) {
    const auto* codes = valueOf<std::vector<ItemValue>>(node, "Codes");
    std::string line = "blanked " + (codes ? itemValuesText(*codes) : std::string());
    // The reason is worded in two ways: with a rule it is a noun placed before the rule's name, as
    // in: by the REASON "RULE". Without one it stands alone after a colon.
    if (node.find("Rule") != nullptr)
        return line + " by the " + textOf(node, "Reason") + " " + jsonQuoted(textOf(node, "Rule"));
    return line + ": " + textOf(node, "Reason");
}

std::string errorLine(const TraceNode& node) {
    std::string line = "error";
    if (node.find("Record") != nullptr) line += " [" + textOf(node, "Record") + "]";
    std::string field = textOf(node, "Field");
    // Position counts from 1 and tracedPosition from 0, hence the subtraction: position 3 is
    // passed as 2. It must be at least 1, or the cast would wrap to a huge number. Index is used
    // only when there is no Position, and is quoted as given because it may be text.
    if (const auto* position = valueOf<std::int64_t>(node, "Position"))
        field = tracedPosition(field, static_cast<std::size_t>(*position - 1));
    else if (node.find("Index") != nullptr)
        field += " (Index " + jsonQuoted(textOf(node, "Index")) + ")";
    line += " on " + field + ", value " + jsonQuoted(textOf(node, "Value"));
    return line + ": " + textOf(node, "Message") + " (" + textOf(node, "Section") + ")";
}

// The item a derived or decided event set, with its value as it then stood:
// `CCAC 2 (Index 1) "01" (added)`, `DISMETH "9" (was "4")`, `ACCDays ["2", ""]`.
std::string changedValueText(const TraceNode& node) {
    std::string line = textOf(node, "Item");
    if (const auto* position = valueOf<std::int64_t>(node, "Position"))
        line = tracedPosition(line, static_cast<std::size_t>(*position - 1));
    // The list is tried first, then the absent flag, then the single value, so a node holding a
    // list is shown as a list whatever else is set.
    if (const auto* values = valueOf<std::vector<std::string>>(node, "Values")) {
        std::string list;
        for (const std::string& value : *values) list += (list.empty() ? "" : ", ") + jsonQuoted(value);
        line += " [" + list + "]";
    } else if (flagOf(node, "Absent")) {
        line += " (none)";
    } else {
        line += " " + jsonQuoted(textOf(node, "Value"));
    }
    if (node.find("Flag") != nullptr) line += ", flag " + jsonQuoted(textOf(node, "Flag"));
    // Tested by presence, so a former value that was empty still shows as (was ""). A former value
    // takes precedence over the "added" flag.
    if (node.find("Before") != nullptr)
        line += " (was " + jsonQuoted(textOf(node, "Before")) + ")";
    else if (flagOf(node, "Added"))
        line += " (added)";
    return line;
}

// The trigger entry an event names: `entry rule "CC_MAJOR" of Core1 / ICD "I219"`.
std::string entryText(const TraceNode& node, const std::string& prefix = "") {
    // The prefix selects one of two sets of fields on the same node: none reads "Rule" and
    // "Table", "Via" reads "ViaRule" and "ViaTable". Without a rule the result is empty, which
    // callers use to leave out the joining words.
    if (node.find(prefix + "Rule") == nullptr) return {};
    std::string line = "entry rule " + jsonQuoted(textOf(node, prefix + "Rule"));
    if (node.find(prefix + "Table") != nullptr)
        line += " of " + textOf(node, prefix + "Table") + " / " + textOf(node, prefix + "Classification") + " " +
                jsonQuoted(textOf(node, prefix + "Code"));
    return line;
}

// What a derived, decided or outcome event says after its value: the
// candidate it came from, the entry, why, the inputs and the errors.
std::string reasonsText(const TraceNode& node) {
    std::string line;
    if (node.find("Via") != nullptr) {
        line += " from " + textOf(node, "Via");
        if (node.find("ViaStep") != nullptr) line += " (" + textOf(node, "ViaStep") + ")";
        const std::string viaEntry = entryText(node, "Via");
        if (!viaEntry.empty()) line += ", " + viaEntry;
    }
    const std::string entry = entryText(node);
    // The joining word depends on what came before: alone the entry reads: by entry rule "R".
    // After a candidate it follows a comma, as in: from X, entry rule "R".
    if (!entry.empty()) line += (line.empty() ? " by " : ", ") + entry;
    if (node.find("How") != nullptr) line += ": " + textOf(node, "How");
    // The event's own inputs come before those of the candidate. Both carry the same label, and an
    // empty list adds nothing.
    for (const char* inputs : {"Inputs", "ViaInputs"}) {
        if (const auto* values = valueOf<std::vector<ItemValue>>(node, inputs); values && !values->empty())
            line += "; inputs " + itemValuesText(*values);
    }
    if (const auto* errors = valueOf<std::vector<std::string>>(node, "Errors"); errors && !errors->empty()) {
        std::string list;
        for (const std::string& error : *errors) list += (list.empty() ? "" : "; ") + error;
        line += "; errors " + list;
    }
    return line;
}

// Serves two kinds, so the kind itself is the first word of the line and tells them apart.
std::string changeLine(const TraceNode& node) {
    std::string line = node.kind;
    if (node.find("Record") != nullptr) line += " [" + textOf(node, "Record") + "]";
    return line + ": " + changedValueText(node) + reasonsText(node);
}

std::string outcomeLine(const TraceNode& node) {
    std::string line = "chosen: " + changedValueText(node);
    if (node.find("Step") != nullptr) line += ", in step " + jsonQuoted(textOf(node, "Step"));
    // Warns the reader that the reasons after it belong to the last reported decision, which the
    // value shown no longer matches.
    if (flagOf(node, "Changed")) line += " (changed after the last decision reported)";
    return line + reasonsText(node);
}

// Every kind with its own wording must be listed here. Any other kind falls through to a plain
// "Name [Record]: Value" line, so a new kind without those fields would print little more than a
// colon. The JSON needs no such entry.
std::string lineOf(const TraceNode& node) {
    if (node.kind == "step") return stepLine(node);
    if (node.kind == "search") return searchLine(node);
    if (node.kind == "rule") return ruleLine(node);
    if (node.kind == "condition") return conditionLine(node);
    if (node.kind == "result") return resultLine(node);
    if (node.kind == "blanked") return blankedLine(node);
    if (node.kind == "error") return errorLine(node);
    if (node.kind == "derived" || node.kind == "decided") return changeLine(node);
    if (node.kind == "outcome") return outcomeLine(node);
    std::string line = textOf(node, "Name");
    if (node.find("Record") != nullptr) line += " [" + textOf(node, "Record") + "]";
    return line + ": " + textOf(node, "Value");
}

// Writes the parent before its children, each level two spaces deeper, and appends to one string
// instead of joining the text of subtrees. Each line ends with a newline.
void writeTree(std::string& out, const TraceNode& node, const std::string& indent) {
    out += indent + lineOf(node) + "\n";
    for (const TraceNode& child : node.children) writeTree(out, child, indent + "  ");
}

}  // namespace

// "Grouped" and "Events" are written in every case, the latter possibly empty, while "Method"
// appears only for a grouped trace. Readers can thus rely on the array being there.
std::string traceJson(const Trace& trace) {
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    writer.StartObject();
    writer.Key("Grouped");
    writer.Bool(trace.grouped);
    if (trace.grouped) {
        writer.Key("Method");
        writeString(writer, trace.method);
    }
    writer.Key("Events");
    writer.StartArray();
    for (const TraceNode& node : trace.events) writeNode(writer, node);
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// An ungrouped trace gives a single line and its events are not listed, whereas traceJson still
// writes them. Otherwise the method line sits at the given indent and the top events one level
// below it.
std::string traceTree(const Trace& trace, const std::string& indent) {
    if (!trace.grouped) return indent + "not grouped: the request is not one JSON object with a string \"Group\"\n";
    std::string out = indent + "method " + jsonQuoted(trace.method) + "\n";
    for (const TraceNode& node : trace.events) writeTree(out, node, indent + "  ");
    return out;
}

// Gives the line without indent, newline or children, though a step's line still depends on
// whether it has children.
std::string eventLine(const TraceNode& node) { return lineOf(node); }

// Unlike eventLine, this includes the descendants and ends with a newline; the node itself stands
// at the given indent.
std::string eventTree(const TraceNode& node, const std::string& indent) {
    std::string out;
    writeTree(out, node, indent);
    return out;
}

// Gives the same object that traceJson places in "Events" for this node, with its descendants
// nested inside.
std::string eventJson(const TraceNode& node) {
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    writeNode(writer, node);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace velmar::host
