// The extension module _corvanta: binds find_optimal_bijection.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "binding/error_translation.hpp"
#include "run/driver.hpp"

namespace py = pybind11;

// Sets up the module object: the error translator goes in first, then the one bound function, with
// stl.h supplying the conversions between Python and standard containers. Importing it in a
// subinterpreter is refused.
PYBIND11_MODULE(_corvanta, m, py::multiple_interpreters::not_supported()) {
    corvanta::binding::translate_errors_locally();
    // The py::arg names are the keywords Python callers use, matched to the C++ parameters by
    // position alone.
    m.def("find_optimal_bijection", &corvanta::find_optimal_bijection,
          R"(
            Parallel implementation of hill climbing to find the optimal
            assignment of redset tables to tpcds tables that minimizes the
            sum of the scansets manhattan distances.
            return the best (distance, assignment) pair.
        )",
          py::arg("n_threads"), py::arg("n_iterations_per_thread"), py::arg("redset_scanset_counters"),
          py::arg("redset_scansets"), py::arg("tpcds_scansets"), py::arg("r_table_to_scansets"),
          py::arg("n_redset_tables"), py::arg("n_tpcds_tables"));
}
