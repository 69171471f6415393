// The target's scansets as bitsets, and a mapped scanset's distance to them.

#include "evaluate/target_bitsets.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "index/bk_tree.hpp"

namespace corvanta {

// Turns each scanset of the tree into a bitset over ids 1..T plus a count of what no mapped
// scanset can match, then sorts them to keep each bitset once. mapped_distance() builds the same
// kind of bitset for a workload scanset and scans all targets linearly for the nearest.
TargetBitsets target_bitsets(const Problem& problem) {
    const std::uint64_t T = problem.n_tpcds_tables;
    TargetBitsets out;
    // Id T needs its own bit and bit 0 stays unused, so T = 64 takes two words.
    out.words = static_cast<std::size_t>(T / 64 + 1);
    std::vector<std::pair<std::vector<std::uint64_t>, std::uint64_t>> bitsets;
    for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset& s) {
        std::vector<std::uint64_t> bits(out.words, 0);
        std::vector<std::uint64_t> ids = s.tables;
        std::sort(ids.begin(), ids.end());
        // Without this, an id outside 1..T listed twice would count twice in the extra.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::uint64_t extra = 0;
        for (const std::uint64_t id : ids) {
            if (id >= 1 && id <= T) {
                bits[id / 64] |= std::uint64_t{1} << (id % 64);
            } else {
                ++extra;
            }
        }
        bitsets.emplace_back(std::move(bits), extra + s.surplus);
    });
    std::sort(bitsets.begin(), bitsets.end());
    for (std::size_t i = 0; i < bitsets.size(); ++i) {
        if (i > 0 && bitsets[i].first == bitsets[i - 1].first) continue;  // the smaller extra comes first
        out.bits.insert(out.bits.end(), bitsets[i].first.begin(), bitsets[i].first.end());
        out.extra.push_back(bitsets[i].second);
    }
    return out;
}

std::uint64_t mapped_distance(const TargetBitsets& targets, const Scanset& scanset, const Assignment& assignment,
                              std::vector<std::uint64_t>& scratch) {
    // Also keeps the maximum used as the starting minimum below from being returned or
    // overflowing.
    if (targets.extra.empty()) return 0;
    const std::size_t words = targets.words;
    scratch.assign(words, 0);
    std::uint64_t folded = 0;
    for (const std::uint64_t r : scanset.tables) {
        const std::uint64_t t = assignment.at(r);
        // The word index relies on every assigned target lying in 0..T.
        std::uint64_t& word = scratch[t / 64];
        const std::uint64_t bit = std::uint64_t{1} << (t % 64);
        if (word & bit) ++folded;
        word |= bit;
    }
    std::uint64_t nearest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t q = 0; q < targets.extra.size(); ++q) {
        const std::uint64_t* bits = &targets.bits[q * words];
        std::uint64_t d = targets.extra[q];
        for (std::size_t w = 0; w < words; ++w) d += static_cast<std::uint64_t>(std::popcount(bits[w] ^ scratch[w]));
        nearest = std::min(nearest, d);
    }
    // Folding costs the same against every target, so it is added once at the end. Tables mapped
    // to 3, 3 and 5 against a target {3, 7} differ at 5 and 7 and fold once, giving 3.
    return nearest + folded;
}

}  // namespace corvanta
