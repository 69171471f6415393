// The search driver and its thread body.
#include "run/driver.hpp"

#include <limits>

#include "run/prepared_search.hpp"
#include "run/thread_runner.hpp"

namespace corvanta {

// Runs one worker per thread and keeps the lowest distance any of them reports.
// find_optimal_bijection prepares the shared read-only search, then hands each thread index to
// hill_climbing_worker, which climbs without a lock and takes best_mutex only to compare and copy.
// Distance and assignment are replaced together under that lock, so they always belong to the same
// worker.
void hill_climbing_worker(std::uint64_t thread_index, std::uint64_t n_iterations_per_thread, const Problem& problem,
                          const Evaluation& evaluation, std::mutex& best_mutex, double& best_distance,
                          Assignment& best_assignment, SearchControl* control) {
    const std::optional<WorkerBest> local = run_worker(problem, evaluation, thread_index, n_iterations_per_thread, control);
    if (!local) return;

    std::lock_guard<std::mutex> lock(best_mutex);
    // On a tie the earlier arrival stays: with 5.0 shared, another 5.0 changes nothing. Which of
    // several equally good assignments is returned can therefore depend on the order in which
    // threads finish.
    if (local->distance < best_distance) {
        best_distance = local->distance;
        best_assignment = local->assignment;
    }
}

std::pair<double, Assignment> find_optimal_bijection(
    std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
    const std::vector<std::uint64_t>& redset_scanset_counters,
    const std::vector<std::vector<std::uint64_t>>& redset_scansets,
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
    std::uint64_t n_tpcds_tables) {
    const ProblemArguments args{redset_scanset_counters, redset_scansets, tpcds_scansets,
                                r_table_to_scansets,     n_redset_tables, n_tpcds_tables};
    // The shared best and the result copy are the kept assignments.
    const PreparedSearch search =
        prepare_search(args, SearchSize{n_threads, n_iterations_per_thread, n_threads}, 2, Engine::automatic);

    // Any finite distance beats this start value. If no worker delivers a best, the caller gets
    // infinity with a default-constructed assignment.
    double best_distance = std::numeric_limits<double>::infinity();
    Assignment best_assignment;
    std::mutex best_mutex;

    SearchControl control;
    // The lambda captures locals by reference, and the return below reads the best without the
    // mutex. Both rely on this call returning only after its threads have ended.
    run_on_threads(
        n_threads,
        [&](std::uint64_t thread_index) {
            hill_climbing_worker(thread_index, n_iterations_per_thread, search.problem, search.evaluation, best_mutex,
                                 best_distance, best_assignment, &control);
        },
        control.stop);

    return {best_distance, best_assignment};
}

}  // namespace corvanta
