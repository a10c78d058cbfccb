// velmar._host: the host library's layers, offered to the Python package so
// that Python does what `velmar` does with the same code rather than with a
// second reading of it: the reference check behind a failed preparation, and
// the tabular path (column mapping, spell assembly, grouping through the
// plug-in, the one flattening into four tables and the summary figures).
#include "host/HostErrors.h"
#include "host/refcheck/ReferenceCheck.h"
#include "host/runs/TabularRunFigures.h"
#include "host/session/PluginSession.h"
#include "host/tables/CsvTableWriter.h"
#include "host/trace/Explainer.h"
#include "host/trace/TraceRendering.h"
#include "TableGrouping.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <cstdint>
#include <algorithm>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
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
// Anything else is the caller's mistake (velmar.pandas converts first).
void readCell(PyObject* cell, std::string& out, std::size_t column, std::size_t row) {
    if (cell == Py_None) {
        out.clear();
        return;
    }
    Py_ssize_t length = 0;
    const char* text = PyUnicode_Check(cell) ? PyUnicode_AsUTF8AndSize(cell, &length) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        throw py::type_error("column " + std::to_string(column) + ", row " + std::to_string(row) +
                             ": cells must be str or None");
    }
    out.assign(text, static_cast<std::size_t>(length));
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

py::list pythonColumns(const TableRows& rows) {
    py::list columns;
    const std::size_t count = rows.rows();
    for (std::size_t column = 0; column < rows.width; ++column) {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
        if (list == nullptr) throw py::error_already_set();
        py::list owned = py::reinterpret_steal<py::list>(list);
        for (std::size_t row = 0; row < count; ++row) {
            const std::string& cell = rows.cells[row * rows.width + column];
            PyObject* text = PyUnicode_DecodeUTF8(cell.data(), static_cast<Py_ssize_t>(cell.size()), "surrogateescape");
            if (text == nullptr) throw py::error_already_set();
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(row), text);
        }
        columns.append(owned);
    }
    return columns;
}

py::dict pythonTable(const std::vector<std::string>& header, const TableRows& rows) {
    py::dict table;
    table["header"] = header;
    table["columns"] = pythonColumns(rows);
    return table;
}

// The summary as velmar group writes summary.json, UTF-8 text.
py::bytes summaryJson(const TableGrouping& grouping, const std::string& sourceName) {
    return py::bytes(tabularSummaryJson(grouping.figures(), {sourceName}));
}

// A table as the host writes it: RFC 4180, CRLF line ends, quoted only where
// a cell needs it; `columns` as pythonTable gives them.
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
    py::dict group(const std::vector<std::string>& header, const py::list& columns,
                   const std::optional<std::string>& columnRules, const std::string& columnRulesSource,
                   const std::string& spellKey, bool spellKeyRequired,
                   const std::string& episodeOrder, const std::optional<std::string>& method, bool gatherScattered,
                   std::size_t gatherLimit, std::size_t jobs, const std::string& sourceName) {
        if (columns.size() != header.size()) throw py::value_error("one column list per header name is needed");
        TableGroupingOptions options;
        options.columns.spellKey = spellKey;
        options.columns.spellKeyRequired = spellKeyRequired;
        options.columns.episodeOrder = episodeOrder;
        options.assembly.method = method;
        options.assembly.gatherScattered = gatherScattered;
        options.assembly.gatherLimit = gatherLimit;
        options.jobs = jobs;
        if (columnRules) {
            std::istringstream rulesText(*columnRules);
            options.rules = ColumnRules::parse(rulesText, columnRulesSource, schema);
        }
        TableGrouping grouping(*host, schema, std::move(options), header, sourceName);

        // Grouped with the GIL released; the rows are read from the Python
        // lists with it held, a few thousand at a time.
        std::size_t rowCount = 0;
        std::vector<PyObject*> lists = columnLists(columns, rowCount);
        std::size_t nextRow = 0;
        auto readRows = [&](std::vector<std::vector<std::string>>& rows) {
            constexpr std::size_t rowsPerRead = 4096;
            const std::size_t end = std::min(rowCount, nextRow + rowsPerRead);
            rows.resize(end - nextRow);
            py::gil_scoped_acquire locked;
            for (PyObject* list : lists) {
                // Another thread may have changed a list while the GIL was released.
                if (static_cast<std::size_t>(PyList_GET_SIZE(list)) != rowCount) {
                    throw py::value_error("a column changed length while it was being grouped");
                }
            }
            for (std::size_t row = nextRow; row < end; ++row) {
                std::vector<std::string>& fields = rows[row - nextRow];
                fields.resize(lists.size());
                for (std::size_t column = 0; column < lists.size(); ++column) {
                    readCell(PyList_GET_ITEM(lists[column], static_cast<Py_ssize_t>(row)), fields[column], column, row);
                }
            }
            nextRow = end;
        };
        {
            py::gil_scoped_release unlocked;
            grouping.run(readRows);
        }
        py::dict tables;
        const TableLayout& layout = grouping.layout();
        tables["spells"] = pythonTable(layout.spellHeader(), grouping.tables().spells);
        tables["episodes"] = pythonTable(layout.episodeHeader(), grouping.tables().episodes);
        tables["unbundled"] = pythonTable(layout.unbundledHeader(), grouping.tables().unbundled);
        tables["errors"] = pythonTable(layout.errorHeader(), grouping.tables().errors);
        tables["summary_json"] = summaryJson(grouping, sourceName);
        tables["unknown_columns"] = grouping.columnMapping().unknownColumns();
        return tables;
    }

private:
    SchemaFields schema;
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginHost> host;
};

}  // namespace

PYBIND11_MODULE(_host, module) {
    module.doc() = "The Velmar host library's layers: reference checks, column mapping, spells and tables";
    static py::exception<UsageError> usageError(module, "UsageError", PyExc_ValueError);
    static py::exception<InputOutputError> inputError(module, "InputOutputError", PyExc_ValueError);
    static py::exception<PreparationFailed> preparationFailed(module, "PreparationFailed", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const UsageError& error) {
            usageError(error.what());
        } catch (const InputOutputError& error) {
            inputError(error.what());
        } catch (const PreparationFailed& error) {
            preparationFailed(error.what());
        }
    });
    module.def("preparation_failure", &preparationFailure, py::arg("data_dir"),
               "The first reason the plug-in's preparation from data_dir fails, in one line; empty when it succeeds.");
    module.def("table_csv", &tableCsv, py::arg("header"), py::arg("columns"), py::arg("with_header") = true,
               "The table as CSV text (bytes), written by the host's table writer.");
    py::class_<TableGrouper>(module, "TableGrouper",
                             "A prepared plug-in grouping tables of strings through the host's tabular layers.")
        .def(py::init<const std::string&, const std::string&>(), py::arg("plugin_path"), py::arg("schema_text"))
        .def("group", &TableGrouper::group, py::arg("header"), py::arg("columns"), py::arg("column_rules"),
             py::arg("column_rules_source"),
             py::arg("spell_key"), py::arg("spell_key_required"), py::arg("episode_order"), py::arg("method"),
             py::arg("gather_scattered"), py::arg("gather_limit"), py::arg("jobs"), py::arg("source_name"));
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
