// The cost model: mapping through an assignment and incremental re-pricing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "evaluate/cost_model.hpp"
#include "evaluate/target_bitsets.hpp"
#include "problem.hpp"

using namespace corvanta;
using Ids = std::vector<std::uint64_t>;

namespace {

// Takes its argument by value, so the caller's list keeps its order; sorting lets the comparison
// below ignore the order in which mapped tables come out.
Ids sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// One scanset mapped through one assignment. `tables` must be ascending and free of repeats,
// because it is compared with the sorted result. `surplus` is the number of source ids minus the
// number of distinct targets: {1, 2, 3} onto 5, 5, 6 leaves 3 - 2 = 1, and the repeated id in {4,
// 4} counts too, giving 2 - 1 = 1.
struct MapCase {
    Ids source;
    Assignment assignment;
    Ids tables;
    std::uint64_t surplus;
};

class MapScanset : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapScanset, FoldsSharedTargetsIntoTheSurplus) {
    const MapCase& c = GetParam();
    const Scanset mapped = map_scanset(make_scanset(c.source, 8), c.assignment, 8);
    EXPECT_EQ(sorted(mapped.tables), c.tables);
    EXPECT_EQ(mapped.surplus, c.surplus);
    // The bitset is rebuilt from the expected tables, so `bits` and `tables` have to describe the
    // same set.
    EXPECT_EQ(mapped.bits, make_bitset(c.tables, 8));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapScanset,
    ::testing::Values(MapCase{{}, {{1, 5}}, {}, 0}, MapCase{{1, 2}, {{1, 5}, {2, 5}}, {5}, 1},
                      MapCase{{1, 2, 3}, {{1, 5}, {2, 5}, {3, 6}}, {5, 6}, 1},
                      MapCase{{1, 2, 3}, {{1, 5}, {2, 5}, {3, 5}}, {5}, 2},
                      MapCase{{4, 4}, {{4, 2}}, {2}, 1}));

// The message of std::unordered_map::at is the C++ runtime's own text.
#if defined(__GLIBCXX__)
constexpr const char* unordered_map_at_message = "unordered_map::at";
#elif defined(_LIBCPP_VERSION)
constexpr const char* unordered_map_at_message = "unordered_map::at: key not found";
#else
#error "the message of unordered_map::at is not known for this C++ runtime"
#endif

TEST(MapScanset, MissingIdIsTheOutOfRangeErrorOfAt) {
    try {
        // Width 10 has room for id 9, so what fails is the lookup of 9 in an assignment that holds
        // only table 1.
        map_scanset(make_scanset({1, 9}, 10), Assignment{{1, 1}}, 10);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), unordered_map_at_message);
    }
}

// GoogleTest builds a new fixture for each test, so stored costs and a changed assignment never
// carry over. The costs start at zero, which makes the first committed change equal to the full
// total.
class Rescore : public ::testing::Test {
protected:
    // Redset scansets {1,2}, {2}, {3}; TPC-DS scansets {1,2}, {3}.
    std::vector<Scanset> redset{make_scanset({1, 2}, 4), make_scanset({2}, 4), make_scanset({3}, 4)};
    std::vector<std::uint64_t> counters{2, 3, 0};
    BKTree tree;
    Assignment assignment{{1, 1}, {2, 2}, {3, 3}};
    std::vector<double> costs{0.0, 0.0, 0.0};

    void SetUp() override {
        tree.insert(make_scanset({1, 2}, 4));
        tree.insert(make_scanset({3}, 4));
    }
};

TEST_F(Rescore, CommitStoresCostsAndASecondCommitIsZero) {
    const Ids all{0, 1, 2};
    // costs: 2*0, 3*1 ({2} vs {1,2} or {3}: 1), 0*0
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, all, tree, costs, 4, true), 3.0);
    EXPECT_EQ(costs, (std::vector<double>{0.0, 3.0, 0.0}));
    // The return value is new cost minus stored cost. The first commit stored the new costs, so
    // pricing the same assignment again changes nothing.
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, all, tree, costs, 4, true), 0.0);
}

TEST_F(Rescore, WithoutCommitPricesAMoveAndWritesNothing) {
    // Stores the baseline {0, 3, 0} that the uncommitted prices below are measured against.
    rescore_scansets(counters, redset, assignment, {0, 1, 2}, tree, costs, 4, true);
    assignment[2] = 1;  // {1,2} -> {1} surplus 1: distance 2; {2} -> {1}: distance 1
    const std::vector<double> before = costs;
    // New costs 2*2 and 3*1 minus the stored 0 and 3 give 4. Scanset 2 can be left out because it
    // does not hold table 2.
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {0, 1}, tree, costs, 4, false), 2.0 * 2 + 3 - 3);
    EXPECT_EQ(costs, before);
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {}, tree, costs, 4, false), 0.0);
    // A repeated index counts twice without commit.
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {0, 0}, tree, costs, 4, false), 8.0);
}

TEST(RescoreEmptyTree, CountersZeroOneTwoGiveZeroMaxAndInfinityThenNaN) {
    const BKTree empty;
    const std::vector<Scanset> redset{make_scanset({1}, 2), make_scanset({1}, 2), make_scanset({1}, 2)};
    const Assignment a{{1, 1}};
    std::vector<double> costs(3, 0.0);
    // The results show a finite distance for an empty tree, the largest double: times 0 it is 0,
    // times 1 it is itself, and times 2 it overflows to infinity.
    rescore_scansets({0, 1, 2}, redset, a, {0, 1, 2}, empty, costs, 2, true);
    EXPECT_EQ(costs[0], 0.0);
    EXPECT_EQ(costs[1], 1.7976931348623157e308);
    EXPECT_EQ(costs[2], std::numeric_limits<double>::infinity());
    // inf - inf is not a number.
    EXPECT_TRUE(std::isnan(rescore_scansets({0, 1, 2}, redset, a, {2}, empty, costs, 2, false)));
    // With commit the second occurrence of an infinite cost sees itself: NaN.
    EXPECT_TRUE(std::isnan(rescore_scansets({0, 1, 2}, redset, a, {0, 0, 2, 2}, empty, costs, 2, true)));
}

// The target's bitsets price every mapped scanset as the cost model does:
// folds, targets repeated in the tree, targets wider than one word.
TEST(TargetBitsets, PriceEveryMappedScansetAsTheCostModel) {
    // With ids counted from bit 0, T = 64 already needs a second word for id 64, and 130 needs a
    // third.
    for (const std::uint64_t T : {5u, 24u, 64u, 130u}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            corvanta_test::RandomShape shape;
            shape.R = 40;
            shape.T = T;
            shape.n = 60;
            shape.m = 30;
            shape.max_len = 7;
            shape.max_target_len = 6;
            // T stays below 131, so each pair of seed and T gets its own generator seed.
            corvanta_test::Inputs inputs = corvanta_test::random_inputs(seed * 131 + T, shape);
            inputs.tpcds.push_back(inputs.tpcds.front());  // one target scanset twice
            const Problem problem = inputs.build();
            const TargetBitsets targets = target_bitsets(problem);
            std::mt19937_64 rng(seed);
            // Shared by all calls, so contents left from one scanset must not affect the next
            // distance.
            std::vector<std::uint64_t> scratch;
            for (int trial = 0; trial < 5; ++trial) {
                Assignment assignment;
                // Trial 0 draws from targets 1 and 2 only, which forces heavy folding: seven ids
                // then leave a surplus of at least 5. Every table gets a target, since a missing
                // one would throw.
                for (std::uint64_t r = 1; r <= shape.R; ++r) assignment[r] = 1 + rng() % (trial == 0 ? 2 : T);
                for (std::uint64_t s = 0; s < problem.redset_scanset_list.size(); ++s) {
                    // With zero stored costs and no commit, the change returned is the scanset's
                    // whole cost.
                    std::vector<double> cached(problem.redset_scanset_list.size(), 0.0);
                    const double model = rescore_scansets(problem.redset_scanset_counters, problem.redset_scanset_list,
                                                          assignment, {s}, problem.tpcds_tree, cached,
                                                          problem.bitset_width, false);
                    const std::uint64_t d = mapped_distance(targets, problem.redset_scanset_list[s], assignment, scratch);
                    // `mapped_distance` leaves the counter out, so it is multiplied in here; the
                    // distance itself must already include the surplus.
                    ASSERT_EQ(static_cast<double>(problem.redset_scanset_counters[s]) * static_cast<double>(d), model)
                        << "T=" << T << " seed=" << seed << " scanset " << s;
                }
            }
        }
    }
}
