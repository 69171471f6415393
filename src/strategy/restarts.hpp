// The restart strategy of a worker: seeded random restarts, each climbed by
// steepest descent; the worker keeps its best local optimum.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "evaluate/evaluation.hpp"
#include "evaluate/evaluator.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "strategy/random_start.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

// Signals between the threads of one search and whoever runs them: a request
// to stop early (checked between candidate tables) and a count of finished
// restarts.
struct SearchControl {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> restarts_done{0};
};

// A worker's best local optimum over its restarts (+infinity, empty when none
// finished below +infinity).
struct WorkerBest {
    double distance = std::numeric_limits<double>::infinity();
    Assignment assignment;
};

// Restarts 0..n_restarts-1 of worker `worker_index` on `evaluator`; nothing
// when stopped early. Of restarts with equal totals the earliest is kept.
template <Evaluator E>
std::optional<WorkerBest> run_restarts(E& evaluator, const Problem& problem, std::uint64_t worker_index,
                                       std::uint64_t n_restarts, SearchControl* control) {
    const std::atomic<bool>* stop = control ? &control->stop : nullptr;
    WorkerBest best;
    for (std::uint64_t k = 0; k < n_restarts; ++k) {
        if (stop_requested(stop)) return std::nullopt;
        Assignment start =
            draw_assignment(restart_seed(worker_index, k), problem.n_redset_tables, problem.n_tpcds_tables);
        if (!evaluator.start(std::move(start), stop)) return std::nullopt;
        const std::optional<double> total = steepest_descent(evaluator, stop);
        if (!total) return std::nullopt;
        if (*total < best.distance) {
            best.distance = *total;
            best.assignment = evaluator.take_assignment();
        }
        if (control) control->restarts_done.fetch_add(1, std::memory_order_relaxed);
    }
    return best;
}

// The same with an evaluator of its own, chosen by `evaluation`.
std::optional<WorkerBest> run_worker(const Problem& problem, const Evaluation& evaluation,
                                     std::uint64_t worker_index, std::uint64_t n_restarts, SearchControl* control);

// Working memory of the strategy itself per worker: its best assignment and
// the next start.
std::uint64_t restarts_working_bytes(const Problem& problem);

}  // namespace corvanta
