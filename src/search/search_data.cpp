// Building the scanset lists and the TPC-DS tree of one search call.
#include "search/search_data.hpp"

#include <algorithm>

namespace corvanta {

// Turns both id lists into Scansets of one common width, keeping list order so that a scanset's
// position still matches its counter, then fills the tree from the finished TPC-DS list.
SearchData build_search_data(const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                             const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                             std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    SearchData data;
    // Redset scansets are later mapped to TPC-DS ids at this same width before the tree is asked
    // for their nearest neighbour.
    data.bitset_width = std::max(n_redset_tables, n_tpcds_tables);

    data.redset_scanset_list.reserve(redset_scansets.size());
    for (const auto& ids : redset_scansets) {
        data.redset_scanset_list.push_back(make_scanset(ids, data.bitset_width));
    }
    data.tpcds_scanset_list.reserve(tpcds_scansets.size());
    for (const auto& ids : tpcds_scansets) {
        data.tpcds_scanset_list.push_back(make_scanset(ids, data.bitset_width));
    }
    for (const Scanset& s : data.tpcds_scanset_list) data.tpcds_tree.insert(s);
    return data;
}

}  // namespace corvanta
