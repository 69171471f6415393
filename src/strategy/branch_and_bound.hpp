// Branch and bound over table assignments: the proven-optimal assignment of a
// small workload, or, when stopped first, the best one found with a lower bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvanta {

struct BranchAndBoundOptions {
    // A first upper bound: a target for every table 1..R (empty: none). The
    // search returns it when nothing strictly cheaper exists.
    std::unordered_map<std::uint64_t, std::uint64_t> start;
    // Table -> the targets it may take. A table that is not listed, or is
    // listed with no targets, may take any of 1..T. Optimality is then proven
    // among the assignments that honour these sets.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> allowed;
    // The search stops at this time, or as soon as *stop is true, and returns
    // the best found so far (never before it has one assignment to return).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const std::atomic<bool>* stop = nullptr;
};

struct BranchAndBoundResult {
    // Total of `assignment`, priced from scratch: each redset scanset mapped
    // through it, times its counter, summed in scanset order in doubles.
    double distance = 0.0;
    std::unordered_map<std::uint64_t, std::uint64_t> assignment;  // every table 1..R
    bool proven_optimal = false;
    // No assignment honouring `allowed` costs less; equals `distance` once
    // the optimum is proven.
    double lower_bound = 0.0;
    std::uint64_t nodes = 0;  // partial assignments visited
};

// Depth-first branch and bound over the maps from redset tables 1..R to
// TPC-DS tables 1..T, priced like the search (Manhattan distance of each
// mapped redset scanset to its nearest TPC-DS scanset, folded tables costing
// one unit each, times the scanset's counter).
//
// The inputs must pass the search's argument checks (ids within their
// ranges, at least one counter per redset scanset). Refused with
// std::invalid_argument: T = 0 while R > 0; a start or allowed set naming a
// table outside 1..R or a target outside 1..T; a start missing a table or
// breaking an allowed set; and workloads whose totals could reach 2^53,
// where the search's integer arithmetic would no longer equal the doubles
// of the total. Refused with std::length_error: problems whose working
// tables would take more than 1 GiB (tables x targets, or scanset ids x
// targets, in the hundred millions).
BranchAndBoundResult branch_and_bound(const std::vector<std::uint64_t>& redset_scanset_counters,
                                      const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                      const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                      std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                      const BranchAndBoundOptions& options = {});

}  // namespace corvanta
