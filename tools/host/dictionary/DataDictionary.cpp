/*
 * Checks the dictionary's JSON once, on construction, into a map ordered by item name, and later
 * joins that map with a release's validation rows into one JSON answer. `listOf` links the two
 * sides: it gives the list name under which an item's accepted values are looked up. The entries
 * do not change after construction, so the answer depends only on them and on the arguments of
 * `withValues`.
 */
#include "host/dictionary/DataDictionary.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace velmar::host {
namespace {

// An absent member gives an empty string, so callers cannot tell it from an empty one; a member of
// another type, null included, throws.
std::string member(const rapidjson::Value& object, const char* name, const std::string& item) {
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd()) return {};
    if (!found->value.IsString())
        throw std::runtime_error("the data dictionary's item " + item + " has a \"" + name + "\" that is not text");
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

// Validation values in the order people read codes: numbers by value, then
// the rest as text.
bool readingOrder(const std::string& left, const std::string& right) {
    // At most nine digits count as a number, so the value, 999999999 at most, fits even a 32-bit
    // `long` in `std::stol`. Longer digit strings sort as text, after the numbers.
    const auto number = [](const std::string& text) {
        return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    const bool leftNumber = number(left);
    const bool rightNumber = number(right);
    if (leftNumber != rightNumber) return leftNumber;
    // Digit strings of equal length order the same as text and as numbers, so only unequal lengths
    // are converted: "9" comes before "10", and both before "A1".
    if (leftNumber && left.size() != right.size()) return std::stol(left) < std::stol(right);
    return left < right;
}

}  // namespace

DataDictionary::DataDictionary(std::string_view json) {
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError())
        throw std::runtime_error(std::string("the data dictionary is not JSON: ") +
                                 rapidjson::GetParseError_En(document.GetParseError()) + " at byte " +
                                 std::to_string(document.GetErrorOffset()));
    // `FindMember` may be called on an object only, so the type is tested first, and again before
    // `items` is used.
    const auto items = document.IsObject() ? document.FindMember("Items") : document.MemberEnd();
    if (!document.IsObject() || items == document.MemberEnd() || !items->value.IsObject())
        throw std::runtime_error("the data dictionary has no \"Items\" object");
    for (const auto& entry : items->value.GetObject()) {
        const std::string name(entry.name.GetString(), entry.name.GetStringLength());
        if (!entry.value.IsObject())
            throw std::runtime_error("the data dictionary's item " + name + " is not an object");
        Item item;
        item.label = member(entry.value, "Label", name);
        if (item.label.empty()) throw std::runtime_error("the data dictionary's item " + name + " has no \"Label\"");
        item.help = member(entry.value, "Help", name);
        item.example = member(entry.value, "Example", name);
        if (const std::string list = member(entry.value, "List", name); !list.empty()) item.list = list;
        // `emplace` keeps the first of two items with the same name.
        entries.emplace(name, std::move(item));
    }
}

std::string DataDictionary::listOf(const std::string& item) const {
    // An item the dictionary does not hold also gets its own name back.
    const auto found = entries.find(item);
    if (found != entries.end() && found->second.list) return *found->second.list;
    return item;
}

std::string DataDictionary::withValues(const std::vector<std::vector<std::string>>& validation,
                                       std::size_t valuesShown) const {
    std::map<std::string, std::set<std::string>> lists;
    // The set drops repeated values, so `ValueCount` counts distinct ones; rows with fewer than
    // two columns are skipped.
    for (const std::vector<std::string>& row : validation)
        if (row.size() >= 2) lists[row[0]].insert(row[1]);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto text = [&writer](const std::string& value) {
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    writer.Key("Items");
    writer.StartObject();
    for (const auto& [name, item] : entries) {
        text(name);
        writer.StartObject();
        writer.Key("Label");
        text(item.label);
        if (!item.help.empty()) {
            writer.Key("Help");
            text(item.help);
        }
        if (!item.example.empty()) {
            writer.Key("Example");
            text(item.example);
        }
        const auto list = lists.find(listOf(name));
        if (list != lists.end()) {
            writer.Key("List");
            text(list->first);
            writer.Key("ValueCount");
            writer.Uint64(list->second.size());
            // With `valuesShown` 20, a list of 20 values is written out and one of 21 gives its
            // count alone.
            if (list->second.size() <= valuesShown) {
                std::vector<std::string> values(list->second.begin(), list->second.end());
                std::sort(values.begin(), values.end(), readingOrder);
                writer.Key("Values");
                writer.StartArray();
                for (const std::string& value : values) text(value);
                writer.EndArray();
            }
        }
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace velmar::host
