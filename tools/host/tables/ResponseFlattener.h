#pragma once

#include "host/tables/TableLayout.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Rows of one table, row-major: `cells` holds `width` cells a row.
struct TableRows {
    std::size_t width = 0;
    std::vector<std::string> cells;

    std::size_t rows() const { return width == 0 ? 0 : cells.size() / width; }
    void clear() { cells.clear(); }
};

// The rows of the four tables that some responses flattened into.
struct FlatTables {
    TableRows spells;
    TableRows episodes;
    TableRows unbundled;
    TableRows errors;

    // Empty tables of the widths of `layout`.
    explicit FlatTables(const TableLayout& layout);
    void clear();
};

// The one flattening of grouping responses into tables, used by every way
// out of the host that writes tables (files, pandas): a response gives one
// spells row, one episodes row per entry of "Episodes" (its position
// counted from 1), one unbundled row per element of a spell's or an
// episode's "UnbundledHRG", and one errors row per error object of the
// spell's and the episodes' "Errors", in the response's order. A string
// member gives its cell as it is, an array its strings joined with ';', an
// absent member (or one of another type) an empty cell; only the first
// member of a name counts. "Success" is "true" or "false", "ErrorCount" the
// number of entries of "Errors".
class ResponseFlattener {
public:
    explicit ResponseFlattener(const TableLayout& layout);

    // Appends the rows of `response`, each starting with `spellKey` (without
    // one: the response's own spell "Id", as for JSON Lines input). A
    // response that is not an object with an "Episodes" array (the plug-in's
    // "{}" for a request it could not read) appends nothing and gives false.
    bool flatten(std::string_view response, std::optional<std::string_view> spellKey, FlatTables& tables) const;

    // Appends an errors row for a spell the host could not hand to the
    // plug-in: field "INPUT", the message and the value (where it was read).
    // Bytes of the key, the message or the value that are not UTF-8 (a key
    // or a file name as the input wrote it) are written as U+FFFD.
    void addInputError(FlatTables& tables, std::string_view spellKey, std::string_view message,
                       std::string_view value) const;

private:
    const TableLayout& layout;
};

}  // namespace velmar::host
