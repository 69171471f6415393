// The extension module corvanta._engine: the search's entry points beyond
// find_optimal_bijection, on the same core.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>

#include "run/background_search.hpp"
#include "run/prepared_search.hpp"
#include "run/worker_set.hpp"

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

    m.def(
        "search_memory_bytes",
        [](std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
           const std::vector<std::uint64_t>& counters, const std::vector<std::vector<std::uint64_t>>& redset_scansets,
           const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
           const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
           std::uint64_t n_tpcds_tables, corvanta::Engine engine) {
            const corvanta::ProblemArguments args{counters,           redset_scansets, tpcds_scansets,
                                                  r_table_to_scansets, n_redset_tables, n_tpcds_tables};
            return corvanta::search_memory_bytes(args, corvanta::worker_set_size(n_workers, n_threads, n_restarts),
                                                 n_workers, engine);
        },
        py::call_guard<py::gil_scoped_release>(),
        "Bytes of memory that a run_worker_set or BackgroundSearch of n_workers workers\n"
        "with these arguments is estimated to need: the estimate its memory check uses.\n"
        "Checks the arguments and builds the search's problem to find out.",
        py::arg("n_workers"), py::arg("n_threads"), py::arg("n_restarts"), py::arg("redset_scanset_counters"),
        py::arg("redset_scansets"), py::arg("tpcds_scansets"), py::arg("r_table_to_scansets"),
        py::arg("n_redset_tables"), py::arg("n_tpcds_tables"), py::arg("engine") = corvanta::Engine::automatic);

    using corvanta::BackgroundSearch;
    using Ids = std::vector<std::uint64_t>;
    using Lists = std::vector<Ids>;
    py::class_<BackgroundSearch>(
        m, "BackgroundSearch",
        "The workers of run_worker_set, searching on threads of their own while the\n"
        "caller waits, watches or stops them. Stopping and joining happen when the\n"
        "object is destroyed at the latest.")
        .def(py::init([](Ids worker_indices, std::uint64_t n_threads, std::uint64_t n_restarts, Ids counters,
                         const Lists& redset_scansets, const Lists& tpcds_scansets, Lists r_table_to_scansets,
                         std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables, corvanta::Engine engine) {
                 py::gil_scoped_release release;
                 const corvanta::ProblemArguments args{counters,           redset_scansets, tpcds_scansets,
                                                       r_table_to_scansets, n_redset_tables, n_tpcds_tables};
                 return std::make_unique<BackgroundSearch>(std::move(worker_indices), n_threads, n_restarts, args,
                                                           engine);
             }),
             "Checks the arguments, then starts the search and returns.", py::arg("worker_indices"),
             py::arg("n_threads"), py::arg("n_restarts"), py::arg("redset_scanset_counters"),
             py::arg("redset_scansets"), py::arg("tpcds_scansets"), py::arg("r_table_to_scansets"),
             py::arg("n_redset_tables"), py::arg("n_tpcds_tables"),
             py::arg("engine") = corvanta::Engine::automatic)
        .def("wait_for", &BackgroundSearch::wait_for, py::call_guard<py::gil_scoped_release>(),
             "Waits at most `timeout` seconds; True once the search has ended.", py::arg("timeout"))
        .def_property_readonly("restarts_done", &BackgroundSearch::restarts_done,
                               "Restarts finished so far, over all workers.")
        .def_property_readonly("restarts_total", &BackgroundSearch::restarts_total,
                               "Restarts the whole search makes.")
        .def("stop", &BackgroundSearch::stop, "Asks the workers to stop soon; returns at once.")
        .def("join", &BackgroundSearch::join, py::call_guard<py::gil_scoped_release>(),
             "Waits until the search's threads have ended.")
        .def("results", &BackgroundSearch::results, py::call_guard<py::gil_scoped_release>(),
             "Each worker's best, in the order of worker_indices; raises the first worker\n"
             "error, or RuntimeError when the search was stopped before it finished.");
}
