// Bounds on the size of one search call, checked on the calling thread
// before anything is allocated: thread and restart counts, the work of one
// climbing pass, and the memory of the scansets and the workers' copies.
#pragma once

#include <cstdint>
#include <vector>

namespace corvanta {

// More threads than this are refused: no machine runs them at once, and each
// one copies the inputs.
inline constexpr std::uint64_t max_threads = 4096;
// Restarts per worker; beyond this a call cannot end in any useful time.
inline constexpr std::uint64_t max_restarts_per_thread = std::uint64_t{1} << 32;
// Candidate moves of one climbing pass, n_redset_tables * (n_tpcds_tables - 1),
// times the words of a scanset bitset.
inline constexpr std::uint64_t max_pass_word_steps = std::uint64_t{1} << 40;

// Physical memory of this machine in bytes (the largest value when unknown).
std::uint64_t physical_memory_bytes();

// Lower estimate, in bytes (saturating), of the memory a search call holds at
// once: the driver's scansets and tree, and every worker's private copies.
std::uint64_t search_memory_bytes(std::uint64_t n_threads,
                                  const std::vector<std::uint64_t>& redset_scanset_counters,
                                  const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                  const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                  const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                  std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

// Refuses a call beyond the bounds above: a count over its cap is a
// std::invalid_argument, a memory need over `memory_bytes` a std::length_error.
// Work and restart bounds apply only when workers would run.
void check_search_size(std::uint64_t n_threads, std::uint64_t n_iterations_per_thread,
                       const std::vector<std::uint64_t>& redset_scanset_counters,
                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables, std::uint64_t memory_bytes);

}  // namespace corvanta
