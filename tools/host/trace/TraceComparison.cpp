/*
 * Sets two explained groupings against each other: their JSON responses value by value, then their
 * event trees, with the result rendered as text or as JSON. compareExplanations flattens both
 * responses into rows keyed by record and item, then walks the two traces depth first and stops at
 * the first place where they part. Events are compared through strings built from selected fields,
 * one for what the event is and one for what came of it. The renderers read the finished
 * comparison and follow its node pointers to print the events themselves.
 */
#include "host/trace/TraceComparison.h"

#include "host/trace/TraceRendering.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmar::host {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

// ---- The responses side by side ---------------------------------------------

std::string jsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A missing member and a value that is not an object both give an empty string, which valueText
// uses to leave out the index or the value of an error. A JSON null is not missing: it becomes the
// text "null".
std::string memberText(const rapidjson::Value& value, const char* name) {
    if (!value.IsObject()) return {};
    const auto member = value.FindMember(name);
    if (member == value.MemberEnd()) return {};
    return member->value.IsString() ? std::string(member->value.GetString(), member->value.GetStringLength())
                                    : jsonText(member->value);
}

// A value of a response as one text: strings as they are, a list of texts
// joined, an error as "Field Index: Message (Value)", anything else as JSON.
std::string valueText(std::string_view item, const rapidjson::Value& value) {
    // Strings are taken without quotes, so the number 3 and the string "3" give the same text and
    // do not count as a difference.
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    if (value.IsBool()) return value.GetBool() ? "true" : "false";
    if (!value.IsArray()) return jsonText(value);
    std::string text;
    for (const rapidjson::Value& element : value.GetArray()) {
        if (!text.empty()) text += item == "Errors" ? "; " : ", ";
        if (item == "Errors" && element.IsObject()) {
            // Field "Procedure", Index "2", Message "Invalid" and Value "X" give "Procedure (Index
            // 2): Invalid (X)"; with an empty index and value this is "Procedure: Invalid".
            std::string error = memberText(element, "Field");
            const std::string index = memberText(element, "Index");
            if (!index.empty()) error += " (Index " + index + ")";
            error += ": " + memberText(element, "Message");
            const std::string given = memberText(element, "Value");
            if (!given.empty()) error += " (" + given + ")";
            text += error;
        } else {
            text +=
                element.IsString() ? std::string(element.GetString(), element.GetStringLength()) : jsonText(element);
        }
    }
    return text;
}

// The values of one response, record by record, in the order it gives them.
using Values = std::vector<std::pair<std::pair<std::string, std::string>, std::string>>;

// The value must be a JSON object, since GetObject asserts it; responseValues checks this before
// both of its calls.
void addRecord(Values& values, const std::string& record, const rapidjson::Value& object) {
    for (const auto& member : object.GetObject()) {
        const std::string item(member.name.GetString(), member.name.GetStringLength());
        // The episodes become records of their own in responseValues, so they are not repeated
        // here as one long JSON text.
        if (item == "Episodes") continue;
        values.push_back({{record, item}, valueText(item, member.value)});
    }
}

// A response that does not parse, or whose root is not an object, gives no values, so its side of
// the rows stays empty.
Values responseValues(const std::string& response) {
    Values values;
    rapidjson::Document document;
    document.Parse(response.c_str(), response.size());
    if (document.HasParseError() || !document.IsObject()) return values;
    addRecord(values, "spell", document);
    const auto episodes = document.FindMember("Episodes");
    if (episodes == document.MemberEnd() || !episodes->value.IsArray()) return values;
    rapidjson::SizeType index = 0;
    for (const rapidjson::Value& episode : episodes->value.GetArray()) {
        // Counted before the type check, so an element that is not an object still uses up its
        // number: in [1, {...}] the object is "episode 2".
        ++index;
        if (episode.IsObject()) addRecord(values, "episode " + std::to_string(index), episode);
    }
    return values;
}

// The first response sets the order of the rows; the second fills in matching rows and adds those
// it alone has. A row therefore has at least one side filled.
std::vector<ResponseRow> sideBySide(const std::string& before, const std::string& after) {
    std::vector<ResponseRow> rows;
    // The reference points into the vector and the next insertion can invalidate it, so the loops
    // below assign through it at once and do not keep it.
    const auto rowOf = [&rows](const std::pair<std::string, std::string>& key) -> ResponseRow& {
        for (ResponseRow& row : rows)
            if (row.record == key.first && row.item == key.second) return row;
        // A record the first response lacks comes after the records it has.
        auto place = rows.end();
        // The last row of the record wins, so a new item goes to the end of its record's block:
        // with rows spell/A and episode 1/A, a new spell/B lands between them.
        for (auto row = rows.begin(); row != rows.end(); ++row)
            if (row->record == key.first) place = row + 1;
        return *rows.insert(place, ResponseRow{key.first, key.second, std::nullopt, std::nullopt});
    };
    for (const auto& [key, value] : responseValues(before)) rowOf(key).before = value;
    for (const auto& [key, value] : responseValues(after)) rowOf(key).after = value;
    return rows;
}

// ---- The traces side by side ------------------------------------------------

// A field's value as one comparable text.
std::string fieldText(const TraceValue& value) {
    // The last branch takes the list of ItemValue by elimination. A further alternative in
    // TraceValue would land there too, and needs a branch of its own unless its elements have the
    // same members.
    return std::visit(
        [](const auto& held) -> std::string {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string>) {
                return held;
            } else if constexpr (std::is_same_v<Held, bool>) {
                return held ? "true" : "false";
            } else if constexpr (std::is_same_v<Held, std::int64_t>) {
                return std::to_string(held);
            } else if constexpr (std::is_same_v<Held, std::vector<std::string>>) {
                std::string text;
                // The control character ends each element, so that {"AB", "C"} and {"A", "BC"}
                // give different texts.
                for (const std::string& each : held) text += each + '\x1f';
                return text;
            } else if constexpr (std::is_same_v<Held, std::vector<ListedCode>>) {
                std::string text;
                // A code counts by its text and whether the list has it; its position and the
                // value the list gives it are left out.
                for (const ListedCode& code : held) text += code.code + (code.listed ? "+" : "-") + '\x1f';
                return text;
            } else {
                std::string text;
                // Item Procedure with index 2 and value X gives "Procedure#2=X". A missing index
                // is written as -1 and a missing value as a control character, so an absent value
                // differs from an empty one.
                for (const ItemValue& each : held)
                    text += each.item + '#' + std::to_string(each.index.value_or(-1)) + '=' +
                            each.value.value_or("\x1e") + '\x1f';
                return text;
            }
        },
        value);
}

// Each name adds its separator even when the node lacks the field, which keeps values tied to
// their places: for names A, B and C with only C set, the text is the kind, three separators and
// C's value. A missing field and an empty string read the same.
std::string fieldsText(const TraceNode& node, std::initializer_list<std::string_view> names) {
    std::string text = node.kind;
    for (const std::string_view name : names) {
        text += '\x1d';
        if (const TraceValue* value = node.find(name)) text += fieldText(*value);
    }
    return text;
}

// What makes two events the same event of a grouping.
std::string identityOf(const TraceNode& node) {
    const std::string& kind = node.kind;
    // Record and Id are present only on a step whose record differs from that of the event around
    // it; other steps are told apart by Step alone.
    if (kind == "step") return fieldsText(node, {"Step", "Record", "Id"});
    if (kind == "search") return fieldsText(node, {"Table", "Classification", "Code", "ProcedureAware"});
    if (kind == "rule") return fieldsText(node, {"Role", "Rule"});
    if (kind == "condition") return fieldsText(node, {"Function", "DataItem", "List", "From", "To", "GateField"});
    if (kind == "blanked") return fieldsText(node, {"Reason", "Rule"});
    if (kind == "error") return fieldsText(node, {"Record", "Field", "Index", "Message"});
    if (kind == "fact") return fieldsText(node, {"Record", "Name"});
    if (kind == "derived" || kind == "decided" || kind == "outcome")
        return fieldsText(node, {"Record", "Item", "Position"});
    // A kind without a case above, such as "result", is identified by its kind alone, and its
    // fields count through outcomeOf.
    return kind;
}

// What the event came to.
std::string outcomeOf(const TraceNode& node) {
    // walk treats a difference in identity and one in outcome alike, so a field counts by being
    // named in either function. One named in neither, such as How or Inputs of a decision, can
    // change without being reported. Steps and searches have no outcome here; what came of them
    // shows in their children.
    const std::string& kind = node.kind;
    if (kind == "rule" || kind == "condition") return fieldsText(node, {"Held"});
    if (kind == "result") return fieldsText(node, {"Found", "GateRule", "EntryRule", "Result", "SecondResult"});
    if (kind == "blanked") return fieldsText(node, {"Codes"});
    if (kind == "error" || kind == "fact") return fieldsText(node, {"Value"});
    if (kind == "derived" || kind == "decided" || kind == "outcome")
        return fieldsText(node, {"Value", "Values", "Absent", "Flag", "Rule", "Table", "Code", "Via"});
    return {};
}

// Returns true once found is set, and then leaves path unwound; on false, path is as it was on
// entry. found takes its own copy of path, which at that moment holds the ancestors of the
// differing pair.
bool walk(const std::vector<TraceNode>& before, const std::vector<TraceNode>& after, std::vector<std::string>& path,
          std::optional<TraceDivergence>& found) {
    const std::size_t count = std::max(before.size(), after.size());
    for (std::size_t index = 0; index < count; ++index) {
        // Events are paired by place, without looking for a later match: for A, C against A, B, C
        // the divergence is C beside B. Where one list is longer, its extra event is paired with
        // null.
        const TraceNode* left = index < before.size() ? &before[index] : nullptr;
        const TraceNode* right = index < after.size() ? &after[index] : nullptr;
        if (left == nullptr || right == nullptr || identityOf(*left) != identityOf(*right) ||
            outcomeOf(*left) != outcomeOf(*right)) {
            found = TraceDivergence{path, left, right};
            return true;
        }
        // The two events may still differ in fields that are not compared; the path shows the line
        // of the first trace.
        path.push_back(eventLine(*left));
        if (walk(left->children, right->children, path, found)) return true;
        path.pop_back();
    }
    return false;
}

void writeString(JsonOut& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeOptional(JsonOut& writer, const std::optional<std::string>& text) {
    if (text)
        writeString(writer, *text);
    else
        writer.Null();
}

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

ExplanationComparison compareExplanations(const Explanation& before, const Explanation& after) {
    ExplanationComparison comparison;
    comparison.rows = sideBySide(before.response, after.response);
    std::vector<std::string> path;
    // Traces of different methods are not walked. Both nodes stay null, which sets this case
    // apart, because a divergence found by walk has at least one event.
    if (before.trace.grouped != after.trace.grouped || before.trace.method != after.trace.method) {
        comparison.divergence = TraceDivergence{{}, nullptr, nullptr};
        comparison.divergence->path.push_back("method \"" + before.trace.method + "\" against \"" + after.trace.method +
                                              "\"");
        return comparison;
    }
    walk(before.trace.events, after.trace.events, path, comparison.divergence);
    return comparison;
}

std::string comparisonText(const ExplanationComparison& comparison, const std::string& indent) {
    // The starting widths are the lengths of the headings "record", "item" and "before".
    std::size_t recordWidth = 6;
    std::size_t itemWidth = 4;
    std::size_t beforeWidth = 6;
    for (const ResponseRow& row : comparison.rows) {
        recordWidth = std::max(recordWidth, row.record.size());
        itemWidth = std::max(itemWidth, row.item.size());
        beforeWidth = std::max(beforeWidth, row.before.value_or("(none)").size());
    }
    // This caps the column without cutting any text: a value of 60 characters prints whole and
    // pushes its own bar to the right, while shorter ones stay aligned at 40.
    beforeWidth = std::min<std::size_t>(beforeWidth, 40);
    std::string out = indent + "responses:\n";
    out += indent + "    " + padded("record", recordWidth) + "  " + padded("item", itemWidth) + "  " +
           padded("before", beforeWidth) + " | after\n";
    for (const ResponseRow& row : comparison.rows) {
        out += indent + (row.differs() ? "  * " : "    ") + padded(row.record, recordWidth) + "  " +
               padded(row.item, itemWidth) + "  " + padded(row.before.value_or("(none)"), beforeWidth) + " | " +
               row.after.value_or("(none)") + "\n";
    }
    if (!comparison.divergence) {
        out += indent + "the traces take the same steps with the same outcomes\n";
        return out;
    }
    const TraceDivergence& divergence = *comparison.divergence;
    out += indent + "first difference in the trace";
    if (!divergence.path.empty()) {
        std::string at;
        for (const std::string& line : divergence.path) at += (at.empty() ? "" : " > ") + line;
        out += ", in: " + at;
    }
    out += "\n";
    for (const auto& [side, node] : {std::pair{"before", divergence.before}, std::pair{"after", divergence.after}}) {
        // With both nodes null the path line above has already named the two methods, and there is
        // no event to print.
        if (divergence.before == nullptr && divergence.after == nullptr) break;
        out += indent + "  " + side + ":" + (node == nullptr ? " nothing here\n" : "\n");
        if (node != nullptr) out += eventTree(*node, indent + "    ");
    }
    return out;
}

std::string comparisonJson(const ExplanationComparison& comparison) {
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    writer.StartObject();
    writer.Key("Rows");
    writer.StartArray();
    for (const ResponseRow& row : comparison.rows) {
        writer.StartObject();
        writer.Key("Record");
        writeString(writer, row.record);
        writer.Key("Item");
        writeString(writer, row.item);
        writer.Key("Before");
        writeOptional(writer, row.before);
        writer.Key("After");
        writeOptional(writer, row.after);
        writer.Key("Differs");
        writer.Bool(row.differs());
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("FirstDifference");
    if (!comparison.divergence) {
        writer.Null();
    } else {
        const TraceDivergence& divergence = *comparison.divergence;
        writer.StartObject();
        writer.Key("Path");
        writer.StartArray();
        for (const std::string& line : divergence.path) writeString(writer, line);
        writer.EndArray();
        for (const auto& [side, node] :
             {std::pair{"Before", divergence.before}, std::pair{"After", divergence.after}}) {
            writer.Key(side);
            if (node == nullptr) {
                writer.Null();
            } else {
                const std::string event = eventJson(*node);
                // eventJson returns finished JSON, so it is spliced in as it stands; writing it as
                // a string would escape and quote it.
                writer.RawValue(event.c_str(), event.size(), rapidjson::kObjectType);
            }
            // Gives "BeforeTree" and "AfterTree". The writer puts the key into its buffer during
            // the call, so the temporary string need not live longer.
            writer.Key((std::string(side) + "Tree").c_str());
            // A side without an event gets an empty text here, although its event is null, so the
            // tree members are strings in both cases.
            writeString(writer, node == nullptr ? std::string() : eventTree(*node));
        }
        writer.EndObject();
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace velmar::host
