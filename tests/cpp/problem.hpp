// Search problems for the tests: the arguments of one search call, and the
// table index that lists, for every table, the scansets holding it.
#pragma once

#include <cstdint>
#include <vector>

namespace corvanta_test {

using Ids = std::vector<std::uint64_t>;
using Lists = std::vector<Ids>;

struct Problem {
    Ids counters;
    Lists redset;
    Lists tpcds;
    Lists index;  // r_table_to_scansets
    std::uint64_t R = 0;
    std::uint64_t T = 0;
};

// Entry r lists the scansets holding table r, ascending and once each.
inline Lists holding_index(const Lists& redset, std::uint64_t R) {
    Lists index(R + 1);
    for (std::uint64_t k = 0; k < redset.size(); ++k) {
        for (const std::uint64_t id : redset[k]) {
            if (index[id].empty() || index[id].back() != k) index[id].push_back(k);
        }
    }
    return index;
}

}  // namespace corvanta_test
