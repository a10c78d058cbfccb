#pragma once

#include "host/tables/ResponseFlattener.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Writes rows as RFC 4180 CSV text: cells separated by commas, every record
// ended by CRLF, a cell quoted when it holds a comma, a quote, a CR or an LF
// (its quotes doubled), every other cell written as it is. Python's csv
// module and pandas (with dtype=str, keep_default_na=False) read the text
// back to the same strings.
class CsvTableWriter {
public:
    static void appendRow(std::string& out, const std::string* cells, std::size_t count);
    static void appendRow(std::string& out, const std::vector<std::string>& cells) {
        appendRow(out, cells.data(), cells.size());
    }
    static void appendRows(std::string& out, const TableRows& rows);
    static void appendCell(std::string& out, std::string_view cell);
};

}  // namespace velmar::host
