// Checks on the arguments of a search, made on the calling thread before
// anything is built: a broken limit is a std::invalid_argument naming the
// argument, the position and the value; a call too large for this machine
// is refused by the size bounds of search/limits.hpp.
#pragma once

#include <cstdint>
#include <vector>

namespace corvanta {

void validate_inputs(std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
                     const std::vector<std::uint64_t>& redset_scanset_counters,
                     const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                     const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                     const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                     std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

}  // namespace corvanta
