#include "host/trace/TraceRendering.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string_view>
#include <type_traits>

namespace velmar::host {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(JsonOut& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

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
            } else {
                writer.StartArray();
                for (const ListedCode& code : held) {
                    writer.StartObject();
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

void writeNode(JsonOut& writer, const TraceNode& node) {
    writer.StartObject();
    writer.Key("Kind");
    writeString(writer, node.kind);
    for (const auto& [name, value] : node.fields) {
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
std::string quoted(std::string_view text) {
    rapidjson::StringBuffer buffer;
    JsonOut writer(buffer);
    writeString(writer, text);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string textOf(const TraceNode& node, std::string_view name) {
    const TraceValue* value = node.find(name);
    if (value == nullptr) return {};
    if (const std::string* text = std::get_if<std::string>(value)) return *text;
    if (const std::int64_t* number = std::get_if<std::int64_t>(value)) return std::to_string(*number);
    return {};
}

bool flagOf(const TraceNode& node, std::string_view name) {
    const TraceValue* value = node.find(name);
    const bool* flag = value ? std::get_if<bool>(value) : nullptr;
    return flag != nullptr && *flag;
}

std::string heldText(const TraceNode& node) { return flagOf(node, "Held") ? "held" : "not held"; }

std::string ruleName(const TraceNode& node, std::string_view field) {
    if (flagOf(node, "Missing")) return "(missing)";
    return quoted(textOf(node, field));
}

std::string codesText(const std::vector<ListedCode>& codes) {
    if (codes.empty()) return "nothing";
    std::string line;
    for (const ListedCode& code : codes) {
        if (!line.empty()) line += ", ";
        if (code.position > 0) line += std::to_string(code.position) + " ";
        line += quoted(code.code);
        line += code.listed ? " (listed" : " (not listed";
        if (code.value) line += ", value " + std::to_string(*code.value);
        line += ")";
    }
    return line;
}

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
        if (node.find("Id") != nullptr) who += " (Id " + quoted(textOf(node, "Id")) + ")";
        line = step == "episode" || step == "day" || step == "spell" ? who : step + " [" + who + "]";
    }
    if (node.children.empty()) line += ": nothing reported";
    return line;
}

std::string searchLine(const TraceNode& node) {
    std::string line = "trigger search";
    if (node.find("Table") != nullptr) {
        line += " " + textOf(node, "Table") + " / " + textOf(node, "Classification") + ", code " +
                quoted(textOf(node, "Code"));
    }
    const std::string groups = textOf(node, "Groups");
    line += ": " + groups + (groups == "1" ? " group" : " groups");
    if (flagOf(node, "ProcedureAware")) line += ", procedure-aware";
    return line;
}

std::string ruleLine(const TraceNode& node) {
    std::string line = textOf(node, "Role") + " rule " + ruleName(node, "Rule");
    if (node.find("Result") != nullptr) {
        line += " (result " + quoted(textOf(node, "Result"));
        if (!textOf(node, "SecondResult").empty()) line += ", second " + quoted(textOf(node, "SecondResult"));
        line += ")";
    }
    return line + ": " + heldText(node);
}

std::string conditionLine(const TraceNode& node) {
    const std::string function = textOf(node, "Function");
    if (node.find("DataItem") == nullptr) return function + ": " + heldText(node);
    std::string line = function + " " + textOf(node, "DataItem");
    if (node.find("From") != nullptr) line += "[" + textOf(node, "From") + ".." + textOf(node, "To") + "]";
    if (node.find("GatePosition") != nullptr)
        line += " after the gate (" + textOf(node, "GateField") + " position " + textOf(node, "GatePosition") + ")";
    line += " in list " + quoted(textOf(node, "List"));
    if (node.find("Threshold") != nullptr) line += ", threshold " + textOf(node, "Threshold");
    if (node.find("PassesOverDGVP") != nullptr) line += ", passing over DGVP " + quoted(textOf(node, "PassesOverDGVP"));
    line += ": " + heldText(node);
    if (flagOf(node, "Absent")) return line + "; the item is absent";
    line += "; read " + readText(node, "Read");
    if (node.find("ReadOld") != nullptr) line += "; in " + textOf(node, "DataItem") + "Old " + readText(node, "ReadOld");
    return line;
}

std::string resultLine(const TraceNode& node) {
    if (!flagOf(node, "Found")) return "=> no entry held";
    std::string line = "=> " + quoted(textOf(node, "Result"));
    if (!textOf(node, "SecondResult").empty()) line += " (second result " + quoted(textOf(node, "SecondResult")) + ")";
    return line + " by gate rule " + quoted(textOf(node, "GateRule")) + ", entry rule " +
           quoted(textOf(node, "EntryRule"));
}

std::string blankedLine(const TraceNode& node) {
    const TraceValue* positions = node.find("Positions");
    const TraceValue* codes = node.find("Codes");
    std::string list;
    const auto* positionTexts = positions ? std::get_if<std::vector<std::string>>(positions) : nullptr;
    const auto* codeTexts = codes ? std::get_if<std::vector<std::string>>(codes) : nullptr;
    if (positionTexts != nullptr && codeTexts != nullptr) {
        for (std::size_t index = 0; index < positionTexts->size() && index < codeTexts->size(); ++index) {
            if (!list.empty()) list += ", ";
            list += (*positionTexts)[index] + " " + quoted((*codeTexts)[index]);
        }
    }
    std::string line = "blanked procedure positions " + list;
    if (node.find("Rule") != nullptr) return line + " by the " + textOf(node, "Reason") + " " + quoted(textOf(node, "Rule"));
    return line + ": " + textOf(node, "Reason");
}

std::string errorLine(const TraceNode& node) {
    std::string line = "error";
    if (node.find("Record") != nullptr) line += " [" + textOf(node, "Record") + "]";
    line += ": " + quoted(textOf(node, "Field")) + " " + quoted(textOf(node, "Value"));
    if (node.find("Index") != nullptr) line += " at " + textOf(node, "Index");
    return line + ": " + textOf(node, "Message") + " (" + textOf(node, "Section") + ")";
}

std::string lineOf(const TraceNode& node) {
    if (node.kind == "step") return stepLine(node);
    if (node.kind == "search") return searchLine(node);
    if (node.kind == "rule") return ruleLine(node);
    if (node.kind == "condition") return conditionLine(node);
    if (node.kind == "result") return resultLine(node);
    if (node.kind == "blanked") return blankedLine(node);
    if (node.kind == "error") return errorLine(node);
    std::string line = textOf(node, "Name");
    if (node.find("Record") != nullptr) line += " [" + textOf(node, "Record") + "]";
    return line + ": " + textOf(node, "Value");
}

void writeTree(std::string& out, const TraceNode& node, const std::string& indent) {
    out += indent + lineOf(node) + "\n";
    for (const TraceNode& child : node.children) writeTree(out, child, indent + "  ");
}

}  // namespace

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

std::string traceTree(const Trace& trace, const std::string& indent) {
    if (!trace.grouped) return indent + "not grouped: the request is not one JSON object with a string \"Group\"\n";
    std::string out = indent + "method " + quoted(trace.method) + "\n";
    for (const TraceNode& node : trace.events) writeTree(out, node, indent + "  ");
    return out;
}

}  // namespace velmar::host
