#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmar::host {

// A code a condition read, with whether the condition's list holds it and
// the value the list gives it.
struct ListedCode {
    std::int64_t position = 0;  // 1-based, as rules count positions; 0 for a single value
    std::string code;
    bool listed = false;
    std::optional<std::int32_t> value;
};

// A value of a record that an event names (an input that decided, a code
// blanked): the item, for a value of a list item its place (1-based as rules
// count, with the 0-based index responses and errors give), and the value,
// absent when the record does not hold it.
struct ItemValue {
    std::string item;
    std::optional<std::int64_t> index;
    std::optional<std::string> value;
};

using TraceValue = std::variant<std::string, bool, std::int64_t, std::vector<std::string>, std::vector<ListedCode>,
                                std::vector<ItemValue>>;

// One event of a recorded grouping, with the events it contains. `kind` is
// one of "step", "search", "rule", "condition", "result", "blanked",
// "error", "fact", "derived" (a value the method derived or recoded),
// "decided" (an HRG or candidate HRG decided) and "outcome" (the last event
// of each record's step: the HRG the record ends with and how it was
// decided); `fields` are the event's named values in the order they are
// written.
struct TraceNode {
    std::string kind;
    std::vector<std::pair<std::string, TraceValue>> fields;
    std::vector<TraceNode> children;

    void set(std::string name, TraceValue value) { fields.emplace_back(std::move(name), std::move(value)); }
    const TraceValue* find(std::string_view name) const {
        for (const auto& [fieldName, value] : fields)
            if (fieldName == name) return &value;
        return nullptr;
    }
};

// The recorded grouping of one request: the method named by "Group" (empty
// when the request was not grouped at all) and the top-level events.
struct Trace {
    bool grouped = false;
    std::string method;
    std::vector<TraceNode> events;
};

}  // namespace velmar::host
