// The class step of iterated local search: the tables that share a target
// (and the same allowed targets) form a class, the coarse problem in which
// each class is one table is searched from the current map by a short ILS,
// and the map it finds is carried back to the tables, then climbed. Whole
// classes change target at once: a move that no single-table step or small
// kick makes, and the one that finds the roles of tables (the many copies
// of one kind of table) in structured workloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "evaluate/evaluator.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

// The classes of an assignment: class c = 1..k holds the tables
// members[c - 1] (ascending), all on target[c - 1], all with the same
// allowed targets and all in the same connected part of the workload
// (Problem::table_component; tables of one-table parts and tables no
// scanset reads count as the largest part's); classes are numbered by their
// smallest table.
struct TableClasses {
    std::vector<std::uint64_t> target;
    std::vector<std::vector<std::uint64_t>> members;
};

// With `settled` (entry c - 1 for part c), the tables of every part marked
// there are left out of all classes: a part that costs 0 is at its best.
TableClasses table_classes(const Problem& problem, const Assignment& assignment,
                           const std::vector<char>* settled = nullptr);

// The arguments of the coarse problem of `classes`: class c is table c; each
// scanset lists the class of every id it lists (repeats kept, so that two
// tables of one class fold as they do in the fine problem), equal lists are
// merged with their counters summed (never past 2^64 - 1: such a sum is
// kept apart); a class is allowed its members' targets. Its cost under a
// class map is the fine cost of the map that sends every member where its
// class goes, for scansets whose ids all lie in 1..R.
struct CoarseArguments {
    std::vector<std::uint64_t> counters;
    std::vector<std::vector<std::uint64_t>> scansets;
    std::vector<std::vector<std::uint64_t>> index;  // entry c: the scansets holding class c, each once
    std::vector<std::vector<std::uint64_t>> tpcds_scansets;
    TableTargets allowed;
    std::uint64_t n_classes = 0;
    std::uint64_t n_tpcds_tables = 0;

    ProblemArguments view() const {
        return {counters, scansets, tpcds_scansets, index, n_classes, n_tpcds_tables, allowed.empty() ? nullptr : &allowed};
    }
};

// The TPC-DS scansets a problem's tree holds, as listed (ids outside 1..T kept).
std::vector<std::vector<std::uint64_t>> tree_scansets(const Problem& problem);

CoarseArguments coarse_arguments(const Problem& problem, const TableClasses& classes,
                                 const std::vector<std::vector<std::uint64_t>>& tpcds_scansets);

// Runs of a coarse search from fresh random starts: `count` runs of
// `length` kicks each.
struct FreshRuns {
    std::uint64_t count = 0;
    std::uint64_t length = 0;
};

// The best class map a short ILS finds on the coarse problem of the current
// assignment, with draws seeded by `seed`: `iterations` kicks from the
// current map (class c on target[c - 1]), then the runs of `fresh`, each
// from a random start within the allowed targets, climbed. Nothing when it
// finds no map below the current one or when `stop` was raised. Every
// class's target is allowed for all its members.
std::optional<std::vector<std::uint64_t>> better_class_map(const Problem& problem, const TableClasses& classes,
                                                           const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                                           std::uint64_t iterations, std::uint64_t seed,
                                                           const std::atomic<bool>* stop, FreshRuns fresh = {});

// Coarse ILS kicks per class step: this many per class, at least the minimum.
inline constexpr std::uint64_t class_step_kicks_per_class = 2;
inline constexpr std::uint64_t class_step_min_kicks = 32;

// Moves the members of every class whose target `map` changes (entry c - 1
// for class c) there, then climbs; no mark, no rollback. The total after
// it, or nothing when `stop` was raised (looked at between classes and in
// the climb).
template <Evaluator E>
std::optional<double> apply_class_map(E& evaluator, const TableClasses& classes, const std::vector<std::uint64_t>& map,
                                      const std::atomic<bool>* stop) {
    for (std::size_t c = 0; c < classes.members.size(); ++c) {
        if (map[c] == classes.target[c]) continue;
        if (stop_requested(stop)) return std::nullopt;
        for (const std::uint64_t table : classes.members[c]) evaluator.apply(table, map[c]);
    }
    return steepest_descent(evaluator, stop);
}

// The evaluator's total after a step from a mark at total `before`: the
// step is kept when not worse, rolled back to the mark otherwise.
template <Evaluator E>
double keep_unless_worse(E& evaluator, double before) {
    if (!(evaluator.total() <= before)) evaluator.rollback();
    return evaluator.total();
}

// Moves the members of every class whose target the coarse search changes,
// then climbs (apply_class_map); no mark, no rollback. The total after it, or nothing when
// `stop` was raised.
template <Evaluator E>
std::optional<double> class_descent(E& evaluator, const Problem& problem,
                                    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets, std::uint64_t seed,
                                    const std::atomic<bool>* stop, const std::vector<char>* settled = nullptr) {
    const TableClasses classes = table_classes(problem, evaluator.assignment(), settled);
    const std::uint64_t kicks = std::max<std::uint64_t>(class_step_min_kicks,
                                                        class_step_kicks_per_class * classes.members.size());
    const std::optional<std::vector<std::uint64_t>> map =
        better_class_map(problem, classes, tpcds_scansets, kicks, seed, stop);
    if (stop_requested(stop)) return std::nullopt;
    if (!map) return evaluator.total();
    return apply_class_map(evaluator, classes, *map, stop);
}

// One class step on the evaluator's current assignment (a local optimum):
// a class descent, kept when it is not worse than before the step (rolled
// back to the evaluator's state before it otherwise). The total after it,
// or nothing when `stop` was raised.
template <Evaluator E>
std::optional<double> class_step(E& evaluator, const Problem& problem,
                                 const std::vector<std::vector<std::uint64_t>>& tpcds_scansets, std::uint64_t seed,
                                 const std::atomic<bool>* stop, const std::vector<char>* settled = nullptr) {
    const double before = evaluator.total();
    evaluator.mark();
    if (!class_descent(evaluator, problem, tpcds_scansets, seed, stop, settled)) return std::nullopt;
    return keep_unless_worse(evaluator, before);
}

}  // namespace corvanta
