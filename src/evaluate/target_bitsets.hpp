// The target's distinct scansets as bitsets over target ids 1..T, and the
// distance of a mapped workload scanset to the nearest of them, as the cost
// model prices it (without a bitset as wide as the workload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/scanset.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"

namespace corvanta {

// Bitset q is bits[q * words .. (q + 1) * words); extra[q] counts its ids
// outside 1..T and its surplus (they differ from any mapped scanset). Equal
// bitsets are kept once, with the smallest extra.
struct TargetBitsets {
    std::size_t words = 1;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint64_t> extra;
};

TargetBitsets target_bitsets(const Problem& problem);

// The ids at which `scanset` mapped by `assignment` and its nearest target
// scanset differ, plus every folded id (a second table on one target); 0
// when the target has no scansets. `scratch` is resized to the bitsets'
// width and overwritten.
std::uint64_t mapped_distance(const TargetBitsets& targets, const Scanset& scanset, const Assignment& assignment,
                              std::vector<std::uint64_t>& scratch);

}  // namespace corvanta
