// The argument check of a worker-set search offered on its own, so that a
// caller can check a search before it builds or sends anything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace corvanta::binding {

// Refuses, as a BackgroundSearch of `n_workers` workers would, the arguments
// of a worker-set search (std::invalid_argument for a broken limit,
// std::length_error for a call too large for this machine's memory); runs no
// search. Without r_table_to_scansets, the index that the caller derives from
// redset_scansets is checked: the sizes first, so that a call too large is
// refused before the index is built. The results the workers return (one
// assignment each) are counted against the machine's memory too.
void check_arguments(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
                     const std::vector<std::uint64_t>& redset_scanset_counters,
                     const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                     const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                     const std::optional<std::vector<std::vector<std::uint64_t>>>& r_table_to_scansets,
                     std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

// Entry t lists, in ascending order and once each, the scansets holding
// table t, for t = 1..n_redset_tables; ids outside that range are left for
// the argument checks, which report them.
std::vector<std::vector<std::uint64_t>> derived_table_index(
    const std::vector<std::vector<std::uint64_t>>& redset_scansets, std::uint64_t n_redset_tables);

}  // namespace corvanta::binding
