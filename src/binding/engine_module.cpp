// The extension module corvanta._engine: the search's entry points beyond
// find_optimal_bijection, on the same core.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "search/worker_set.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_engine, m, py::multiple_interpreters::not_supported()) {
    py::enum_<corvanta::Engine>(m, "Engine", "How workers climb; every engine gives the same results.")
        .value("automatic", corvanta::Engine::automatic)
        .value("literal", corvanta::Engine::literal)
        .value("fast", corvanta::Engine::fast);

    // Registered before the functions that return it, so that their signatures
    // name the Python class.
    py::class_<corvanta::WorkerBest>(m, "WorkerBest", "One worker's best local optimum.")
        .def_readonly("distance", &corvanta::WorkerBest::distance)
        .def_readonly("assignment", &corvanta::WorkerBest::assignment);

    m.def("run_worker_set", &corvanta::run_worker_set, py::call_guard<py::gil_scoped_release>(),
          "Each listed worker's best (distance, assignment), in list order, each worker\n"
          "running n_restarts restarts with the seeds of its worker index.",
          py::arg("worker_indices"), py::arg("n_threads"), py::arg("n_restarts"),
          py::arg("redset_scanset_counters"), py::arg("redset_scansets"), py::arg("tpcds_scansets"),
          py::arg("r_table_to_scansets"), py::arg("n_redset_tables"), py::arg("n_tpcds_tables"),
          py::arg("engine") = corvanta::Engine::automatic);
}
