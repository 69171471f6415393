// The split step of iterated local search: a class (tables that share a
// target) whose members are read together in scansets holds tables of more
// than one role, since copies of one kind of table are seldom read together
// and copies of two kinds often are. The class is cut in two by
// co-occurrence (a two-colouring of the graph in which two members are
// joined when a scanset reads both, weighted by the scansets' counters), and
// one side is sent to another target: the move that no single-table step
// (moving one table off its fellows only adds a mismatch) nor class step
// (which moves whole classes) makes.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "problem/allowed_targets.hpp"
#include "problem/problem.hpp"
#include "strategy/class_step.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

// A class cut in two: the two colours of the largest connected part of its
// co-occurrence graph (the other members, read with none of it, stay
// wherever the split goes: the climb after it places them).
struct ClassSplit {
    std::size_t class_index = 0;
    std::vector<std::uint64_t> sides[2];  // ascending, both non-empty
    double weight = 0.0;  // the summed counters of the scansets reading two members or more
};

// The splits worth trying in `classes`: every class of which some scanset
// reads two members or more, its largest connected part of the graph that
// joins two members when a scanset reads both (weighted by the number of
// such scansets) coloured in two by breadth-first search, then single
// members flipped while a flip cuts more weight. Heaviest first (ties by
// class index), at most `limit` of them.
std::vector<ClassSplit> class_splits(const Problem& problem, const TableClasses& classes, std::size_t limit);

// Classes a split step tries, the heaviest first.
inline constexpr std::size_t split_step_classes = 2;

// A side of a split sent to a target.
struct SplitMove {
    std::size_t split = 0;
    int side = 0;
    std::uint64_t target = 0;
};

// One split step on the evaluator's current assignment (a local optimum):
// the best split move (each priced by the evaluator from a mark) is applied
// when it does not raise the total, then the assignment is climbed; the
// result is kept when it is not worse than before the step, rolled back
// otherwise.
// The total after it (unchanged when no class has a split), or nothing when
// `stop` was raised.
template <Evaluator E>
std::optional<double> split_step(E& evaluator, const Problem& problem, const std::atomic<bool>* stop,
                                 const std::vector<char>* settled = nullptr) {
    const double before = evaluator.total();
    const TableClasses classes = table_classes(problem, evaluator.assignment(), settled);
    const std::vector<ClassSplit> splits = class_splits(problem, classes, split_step_classes);
    if (splits.empty()) return before;
    // Each move priced by the evaluator: applied from a mark, then rolled
    // back (exact, and far cheaper than rescoring the side's scansets).
    std::optional<SplitMove> move;
    double best_total = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < splits.size(); ++k) {
        const std::uint64_t from = classes.target[splits[k].class_index];
        for (int side = 0; side < 2; ++side) {
            const std::vector<std::uint64_t>& tables = splits[k].sides[side];
            const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, tables.front());
            const std::uint64_t n_targets = allowed ? allowed->size() : problem.n_tpcds_tables;
            for (std::uint64_t j = 0; j < n_targets; ++j) {
                if (stop_requested(stop)) return std::nullopt;
                const std::uint64_t to = allowed ? (*allowed)[j] : j + 1;
                if (to == from) continue;
                evaluator.mark();
                for (const std::uint64_t table : tables) evaluator.apply(table, to);
                const double total = evaluator.total();
                evaluator.rollback();
                if (total < best_total) {
                    best_total = total;
                    move = SplitMove{k, side, to};
                }
            }
        }
    }
    // A move that alone raises the total is not climbed from: the climb
    // from a far move costs about a fresh start's, and a side that holds a
    // role of its own lowers the total, or keeps it, when it leaves.
    if (!move || !(best_total <= before)) return before;
    evaluator.mark();
    for (const std::uint64_t table : splits[move->split].sides[move->side]) evaluator.apply(table, move->target);
    if (!steepest_descent(evaluator, stop)) return std::nullopt;
    return keep_unless_worse(evaluator, before);
}

}  // namespace corvanta
