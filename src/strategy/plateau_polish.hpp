// The plateau polish: among assignments of exactly the same total, moves
// towards the one whose targets score higher for their tables (the caller's
// scores, e.g. how much the names agree). Only single-table moves and swaps
// that leave the total exactly as it was are made, so the total never changes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "problem/allowed_targets.hpp"
#include "problem/problem.hpp"

namespace corvanta {

// score(r, t) for redset table r in 1..R and TPC-DS table t in 1..T, read
// from `values` row-major as (R + 1) x (T + 1), row 0 and column 0 unused.
struct TargetScores {
    std::uint64_t n_redset_tables = 0;
    std::uint64_t n_tpcds_tables = 0;
    std::vector<std::int64_t> values;

    std::int64_t at(std::uint64_t r, std::uint64_t t) const { return values[r * (n_tpcds_tables + 1) + t]; }
};

// What the polish did: single-table moves and swaps made, and how much the
// summed score of the assignment rose.
struct PolishOutcome {
    std::uint64_t moves = 0;
    std::uint64_t swaps = 0;
    std::int64_t score_gain = 0;
};

// Scores of R x T (rows, then columns, in table order), checked: each row
// holds T values, each at most 2**40 in size so no sum can overflow.
TargetScores make_target_scores(const std::vector<std::vector<std::int64_t>>& rows, std::uint64_t n_redset_tables,
                                std::uint64_t n_tpcds_tables);

// Rounds of the polish, each a sweep of single-table moves then one of
// swaps, until a round changes nothing (the summed score rises with every
// change, so this ends) or `stop` is raised. A single move sends table r to
// the allowed target of highest score above its current one (lowest id
// first) whose price equals the total; a swap exchanges the targets of two
// tables when both are allowed there, the summed score rises, and the total
// after both moves equals the total before. Two tables that share no
// scanset change disjoint scansets, so their swap changes the total by the
// sum of their single-move changes, read from the prices. Where they share
// scansets, each of count c, the swap's change differs from that sum by at
// most 4c each (one table's move changes a scanset's distance by at most 2,
// before or after the other's), so only swaps within that reach are tried:
// the first move applied, the second priced, the first rolled back when the
// total does not come back.
template <Evaluator E>
PolishOutcome plateau_polish(E& evaluator, const Problem& problem, const TargetScores& scores,
                             const std::atomic<bool>* stop) {
    const std::uint64_t R = problem.n_redset_tables;
    const std::uint64_t T = problem.n_tpcds_tables;
    PolishOutcome outcome;
    const auto allowed = [&](std::uint64_t r, std::uint64_t t) { return target_allowed(problem.allowed, r, t); };
    std::vector<std::vector<std::uint64_t>> on_target(T + 1);
    // Scansets holding r1 carry r1's stamp.
    std::vector<std::uint64_t> holds_r1(problem.redset_scanset_list.size(), 0);
    // Per table, the summed count of the scansets holding it: a bound on
    // what it shares, read before the scansets are.
    std::vector<double> read_count(R + 1, 0.0);
    for (std::uint64_t r = 1; r <= R; ++r) {
        for (const std::uint64_t k : problem.r_table_to_scansets[r]) {
            read_count[r] += static_cast<double>(problem.redset_scanset_counters[k]);
        }
    }
    // The summed count of the scansets holding both r1 and r2: a quarter of
    // the most a swap can change beyond its two single moves.
    const auto shared_count = [&](std::uint64_t r1, std::uint64_t r2) {
        double count = 0.0;
        for (const std::uint64_t k : problem.r_table_to_scansets[r2]) {
            if (holds_r1[k] == r1) count += static_cast<double>(problem.redset_scanset_counters[k]);
        }
        return count;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::uint64_t r = 1; r <= R; ++r) {
            if (stop_requested(stop)) return outcome;
            const std::uint64_t current = evaluator.target(r);
            std::int64_t best_score = scores.at(r, current);
            std::uint64_t best_target = 0;
            for (std::uint64_t t = 1; t <= T; ++t) {
                if (scores.at(r, t) > best_score && allowed(r, t) && evaluator.price(r, t) == evaluator.total()) {
                    best_score = scores.at(r, t);
                    best_target = t;
                }
            }
            if (best_target == 0) continue;
            outcome.score_gain += best_score - scores.at(r, current);
            ++outcome.moves;
            evaluator.apply(r, best_target);
            changed = true;
        }
        for (auto& tables : on_target) tables.clear();
        for (std::uint64_t r = 1; r <= R; ++r) on_target[evaluator.target(r)].push_back(r);
        // A swap that raises the summed score raises the score of at least
        // one of its tables, r1 below.
        for (std::uint64_t r1 = 1; r1 <= R; ++r1) {
            if (stop_requested(stop)) return outcome;
            for (const std::uint64_t k : problem.r_table_to_scansets[r1]) holds_r1[k] = r1;
            for (std::uint64_t t2 = 1; t2 <= T; ++t2) {
                if (stop_requested(stop)) return outcome;
                const std::uint64_t t1 = evaluator.target(r1);
                if (t2 == t1 || scores.at(r1, t2) <= scores.at(r1, t1) || !allowed(r1, t2)) continue;
                const double before = evaluator.total();
                const double rise1 = evaluator.price(r1, t2) - before;
                for (std::size_t i = 0; i < on_target[t2].size(); ++i) {
                    const std::uint64_t r2 = on_target[t2][i];
                    const std::int64_t gain =
                        scores.at(r1, t2) + scores.at(r2, t1) - scores.at(r1, t1) - scores.at(r2, t2);
                    if (gain <= 0 || !allowed(r2, t1)) continue;
                    const double apart = rise1 + (evaluator.price(r2, t1) - before);
                    if (!(std::fabs(apart) <= 4.0 * std::min(read_count[r1], read_count[r2]))) continue;
                    const double shared = shared_count(r1, r2);
                    if (shared == 0.0 ? !(apart == 0.0) : !(std::fabs(apart) <= 4.0 * shared)) continue;
                    evaluator.mark();
                    evaluator.apply(r1, t2);
                    if (!(evaluator.price(r2, t1) == before)) {
                        evaluator.rollback();
                        continue;
                    }
                    evaluator.apply(r2, t1);
                    outcome.score_gain += gain;
                    ++outcome.swaps;
                    changed = true;
                    on_target[t2][i] = r1;
                    std::vector<std::uint64_t>& first = on_target[t1];
                    for (std::uint64_t& table : first) {
                        if (table == r1) table = r2;
                    }
                    break;
                }
            }
        }
    }
    return outcome;
}

}  // namespace corvanta
