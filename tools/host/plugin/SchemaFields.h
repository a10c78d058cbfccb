#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// A field of a method as the schema lists it: its name, whether it holds a
// list of strings ("stringarray") rather than one string, and whether the
// method reads it as a date of eight digits, year, month and day
// ("20230401"): a field the schema marks "date" "true", or one of the dates
// the critical-care methods read without marking them ("CC_Start_Date",
// "CC_Discharge_Date").
struct SchemaField {
    std::string name;
    bool isList = false;
    bool isDate = false;
};

// One method of the schema with its four field lists, in schema order.
struct SchemaMethod {
    std::string name;
    std::vector<SchemaField> inputSpellFields;
    std::vector<SchemaField> inputEpisodeFields;
    std::vector<SchemaField> outputSpellFields;    // "Id" and "Errors" first, as listed
    std::vector<SchemaField> outputEpisodeFields;  // likewise
};

// The methods and fields of a plug-in's schema text, as the host needs them
// to map input columns to data items and to lay out output tables.
class SchemaFields {
public:
    // Reads the schema text; throws std::runtime_error when it is not a
    // schema ("SpellEpisode" with a "Modes" array).
    explicit SchemaFields(const std::string& schemaText);

    // In schema order ("APC", "NAC", "EM", ...).
    const std::vector<SchemaMethod>& methods() const { return methodList; }
    // Null when no method has that name.
    const SchemaMethod* method(std::string_view name) const;

    // The input field of that name in any method's episode or spell list, or
    // null when no method takes it.
    const SchemaField* inputEpisodeField(std::string_view name) const;
    const SchemaField* inputSpellField(std::string_view name) const;

private:
    std::vector<SchemaMethod> methodList;
};

}  // namespace velmar::host
