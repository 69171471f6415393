// A pool of threads working through a list of worker indices.
#include "search/worker_set.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "search/thread_runner.hpp"
#include "search/validate.hpp"

namespace corvanta {

// Runs a list of workers on a pool of threads and returns one WorkerBest per list position.
// run_worker_set gets its scansets and tree from checked_search_data, binds them with the caller's
// vectors into a WorkerInputs and hands that to run_worker_pool. The threads share an atomic
// counter and take the next position until the list ends, so results stay in list order whichever
// worker finishes first. Positions left empty by a stop come back as default WorkerBest values.
void check_worker_set_arguments(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
                                const std::vector<std::uint64_t>& redset_scanset_counters,
                                const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    // With an empty worker list no restart would run, so the restart count is passed on as 0
    // whatever the caller gave.
    const std::uint64_t runs = n_workers == 0 ? 0 : n_restarts;
    validate_inputs(n_threads, runs, redset_scanset_counters, redset_scansets, tpcds_scansets,
                    r_table_to_scansets, n_redset_tables, n_tpcds_tables);
}

SearchData checked_search_data(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
                               const std::vector<std::uint64_t>& redset_scanset_counters,
                               const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                               const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                               const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                               std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    // Comes before the build, so a refused call throws without having allocated any scansets or
    // tree.
    check_worker_set_arguments(n_workers, n_threads, n_restarts, redset_scanset_counters, redset_scansets,
                               tpcds_scansets, r_table_to_scansets, n_redset_tables, n_tpcds_tables);
    return build_search_data(redset_scansets, tpcds_scansets, n_redset_tables, n_tpcds_tables);
}

std::vector<std::optional<WorkerBest>> run_worker_pool(const WorkerInputs& in,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                                       SearchControl& control, Engine engine) {
    // Sized before the threads start and not resized while they run: each thread writes only the
    // elements it claimed, which needs no lock.
    std::vector<std::optional<WorkerBest>> bests(worker_indices.size());
    std::atomic<std::size_t> next{0};
    // A thread beyond the number of positions would find nothing to do: 3 workers with n_threads =
    // 8 give a pool of 3, and an empty list gives 0.
    const std::uint64_t pool = std::min<std::uint64_t>(n_threads, worker_indices.size());
    run_on_threads(
        pool,
        [&](std::uint64_t) {
            // The atomic increment gives each position to one thread. With 5 workers and 2
            // threads, whoever finishes first takes position 2, and the counter ends past 5 as
            // each thread makes a last claim that fails the bound.
            for (std::size_t i = next++; i < worker_indices.size(); i = next++) {
                std::optional<WorkerBest> best = run_worker(in, worker_indices[i], n_restarts, &control, engine);
                // Leaves bests[i] empty and ends this thread's loop, since further workers would
                // meet the same raised flag.
                if (!best) return;  // stopped
                bests[i] = std::move(best);
            }
        },
        control.stop);
    return bests;
}

std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices,
                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                       const std::vector<std::uint64_t>& redset_scanset_counters,
                                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                       Engine engine) {
    const SearchData data =
        checked_search_data(worker_indices.size(), n_threads, n_restarts, redset_scanset_counters, redset_scansets,
                            tpcds_scansets, r_table_to_scansets, n_redset_tables, n_tpcds_tables);
    // Refers to `data` and to the caller's vectors, so both must outlive the pool. Workers here
    // read them directly, without the private copies that hill_climbing_worker takes.
    const WorkerInputs in{redset_scanset_counters, data.redset_scanset_list, r_table_to_scansets,
                          data.tpcds_tree, n_redset_tables, n_tpcds_tables, data.bitset_width};

    SearchControl control;
    std::vector<std::optional<WorkerBest>> found =
        run_worker_pool(in, worker_indices, n_threads, n_restarts, control, engine);
    std::vector<WorkerBest> bests(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // A skipped entry keeps its infinite distance and empty assignment, so bests[i] still
        // belongs to worker_indices[i].
        if (found[i]) bests[i] = std::move(*found[i]);
    }
    return bests;
}

}  // namespace corvanta
