// The data one search call builds from its arguments before any worker
// starts, shared read-only by all workers of the call.
#pragma once

#include <cstdint>
#include <vector>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"

namespace corvanta {

struct SearchData {
    std::uint64_t bitset_width = 0;  // max(n_redset_tables, n_tpcds_tables)
    std::vector<Scanset> redset_scanset_list;
    std::vector<Scanset> tpcds_scanset_list;
    BKTree tpcds_tree;  // every TPC-DS scanset, inserted in list order
};

SearchData build_search_data(const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                             const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                             std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

}  // namespace corvanta
