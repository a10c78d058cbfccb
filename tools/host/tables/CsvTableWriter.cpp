/*
 * Appends cells, rows and whole tables to the caller's string, each level built on the one below;
 * text already in `out` stays.
 */
#include "host/tables/CsvTableWriter.h"

namespace velmar::host {

void CsvTableWriter::appendCell(std::string& out, std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (char c : cell) {
        // A cell a"b comes out as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void CsvTableWriter::appendRow(std::string& out, const std::string* cells, std::size_t count) {
    for (std::size_t at = 0; at < count; ++at) {
        if (at > 0) out.push_back(',');
        appendCell(out, cells[at]);
    }
    out += "\r\n";
}

void CsvTableWriter::appendRows(std::string& out, const TableRows& rows) {
    // Row 2 of a table 5 wide starts at cell 10.
    for (std::size_t row = 0; row < rows.rows(); ++row) appendRow(out, rows.cells.data() + row * rows.width, rows.width);
}

}  // namespace velmar::host
