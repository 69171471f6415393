// The firmness of each placement of an assignment: how much the total rises
// when one table alone moves to its cheapest other allowed target, and the
// targets at that rise, read from an evaluator's move prices.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "problem/allowed_targets.hpp"
#include "problem/problem.hpp"

namespace corvanta {

// One table's margin: price(r, t) - total at the cheapest allowed t other
// than r's current target (0: a tie, negative: the assignment is no local
// optimum), and every such t ascending. A table with no other allowed target
// has margin +infinity and no alternatives; a NaN price never counts.
struct PlacementMargin {
    double margin = std::numeric_limits<double>::infinity();
    std::vector<std::uint64_t> alternatives;
};

// Entry r - 1 is table r's margin, r = 1..R, on the evaluator's current
// assignment, which is left as it was. Once `stop` is raised the tables not
// yet priced are left at their defaults.
template <Evaluator E>
std::vector<PlacementMargin> placement_margins(E& evaluator, const Problem& problem,
                                               const std::atomic<bool>* stop = nullptr) {
    std::vector<PlacementMargin> margins(problem.n_redset_tables);
    const double total = evaluator.total();
    for (std::uint64_t r = 1; r <= problem.n_redset_tables; ++r) {
        if (stop_requested(stop)) break;
        PlacementMargin& out = margins[r - 1];
        const std::uint64_t current = evaluator.target(r);
        const auto consider = [&](std::uint64_t t) {
            if (t == current) return;
            const double rise = evaluator.price(r, t) - total;
            if (rise < out.margin) {
                out.margin = rise;
                out.alternatives.assign(1, t);
            } else if (rise == out.margin) {
                out.alternatives.push_back(t);
            }
        };
        if (const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, r)) {
            for (const std::uint64_t t : *allowed) consider(t);
        } else {
            for (std::uint64_t t = 1; t <= problem.n_tpcds_tables; ++t) consider(t);
        }
        // Every other target rises without bound: none is an alternative.
        if (out.margin == std::numeric_limits<double>::infinity()) out.alternatives.clear();
    }
    return margins;
}

}  // namespace corvanta
