#include "host/refcheck/ReferenceDiff.h"

#include "host/output/OutputFile.h"
#include "plugin/InProcessCore.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string_view>

namespace velmar::host {

namespace {

// Collects the stored rows and the end of reading of the file being loaded.
class StoredRowCollector : public LoadObserver {
public:
    StoredFile* current = nullptr;

    void fileOpened(std::string_view, bool opened) override { current->opened = opened; }
    void rowSkipped(std::string_view, std::int64_t, std::string_view) override {}
    void readingStopped(std::string_view, std::int64_t rowNumber, std::int32_t fieldCount,
                        std::string_view expected, std::int64_t) override {
        // A count of 0 is the end of the data: the file was read whole.
        if (fieldCount != 0) {
            current->stoppedEarly = "reading stopped at row " + std::to_string(rowNumber) + " (" +
                                    std::to_string(fieldCount) + " fields, expected " + std::string(expected) +
                                    "); the rows after it are not loaded";
        }
    }
    void crossReferenceFailed(std::string_view, std::int64_t rowNumber, std::string_view message) override {
        current->stoppedEarly = "loading stopped by an error at row " + std::to_string(rowNumber) + ": " +
                                std::string(message) + "; the plug-in cannot prepare from these files";
    }
    void rowStored(std::string_view, std::int64_t rowNumber, std::span<const std::string> columns) override {
        current->rows.push_back({rowNumber, std::vector<std::string>(columns.begin(), columns.end())});
    }
};

using Key = std::vector<std::string>;

// Where a key or value column comes from: a stored column, or one of the two
// the comparison adds itself.
constexpr int occurrenceColumn = -1;  // the how-manieth row with this key
constexpr int positionColumn = -2;    // the place among the rows of one ordered list

// How the loader keeps rows that share a key.
enum class Duplicates {
    collapse,   // one value, the first row counts (a set)
    overwrite,  // the last row's values take effect
    numbered,   // every row is kept, in file order: the key gets an occurrence
};

struct Column {
    const char* name;
    int source;  // stored column index, or occurrenceColumn / positionColumn
};

// The natural key and the values of one reference file's stored rows.
struct FileLayout {
    const char* fileName;
    const char* tableName;
    std::vector<Column> keys;
    std::vector<Column> values;
    std::size_t tableKeyColumns;
    // The leading key columns whose rows form one ordered list (the entries of
    // one trigger code, of one combination); 0 when order does not matter.
    std::size_t listKeyColumns;
    Duplicates duplicates;
};

const std::array<FileLayout, 6>& fileLayouts() {
    static const std::array<FileLayout, 6> layouts{{
        {"ValidationLists.csv.enc", "validation-lists", {{"List", 0}, {"Value", 1}}, {}, 1, 0, Duplicates::collapse},
        {"Lists.csv.enc", "lists", {{"List", 0}, {"Code", 1}}, {{"Value", 2}}, 1, 0, Duplicates::overwrite},
        {"RuleDefs.csv.enc",
         "rules",
         {{"Rule", 0}, {"Function", 1}, {"DataItem", 2}, {"Occurrence", occurrenceColumn}},
         {{"FromPosition", 3}, {"ToPosition", 4}, {"Threshold", 5}, {"List", 6}},
         1,
         0,
         Duplicates::numbered},
        {"TriggerAndRulesToHrg.csv.enc",
         "triggers",
         {{"Table", 0},
          {"Classification", 1},
          {"Code", 2},
          {"GateRule", 6},
          {"Rule", 3},
          {"Occurrence", occurrenceColumn}},
         {{"Result", 4}, {"SecondResult", 7}, {"Position", positionColumn}},
         2,
         3,
         Duplicates::numbered},
        {"Combination.csv.enc",
         "combinations",
         {{"Combination", 0}, {"Rule", 1}, {"Occurrence", occurrenceColumn}},
         {{"Result", 2}, {"Position", positionColumn}},
         1,
         1,
         Duplicates::numbered},
        {"Code.csv.enc", "codes", {{"CodeSet", 0}, {"Code", 2}}, {{"Text", 3}}, 1, 0, Duplicates::overwrite},
    }};
    return layouts;
}

std::string column(const std::vector<std::string>& columns, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < columns.size() ? columns[static_cast<std::size_t>(index)]
                                                                         : std::string();
}

// One release's rows of a file under their keys.
struct KeyedRow {
    std::vector<std::string> values;
    std::int64_t row = 0;
    std::size_t sharedRank = 0;  // place in its list among the rows both releases have
};

struct KeyedFile {
    std::map<Key, KeyedRow> rows;
    std::map<Key, std::vector<Key>> lists;  // list key -> the keys of its rows, in file order
};

KeyedFile keyRows(const FileLayout& layout, const StoredFile& file) {
    KeyedFile keyed;
    std::map<Key, std::int64_t> occurrences;
    for (const StoredFile::Row& row : file.rows) {
        Key key;
        for (const Column& keyColumn : layout.keys) {
            if (keyColumn.source != occurrenceColumn) key.push_back(column(row.columns, keyColumn.source));
        }
        if (layout.duplicates == Duplicates::numbered) key.push_back(std::to_string(++occurrences[key]));
        if (layout.duplicates == Duplicates::collapse && keyed.rows.count(key) != 0) continue;

        std::vector<Key>* list = nullptr;
        if (layout.listKeyColumns > 0) {
            list = &keyed.lists[Key(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(layout.listKeyColumns))];
        }
        KeyedRow keyedRow;
        keyedRow.row = row.number;
        for (const Column& valueColumn : layout.values) {
            keyedRow.values.push_back(valueColumn.source == positionColumn ? std::to_string(list->size() + 1)
                                                                           : column(row.columns, valueColumn.source));
        }
        if (list != nullptr) list->push_back(key);
        keyed.rows[key] = std::move(keyedRow);
    }
    return keyed;
}

// Ranks every row of `file` among the rows of its list that `other` has too,
// so that a list's order counts as changed only when the rows both releases
// have stand in another order, not when rows were added or removed around them.
void rankSharedRows(KeyedFile& file, const KeyedFile& other) {
    for (const auto& [listKey, keys] : file.lists) {
        std::size_t rank = 0;
        for (const Key& key : keys) {
            if (other.rows.count(key) != 0) file.rows[key].sharedRank = ++rank;
        }
    }
}

FileDiff diffFile(const FileLayout& layout, const StoredFile& oldFile, const StoredFile& newFile) {
    FileDiff diff;
    diff.fileName = layout.fileName;
    diff.tableName = layout.tableName;
    for (const Column& keyColumn : layout.keys) diff.keyColumns.push_back(keyColumn.name);
    for (const Column& valueColumn : layout.values) diff.valueColumns.push_back(valueColumn.name);
    diff.tableKeyColumns = layout.tableKeyColumns;
    diff.oldStoppedEarly = oldFile.stoppedEarly;
    diff.newStoppedEarly = newFile.stoppedEarly;

    KeyedFile oldRows = keyRows(layout, oldFile);
    KeyedFile newRows = keyRows(layout, newFile);
    rankSharedRows(oldRows, newRows);
    rankSharedRows(newRows, oldRows);
    diff.oldRows = static_cast<std::int64_t>(oldRows.rows.size());
    diff.newRows = static_cast<std::int64_t>(newRows.rows.size());

    auto oldRow = oldRows.rows.begin();
    auto newRow = newRows.rows.begin();
    while (oldRow != oldRows.rows.end() || newRow != newRows.rows.end()) {
        RowChange change;
        if (newRow == newRows.rows.end() || (oldRow != oldRows.rows.end() && oldRow->first < newRow->first)) {
            change.kind = RowChange::Kind::removed;
            change.key = oldRow->first;
            change.oldValues = oldRow->second.values;
            change.oldRow = oldRow->second.row;
            ++oldRow;
        } else if (oldRow == oldRows.rows.end() || newRow->first < oldRow->first) {
            change.kind = RowChange::Kind::added;
            change.key = newRow->first;
            change.newValues = newRow->second.values;
            change.newRow = newRow->second.row;
            ++newRow;
        } else {
            const KeyedRow& before = oldRow->second;
            const KeyedRow& after = newRow->second;
            bool differs = false;
            for (std::size_t index = 0; index < layout.values.size(); ++index) {
                const bool changed = layout.values[index].source == positionColumn
                                         ? before.sharedRank != after.sharedRank
                                         : before.values[index] != after.values[index];
                change.valueChanged.push_back(changed);
                differs = differs || changed;
            }
            change.kind = RowChange::Kind::changed;
            change.key = oldRow->first;
            change.oldValues = before.values;
            change.newValues = after.values;
            change.oldRow = before.row;
            change.newRow = after.row;
            ++oldRow;
            ++newRow;
            if (!differs) continue;
        }
        diff.changes.push_back(std::move(change));
    }
    return diff;
}

std::string tableOf(const FileDiff& diff, const RowChange& change) {
    std::string table;
    for (std::size_t index = 0; index < diff.tableKeyColumns && index < change.key.size(); ++index) {
        if (index > 0) table += ' ';
        table += change.key[index];
    }
    return table;
}

void count(TableCounts& counts, RowChange::Kind kind) {
    if (kind == RowChange::Kind::added) ++counts.added;
    if (kind == RowChange::Kind::removed) ++counts.removed;
    if (kind == RowChange::Kind::changed) ++counts.changed;
}

std::string plural(std::int64_t number, const char* noun) {
    return std::to_string(number) + " " + noun + (number == 1 ? "" : "s");
}

std::string describeCounts(const TableCounts& counts) {
    std::vector<std::string> parts;
    if (counts.added > 0) parts.push_back(std::to_string(counts.added) + " added");
    if (counts.removed > 0) parts.push_back(std::to_string(counts.removed) + " removed");
    if (counts.changed > 0) parts.push_back(std::to_string(counts.changed) + " changed");
    if (parts.empty()) return "no differences";
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// A value as the text shows it: quoted as in CSV when it is empty or holds a
// blank, a comma or a quote, so that each value stands apart and reads back.
std::string shown(const std::string& value) {
    const bool plain = !value.empty() && value.find_first_of(" ,\"\r\n") == std::string::npos;
    if (plain) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The key as the file would write it, the occurrence shown only when a key
// is there more than once.
std::string shownKey(const FileDiff& diff, const RowChange& change) {
    std::string text;
    for (std::size_t index = 0; index < change.key.size(); ++index) {
        if (diff.keyColumns[index] == std::string("Occurrence")) {
            if (change.key[index] != "1") text += " #" + change.key[index];
            continue;
        }
        if (index > 0) text += ',';
        text += shown(change.key[index]);
    }
    return text;
}

std::string shownValues(const FileDiff& diff, const RowChange& change) {
    std::string text;
    for (std::size_t index = 0; index < diff.valueColumns.size(); ++index) {
        std::string part;
        if (change.kind == RowChange::Kind::changed) {
            if (!change.valueChanged[index]) continue;
            part = diff.valueColumns[index] + " " + shown(change.oldValues[index]) + " -> " +
                   shown(change.newValues[index]);
        } else {
            const std::vector<std::string>& values =
                change.kind == RowChange::Kind::added ? change.newValues : change.oldValues;
            if (values[index].empty()) continue;
            part = diff.valueColumns[index] + " " + shown(values[index]);
        }
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

std::string shownRows(const RowChange& change) {
    if (change.kind == RowChange::Kind::added) return "new row " + std::to_string(change.newRow);
    if (change.kind == RowChange::Kind::removed) return "old row " + std::to_string(change.oldRow);
    return "old row " + std::to_string(change.oldRow) + ", new row " + std::to_string(change.newRow);
}

const char* changeName(RowChange::Kind kind) {
    switch (kind) {
    case RowChange::Kind::added:
        return "added";
    case RowChange::Kind::removed:
        return "removed";
    case RowChange::Kind::changed:
        break;
    }
    return "changed";
}

void appendCsvCell(std::string& line, const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        line += cell;
        return;
    }
    line += '"';
    for (char c : cell) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

void appendCsvRow(std::string& text, const std::vector<std::string>& cells) {
    for (std::size_t index = 0; index < cells.size(); ++index) {
        if (index > 0) text += ',';
        appendCsvCell(text, cells[index]);
    }
    text += "\r\n";
}

void addWholeFile(OutputFileSet& files, const std::filesystem::path& path, const std::string& text) {
    files.add(path.string()).write(text);
}

}  // namespace

StoredFile readStoredFile(const std::string& dataDirectory, std::string_view key, std::size_t index) {
    ReferenceData data;
    StoredRowCollector collector;
    data.setObserver(&collector);
    StoredFile file;
    file.fileName = referenceFileNames().at(index);
    collector.current = &file;
    try {
        loadReferenceFile(data, index, dataDirectory, key);
    } catch (const ReferenceDataError&) {
        // The observer has noted the row; the rows before it stay.
    }
    return file;
}

std::vector<StoredFile> readStoredRows(const std::string& dataDirectory, std::string_view key) {
    ReferenceData data;
    StoredRowCollector collector;
    data.setObserver(&collector);
    std::vector<StoredFile> files;
    files.reserve(referenceFileNames().size());
    for (std::size_t index = 0; index < referenceFileNames().size(); ++index) {
        files.emplace_back();
        files.back().fileName = referenceFileNames()[index];
        collector.current = &files.back();
        try {
            loadReferenceFile(data, index, dataDirectory, key);
        } catch (const ReferenceDataError&) {
            // The observer has noted the row; the rows before it stay.
        }
    }
    return files;
}

std::vector<TableCounts> FileDiff::tables() const {
    std::vector<TableCounts> tables;
    for (const RowChange& change : changes) {
        std::string table = tableOf(*this, change);
        if (tables.empty() || tables.back().table != table) tables.push_back(TableCounts{table});
        count(tables.back(), change.kind);
    }
    return tables;
}

TableCounts FileDiff::totals() const {
    TableCounts totals;
    for (const RowChange& change : changes) count(totals, change.kind);
    return totals;
}

std::vector<FileDiff> diffReferenceData(const std::vector<StoredFile>& oldFiles,
                                        const std::vector<StoredFile>& newFiles) {
    std::vector<FileDiff> diffs;
    for (const FileLayout& layout : fileLayouts()) {
        auto named = [&](const std::vector<StoredFile>& files) -> const StoredFile& {
            static const StoredFile none;
            auto found = std::find_if(files.begin(), files.end(),
                                      [&](const StoredFile& file) { return file.fileName == layout.fileName; });
            return found == files.end() ? none : *found;
        };
        diffs.push_back(diffFile(layout, named(oldFiles), named(newFiles)));
    }
    return diffs;
}

std::string changeText(const FileDiff& diff, const RowChange& change) {
    const char mark = change.kind == RowChange::Kind::added ? '+' : change.kind == RowChange::Kind::removed ? '-' : '~';
    const std::string values = shownValues(diff, change);
    return std::string(1, mark) + " " + shownKey(diff, change) + (values.empty() ? "" : ": " + values);
}

std::string changeTable(const FileDiff& diff, const RowChange& change) { return tableOf(diff, change); }

void printReferenceDiff(const std::vector<FileDiff>& diffs, const std::string& oldName, const std::string& newName,
                        std::size_t rowsShown, std::ostream& out) {
    out << "Reference data " << oldName << " (old) against " << newName << " (new)\n";
    TableCounts overall;
    std::size_t filesChanged = 0;
    for (const FileDiff& diff : diffs) {
        const TableCounts totals = diff.totals();
        overall.added += totals.added;
        overall.removed += totals.removed;
        overall.changed += totals.changed;
        if (!diff.changes.empty()) ++filesChanged;

        std::string keyNames;
        for (const std::string& name : diff.keyColumns) {
            if (name != "Occurrence") keyNames += (keyNames.empty() ? "" : ", ") + name;
        }
        out << "\n"
            << diff.fileName << " (by " << keyNames << "): " << plural(diff.oldRows, "row") << " old, "
            << plural(diff.newRows, "row") << " new; " << describeCounts(totals) << "\n";
        if (!diff.oldStoppedEarly.empty()) out << "  note: old " << diff.oldStoppedEarly << "\n";
        if (!diff.newStoppedEarly.empty()) out << "  note: new " << diff.newStoppedEarly << "\n";

        std::size_t next = 0;
        for (const TableCounts& table : diff.tables()) {
            out << "  " << table.table << ": " << describeCounts(table) << "\n";
            const std::int64_t inTable = table.added + table.removed + table.changed;
            for (std::int64_t index = 0; index < inTable; ++index, ++next) {
                if (static_cast<std::size_t>(index) == rowsShown) {
                    out << "    ... " << (inTable - index) << " more\n";
                    next += static_cast<std::size_t>(inTable - index);
                    break;
                }
                const RowChange& change = diff.changes[next];
                out << "    " << changeText(diff, change) << "  (" << shownRows(change) << ")\n";
            }
        }
    }
    out << "\n";
    if (filesChanged == 0) {
        out << "The two releases store the same rows.\n";
    } else {
        out << "In all: " << describeCounts(overall) << ", in " << filesChanged << " of " << diffs.size()
            << " files.\n";
    }
}

void writeReferenceDiffTables(const std::vector<FileDiff>& diffs, const std::filesystem::path& directory) {
    // All or none: the tables appear together once every one is written.
    OutputFileSet outputs;
    std::string files;
    appendCsvRow(files, {"File", "OldRows", "NewRows", "Added", "Removed", "Changed"});
    std::string tables;
    appendCsvRow(tables, {"File", "Table", "Added", "Removed", "Changed"});
    for (const FileDiff& diff : diffs) {
        const TableCounts totals = diff.totals();
        appendCsvRow(files, {diff.fileName, std::to_string(diff.oldRows), std::to_string(diff.newRows),
                             std::to_string(totals.added), std::to_string(totals.removed),
                             std::to_string(totals.changed)});
        for (const TableCounts& table : diff.tables()) {
            appendCsvRow(tables, {diff.fileName, table.table, std::to_string(table.added),
                                  std::to_string(table.removed), std::to_string(table.changed)});
        }

        std::vector<std::string> header{"Change"};
        header.insert(header.end(), diff.keyColumns.begin(), diff.keyColumns.end());
        for (const std::string& name : diff.valueColumns) {
            header.push_back("Old" + name);
            header.push_back("New" + name);
        }
        header.push_back("OldRow");
        header.push_back("NewRow");
        std::string text;
        appendCsvRow(text, header);
        for (const RowChange& change : diff.changes) {
            std::vector<std::string> cells{changeName(change.kind)};
            cells.insert(cells.end(), change.key.begin(), change.key.end());
            for (std::size_t index = 0; index < diff.valueColumns.size(); ++index) {
                cells.push_back(change.oldValues.empty() ? std::string() : change.oldValues[index]);
                cells.push_back(change.newValues.empty() ? std::string() : change.newValues[index]);
            }
            cells.push_back(change.oldRow > 0 ? std::to_string(change.oldRow) : std::string());
            cells.push_back(change.newRow > 0 ? std::to_string(change.newRow) : std::string());
            appendCsvRow(text, cells);
        }
        addWholeFile(outputs, directory / (diff.tableName + std::string(".csv")), text);
    }
    addWholeFile(outputs, directory / "tables.csv", tables);
    addWholeFile(outputs, directory / "files.csv", files);
    outputs.commit();
}

}  // namespace velmar::host
