// Seeded random starting assignments: the seed of each restart and the draw
// of every table's target.
#pragma once

#include <cstdint>
#include <random>

#include "problem/assignment.hpp"

namespace corvanta {

// Seed of restart k of worker `worker_index`, in unsigned 64-bit arithmetic.
inline std::uint64_t restart_seed(std::uint64_t worker_index, std::uint64_t k) { return 1000 * worker_index + k; }

// Uniform id in 1..n_tpcds_tables by Lemire's multiply-and-reject method;
// std::invalid_argument when n_tpcds_tables is 0.
std::uint64_t draw_table(std::mt19937_64& engine, std::uint64_t n_tpcds_tables);

// The random starting assignment of a restart: tables 1..R drawn in order.
Assignment draw_assignment(std::uint64_t seed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

}  // namespace corvanta
