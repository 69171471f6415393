// The search driver.
#include "search/driver.hpp"

#include <limits>
#include <mutex>

#include "search/search_data.hpp"
#include "search/thread_runner.hpp"
#include "search/validate.hpp"
#include "search/worker.hpp"

namespace corvanta {

// Checks the inputs, builds the search data once and runs one hill-climbing worker per thread, all
// reading that data and sharing one best distance and assignment under best_mutex. The pair left
// there when the threads are done is the result.
std::pair<double, Assignment> find_optimal_bijection(
    std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
    const std::vector<std::uint64_t>& redset_scanset_counters,
    const std::vector<std::vector<std::uint64_t>>& redset_scansets,
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
    std::uint64_t n_tpcds_tables) {
    validate_inputs(n_threads, n_iterations_per_thread, redset_scanset_counters, redset_scansets,
                    tpcds_scansets, r_table_to_scansets, n_redset_tables, n_tpcds_tables);
    const SearchData data = build_search_data(redset_scansets, tpcds_scansets, n_redset_tables, n_tpcds_tables);

    // Infinity exceeds every finite distance; if no worker records anything, it is returned with a
    // default Assignment.
    double best_distance = std::numeric_limits<double>::infinity();
    Assignment best_assignment;
    std::mutex best_mutex;

    SearchControl control;
    run_on_threads(
        n_threads,
        [&](std::uint64_t thread_index) {
            hill_climbing_worker(thread_index, n_iterations_per_thread, data.tpcds_tree, redset_scanset_counters,
                                 data.redset_scanset_list, r_table_to_scansets, n_redset_tables,
                                 n_tpcds_tables, data.bitset_width, best_mutex, best_distance, best_assignment,
                                 &control);
        },
        control.stop);

    // Read without best_mutex, which relies on run_on_threads returning only after its threads
    // have ended.
    return {best_distance, best_assignment};
}

}  // namespace corvanta
