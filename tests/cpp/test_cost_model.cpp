// The cost model: mapping through an assignment and incremental re-pricing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "evaluate/cost_model.hpp"

using namespace corvanta;
using Ids = std::vector<std::uint64_t>;

namespace {

// Takes its argument by value, so a const list can be passed and stays unsorted.
Ids sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// One mapping and its expected result. The surplus is the number of source ids less the number of
// distinct targets: {1, 2, 3} going to 5, 5 and 6 leaves 3 - 2 = 1. List `tables` in ascending
// order, since it is compared with a sorted copy.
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
    // The bitset must describe the same set as the table list; both are built with size 8 so that
    // they compare equal.
    EXPECT_EQ(mapped.bits, make_bitset(c.tables, 8));
}

// The last case repeats one source id instead of sharing a target between two: {4, 4} still counts
// two ids on one target, so the surplus is 1.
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

// Id 9 has no entry in the assignment, so the lookup throws instead of dropping the id or
// inventing a target.
TEST(MapScanset, MissingIdIsTheOutOfRangeErrorOfAt) {
    try {
        map_scanset(make_scanset({1, 9}, 10), Assignment{{1, 1}}, 10);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), unordered_map_at_message);
    }
}

class Rescore : public ::testing::Test {
protected:
    // Redset scansets {1,2}, {2}, {3}; TPC-DS scansets {1,2}, {3}.
    std::vector<Scanset> redset{make_scanset({1, 2}, 4), make_scanset({2}, 4), make_scanset({3}, 4)};
    // Weights by scanset position; the 0 makes the third scanset free at any finite distance.
    std::vector<std::uint64_t> counters{2, 3, 0};
    BKTree tree;
    // Starts as the identity, so the scansets are first priced as they stand.
    Assignment assignment{{1, 1}, {2, 2}, {3, 3}};
    // The last committed cost of each scanset, which later calls subtract from the new one.
    std::vector<double> costs{0.0, 0.0, 0.0};

    void SetUp() override {
        tree.insert(make_scanset({1, 2}, 4));
        tree.insert(make_scanset({3}, 4));
    }
};

// The return value is the change against `costs`, not the total: first 3 - 0 = 3, then 3 - 3 = 0
// once the commit has stored the 3.
TEST_F(Rescore, CommitStoresCostsAndASecondCommitIsZero) {
    const Ids all{0, 1, 2};
    // costs: 2*0, 3*1 ({2} vs {1,2} or {3}: 1), 0*0
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, all, tree, costs, 4, true), 3.0);
    EXPECT_EQ(costs, (std::vector<double>{0.0, 3.0, 0.0}));
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, all, tree, costs, 4, true), 0.0);
}

TEST_F(Rescore, WithoutCommitPricesAMoveAndWritesNothing) {
    // Commits {0, 3, 0} as the baseline that the move below is priced against.
    rescore_scansets(counters, redset, assignment, {0, 1, 2}, tree, costs, 4, true);
    assignment[2] = 1;  // {1,2} -> {1} surplus 1: distance 2; {2} -> {1}: distance 1
    const std::vector<double> before = costs;
    // New costs 2*2 and 3*1 less the stored 0 and 3 give 4.
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {0, 1}, tree, costs, 4, false), 2.0 * 2 + 3 - 3);
    EXPECT_EQ(costs, before);
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {}, tree, costs, 4, false), 0.0);
    // A repeated index counts twice without commit.
    EXPECT_EQ(rescore_scansets(counters, redset, assignment, {0, 0}, tree, costs, 4, false), 8.0);
}

// With no scanset to match, the distance acts as the largest finite double, not infinity: a
// counter of 0 still gives 0, where 0 times infinity would be NaN.
TEST(RescoreEmptyTree, CountersZeroOneTwoGiveZeroMaxAndInfinityThenNaN) {
    const BKTree empty;
    const std::vector<Scanset> redset{make_scanset({1}, 2), make_scanset({1}, 2), make_scanset({1}, 2)};
    const Assignment a{{1, 1}};
    std::vector<double> costs(3, 0.0);
    // Commits, because the NaN checks below need the infinity stored in `costs[2]`.
    rescore_scansets({0, 1, 2}, redset, a, {0, 1, 2}, empty, costs, 2, true);
    EXPECT_EQ(costs[0], 0.0);
    EXPECT_EQ(costs[1], 1.7976931348623157e308);
    // Twice the largest double overflows to infinity.
    EXPECT_EQ(costs[2], std::numeric_limits<double>::infinity());
    // inf - inf is not a number.
    EXPECT_TRUE(std::isnan(rescore_scansets({0, 1, 2}, redset, a, {2}, empty, costs, 2, false)));
    // With commit the second occurrence of an infinite cost sees itself: NaN.
    EXPECT_TRUE(std::isnan(rescore_scansets({0, 1, 2}, redset, a, {0, 0, 2, 2}, empty, costs, 2, true)));
}
