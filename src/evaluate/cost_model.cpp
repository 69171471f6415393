// The cost model as the reference semantics: hash-map counts, a fresh bitset
// and a tree query for every priced scanset.
#include "evaluate/cost_model.hpp"

#include <unordered_map>

namespace corvanta {

// Prices scansets the direct way: map_scanset rewrites a scanset's table ids through the
// assignment, and rescore_scansets looks up its nearest distance in the tree and weights it by its
// counter. The caller owns the cached costs, which change only under `commit`.
Scanset map_scanset(const Scanset& source, const Assignment& assignment, std::uint64_t bitset_width) {
    std::unordered_map<std::uint64_t, std::uint64_t> counts;
    for (const std::uint64_t id : source.tables) ++counts[assignment.at(id)];

    Scanset mapped;
    mapped.tables.reserve(counts.size());
    for (const auto& [table, count] : counts) {
        mapped.tables.push_back(table);
        // Tables 1, 2, 3 mapped to 5, 5, 7 give the ids 5 and 7, and the second 5 adds 1 to the
        // surplus.
        if (count > 1) mapped.surplus += count - 1;
    }
    mapped.bits = make_bitset(mapped.tables, bitset_width);
    return mapped;
}

double rescore_scansets(const std::vector<std::uint64_t>& redset_scanset_counters,
                        const std::vector<Scanset>& redset_scanset_list, const Assignment& assignment,
                        const std::vector<std::uint64_t>& scanset_indices, const BKTree& tree,
                        std::vector<double>& scanset_costs, std::uint64_t bitset_width, bool commit) {
    double sum = 0.0;
    for (const std::uint64_t k : scanset_indices) {
        const double w = static_cast<double>(redset_scanset_counters[k]);
        const Scanset mapped = map_scanset(redset_scanset_list[k], assignment, bitset_width);
        const double d = tree.nearest(mapped);
        const double cost = w * d;
        // Taken before the cache is overwritten: counter 3, distance 2 and cached cost 9 add 6 - 9
        // = -3. An index listed twice adds its difference twice, unless `commit` has stored the
        // new cost in between.
        sum += cost - scanset_costs[k];
        if (commit) scanset_costs[k] = cost;
    }
    return sum;
}

}  // namespace corvanta
