// The interface every evaluator offers to the strategies: it holds one
// current assignment with its total, prices and applies single-table moves,
// and finds a pass's best move in the defined order. Checked at compile time;
// strategies are templates over it, so the inner loop makes no virtual call.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>

#include "problem/assignment.hpp"

namespace corvanta {

// Redset table `table` onto TPC-DS table `target`, and the total it gives.
struct Move {
    std::uint64_t table = 0;
    std::uint64_t target = 0;
    double total = 0.0;
};

inline bool stop_requested(const std::atomic<bool>* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

// e.start(assignment, stop): takes the assignment (keys exactly 1..R, values
//   in 1..T) as the current one and scores it; false when `stop` was raised
//   meanwhile (the evaluator then holds no usable assignment).
// e.total(): the current total.
// e.target(r): the current target of table r.
// e.price(r, t): the total the move r -> t would give, without applying it.
// e.apply(r, t): applies the move r -> t, whatever it does to the total
//   (moves are undone by applying the reverse move).
// e.best_move(stop): the pass's best move: over tables r ascending, then
//   targets t ascending other than r's current one, the first move whose
//   total is strictly lowest (a NaN total never wins); nothing when no move
//   has a total below +infinity, or when `stop` was raised during the pass.
//   The targets a pass considers are chosen in one place per evaluator.
// e.hold(r, held): while table r is held, best_move passes over it (it can
//   still be moved by apply). start() releases every table.
// e.mark(): remembers the current state and records what later applies
//   change; e.rollback() returns to the state at the last mark (total,
//   targets, prices and best moves exactly as they were; what is held is
//   left as it is) and goes on recording from there. Its cost grows with
//   what changed since the mark, not with the workload. start() ends the
//   recording; rollback() without a mark since the start does nothing.
// e.assignment(): the current assignment; e.take_assignment() moves it out
//   (the evaluator needs a new start afterwards).
// Totals follow the literal cost model to the bit.
template <typename E>
concept Evaluator = requires(E& e, const E& c, Assignment a, std::uint64_t r, std::uint64_t t,
                             const std::atomic<bool>* stop) {
    { e.start(std::move(a), stop) } -> std::same_as<bool>;
    { c.total() } -> std::same_as<double>;
    { c.target(r) } -> std::same_as<std::uint64_t>;
    { e.price(r, t) } -> std::same_as<double>;
    { e.apply(r, t) } -> std::same_as<void>;
    { e.best_move(stop) } -> std::same_as<std::optional<Move>>;
    { e.hold(r, true) } -> std::same_as<void>;
    { e.mark() } -> std::same_as<void>;
    { e.rollback() } -> std::same_as<void>;
    { c.assignment() } -> std::same_as<const Assignment&>;
    { e.take_assignment() } -> std::same_as<Assignment>;
};

}  // namespace corvanta
