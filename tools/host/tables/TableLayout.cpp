#include "host/tables/TableLayout.h"

#include <algorithm>
#include <stdexcept>

namespace velmar::host {

namespace {

void addFields(std::vector<SchemaField>& columns, const std::vector<SchemaField>& fields) {
    for (const SchemaField& field : fields) {
        if (field.name == "Errors" || field.name == "UnbundledHRG") continue;
        auto same = [&](const SchemaField& column) { return column.name == field.name; };
        if (std::none_of(columns.begin(), columns.end(), same)) columns.push_back(field);
    }
}

}  // namespace

TableLayout::TableLayout(const SchemaFields& schema, const std::vector<std::string>& methods, std::string keyHeader)
    : key(std::move(keyHeader)) {
    for (const SchemaMethod& method : schema.methods()) {
        if (!methods.empty() && std::find(methods.begin(), methods.end(), method.name) == methods.end()) continue;
        addFields(spellColumns, method.outputSpellFields);
        addFields(episodeColumns, method.outputEpisodeFields);
    }
    for (const std::string& name : methods) {
        if (schema.method(name) == nullptr) throw std::invalid_argument("no method " + name + " in the schema");
    }
}

std::vector<std::string> TableLayout::spellHeader() const {
    std::vector<std::string> header{key};
    for (const SchemaField& field : spellColumns) header.push_back(field.name);
    header.insert(header.end(), {"Success", "ErrorCount"});
    return header;
}

std::vector<std::string> TableLayout::episodeHeader() const {
    std::vector<std::string> header{key, "EpisodePosition"};
    for (const SchemaField& field : episodeColumns) header.push_back(field.name);
    header.insert(header.end(), {"Success", "ErrorCount"});
    return header;
}

std::vector<std::string> TableLayout::unbundledHeader() const {
    return {key, "EpisodePosition", "Position", "UnbundledHRG"};
}

std::vector<std::string> TableLayout::errorHeader() const {
    return {key, "EpisodePosition", "Field", "Message", "Value", "Index", "Section"};
}

}  // namespace velmar::host
