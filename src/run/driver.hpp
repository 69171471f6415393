// The reference entry point of the search and the body of its threads: the
// problem built once, every thread a worker of the restart strategy, the
// shared best replaced under one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "strategy/restarts.hpp"

namespace corvanta {

std::pair<double, Assignment> find_optimal_bijection(
    std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
    const std::vector<std::uint64_t>& redset_scanset_counters,
    const std::vector<std::vector<std::uint64_t>>& redset_scansets,
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
    std::uint64_t n_tpcds_tables);

// The body of one search thread: runs its restarts on an evaluator of its own
// and replaces the shared best under `best_mutex` when its own is strictly
// lower.
void hill_climbing_worker(std::uint64_t thread_index, std::uint64_t n_iterations_per_thread, const Problem& problem,
                          const Evaluation& evaluation, std::mutex& best_mutex, double& best_distance,
                          Assignment& best_assignment, SearchControl* control = nullptr);

}  // namespace corvanta
