/*
 * Works out which columns each of the four tables has and in what order, from the output fields of
 * the schema's methods. The constructor does it all in one pass: it lays down the leading key and
 * position columns, adds the fields of each chosen method, and closes the spell and episode lists
 * with the success and error count columns. A column's place in its list is its place in the row,
 * so the order of these steps fixes the table format.
 */
#include "host/tables/TableLayout.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace velmar::host {

namespace {

// The output fields of `fields` not yet among the field columns of
// `columns` (those from `firstField` on), as member columns.
void addFields(std::vector<TableColumn>& columns, std::size_t firstField, const std::vector<SchemaField>& fields) {
    // Names are compared only with the columns from `firstField` on, so a field called like the
    // key column still gets a column: with the key header "Id", a field "Id" gives two columns
    // "Id", one filled from the key, one from the record.
    for (const SchemaField& field : fields) {
        if (field.name == "Errors" || field.name == "UnbundledHRG") continue;
        auto same = [&](const TableColumn& column) { return column.header == field.name; };
        // Taken anew for each field, since push_back may reallocate the vector and invalidate the
        // iterator.
        const auto fieldColumns = columns.begin() + static_cast<std::ptrdiff_t>(firstField);
        if (std::none_of(fieldColumns, columns.end(), same)) columns.push_back({field.name, CellSource::member});
    }
}

}  // namespace

TableLayout::TableLayout(const SchemaFields& schema, const std::vector<std::string>& methods, std::string keyHeader)
    : key(std::move(keyHeader)) {
    // Uses `key`, because `keyHeader` has been moved from by now.
    const TableColumn keyColumn{key, CellSource::spellKey};
    const TableColumn positionColumn{"EpisodePosition", CellSource::episodePosition};
    spells = {keyColumn};
    episodes = {keyColumn, positionColumn};
    const std::size_t firstSpellField = spells.size();
    const std::size_t firstEpisodeField = episodes.size();
    for (const SchemaMethod& method : schema.methods()) {
        // The loop follows the schema, so the order of the names in `methods` has no effect on the
        // columns.
        if (!methods.empty() && std::find(methods.begin(), methods.end(), method.name) == methods.end()) continue;
        addFields(spells, firstSpellField, method.outputSpellFields);
        addFields(episodes, firstEpisodeField, method.outputEpisodeFields);
    }
    // A name the schema lacks matches nothing in the loop above and would pass unnoticed, so each
    // is looked up here.
    for (const std::string& name : methods) {
        if (schema.method(name) == nullptr) throw std::invalid_argument("no method " + name + " in the schema");
    }
    for (std::vector<TableColumn>* record : {&spells, &episodes}) {
        record->push_back({"Success", CellSource::success});
        record->push_back({"ErrorCount", CellSource::errorCount});
    }
    unbundled = {
        keyColumn, positionColumn, {"Position", CellSource::position}, {"UnbundledHRG", CellSource::unbundledHrg}};
    errors = {keyColumn, positionColumn};
    for (const char* member : {"Field", "Message", "Value", "Index", "Section"}) {
        errors.push_back({member, CellSource::member});
    }
}

std::vector<std::string> TableLayout::headers(const std::vector<TableColumn>& columns) {
    std::vector<std::string> header;
    header.reserve(columns.size());
    for (const TableColumn& column : columns) header.push_back(column.header);
    return header;
}

}  // namespace velmar::host
