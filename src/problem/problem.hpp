// The problem of one search: the caller's arguments as one value, and the
// read-only data every worker of the search shares, built once from them.
#pragma once

#include <cstdint>
#include <vector>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"
#include "problem/allowed_targets.hpp"

namespace corvanta {

struct SearchSize;  // problem/limits.hpp

// The arguments of a search, read in place: the caller owns the vectors and
// keeps them alive while the view is used.
struct ProblemArguments {
    const std::vector<std::uint64_t>& redset_scanset_counters;
    const std::vector<std::vector<std::uint64_t>>& redset_scansets;
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets;
    const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets;  // entry r: scansets holding table r
    std::uint64_t n_redset_tables;
    std::uint64_t n_tpcds_tables;
    const TableTargets* allowed = nullptr;  // restricted tables' targets; none when null
};

// Built once per search and only read while the search runs.
struct Problem {
    std::uint64_t n_redset_tables = 0;  // R: redset ids 1..R
    std::uint64_t n_tpcds_tables = 0;   // T: TPC-DS ids 1..T
    std::uint64_t bitset_width = 0;     // max(R, T)
    std::vector<std::uint64_t> redset_scanset_counters;
    std::vector<Scanset> redset_scanset_list;  // one per redset scanset: its ids, no bitset
    std::vector<std::vector<std::uint64_t>> r_table_to_scansets;
    BKTree tpcds_tree;  // every TPC-DS scanset, inserted in input order
    // Whether entry r of r_table_to_scansets lists every scanset holding r
    // exactly once, for r = 1..R (see problem/table_index.hpp).
    bool table_index_sound = false;
    // The targets each table may take; empty when the search is unrestricted
    // (see problem/allowed_targets.hpp).
    AllowedTargets allowed;
    // Entry r: the connected part of the workload that table r lies in, 1..
    // n_components numbered by their smallest table, or 0 for a table that
    // no scanset reads (entry 0 unused). Two tables lie in one part when a
    // chain of scansets links them. Every scanset's cost depends on the
    // targets of one part's tables alone, so the parts' best maps are
    // independent: moves of one part never trade against another's.
    std::vector<std::uint64_t> table_component;
    std::uint64_t n_components = 0;
};

// The connected parts of the scansets over tables 1..n_tables (ids outside
// that range are passed over), as Problem::table_component numbers them.
std::vector<std::uint64_t> connected_components(const std::vector<Scanset>& scansets, std::uint64_t n_tables,
                                                std::uint64_t& n_components);

// The connected part of each of the problem's scansets (entry s for scanset
// s): that of its first table in 1..R, or 0 for a scanset that reads none.
// Every table of a scanset lies in its part.
std::vector<std::uint64_t> scanset_components(const Problem& problem);

// Builds the problem without checking the arguments (but for the allowed
// targets, always checked); the table index is examined here. Preconditions
// of the search still apply to what runs on it.
Problem build_problem(const ProblemArguments& args);

// Checks the arguments of a search of `size` (see problem/validate.hpp),
// then builds the problem.
Problem checked_problem(const ProblemArguments& args, const SearchSize& size);

}  // namespace corvanta
