// Seeded random starting assignments: the seed of each restart and the draw
// of every table's target, within the targets each table is allowed.
#pragma once

#include <cstdint>
#include <random>

#include "problem/allowed_targets.hpp"
#include "problem/assignment.hpp"

namespace corvanta {

// Seed of restart k of worker `worker_index`, in unsigned 64-bit arithmetic.
inline std::uint64_t restart_seed(std::uint64_t worker_index, std::uint64_t k) { return 1000 * worker_index + k; }

// Uniform id in 1..n_tpcds_tables by Lemire's multiply-and-reject method;
// std::invalid_argument when n_tpcds_tables is 0.
std::uint64_t draw_table(std::mt19937_64& engine, std::uint64_t n_tpcds_tables);

// A uniform target among those table r is allowed: one draw_table over the
// count k of its allowed targets, taking the target at that position in
// ascending order. An unrestricted table (k = T) draws exactly draw_table(T).
std::uint64_t draw_allowed_target(std::mt19937_64& engine, const AllowedTargets& allowed, std::uint64_t r,
                                  std::uint64_t n_tpcds_tables);

// The random starting assignment of a restart: tables 1..R drawn in order,
// each with draw_allowed_target. Without restrictions every draw is
// draw_table(T), the reference start; a restricted table consumes the
// engine's outputs of one draw over its own count (one output, but for
// Lemire's rare rejections), so the tables after it draw as they would
// without it, apart from those rejections.
Assignment draw_assignment(std::uint64_t seed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                           const AllowedTargets& allowed = {});

}  // namespace corvanta
