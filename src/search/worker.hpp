// Hill-climbing worker: seeded random restarts, each climbed by steepest
// descent over single-table moves, the worker's best offered once to the
// shared best.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"
#include "search/assignment.hpp"

namespace corvanta {

// What a worker reads; all of it shared and read-only during the search.
struct WorkerInputs {
    const std::vector<std::uint64_t>& redset_scanset_counters;
    const std::vector<Scanset>& redset_scanset_list;
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets;
    const BKTree& tpcds_tree;
    std::uint64_t n_redset_tables;
    std::uint64_t n_tpcds_tables;
    std::uint64_t bitset_width;
};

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

// Seed of restart k of worker `thread_index`, in unsigned 64-bit arithmetic.
inline std::uint64_t restart_seed(std::uint64_t thread_index, std::uint64_t k) {
    return 1000 * thread_index + k;
}

// Uniform id in 1..n_tpcds_tables by Lemire's multiply-and-reject method.
std::uint64_t draw_table(std::mt19937_64& engine, std::uint64_t n_tpcds_tables);

// The random starting assignment of a restart: tables 1..R drawn in order.
Assignment draw_assignment(std::uint64_t seed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

// Scores `assignment` and climbs it by steepest descent in place; returns the
// final total, or nothing when `stop` was raised during the climb.
std::optional<double> climb_literal(const WorkerInputs& in, Assignment& assignment,
                                    const std::atomic<bool>* stop);

// How a worker climbs. Both engines reach the same results to the bit.
// `literal` always runs climb_literal, the reference. `fast` runs climb_fast
// and throws std::invalid_argument (naming the reason) where it cannot
// guarantee identical results (see fast_climb_obstacle). `automatic` runs
// climb_fast wherever it can and climb_literal elsewhere.
enum class Engine { automatic, literal, fast };

// Restarts 0..n_restarts-1 of worker `thread_index`; nothing when stopped early.
std::optional<WorkerBest> run_worker(const WorkerInputs& in, std::uint64_t thread_index,
                                     std::uint64_t n_restarts, SearchControl* control,
                                     Engine engine = Engine::automatic);

// The body of one search thread: copies its inputs, runs its restarts and
// replaces the shared best under `best_mutex` when its own is strictly lower.
void hill_climbing_worker(std::uint64_t thread_index, const std::uint64_t& n_iterations_per_thread,
                          const BKTree& tpcds_tree, const std::vector<std::uint64_t>& redset_scanset_counters,
                          const std::vector<Scanset>& redset_scanset_list,
                          const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                          const std::uint64_t& n_redset_tables, const std::uint64_t& n_tpcds_tables,
                          const std::uint64_t& bitset_width, std::mutex& best_mutex, double& best_distance,
                          Assignment& best_assignment, SearchControl* control = nullptr);

}  // namespace corvanta
