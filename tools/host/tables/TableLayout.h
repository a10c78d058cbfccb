#pragma once

#include "host/plugin/SchemaFields.h"

#include <string>
#include <vector>

namespace velmar::host {

// The columns of the four tables that grouping responses flatten into, for
// the methods of one run:
//
//   spells     KEY, every spell output field, "Success", "ErrorCount"
//   episodes   KEY, "EpisodePosition", every episode output field (from "Id"),
//              "Success", "ErrorCount"
//   unbundled  KEY, "EpisodePosition" (empty for the spell's own), "Position",
//              "UnbundledHRG"
//   errors     KEY, "EpisodePosition" (empty for the spell's), "Field",
//              "Message", "Value", "Index", "Section"
//
// KEY is the spell key's column. The output fields are those of the schema
// in schema order, for several methods their union (each name once, in the
// order of first appearance); "Errors" and "UnbundledHRG" are not columns
// there, since they have tables of their own.
class TableLayout {
public:
    // `methods` names the methods of the run; empty means every method.
    TableLayout(const SchemaFields& schema, const std::vector<std::string>& methods, std::string keyHeader);

    // The response members the spell and episode tables take, with whether
    // each is a list (written as one ';'-joined cell).
    const std::vector<SchemaField>& spellFields() const { return spellColumns; }
    const std::vector<SchemaField>& episodeFields() const { return episodeColumns; }

    std::vector<std::string> spellHeader() const;
    std::vector<std::string> episodeHeader() const;
    std::vector<std::string> unbundledHeader() const;
    std::vector<std::string> errorHeader() const;

    const std::string& keyHeader() const { return key; }

private:
    std::string key;
    std::vector<SchemaField> spellColumns;
    std::vector<SchemaField> episodeColumns;
};

}  // namespace velmar::host
