// Entry point of the search: builds the scansets and the TPC-DS tree, runs
// the workers against one shared best and returns it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "search/assignment.hpp"

namespace corvanta {

std::pair<double, Assignment> find_optimal_bijection(
    std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
    const std::vector<std::uint64_t>& redset_scanset_counters,
    const std::vector<std::vector<std::uint64_t>>& redset_scansets,
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets, std::uint64_t n_redset_tables,
    std::uint64_t n_tpcds_tables);

}  // namespace corvanta
