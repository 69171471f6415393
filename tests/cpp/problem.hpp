// The arguments of one search, owned, for the tests: viewed as the core's
// ProblemArguments and built into its Problem; and the table index that
// lists, for every table, the scansets holding it.
#pragma once

#include <cstdint>
#include <vector>

#include "problem/problem.hpp"

namespace corvanta_test {

using Ids = std::vector<std::uint64_t>;
using Lists = std::vector<Ids>;

struct Inputs {
    Ids counters;
    Lists redset;
    Lists tpcds;
    Lists index;  // r_table_to_scansets
    std::uint64_t R = 0;
    std::uint64_t T = 0;

    corvanta::ProblemArguments args() const { return {counters, redset, tpcds, index, R, T}; }
    corvanta::Problem build() const { return corvanta::build_problem(args()); }
};

// Entry r lists the scansets holding r, ascending and once each.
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
