// The binding of settle_assignment: names, docstrings and conversions.
#include "binding/settle_binding.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "binding/argument_check.hpp"
#include "binding/problem_object.hpp"
#include "binding/released_interpreter.hpp"
#include "run/settle.hpp"

namespace py = pybind11;

namespace corvanta::binding {

namespace {

using Ids = std::vector<std::uint64_t>;
using Lists = std::vector<Ids>;

// Runs with the interpreter lock released, through the call guard given where it is bound.
// pybind11 has converted the arguments to native values before the guard starts and converts the
// result after it ends, so the body must not touch Python objects. It blocks until the settling is
// done, unlike start_settle.
SettledAssignment settle(const Ids& counters, const Lists& redset_scansets, const Lists& tpcds_scansets,
                         std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                         const std::map<std::uint64_t, std::uint64_t>& assignment,
                         const std::optional<TableTargets>& allowed,
                         const std::optional<std::vector<std::vector<std::int64_t>>>& scores, Engine engine) {
    // The caller cannot pass an index here, as ProblemObject lets it; it is derived from the
    // scansets on each call.
    const Lists index = derived_table_index(redset_scansets, n_redset_tables);
    // None and an empty mapping both become a null pointer, the unrestricted case, by the same
    // convention as ProblemObject::arguments. The pointer refers into the argument, which outlives
    // this synchronous call.
    const TableTargets* restriction = allowed && !allowed->empty() ? &*allowed : nullptr;
    const ProblemArguments args{counters, redset_scansets, tpcds_scansets, index,
                                n_redset_tables, n_tpcds_tables, restriction};
    // Stays empty when no scores were given, and the null pointer passed below then stands for "no
    // scores".
    std::optional<TargetScores> checked;
    if (scores) checked = make_target_scores(*scores, n_redset_tables, n_tpcds_tables);
    // The ordered map is copied into the hash map the engine works on. Pointing at the local
    // `checked` is sound because the call returns its result by value before the local goes.
    return settle_assignment(args, Assignment(assignment.begin(), assignment.end()), checked ? &*checked : nullptr,
                             engine);
}

}  // namespace

// Engine must already be known to pybind11 when this runs: a default such as Engine::automatic is
// converted to a Python object at definition, not at the first call.
void register_settle(py::module_& m) {
    // No constructor is bound, so Python code only receives these objects from a settling and
    // cannot build one.
    py::class_<SettledAssignment>(m, "SettledAssignment",
                                  "An assignment made ready to show: polished among equal totals, with the\n"
                                  "margin of every placement.")
        .def_readonly("total", &SettledAssignment::total, "Total of `assignment`, priced from scratch.")
        .def_property_readonly(
            "assignment",
            [](const SettledAssignment& s) {
                // The hash map has no useful order. Going through std::map inserts the keys
                // ascending, and a Python dict keeps that order: {2: 5, 1: 7} comes out as {1: 7,
                // 2: 5}. Each access builds a new dict, so changing it leaves the object as it
                // was.
                return std::map<std::uint64_t, std::uint64_t>(s.assignment.begin(), s.assignment.end());
            },
            "Redset table -> TPC-DS table, for every redset table, in table order.")
        .def_property_readonly(
            "margins",
            [](const SettledAssignment& s) {
                // Lists count from 0 and tables from 1, so table 3's margin is entry 2. This
                // relies on `margins` being held in table order.
                std::vector<double> out;
                for (const PlacementMargin& m : s.margins) out.push_back(m.margin);
                return out;
            },
            "Entry r - 1: how much the total rises when table r alone moves to its\n"
            "cheapest other allowed target (0: a tie; inf: no other target allowed).")
        .def_property_readonly(
            "alternatives",
            [](const SettledAssignment& s) {
                Lists out;
                for (const PlacementMargin& m : s.margins) out.push_back(m.alternatives);
                return out;
            },
            "Entry r - 1: the targets at table r's margin, ascending.")
        .def_property_readonly("polish_moves", [](const SettledAssignment& s) { return s.polish.moves; },
                               "Single-table moves the polish made.")
        .def_property_readonly("polish_swaps", [](const SettledAssignment& s) { return s.polish.swaps; },
                               "Swaps of two tables' targets the polish made.")
        .def_property_readonly("score_gain", [](const SettledAssignment& s) { return s.polish.score_gain; },
                               "How much the polish raised the summed score of the assignment.")
        .def_readonly("polish_stopped", &SettledAssignment::polish_stopped,
                      "Whether the polish was stopped before it had finished.")
        .def_readonly("interchangeable", &SettledAssignment::interchangeable,
                      "Groups of two or more tables read equally often by every scanset and\n"
                      "allowed exactly the same targets (more than one): any two of a group can\n"
                      "swap targets at no cost within the constraints. Each ascending, groups by\n"
                      "their first table.");

    // The three methods that can block release the interpreter lock, so other Python threads can
    // run meanwhile and one of them can call stop_polish or cancel. Those two return at once and
    // keep the lock.
    py::class_<BackgroundSettle>(m, "BackgroundSettle",
                                 "settle_assignment on a thread of its own, started by start_settle, while\n"
                                 "the caller waits, ends the polish or gives the whole up. Cancelling and\n"
                                 "joining happen when the object is destroyed at the latest.")
        .def("wait_for", &BackgroundSettle::wait_for, py::call_guard<ReleasedInterpreter>(),
             "Waits at most `timeout` seconds; True once the settling has ended.", py::arg("timeout"))
        .def("stop_polish", &BackgroundSettle::stop_polish,
             "Ends the polish at its next table, keeping what it did; the margins are\n"
             "still priced. Returns at once.")
        .def("cancel", &BackgroundSettle::cancel, "Gives the settling up at its next table; returns at once.")
        .def("join", &BackgroundSettle::join, py::call_guard<ReleasedInterpreter>(),
             "Waits until the settling's thread has ended.")
        .def("result", &BackgroundSettle::result, py::call_guard<ReleasedInterpreter>(),
             "Joins, then gives the SettledAssignment or raises its error.");

    // keep_alive<0, 1> ties the problem's lifetime to the returned object: arguments() hands out
    // the address of the problem's `allowed`, which the background thread may read long after this
    // call has returned.
    m.def(
        "start_settle",
        [](const ProblemObject& problem, const std::map<std::uint64_t, std::uint64_t>& assignment,
           const std::optional<std::vector<std::vector<std::int64_t>>>& scores, Engine engine) {
            std::optional<TargetScores> checked;
            // Done on the calling thread, so an exception thrown here reaches the caller of
            // start_settle rather than waiting for result().
            if (scores) checked = make_target_scores(*scores, problem.n_tables, problem.n_target_tables);
            // Released by hand for the rest of the body. The returned pointer is built before this
            // local is destroyed, so the lock is held again when pybind11 wraps the pointer or
            // translates an exception.
            ReleasedInterpreter released;
            // The assignment is built anew and the scores are moved in, not passed by pointer as
            // in settle: the thread outlives this frame, so it must not refer to its locals.
            return std::make_unique<BackgroundSettle>(
                problem.arguments(), Assignment(assignment.begin(), assignment.end()), std::move(checked), engine);
        },
        "settle_assignment on `problem` (its allowed targets included), started in the\n"
        "background.",
        py::keep_alive<0, 1>(), py::arg("problem"), py::arg("assignment"), py::kw_only(),
        py::arg("scores") = py::none(), py::arg("engine") = Engine::automatic);

    // The py::arg names match the parameters of settle by position. Swapping two of the same type,
    // such as the two scanset lists, would still compile but bind the wrong data.
    m.def("settle_assignment", &settle, py::call_guard<ReleasedInterpreter>(),
          "The assignment `assignment` (every redset table -> a TPC-DS table) made ready\n"
          "to show. With `scores` (one row per redset table, one integer per TPC-DS\n"
          "table, in table order) it is first polished: single-table moves and swaps\n"
          "that keep the total exactly equal and raise the summed score of the targets\n"
          "taken are made until none is left. Then every table's margin is priced: how\n"
          "much the total rises when it alone moves to its cheapest other allowed\n"
          "target, and the targets at that margin. `allowed` restricts tables as for\n"
          "run_worker_set; the assignment must honour it. The total is always that of\n"
          "the given assignment, to the bit.",
          py::arg("redset_scanset_counters"), py::arg("redset_scansets"), py::arg("tpcds_scansets"),
          py::arg("n_redset_tables"), py::arg("n_tpcds_tables"), py::arg("assignment"), py::kw_only(),
          py::arg("allowed") = py::none(), py::arg("scores") = py::none(),
          py::arg("engine") = Engine::automatic);
}

}  // namespace corvanta::binding
