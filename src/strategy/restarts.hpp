// The restart strategy of a worker: seeded random restarts, each climbed by
// steepest descent; the worker keeps its best local optimum.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "evaluate/evaluation.hpp"
#include "evaluate/evaluator.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "strategy/random_start.hpp"
#include "strategy/search_control.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

// What a stopped worker returns: its best of finished units of work when the
// time limit stopped it, nothing for any other stop.
inline std::optional<WorkerBest> stopped_restarts(WorkerBest& best, const SearchControl* control) {
    if (out_of_time(control)) return std::move(best);
    return std::nullopt;
}

// Restarts 0..n_restarts-1 of worker `worker_index` on `evaluator` (until the
// time is up for unlimited_work). Of restarts with equal totals the earliest
// is kept. Stopped by the time limit: the best of the finished restarts, a
// restart cut short being discarded; stopped otherwise: nothing.
template <Evaluator E>
std::optional<WorkerBest> run_restarts(E& evaluator, const Problem& problem, std::uint64_t worker_index,
                                       std::uint64_t n_restarts, SearchControl* control) {
    const std::atomic<bool>* stop = control ? &control->stop : nullptr;
    WorkerBest best;
    for (std::uint64_t k = 0; k < n_restarts; ++k) {
        if (stop_requested(stop)) return stopped_restarts(best, control);
        Assignment start = draw_assignment(restart_seed(worker_index, k), problem.n_redset_tables,
                                           problem.n_tpcds_tables, problem.allowed);
        if (!evaluator.start(std::move(start), stop)) return stopped_restarts(best, control);
        const std::optional<double> total = steepest_descent(evaluator, stop);
        if (!total) return stopped_restarts(best, control);
        if (*total < best.distance) {
            best.distance = *total;
            best.assignment = evaluator.take_assignment();
        }
        best.work_done = k + 1;
        count_work(control);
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
