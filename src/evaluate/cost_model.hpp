// Cost model: carrying a redset scanset into TPC-DS table space through an
// assignment, and re-pricing a list of scansets against cached costs.
#pragma once

#include <cstdint>
#include <vector>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"
#include "problem/assignment.hpp"

namespace corvanta {

// The mapped scanset: each distinct mapped id once, every folded id counted
// in the surplus. A source id missing from the assignment throws
// std::out_of_range ("unordered_map::at").
Scanset map_scanset(const Scanset& source, const Assignment& assignment, std::uint64_t bitset_width);

// Sum over `scanset_indices` (in order) of the new cost minus the cached one;
// with `commit`, the new costs are stored in `scanset_costs`.
double rescore_scansets(const std::vector<std::uint64_t>& redset_scanset_counters,
                        const std::vector<Scanset>& redset_scanset_list, const Assignment& assignment,
                        const std::vector<std::uint64_t>& scanset_indices, const BKTree& tree,
                        std::vector<double>& scanset_costs, std::uint64_t bitset_width, bool commit);

}  // namespace corvanta
