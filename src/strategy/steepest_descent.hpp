// Steepest descent over single-table moves, for any evaluator: each pass
// applies the pass's best move while it strictly lowers the total. The tie
// rules are the evaluator's best_move (first strictly lowest, in table then
// target order) and the strict comparison here (an equal total ends the climb).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "evaluate/evaluator.hpp"

namespace corvanta {

// Climbs the evaluator's current assignment in place; returns the final
// total, or nothing when `stop` was raised. Before each applied move,
// on_move(table, previous target, new target) is called.
template <Evaluator E, typename OnMove>
std::optional<double> steepest_descent(E& evaluator, const std::atomic<bool>* stop, OnMove&& on_move) {
    for (;;) {
        const std::optional<Move> move = evaluator.best_move(stop);
        if (stop_requested(stop)) return std::nullopt;
        if (!move || !(move->total < evaluator.total())) return evaluator.total();
        on_move(move->table, evaluator.target(move->table), move->target);
        evaluator.apply(move->table, move->target);
    }
}

template <Evaluator E>
std::optional<double> steepest_descent(E& evaluator, const std::atomic<bool>* stop) {
    return steepest_descent(evaluator, stop, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
}

}  // namespace corvanta
