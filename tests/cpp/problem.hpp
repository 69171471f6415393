// The arguments of one search, owned, for the tests: viewed as the core's
// ProblemArguments and built into its Problem; the table index that lists,
// for every table, the scansets holding it; and random problems of a shape.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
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

// The shape of a random problem: R tables and n scansets of 1..max_len ids,
// m TPC-DS scansets of 1..max_target_len ids over T tables. With `hot`, a
// third of the ids are drawn from tables 1..min(R, hot) (a skew towards a
// few tables); `counter` draws each counter (default 1..9).
struct RandomShape {
    std::uint64_t R = 0;
    std::uint64_t T = 0;
    int n = 0;
    int m = 0;
    std::uint64_t max_len = 5;
    std::uint64_t max_target_len = 4;
    std::uint64_t hot = 0;
    std::uint64_t (*counter)(std::mt19937_64&) = nullptr;
};

// The random problem of `shape` drawn from `seed`, with its holding index.
inline Inputs random_inputs(std::uint64_t seed, const RandomShape& shape) {
    std::mt19937_64 rng(seed);
    Inputs p;
    p.R = shape.R;
    p.T = shape.T;
    for (int k = 0; k < shape.n; ++k) {
        Ids ids;
        const std::uint64_t size = 1 + rng() % shape.max_len;
        for (std::uint64_t i = 0; i < size; ++i) {
            const bool hot = shape.hot > 0 && rng() % 3 == 0;
            ids.push_back(hot ? 1 + rng() % std::min(shape.R, shape.hot) : 1 + rng() % shape.R);
        }
        p.redset.push_back(ids);
        p.counters.push_back(shape.counter ? shape.counter(rng) : 1 + rng() % 9);
    }
    for (int k = 0; k < shape.m; ++k) {
        Ids ids;
        const std::uint64_t size = 1 + rng() % shape.max_target_len;
        for (std::uint64_t i = 0; i < size; ++i) ids.push_back(1 + rng() % shape.T);
        p.tpcds.push_back(ids);
    }
    p.index = holding_index(p.redset, p.R);
    return p;
}

}  // namespace corvanta_test
