#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::host {

// The rows of one reference file that the plug-in's loader stored, each as
// the loader took it (LoadObserver::rowStored), and how its reading ended.
struct StoredFile {
    struct Row {
        std::int64_t number = 0;  // the row number the loaders count
        std::vector<std::string> columns;
    };

    std::string fileName;
    bool opened = false;
    std::vector<Row> rows;
    // Why the loader stopped before the end of the data (a row with another
    // field count, a broken cross-reference); empty when it read it all.
    std::string stoppedEarly;
};

// Reads the six reference files of `dataDirectory` (which must end with a
// separator) with the plug-in's own loaders, in their order, and keeps every
// row they store. A broken cross-reference ends that file's loading, as it
// does in preparation, but the later files are still read.
std::vector<StoredFile> readStoredRows(const std::string& dataDirectory, std::string_view key);
// The same for one file alone, the file `index` of referenceFileNames(): the
// rows the loader stores of it on its own (the validation lists, the first,
// refer to no other table).
StoredFile readStoredFile(const std::string& dataDirectory, std::string_view key, std::size_t index);

// One row that one release has and the other has not, or that both have
// under the same key with other values.
struct RowChange {
    enum class Kind { added, removed, changed };

    Kind kind = Kind::changed;
    std::vector<std::string> key;        // the values of the file's key columns
    std::vector<std::string> oldValues;  // the value columns; empty when added
    std::vector<std::string> newValues;  // empty when removed
    std::vector<bool> valueChanged;      // per value column, for a changed row
    std::int64_t oldRow = 0;             // 0 when added
    std::int64_t newRow = 0;             // 0 when removed
};

// The changes of one table of a file (a list, a rule, a trigger table and
// classification, ...).
struct TableCounts {
    std::string table;
    std::int64_t added = 0;
    std::int64_t removed = 0;
    std::int64_t changed = 0;
};

// How one reference file differs between two releases, row by row under the
// file's natural key (see `keyColumns`). Rows are compared as the loader
// stored them: duplicates that the loader collapses or overwrites count once,
// with the values that take effect.
struct FileDiff {
    std::string fileName;   // "Lists.csv.enc"
    std::string tableName;  // the name of its table of changes: "lists"
    std::vector<std::string> keyColumns;
    std::vector<std::string> valueColumns;
    std::size_t tableKeyColumns = 1;  // the leading key columns that name the table
    std::int64_t oldRows = 0;         // distinct keys stored
    std::int64_t newRows = 0;
    std::string oldStoppedEarly;
    std::string newStoppedEarly;
    std::vector<RowChange> changes;  // in key order

    std::vector<TableCounts> tables() const;  // in key order, only tables with changes
    TableCounts totals() const;
};

// Compares what the loaders store from two data directories (each ending
// with a separator), file by file in loading order.
std::vector<FileDiff> diffReferenceData(const std::vector<StoredFile>& oldFiles,
                                        const std::vector<StoredFile>& newFiles);

// One change as the text of the diff shows it: "+", "-" or "~", the row's
// key and, for a changed row, each value that changed ("~ Comorb_CC,E119:
// Value 1 -> 0"); and the table it belongs to ("Core1 OPCS").
std::string changeText(const FileDiff& diff, const RowChange& change);
std::string changeTable(const FileDiff& diff, const RowChange& change);

// The text for a terminal: per file its counts and the reading notes, per
// table its counts and at most `rowsShown` of its changes.
void printReferenceDiff(const std::vector<FileDiff>& diffs, const std::string& oldName, const std::string& newName,
                        std::size_t rowsShown, std::ostream& out);

// The tables of changes as CSV files in `directory`, which must exist: one per
// reference file (`<tableName>.csv`: Change, the key columns, Old and New of
// each value column, OldRow, NewRow), `tables.csv` (File, Table, Added,
// Removed, Changed) and `files.csv` (File, OldRows, NewRows, Added, Removed,
// Changed).
void writeReferenceDiffTables(const std::vector<FileDiff>& diffs, const std::filesystem::path& directory);

}  // namespace velmar::host
