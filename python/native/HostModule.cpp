// velmar._host: the host library's layers, offered to the Python package so
// that Python does what `velmar` does with the same code rather than with a
// second reading of it.
#include "host/HostSession.h"
#include "host/ReferenceCheck.h"

#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace {

// The first reason preparation from `dataDirectory` fails, or "" when it
// would succeed: the check `velmar refdata check` prints.
std::string preparationFailure(const std::string& dataDirectory) {
    py::gil_scoped_release unlocked;
    return velmar::host::checkReferenceData(velmar::host::withTrailingSeparator(dataDirectory)).firstFailure();
}

}  // namespace

PYBIND11_MODULE(_host, module) {
    module.doc() = "The Velmar host library's layers: reference checks, column mapping, spells and tables";
    module.def("preparation_failure", &preparationFailure, py::arg("data_dir"),
               "The first reason the plug-in's preparation from data_dir fails, in one line; empty when it succeeds.");
}
