#pragma once

#include "model/StringMap.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// The attributes the schema publishes for one input field, in the order they
// were added ("required" "true", "default" "25", ...). Attributes carry no
// behaviour inside the plug-in.
using FieldDefinition = std::vector<std::pair<std::string, std::string>>;

// The fixed field-definition tables: the shared table by item name and the
// per-method overrides. An override replaces a definition whole.
class FieldDefinitionTable {
public:
    static const FieldDefinitionTable& instance();

    // The definition the schema publishes for a method's field, or nullptr.
    const FieldDefinition* definitionFor(std::string_view method, std::string_view name) const;

    const StringMap<FieldDefinition>& shared() const { return definitions; }
    const StringMap<StringMap<FieldDefinition>>& modes() const { return modeDefinitions; }

private:
    FieldDefinitionTable();
    StringMap<FieldDefinition> definitions;
    StringMap<StringMap<FieldDefinition>> modeDefinitions;
};

inline const FieldDefinition* definitionFor(std::string_view method, std::string_view name) {
    return FieldDefinitionTable::instance().definitionFor(method, name);
}

}  // namespace velmar
