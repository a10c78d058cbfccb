#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// The data dictionary of the grouping methods' items, as the repository keeps
// it (tools/host/dictionary/dictionary.json, built into this library): for each
// item a short label, what grouping does with it, the validation list its
// values are checked against when that list's name is not the item's own,
// and an example of its form. Merged with a release's validation lists, it
// says which values the reference data accepts.
class DataDictionary {
public:
    struct Item {
        std::string label;
        std::string help;
        std::optional<std::string> list;  // the validation list, when named
        std::string example;
    };

    // Reads the dictionary's JSON text; throws std::runtime_error naming what
    // is wrong with it.
    explicit DataDictionary(std::string_view json);

    const std::map<std::string, Item>& items() const { return entries; }
    // The validation list whose values the item takes: the one named, or the
    // list of the item's own name.
    std::string listOf(const std::string& item) const;

    // The dictionary as the service answers it: {"Items":{NAME:{"Label":..,
    // "Help":..,"Example":..,"List":..,"ValueCount":n,"Values":[..]}}}. An item
    // whose list the release holds gets "List" and "ValueCount", and its
    // values in order when there are at most `valuesShown`; `validation` is
    // the release's validation rows (list, value).
    std::string withValues(const std::vector<std::vector<std::string>>& validation, std::size_t valuesShown) const;

private:
    std::map<std::string, Item> entries;
};

// The repository's data dictionary, as built into the library.
std::string_view builtInDictionary();

}  // namespace velmar::host
