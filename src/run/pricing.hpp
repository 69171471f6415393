// Pricing of given assignments, for explaining an answer rather than
// searching: the total of one assignment, each scanset's distance with every
// target scanset at that distance, and the mean total of random assignments
// drawn exactly as Python's random.Random(seed).randint(1, T) draws them.
// Every figure follows the search's cost rule (a scanset's distance is the
// symmetric difference of its mapped tables with the nearest target scanset,
// plus its folded tables; the total sums counter * distance in scanset order
// in doubles), so a total here equals the search's total to the bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "index/scanset.hpp"

namespace corvanta {

// Python's Mersenne Twister, from the state random.Random.getstate() gives:
// 624 words and the position of the next one.
class PythonRandom {
public:
    // Throws std::invalid_argument unless `state` holds 625 values, the
    // words below 2**32 and the position at most 624.
    explicit PythonRandom(const std::vector<std::uint64_t>& state);
    std::uint32_t next_word();
    // randint(1, n) for 1 <= n < 2**32: 1 + a draw below n by rejection of
    // the top bits, as random.Random._randbelow_with_getrandbits.
    std::uint64_t randint_from_1(std::uint64_t n);

private:
    std::array<std::uint32_t, 624> words_{};
    std::uint32_t position_ = 0;
};

struct ScansetPrice {
    double distance = 0.0;
    std::vector<std::uint64_t> nearest;  // target scanset indices at `distance`, ascending
};

class Pricing {
public:
    // Keeps copies; ids are those of a checked problem (1..R and 1..T).
    Pricing(std::vector<std::uint64_t> counters, const std::vector<std::vector<std::uint64_t>>& scansets,
            const std::vector<std::vector<std::uint64_t>>& target_scansets, std::uint64_t n_tables,
            std::uint64_t n_target_tables);

    // `assignment[t]` is table t's target for t = 1..R (entry 0 unused);
    // std::invalid_argument for a list of another length or a target
    // outside 1..T.
    double total(const std::vector<std::uint64_t>& assignment) const;
    std::vector<ScansetPrice> scansets(const std::vector<std::uint64_t>& assignment) const;

    // The mean total of `samples` assignments, each sending tables 1..R in
    // order to randint(1, T) of `random`; 0.0 for no samples. T must be
    // below 2**32 (std::invalid_argument otherwise). Up to `n_threads`
    // threads price samples at once; the result does not depend on them.
    double random_baseline(PythonRandom& random, std::uint64_t samples, std::uint64_t n_threads = 1) const;

    std::uint64_t n_tables() const { return n_tables_; }
    std::uint64_t n_target_tables() const { return n_target_tables_; }

private:
    void check(const std::vector<std::uint64_t>& assignment) const;
    // Scanset k mapped through `assignment`: the distinct targets as a
    // bitset at width T, and how many tables folded.
    Scanset mapped(std::uint64_t k, const std::vector<std::uint64_t>& assignment) const;
    double nearest_distance(const Scanset& mapped) const;

    std::vector<std::uint64_t> counters_;
    std::vector<std::vector<std::uint64_t>> scansets_;
    std::vector<Scanset> targets_;  // at width T
    std::uint64_t n_tables_;
    std::uint64_t n_target_tables_;
};

}  // namespace corvanta
