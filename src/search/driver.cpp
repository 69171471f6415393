// The search driver.
#include "search/driver.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"
#include "search/thread_runner.hpp"
#include "search/worker.hpp"

namespace corvanta {

std::pair<double, Assignment> find_optimal_bijection(
    std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
    const std::vector<std::uint64_t>& redset_scanset_counters,
    const std::vector<std::vector<std::uint64_t>>& redset_scansets,
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
    std::uint64_t n_tpcds_tables) {
    const std::uint64_t bitset_width = std::max(n_redset_tables, n_tpcds_tables);

    std::vector<Scanset> redset_scanset_list;
    redset_scanset_list.reserve(redset_scansets.size());
    for (const auto& ids : redset_scansets) redset_scanset_list.push_back(make_scanset(ids, bitset_width));

    std::vector<Scanset> tpcds_scanset_list;
    tpcds_scanset_list.reserve(tpcds_scansets.size());
    for (const auto& ids : tpcds_scansets) tpcds_scanset_list.push_back(make_scanset(ids, bitset_width));

    BKTree tpcds_tree;
    for (const Scanset& s : tpcds_scanset_list) tpcds_tree.insert(s);

    double best_distance = std::numeric_limits<double>::infinity();
    Assignment best_assignment;
    std::mutex best_mutex;

    SearchControl control;
    run_on_threads(
        n_threads,
        [&](std::uint64_t thread_index) {
            hill_climbing_worker(thread_index, n_iterations_per_thread, tpcds_tree, redset_scanset_counters,
                                 redset_scanset_list, r_table_to_scansets, n_redset_tables, n_tpcds_tables,
                                 bitset_width, best_mutex, best_distance, best_assignment, &control);
        },
        control.stop);

    return {best_distance, best_assignment};
}

}  // namespace corvanta
