// Pricing of given assignments: totals and per-scanset prices against a
// direct count of the definition, Python's Mersenne Twister against the
// standard one, and a baseline that does not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "index/bk_tree.hpp"
#include "run/pricing.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;

namespace {

// The distance of scanset `ids` under `assignment` to target scanset `target`,
// counted from the definition: the symmetric difference of the mapped set
// and the target, plus the folded tables.
std::uint64_t counted_distance(const Ids& ids, const Ids& assignment, const Ids& target) {
    std::set<std::uint64_t> mapped;
    for (const std::uint64_t table : ids) mapped.insert(assignment[table]);
    const std::set<std::uint64_t> other(target.begin(), target.end());
    std::vector<std::uint64_t> difference;
    std::set_symmetric_difference(mapped.begin(), mapped.end(), other.begin(), other.end(),
                                  std::back_inserter(difference));
    return difference.size() + (ids.size() - mapped.size());
}

Ids random_assignment(std::mt19937_64& rng, std::uint64_t R, std::uint64_t T) {
    Ids assignment(R + 1, 0);
    for (std::uint64_t t = 1; t <= R; ++t) assignment[t] = 1 + rng() % T;
    return assignment;
}

Pricing pricing_of(const Inputs& p) { return Pricing(p.counters, p.redset, p.tpcds, p.R, p.T); }

// A Mersenne Twister state as random.Random.getstate() gives it, for the
// standard seeding init_genrand(seed): 624 words, then the position 624.
Ids state_of(std::uint32_t seed) {
    Ids state(625);
    std::uint32_t word = seed;
    state[0] = word;
    for (std::uint32_t i = 1; i < 624; ++i) {
        word = 1812433253U * (word ^ (word >> 30)) + i;
        state[i] = word;
    }
    state[624] = 624;
    return state;
}

}  // namespace

TEST(Pricing, TotalsAndNearestQueriesFollowTheDefinition) {
    std::mt19937_64 rng(5);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // Targets of one word and of two (T = 70).
        const std::uint64_t T = seed % 2 == 0 ? 9 : 70;
        const Inputs p = corvanta_test::random_inputs(seed, {.R = 12, .T = T, .n = 30, .m = 8, .max_target_len = 6});
        const Pricing pricing = pricing_of(p);
        const Ids assignment = random_assignment(rng, p.R, p.T);
        double total = 0.0;
        const std::vector<ScansetPrice> prices = pricing.scansets(assignment);
        for (std::size_t k = 0; k < p.redset.size(); ++k) {
            std::vector<std::uint64_t> distances;
            for (const Ids& target : p.tpcds) distances.push_back(counted_distance(p.redset[k], assignment, target));
            const std::uint64_t nearest = *std::min_element(distances.begin(), distances.end());
            Ids at_nearest;
            for (std::size_t q = 0; q < distances.size(); ++q) {
                if (distances[q] == nearest) at_nearest.push_back(q);
            }
            EXPECT_EQ(prices[k].distance, static_cast<double>(nearest));
            EXPECT_EQ(prices[k].nearest, at_nearest);
            total += static_cast<double>(p.counters[k]) * static_cast<double>(nearest);
        }
        EXPECT_EQ(pricing.total(assignment), total);
    }
}

TEST(Pricing, RefusesAssignmentsThatLeaveATableOut) {
    const Inputs p = corvanta_test::random_inputs(1, {.R = 3, .T = 4, .n = 2, .m = 2});
    const Pricing pricing = pricing_of(p);
    EXPECT_THROW(pricing.total({0, 1, 2}), std::invalid_argument);
    EXPECT_THROW(pricing.total({0, 1, 0, 2}), std::invalid_argument);
    EXPECT_THROW(pricing.scansets({0, 1, 5, 2}), std::invalid_argument);
}

TEST(Pricing, NoTargetScansetPricesEveryScansetAtTheLargestDistance) {
    Inputs p = corvanta_test::random_inputs(2, {.R = 3, .T = 4, .n = 3, .m = 0});
    const Pricing pricing = pricing_of(p);
    for (const ScansetPrice& price : pricing.scansets({0, 1, 1, 1})) {
        EXPECT_EQ(price.distance, empty_tree_distance);
        EXPECT_TRUE(price.nearest.empty());
    }
}

TEST(PythonRandom, DrawsTheStandardMersenneTwisterWords) {
    PythonRandom random(state_of(5489));
    std::mt19937 standard;  // seeded with 5489
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(random.next_word(), standard()) << i;
    EXPECT_THROW(PythonRandom(Ids(624, 0)), std::invalid_argument);
}

TEST(Pricing, TheBaselineDoesNotDependOnTheThreads) {
    for (const std::uint64_t T : {9, 40, 70}) {  // narrow and wide memo words, and bitsets
        const Inputs p = corvanta_test::random_inputs(3, {.R = 40, .T = T, .n = 120, .m = 10});
        const Pricing pricing = pricing_of(p);
        PythonRandom one(state_of(7));
        const double alone = pricing.random_baseline(one, 13, 1);
        for (const std::uint64_t threads : {2, 5, 64}) {
            PythonRandom many(state_of(7));
            EXPECT_EQ(pricing.random_baseline(many, 13, threads), alone) << T << " " << threads;
        }
        PythonRandom none(state_of(7));
        EXPECT_EQ(pricing.random_baseline(none, 0, 2), 0.0);
    }
}
