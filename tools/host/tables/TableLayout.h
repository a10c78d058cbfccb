#pragma once

#include "host/plugin/SchemaFields.h"

#include <string>
#include <vector>

namespace velmar::host {

// Where the cells of a table column come from, for the record a row
// describes: a spell or an episode of a response, one of their unbundled
// HRGs, one of their errors.
enum class CellSource {
    spellKey,         // the spell's key
    episodePosition,  // the episode's position, from 1; empty for the spell's own rows
    member,           // the record's member of the column's name: a string, or a list joined with ';'
    success,          // "true" or "false", from the record's "Success"
    errorCount,       // the number of entries of the record's "Errors"
    position,         // an unbundled HRG's position in its list, from 1
    unbundledHrg,     // the unbundled HRG
};

// A column of a table: its header and where its cells come from, together.
struct TableColumn {
    std::string header;
    CellSource source;
};

// The columns of the four tables that grouping responses flatten into, for
// the methods of one run, each described once:
//
//   spells     KEY, every spell output field, "Success", "ErrorCount"
//   episodes   KEY, "EpisodePosition", every episode output field (from "Id"),
//              "Success", "ErrorCount"
//   unbundled  KEY, "EpisodePosition" (empty for the spell's own), "Position",
//              "UnbundledHRG"
//   errors     KEY, "EpisodePosition" (empty for the spell's), and the error's
//              "Field", "Message", "Value", "Index", "Section"
//
// KEY is the spell key's column. The output fields are those of the schema
// in schema order, for several methods their union (each name once, in the
// order of first appearance); "Errors" and "UnbundledHRG" are not columns
// there, since they have tables of their own.
class TableLayout {
public:
    // `methods` names the methods of the run; empty means every method.
    TableLayout(const SchemaFields& schema, const std::vector<std::string>& methods, std::string keyHeader);

    const std::vector<TableColumn>& spellColumns() const { return spells; }
    const std::vector<TableColumn>& episodeColumns() const { return episodes; }
    const std::vector<TableColumn>& unbundledColumns() const { return unbundled; }
    const std::vector<TableColumn>& errorColumns() const { return errors; }

    // The columns' headers, in order.
    std::vector<std::string> spellHeader() const { return headers(spells); }
    std::vector<std::string> episodeHeader() const { return headers(episodes); }
    std::vector<std::string> unbundledHeader() const { return headers(unbundled); }
    std::vector<std::string> errorHeader() const { return headers(errors); }

    const std::string& keyHeader() const { return key; }

private:
    static std::vector<std::string> headers(const std::vector<TableColumn>& columns);

    std::string key;
    std::vector<TableColumn> spells;
    std::vector<TableColumn> episodes;
    std::vector<TableColumn> unbundled;
    std::vector<TableColumn> errors;
};

}  // namespace velmar::host
