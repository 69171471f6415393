// Bounds on the size of one search, checked on the calling thread before
// anything is allocated: thread and restart counts, the work of one climbing
// pass, and memory.
#pragma once

#include <cstdint>

#include "problem/problem.hpp"

namespace corvanta {

// More threads than this are refused: no machine runs them at once.
inline constexpr std::uint64_t max_threads = 4096;
// Restarts per worker; beyond this a call cannot end in any useful time.
inline constexpr std::uint64_t max_restarts_per_thread = std::uint64_t{1} << 32;
// Candidate moves of one climbing pass, n_redset_tables * (n_tpcds_tables - 1),
// times the words of a scanset bitset.
inline constexpr std::uint64_t max_pass_word_steps = std::uint64_t{1} << 40;

// How much of a search runs, as the bounds see it.
struct SearchSize {
    std::uint64_t n_threads = 0;        // threads asked for
    std::uint64_t n_restarts = 0;       // restarts of each worker
    std::uint64_t running_threads = 0;  // threads that will run workers
};

// Byte counts saturate instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// Physical memory of this machine in bytes (the largest value when unknown).
std::uint64_t physical_memory_bytes();

// Heap bytes that one allocation of `requested` bytes takes (the allocator's
// header and rounding; nothing for an empty vector's 0 bytes).
std::uint64_t heap_bytes(std::uint64_t requested);

// Heap bytes of an Assignment of `entries` entries (nodes and buckets).
std::uint64_t assignment_bytes(std::uint64_t entries);

// Heap bytes of the Problem built from `args`: its scansets, the tree's
// nodes, and its copies of the counters and the table index.
std::uint64_t problem_memory_bytes(const ProblemArguments& args);

// Memory a search needs at least before its evaluator is chosen: the problem,
// and per running thread (when workers make restarts) a current and a best
// assignment.
std::uint64_t search_memory_lower_bound(const ProblemArguments& args, const SearchSize& size);

// Refuses a need of `needed` bytes over `memory_bytes` with a
// std::length_error that gives the figures.
void check_memory(std::uint64_t needed, std::uint64_t memory_bytes, const ProblemArguments& args,
                  std::uint64_t running_threads);

// Refuses a call beyond the bounds above: a count over its cap is a
// std::invalid_argument, a memory need (search_memory_lower_bound) over
// `memory_bytes` a std::length_error. Work and restart bounds apply only
// when workers run.
void check_search_size(const ProblemArguments& args, const SearchSize& size, std::uint64_t memory_bytes);

}  // namespace corvanta
