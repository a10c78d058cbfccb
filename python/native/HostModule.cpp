// velmar._host: the host library's layers, offered to the Python package so
// that Python does what `velmar` does with the same code rather than with a
// second reading of it: the reference check behind a failed preparation, and
// the tabular path (column mapping, spell assembly, grouping through the
// plug-in, the one flattening into four tables and the summary figures).
#include "ExtractReading.h"
#include "host/HostErrors.h"
#include "host/refcheck/ReferenceCheck.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/TabularGroupingRun.h"
#include "host/runs/TabularRunFigures.h"
#include "host/session/PluginSession.h"
#include "host/tables/CsvTableWriter.h"
#include "host/trace/Explainer.h"
#include "host/trace/TraceRendering.h"
#include "LineGrouping.h"
#include "TableGrouping.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace py = pybind11;
using namespace velmar::host;

namespace {

// The first reason preparation from `dataDirectory` fails, or "" when it
// would succeed: the check `velmar refdata check` prints.
std::string preparationFailure(const std::string& dataDirectory) {
    py::gil_scoped_release unlocked;
    return checkReferenceData(withTrailingSeparator(dataDirectory), velmar::configuredReferenceKey()).firstFailure();
}

// A cell of a column handed in by Python: a str, or None for an empty cell.
// Anything else is the caller's mistake (velmar.pandas converts first). A
// str holding surrogate escapes (bytes of a file that were not UTF-8, as
// velmar.pandas.read_extract keeps them) gives those bytes back, so that
// they meet the host's own rules for such bytes.
void readCell(PyObject* cell, std::string& out, std::size_t column, std::size_t row) {
    if (cell == Py_None) {
        out.clear();
        return;
    }
    if (!PyUnicode_Check(cell)) {
        throw py::type_error("column " + std::to_string(column) + ", row " + std::to_string(row) +
                             ": cells must be str or None");
    }
    Py_ssize_t length = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(cell, &length)) {
        out.assign(text, static_cast<std::size_t>(length));
        return;
    }
    PyErr_Clear();
    PyObject* bytes = PyUnicode_AsEncodedString(cell, "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        PyErr_Clear();
        throw py::value_error("column " + std::to_string(column) + ", row " + std::to_string(row) +
                              ": a cell holds a surrogate that stands for no byte");
    }
    out.assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
}

bool isAscii(std::string_view text) {
    std::size_t index = 0;
    std::uint64_t high = 0;
    for (; index + 8 <= text.size(); index += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + index, sizeof word);
        high |= word;
    }
    for (; index < text.size(); ++index) high |= static_cast<unsigned char>(text[index]);
    return (high & 0x8080808080808080ULL) == 0;
}

// A text of the host (bytes as read from a file, a response) as Python str,
// bytes that are not UTF-8 kept as surrogate escapes. The usual text, all
// ASCII, is copied straight into a new str: the decoder's checks made a
// response cost as much as grouping a small request.
PyObject* pythonText(std::string_view text) {
    PyObject* object = nullptr;
    if (isAscii(text)) {
        object = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
        if (object != nullptr) std::memcpy(PyUnicode_DATA(object), text.data(), text.size());
    } else {
        object = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    }
    if (object == nullptr) throw py::error_already_set();
    return object;
}

py::list pythonTexts(const std::vector<std::string>& texts) {
    py::list list;
    for (const std::string& text : texts) list.append(py::reinterpret_steal<py::object>(pythonText(text)));
    return list;
}

std::vector<PyObject*> columnLists(const py::list& columns, std::size_t& rowCount) {
    std::vector<PyObject*> lists;
    rowCount = 0;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        PyObject* column = columns[index].ptr();
        if (!PyList_Check(column)) throw py::type_error("every column must be a list");
        std::size_t size = static_cast<std::size_t>(PyList_GET_SIZE(column));
        if (index == 0) rowCount = size;
        if (size != rowCount) throw py::value_error("the columns differ in length");
        lists.push_back(column);
    }
    return lists;
}

// A column of a frame as the extension reads it: a list, or the object array
// pandas keeps the column in (read through the buffer protocol, without a
// copy). Its cells are read with Python's lock held.
class FrameColumn {
public:
    explicit FrameColumn(const py::handle& column) {
        if (PyList_Check(column.ptr())) {
            list = column.ptr();
            length = static_cast<std::size_t>(PyList_GET_SIZE(list));
            return;
        }
        py::buffer_info info = py::reinterpret_borrow<py::buffer>(column).request();
        if (info.format != "O" || info.ndim != 1)
            throw py::type_error("every column must be a list or an object array");
        items = static_cast<const char*>(info.ptr);
        stride = info.strides[0];
        length = static_cast<std::size_t>(info.shape[0]);
        buffer = std::make_unique<py::buffer_info>(std::move(info));
    }
    std::size_t size() const { return length; }
    PyObject* at(std::size_t row) const {
        if (list != nullptr) return PyList_GET_ITEM(list, static_cast<Py_ssize_t>(row));
        PyObject* item;
        std::memcpy(&item, items + static_cast<std::ptrdiff_t>(row) * stride, sizeof item);
        return item;
    }

private:
    PyObject* list = nullptr;
    std::unique_ptr<py::buffer_info> buffer;
    const char* items = nullptr;
    py::ssize_t stride = 0;
    std::size_t length = 0;
};

// The cells of a frame read as views, which hold while the frame does: a
// str's UTF-8 text where Python keeps it, None an empty cell, a str with
// surrogate escapes its bytes (kept here), and anything else what `convert`
// (velmar.pandas's own conversion of a value to text) makes of it (kept).
class FrameCells {
public:
    FrameCells(std::vector<FrameColumn> frameColumns, py::object converter)
        : columns(std::move(frameColumns)), convert(std::move(converter)), converted(columns.size(), false) {}

    // The columns with a cell that was neither a str nor None.
    std::vector<std::size_t> convertedColumns() const {
        std::vector<std::size_t> found;
        for (std::size_t column = 0; column < converted.size(); ++column) {
            if (converted[column]) found.push_back(column);
        }
        return found;
    }

    std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
    std::size_t width() const { return columns.size(); }

    std::string_view cell(std::size_t column, std::size_t row) {
        PyObject* value = columns[column].at(row);
        // The usual cell, an ASCII str, is its own UTF-8 text.
        if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
            return std::string_view(static_cast<const char*>(PyUnicode_DATA(value)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
        }
        if (value == Py_None) return {};
        if (!PyUnicode_Check(value)) {
            converted[column] = true;
            py::object text = convert(py::reinterpret_borrow<py::object>(value));
            if (text.is_none()) return {};
            if (!PyUnicode_Check(text.ptr())) throw py::type_error("the conversion of a cell gave no str");
            kept.push_back(text);
            value = text.ptr();
        }
        Py_ssize_t length = 0;
        if (const char* text = PyUnicode_AsUTF8AndSize(value, &length)) {
            return std::string_view(text, static_cast<std::size_t>(length));
        }
        PyErr_Clear();
        PyObject* bytes = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
        if (bytes == nullptr) {
            PyErr_Clear();
            throw py::value_error("column " + std::to_string(column) + ", row " + std::to_string(row) +
                                  ": a cell holds a surrogate that stands for no byte");
        }
        kept.push_back(py::reinterpret_steal<py::object>(bytes));
        return std::string_view(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    }

private:
    std::vector<FrameColumn> columns;
    py::object convert;
    std::vector<bool> converted;
    std::vector<py::object> kept;
};

// The four tables built as columns of Python str as their pieces come in,
// handed over as object arrays (what pandas keeps a column of text in, so
// that a frame is made of them without another copy). A value met again in
// a column is the same str object: a table of a million rows holds "true",
// "false" and its few codes once each rather than once a cell.
class PythonTables {
public:
    explicit PythonTables(const TableLayout& layout) {
        const std::size_t widths[TableTexts::count] = {layout.spellColumns().size(), layout.episodeColumns().size(),
                                                       layout.unbundledColumns().size(), layout.errorColumns().size()};
        for (std::size_t table = 0; table < TableTexts::count; ++table) {
            columns[table].resize(widths[table]);
            recent[table].resize(widths[table]);
        }
    }
    PythonTables(const PythonTables&) = delete;
    PythonTables& operator=(const PythonTables&) = delete;
    // With Python's lock held.
    ~PythonTables() {
        for (auto& table : columns) {
            for (std::vector<PyObject*>& column : table) {
                for (PyObject* text : column) Py_DECREF(text);
            }
        }
    }

    // With Python's lock held.
    void add(const TableCells& cells) {
        for (std::size_t table = 0; table < TableTexts::count; ++table) {
            const TableCells::Table& part = cells.tables[table];
            const std::size_t width = columns[table].size();
            for (std::size_t cell = 0; cell < part.ends.size(); ++cell) {
                const std::size_t column = cell % width;
                columns[table][column].push_back(value(recent[table][column], part.cell(cell)));
            }
        }
    }

    // Table `index` as {"header": ..., "columns": [object array, ...]}; its
    // cells move into the arrays.
    py::dict table(std::size_t index, const std::vector<std::string>& header) {
        const py::object empty = py::module_::import("numpy").attr("empty");
        const py::object objects = py::module_::import("builtins").attr("object");
        py::list arrays;
        for (std::vector<PyObject*>& column : columns[index]) {
            py::object array = empty(column.size(), py::arg("dtype") = objects);
            py::buffer_info info = py::reinterpret_borrow<py::buffer>(array).request(true);
            char* items = static_cast<char*>(info.ptr);
            for (std::size_t row = 0; row < column.size(); ++row) {
                PyObject** item =
                    reinterpret_cast<PyObject**>(items + static_cast<std::ptrdiff_t>(row) * info.strides[0]);
                Py_XDECREF(*item);  // the None an empty object array starts with
                *item = column[row];
            }
            column.clear();
            arrays.append(array);
        }
        py::dict result;
        result["header"] = header;
        result["columns"] = arrays;
        return result;
    }

private:
    // The last values of a column, by a hash of their text.
    struct Recent {
        static constexpr std::size_t slots = 64;
        std::array<std::string, slots> texts;
        std::array<py::object, slots> objects;
    };

    // A new reference to the str of `text`.
    static PyObject* value(Recent& recent, std::string_view text) {
        if (text.size() > 32) return pythonText(text);
        const std::size_t slot = std::hash<std::string_view>{}(text) % Recent::slots;
        if (recent.objects[slot] && recent.texts[slot] == text) return recent.objects[slot].inc_ref().ptr();
        PyObject* made = pythonText(text);
        recent.texts[slot].assign(text);
        recent.objects[slot] = py::reinterpret_borrow<py::object>(made);
        return made;
    }

    std::array<std::vector<std::vector<PyObject*>>, TableTexts::count> columns;
    std::array<std::vector<Recent>, TableTexts::count> recent;
};

// A table as the host writes it: RFC 4180, CRLF line ends, quoted only where
// a cell needs it; `columns` as the tables of a grouping give them.
py::bytes tableCsv(const std::vector<std::string>& header, const py::list& columns, bool withHeader) {
    std::size_t rowCount = 0;
    std::vector<PyObject*> lists = columnLists(columns, rowCount);
    if (lists.size() != header.size()) throw py::value_error("one column list per header name is needed");
    std::string text;
    if (withHeader) CsvTableWriter::appendRow(text, header);
    std::vector<std::string> row(lists.size());
    for (std::size_t index = 0; index < rowCount; ++index) {
        for (std::size_t column = 0; column < lists.size(); ++column) {
            readCell(PyList_GET_ITEM(lists[column], static_cast<Py_ssize_t>(index)), row[column], column, index);
        }
        CsvTableWriter::appendRow(text, row);
    }
    return py::bytes(text);
}

// What a run found worth a word, as Python values: for each kind, its count
// and the first places (source, line), so that the runs of several
// partitions can be merged in input order and told once.
py::dict pythonWarnings(const LineWarnings& warnings) {
    auto kind = [](const LineWarnings::Kind& counted) {
        py::list first;
        for (const LineWarnings::Location& location : counted.first) {
            first.append(py::make_tuple(py::reinterpret_steal<py::object>(pythonText(location.source)), location.line));
        }
        return py::make_tuple(counted.count, first);
    };
    py::dict result;
    result["invalid_utf8"] = kind(warnings.invalidUtf8);
    result["oversized_responses"] = kind(warnings.oversizedResponses);
    return result;
}

// Date values counted by a run, as Python values: for each item, (values
// not of eight digits, where the first stood, values converted).
py::dict pythonDates(const DateValueCounts& dates) {
    py::dict result;
    for (const auto& [item, counts] : dates.items) {
        result[py::reinterpret_steal<py::object>(pythonText(item))] = py::make_tuple(
            counts.notEightDigits, py::reinterpret_steal<py::object>(pythonText(counts.firstWhere)), counts.converted);
    }
    return result;
}

// The warnings of date values (as pythonDates gives them, merged), as the
// host words them; `option` names the way to ask for a conversion.
std::vector<std::string> dateWarnings(
    const std::map<std::string, std::tuple<std::int64_t, std::string, std::int64_t>>& given,
    const std::string& option) {
    DateValueCounts dates;
    for (const auto& [item, counts] : given) {
        DateValueCounts::Item& entry = dates.items[item];
        entry.notEightDigits = std::get<0>(counts);
        entry.firstWhere = std::get<1>(counts);
        entry.converted = std::get<2>(counts);
    }
    return dates.warnings(option);
}

// The warnings in Python values back as the lines velmar group prints.
std::string warningText(const py::dict& given, std::uint64_t maxResponseSize) {
    LineWarnings warnings;
    auto kind = [&given](const char* name, LineWarnings::Kind& counted) {
        if (!given.contains(name)) return;
        auto [count, first] =
            given[name].cast<std::pair<std::int64_t, std::vector<std::pair<std::string, std::int64_t>>>>();
        counted.count = count;
        for (auto& [source, line] : first) counted.first.push_back({source, line});
    };
    kind("invalid_utf8", warnings.invalidUtf8);
    kind("oversized_responses", warnings.oversizedResponses);
    std::ostringstream text;
    warnings.print(text, maxResponseSize);
    return text.str();
}

// Python str objects for the cells of one column, the same text given the
// same object: codes, dates and flags repeat from row to row, and a frame
// holding one object per distinct value is smaller and made faster. Up to a
// bound of distinct values a column; past it (a column of keys) every cell
// gets an object of its own.
class CellTexts {
public:
    ~CellTexts() {
        for (auto& [text, object] : known) Py_DECREF(object);
    }

    // A new reference to the str of `text`.
    PyObject* get(const std::string& text) {
        if (auto found = known.find(text); found != known.end()) {
            Py_INCREF(found->second);
            return found->second;
        }
        PyObject* object = pythonText(text);
        if (known.size() < largest) {
            Py_INCREF(object);
            known.emplace(text, object);
        }
        return object;
    }

private:
    static constexpr std::size_t largest = 4096;
    std::unordered_map<std::string, PyObject*> known;
};

// The chunk of an extract as Python values: its columns as numpy arrays of
// str (None past the end of a row shorter than the header), lines and field
// counts.
py::dict pythonChunk(const ReadRows& chunk) {
    const std::size_t rows = chunk.lines.size();
    std::vector<std::size_t> cellsOf(rows, chunk.width);  // cells each row had
    py::dict fieldCounts;
    for (const auto& [row, count] : chunk.fieldCounts) {
        cellsOf[row] = std::min(count, chunk.width);
        fieldCounts[py::int_(row)] = count;
    }
    py::list columns;
    for (std::size_t column = 0; column < chunk.width; ++column) {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
        py::array array(py::dtype("object"), shape);
        // Made filled with None (one reference each, or none where a numpy
        // leaves the cells empty): every cell replaces what stands there.
        auto** cells = static_cast<PyObject**>(array.mutable_data());
        CellTexts texts;
        for (std::size_t row = 0; row < rows; ++row) {
            PyObject* cell = Py_None;
            if (column < cellsOf[row]) {
                cell = texts.get(chunk.cells[row * chunk.width + column]);
            } else {
                Py_INCREF(cell);
            }
            Py_XDECREF(cells[row]);
            cells[row] = cell;
        }
        columns.append(array);
    }
    py::dict result;
    result["columns"] = columns;
    result["lines"] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows), chunk.lines.data());
    result["field_counts"] = fieldCounts;
    result["invalid_utf8_lines"] = chunk.invalidUtf8Lines;
    result["rows_before"] = chunk.rowsBefore;
    result["offset"] = chunk.offset;
    result["length"] = chunk.length;
    result["lines_before"] = chunk.linesBefore;
    return result;
}

// One prepared plug-in, reached from C++: the library that the Python
// Grouper loaded and prepared (loading the same file again gives the same
// library and so the same prepared state).
class TableGrouper {
public:
    TableGrouper(const std::string& pluginPath, const std::string& schemaText) : schema(schemaText) {
        std::string error;
        library = PluginLibrary::load(pluginPath, error);
        if (!library) throw py::value_error("cannot load the plug-in " + pluginPath + ": " + error);
        host = std::make_unique<PluginHost>(*library);
    }

    // Groups the rows of a table given column by column, as `velmar group
    // --format csv` groups the rows of an extract; returns the four tables
    // (header and columns each) and the summary figures.
    // `lines` (one per row, else the lines of a CSV text of the table, the
    // header on line 1), `sourceCodes` (one per row, indexes into
    // `sourceNames`, else every row from the first) and `fieldCounts` (row
    // index to the field count it had when read, for rows that did not fit
    // the header) say where each row came from.
    py::dict group(const std::vector<std::string>& header, const py::list& columns, const py::object& convert,
                   const std::optional<std::string>& columnRules, const std::string& columnRulesSource,
                   const std::string& spellKey, bool spellKeyRequired, const std::string& episodeOrder,
                   const std::optional<std::string>& method, bool gatherScattered, std::size_t gatherLimit,
                   std::size_t jobs, const std::vector<std::string>& sourceNames,
                   const std::optional<std::vector<std::int64_t>>& lines,
                   const std::optional<std::vector<std::size_t>>& sourceCodes,
                   const std::map<std::size_t, std::size_t>& fieldCounts, const std::string& dates) {
        if (columns.size() != header.size()) throw py::value_error("one column per header name is needed");
        TableGroupingOptions options;
        options.columns.spellKey = spellKey;
        options.columns.spellKeyRequired = spellKeyRequired;
        options.columns.episodeOrder = episodeOrder;
        options.assembly.method = method;
        options.assembly.gatherScattered = gatherScattered;
        options.assembly.gatherLimit = gatherLimit;
        if (!dates.empty()) options.assembly.dates = DateConversion::parse(dates);
        options.jobs = jobs;
        if (columnRules) {
            std::istringstream rulesText(*columnRules);
            options.rules = ColumnRules::parse(rulesText, columnRulesSource, schema);
        }
        TableGrouping grouping(*host, schema, std::move(options), header, sourceNames);

        std::vector<FrameColumn> frameColumns;
        for (const py::handle column : columns) frameColumns.emplace_back(column);
        for (const FrameColumn& column : frameColumns) {
            if (column.size() != frameColumns.front().size()) throw py::value_error("the columns differ in length");
        }
        FrameCells cells(std::move(frameColumns), convert);
        const std::size_t rowCount = cells.rows();
        if ((lines && lines->size() != rowCount) || (sourceCodes && sourceCodes->size() != rowCount)) {
            throw py::value_error("one line and one source per row are needed");
        }
        // The rows are read as views of the frame's cells, with Python's
        // lock held, a few thousand at a time; the pieces are grouped without
        // it, and their tables are made Python's as they come, in order.
        std::size_t nextRow = 0;
        auto readRows = [&](TableGrouping::Rows& rows, std::size_t most) {
            const std::size_t end = std::min(rowCount, nextRow + most);
            if (nextRow == end) return false;
            py::gil_scoped_acquire locked;
            rows.cells.reserve(rows.cells.size() + (end - nextRow) * cells.width());
            for (std::size_t row = nextRow; row < end; ++row) {
                const std::int64_t line = lines ? (*lines)[row] : static_cast<std::int64_t>(row) + 2;
                const std::size_t source = sourceCodes ? (*sourceCodes)[row] : 0;
                for (std::size_t column = 0; column < cells.width(); ++column) {
                    const std::string_view cell = cells.cell(column, row);
                    // velmar group stops at a NUL byte: it is not text, and
                    // where a frame holds one, a UTF-16 or binary file was
                    // most likely read as text.
                    if (!cell.empty() && std::memchr(cell.data(), '\0', cell.size()) != nullptr) {
                        throw InputOutputError(
                            (source < sourceNames.size() ? sourceNames[source] : sourceNames.front()) + ":" +
                            std::to_string(line) + ": the cell of " + header[column] +
                            " holds a NUL byte, which is not text (a UTF-16 or binary file read as text?)");
                    }
                    rows.cells.push_back(cell);
                }
                // A row that did not fit the header keeps its own field
                // count, so that it rejects its spell as it does when velmar
                // group reads the file.
                const auto count = fieldCounts.find(row);
                rows.fieldCounts.push_back(count != fieldCounts.end() ? count->second : cells.width());
                rows.lines.push_back(line);
                rows.sources.push_back(source);
            }
            nextRow = end;
            return true;
        };
        PythonTables tables(grouping.layout());
        auto takeTables = [&tables](const TableCells& part) {
            py::gil_scoped_acquire locked;
            tables.add(part);
        };
        {
            py::gil_scoped_release unlocked;
            grouping.run(readRows, takeTables);
        }
        py::dict result;
        const TableLayout& layout = grouping.layout();
        result["spells"] = tables.table(TableTexts::spells, layout.spellHeader());
        result["episodes"] = tables.table(TableTexts::episodes, layout.episodeHeader());
        result["unbundled"] = tables.table(TableTexts::unbundled, layout.unbundledHeader());
        result["errors"] = tables.table(TableTexts::errors, layout.errorHeader());
        result["summary_json"] = py::bytes(tabularSummaryJson(grouping.figures(), sourceNames));
        result["unknown_columns"] = grouping.columnMapping().unknownColumns();
        result["absent_columns"] = grouping.columnMapping().absentColumns();
        result["dates"] = pythonDates(grouping.dateValues());
        result["fewer_threads"] = grouping.fewerThreads();
        result["converted_columns"] = cells.convertedColumns();
        return result;
    }

    // Groups CSV extracts, or parts of them, as `velmar group --format csv
    // -o OUT_DIR` does, with the same reader, pieces and tables: `sources`
    // are (name, path, part) with part None or (offset, length, lines
    // before). Notes about the input and the warnings are returned, not
    // printed: {"notices": text, "warnings": as pythonWarnings gives them}.
    py::dict groupFiles(
        const std::vector<std::tuple<std::string, std::string,
                                     std::optional<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>>>>& sources,
        const std::string& outDir, char delimiter, const std::optional<std::string>& columnRules,
        const std::string& columnRulesSource, const std::string& spellKey, bool spellKeyRequired,
        const std::string& episodeOrder, const std::optional<std::string>& method, std::size_t jobs,
        std::int64_t rowsBefore, const std::string& dates) {
        TabularRunOptions options = extractRunOptions(delimiter, columnRules, columnRulesSource, spellKey,
                                                      spellKeyRequired, episodeOrder, method, jobs, dates);
        options.outputPath = outDir;
        options.rowsBefore = rowsBefore;
        for (const auto& [name, path, part] : sources) {
            std::optional<SpellInputOptions::FilePart> filePart;
            if (part)
                filePart = SpellInputOptions::FilePart{std::get<0>(*part), std::get<1>(*part), std::get<2>(*part)};
            options.sources.emplace_back(name, path, filePart);
        }
        return runExtracts(std::move(options));
    }

    // Groups one CSV extract as groupFiles does, but hands the tables to
    // `begin` (called once with the four headers, spells, episodes,
    // unbundled and errors) and `write` (called with each batch's rows of the
    // four tables as CSV text without a header, and their counts) instead of
    // writing files; both are called on the run's own threads, and what they
    // raise stops the run. The result has "summary_json" besides what
    // groupFiles gives.
    py::dict groupInto(const std::string& sourceName, const std::string& path, char delimiter,
                       const std::optional<std::string>& columnRules, const std::string& columnRulesSource,
                       const std::string& spellKey, bool spellKeyRequired, const std::string& episodeOrder,
                       const std::optional<std::string>& method, std::size_t jobs, const std::string& dates,
                       const py::function& begin, const py::function& write) {
        TabularRunOptions options = extractRunOptions(delimiter, columnRules, columnRulesSource, spellKey,
                                                      spellKeyRequired, episodeOrder, method, jobs, dates);
        options.sources.emplace_back(sourceName, path);
        PythonTableSink sink(begin, write);
        options.tableSink = &sink;
        return runExtracts(std::move(options));
    }

private:
    // Hands a run's tables to Python callables.
    class PythonTableSink : public TableSink {
    public:
        PythonTableSink(py::function begin, py::function write)
            : onBegin(std::move(begin)), onWrite(std::move(write)) {}
        void begin(const Headers& headers) override {
            py::gil_scoped_acquire locked;
            onBegin(py::make_tuple(headers[0], headers[1], headers[2], headers[3]));
        }
        void write(const TableTexts& rows) override {
            py::gil_scoped_acquire locked;
            const auto& text = rows.text;
            onWrite(py::make_tuple(py::bytes(text[0]), py::bytes(text[1]), py::bytes(text[2]), py::bytes(text[3])),
                    py::make_tuple(rows.rows[0], rows.rows[1], rows.rows[2], rows.rows[3]));
        }

    private:
        py::function onBegin;
        py::function onWrite;
    };

    TabularRunOptions extractRunOptions(char delimiter, const std::optional<std::string>& columnRules,
                                        const std::string& columnRulesSource, const std::string& spellKey,
                                        bool spellKeyRequired, const std::string& episodeOrder,
                                        const std::optional<std::string>& method, std::size_t jobs,
                                        const std::string& dates) const {
        TabularRunOptions options;
        options.input = TabularRunOptions::Format::csv;
        options.output = TabularRunOptions::Format::csv;
        options.jobs = jobs;
        options.quiet = true;
        options.delimiter = delimiter;
        options.columns.spellKey = spellKey;
        options.columns.spellKeyRequired = spellKeyRequired;
        options.columns.episodeOrder = episodeOrder;
        options.assembly.method = method;
        if (!dates.empty()) options.assembly.dates = DateConversion::parse(dates);
        if (columnRules) {
            std::istringstream rulesText(*columnRules);
            options.rules = ColumnRules::parse(rulesText, columnRulesSource, schema);
        }
        return options;
    }

    // Runs with the notes about the input and the warnings returned, not
    // printed: {"notices": text, "warnings": as pythonWarnings gives them,
    // "dates": as pythonDates gives them, "summary_json": UTF-8 text}.
    py::dict runExtracts(TabularRunOptions options) const {
        std::ostringstream notices;
        options.notices = &notices;
        TabularGroupingRun run(*host, schema, std::move(options));
        {
            py::gil_scoped_release unlocked;
            run.run();
        }
        py::dict result;
        result["notices"] = py::reinterpret_steal<py::object>(pythonText(notices.str()));
        result["warnings"] = pythonWarnings(run.warnings());
        result["dates"] = pythonDates(run.dateValues());
        result["summary_json"] = py::bytes(run.summaryJson());
        return result;
    }

    SchemaFields schema;
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginHost> host;
};

// Request lines grouped on threads of their own through the plug-in that the
// Python Grouper loaded and prepared (loading the same file again gives the
// same library and so the same prepared state), for Grouper.group_lines:
// Python holds its lock only to hand a chunk of lines over and to take a
// chunk of responses back.
class LineGrouper {
public:
    LineGrouper(const std::string& pluginPath, std::size_t jobs, const std::string& method) {
        std::string error;
        library = PluginLibrary::load(pluginPath, error);
        if (!library) throw py::value_error("cannot load the plug-in " + pluginPath + ": " + error);
        host = std::make_unique<PluginHost>(*library);
        grouping = std::make_unique<LineGrouping>(*host, jobs, method);
    }
    ~LineGrouper() { close(); }

    // Hands a list of lines (str, read as UTF-8 with surrogate escapes, or
    // bytes) to the grouping threads.
    void submit(const py::list& lines) {
        if (!grouping) throw py::value_error("this line grouper was closed");
        std::unique_ptr<LineGrouping::Chunk> chunk = grouping->emptyChunk();
        const Py_ssize_t count = PyList_GET_SIZE(lines.ptr());
        chunk->lineStarts.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t index = 0; index < count; ++index) {
            PyObject* line = PyList_GET_ITEM(lines.ptr(), index);
            if (PyUnicode_Check(line)) {
                Py_ssize_t length = 0;
                if (const char* text = PyUnicode_AsUTF8AndSize(line, &length)) {
                    chunk->addLine(std::string_view(text, static_cast<std::size_t>(length)));
                    continue;
                }
                // Lone surrogates: the bytes they stand for, as open(...,
                // errors="surrogateescape") read them.
                PyErr_Clear();
                py::object encoded =
                    py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(line, "utf-8", "surrogateescape"));
                if (!encoded) throw py::error_already_set();
                chunk->addLine(std::string_view(PyBytes_AS_STRING(encoded.ptr()),
                                                static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()))));
            } else if (PyBytes_Check(line)) {
                chunk->addLine(
                    std::string_view(PyBytes_AS_STRING(line), static_cast<std::size_t>(PyBytes_GET_SIZE(line))));
            } else {
                throw py::type_error("lines must be str or bytes");
            }
        }
        py::gil_scoped_release unlocked;
        grouping->submit(std::move(chunk));
    }

    // The responses of the oldest chunk not yet collected, as str; waits for
    // them without holding Python's lock. An empty list when none is in flight.
    py::list collect() {
        if (!grouping) throw py::value_error("this line grouper was closed");
        std::unique_ptr<LineGrouping::Chunk> chunk;
        {
            py::gil_scoped_release unlocked;
            chunk = grouping->collect();
        }
        if (!chunk) return py::list();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(chunk->responseCount()));
        if (list == nullptr) throw py::error_already_set();
        py::list responses = py::reinterpret_steal<py::list>(list);
        for (std::size_t index = 0; index < chunk->responseCount(); ++index) {
            PyObject* text = pythonText(chunk->response(index));
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(index), text);
        }
        grouping->recycle(std::move(chunk));
        return responses;
    }

    std::size_t inFlight() const { return grouping ? grouping->inFlight() : 0; }

    // Stops the threads; chunks not collected are dropped.
    void close() {
        py::gil_scoped_release unlocked;
        grouping.reset();
    }

private:
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<LineGrouping> grouping;
};

}  // namespace

PYBIND11_MODULE(_host, module) {
    module.doc() = "The Velmar host library's layers: reference checks, column mapping, spells and tables";
    static py::exception<UsageError> usageError(module, "UsageError", PyExc_ValueError);
    static py::exception<InputOutputError> inputError(module, "InputOutputError", PyExc_ValueError);
    static py::exception<PreparationFailed> preparationFailed(module, "PreparationFailed", PyExc_RuntimeError);
    static py::exception<ThreadsCannotStart> threadsCannotStart(module, "ThreadsCannotStart", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const UsageError& error) {
            usageError(error.what());
        } catch (const InputOutputError& error) {
            inputError(error.what());
        } catch (const PreparationFailed& error) {
            preparationFailed(error.what());
        } catch (const ThreadsCannotStart& error) {
            threadsCannotStart(error.what());
        }
    });
    module.def("preparation_failure", &preparationFailure, py::arg("data_dir"),
               "The first reason the plug-in's preparation from data_dir fails, in one line; empty when it succeeds.");
    module.def("table_csv", &tableCsv, py::arg("header"), py::arg("columns"), py::arg("with_header") = true,
               "The table as CSV text (bytes), written by the host's table writer.");
    py::class_<TableGrouper>(module, "TableGrouper",
                             "A prepared plug-in grouping tables of strings through the host's tabular layers.")
        .def(py::init<const std::string&, const std::string&>(), py::arg("plugin_path"), py::arg("schema_text"))
        .def("group", &TableGrouper::group, py::arg("header"), py::arg("columns"), py::arg("convert"),
             py::arg("column_rules"), py::arg("column_rules_source"), py::arg("spell_key"),
             py::arg("spell_key_required"), py::arg("episode_order"), py::arg("method"), py::arg("gather_scattered"),
             py::arg("gather_limit"), py::arg("jobs"), py::arg("source_names"), py::arg("lines"),
             py::arg("source_codes"), py::arg("field_counts"), py::arg("dates"))
        .def("group_files", &TableGrouper::groupFiles, py::arg("sources"), py::arg("out_dir"), py::arg("delimiter"),
             py::arg("column_rules"), py::arg("column_rules_source"), py::arg("spell_key"),
             py::arg("spell_key_required"), py::arg("episode_order"), py::arg("method"), py::arg("jobs"),
             py::arg("rows_before"), py::arg("dates"))
        .def("group_into", &TableGrouper::groupInto, py::arg("source_name"), py::arg("path"), py::arg("delimiter"),
             py::arg("column_rules"), py::arg("column_rules_source"), py::arg("spell_key"),
             py::arg("spell_key_required"), py::arg("episode_order"), py::arg("method"), py::arg("jobs"),
             py::arg("dates"), py::arg("begin"), py::arg("write"));
    module.attr("MAX_JOBS") = maxGroupingThreads;
    module.def("date_warnings", &dateWarnings, py::arg("dates"), py::arg("option"),
               "The warnings of date values that are not eight digits (as group and group_files count them, "
               "merged), option naming the way to convert them.");
    module.def("warning_text", &warningText, py::arg("warnings"), py::arg("max_response_size") = 64 * 1024 * 1024,
               "The warnings of a run (as group_files returns them, merged) as the lines velmar group prints.");
    py::class_<ExtractFileReader>(module, "ExtractReader",
                                  "A CSV extract read as velmar group reads it, in chunks of whole spells.")
        .def(py::init(
                 [](const std::string& path, const std::string& sourceName, char delimiter, const std::string& spellKey,
                    const std::optional<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>>& part) {
                     std::optional<ExtractFileReader::Part> filePart;
                     if (part) {
                         filePart = ExtractFileReader::Part{std::get<0>(*part), std::get<1>(*part), std::get<2>(*part),
                                                            std::get<3>(*part)};
                     }
                     py::gil_scoped_release unlocked;
                     return std::make_unique<ExtractFileReader>(path, sourceName, delimiter, spellKey, filePart);
                 }),
             py::arg("path"), py::arg("source_name"), py::arg("delimiter"), py::arg("spell_key"),
             py::arg("part") = py::none())
        .def_property_readonly("header", [](const ExtractFileReader& reader) { return pythonTexts(reader.header()); })
        .def_property_readonly("header_line", &ExtractFileReader::headerLine)
        .def_property_readonly("spell_key_column", &ExtractFileReader::spellKeyColumn)
        .def(
            "next_rows",
            [](ExtractFileReader& reader, std::int64_t rows, std::uint64_t bytes) -> py::object {
                ReadRows chunk;
                bool found = false;
                {
                    py::gil_scoped_release unlocked;
                    found = reader.nextRows(chunk, rows, bytes);
                }
                if (!found) return py::none();
                return pythonChunk(chunk);
            },
            py::arg("rows"), py::arg("bytes"),
            "The next chunk of whole spells (at least rows rows or bytes bytes), or None at the end.")
        .def(
            "next_part",
            [](ExtractFileReader& reader, std::uint64_t bytes) -> py::object {
                ReadRows chunk;
                bool found = false;
                {
                    py::gil_scoped_release unlocked;
                    found = reader.nextPart(chunk, bytes);
                }
                if (!found) return py::none();
                return py::make_tuple(chunk.offset, chunk.length, chunk.linesBefore, chunk.rowsBefore, chunk.rowCount);
            },
            py::arg("bytes"),
            "Where the next chunk of whole spells of about bytes bytes lies: (offset, length, lines before, rows "
            "before, rows), or None at the end.");
    py::class_<LineGrouper>(module, "LineGrouper",
                            "Request lines grouped on threads of their own, chunk by chunk, in order.")
        .def(py::init<const std::string&, std::size_t, const std::string&>(), py::arg("plugin_path"), py::arg("jobs"),
             py::arg("method"))
        .def("submit", &LineGrouper::submit, py::arg("lines"),
             "Hands a list of lines to the grouping threads; blank lines get no response.")
        .def("collect", &LineGrouper::collect,
             "The responses of the oldest chunk not yet collected (waits for them); [] when none is in flight.")
        .def_property_readonly("in_flight", &LineGrouper::inFlight, "Chunks submitted and not yet collected.")
        .def("close", &LineGrouper::close, "Stops the grouping threads.");
    py::class_<Explainer>(module, "Explainer",
                          "The core library prepared in-process, grouping requests with a trace of the grouping.")
        .def(py::init([](const std::string& dataDirectory) {
                 py::gil_scoped_release unlocked;
                 return std::make_unique<Explainer>(dataDirectory);
             }),
             py::arg("data_dir"))
        .def(
            "explain",
            [](const Explainer& explainer, const std::string& request, const std::string& method) {
                Explanation explanation;
                std::string traceText;
                std::string treeText;
                {
                    py::gil_scoped_release unlocked;
                    explanation = explainer.explain(request, method);
                    traceText = traceJson(explanation.trace);
                    treeText = traceTree(explanation.trace);
                }
                return py::make_tuple(explanation.response, traceText, treeText);
            },
            py::arg("request"), py::arg("method") = std::string(),
            "(response text, trace as JSON text, trace as the indented tree velmar explain prints)");
}
