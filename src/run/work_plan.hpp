// How much each worker of a worker-set search does: its strategy, its work
// budget (restarts or iterations), and the time limit of the whole search.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "problem/limits.hpp"
#include "strategy/strategy.hpp"

namespace corvanta {

struct WorkPlan {
    Method method = Method::restarts;
    // Work of every worker; unlimited_work runs until the time limit.
    std::uint64_t budget = 0;
    // When not empty: entry i is the budget of the i-th listed worker,
    // instead of `budget` (a time-limited run's reported work, replayed).
    std::vector<std::uint64_t> budgets;
    // Seconds from the start of the workers; each worker then keeps its best
    // of the units of work it finished.
    std::optional<double> time_limit;
    // Whether the limit counts the CPU time of the whole process instead of
    // wall time: for measuring methods against each other at equal CPU time
    // on a shared machine (one worker thread, nothing else running).
    bool cpu_time_limit = false;
    IlsOptions ils;

    std::uint64_t budget_of(std::size_t i) const { return budgets.empty() ? budget : budgets[i]; }
    bool unlimited() const;
    // The sum of the budgets, or nothing when a budget is unlimited.
    std::optional<std::uint64_t> total(std::uint64_t n_workers) const;
};

// The plan of the specified search: every worker makes `n_restarts` restarts.
inline WorkPlan restarts_plan(std::uint64_t n_restarts) { return WorkPlan{Method::restarts, n_restarts, {}, {}, false, {}}; }

// Refuses with std::invalid_argument a plan that cannot run `n_workers`
// workers: budgets for another number of workers, a time limit below 0 or
// not a number, an unlimited budget without a time limit, ILS options out of
// range.
void check_work_plan(const WorkPlan& plan, std::uint64_t n_workers);

// The size of a search of `n_workers` workers on `n_threads` threads, as the
// bounds see it: only as many threads as workers climb.
SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, const WorkPlan& plan);

}  // namespace corvanta
