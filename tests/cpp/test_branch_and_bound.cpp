// The branch and bound against brute force over every map of tiny problems
// (allowed sets, folded tables, counters of 0, ids outside the targets, no
// TPC-DS scansets), its start, its refusals, and a stopped walk's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "index/scanset.hpp"
#include "strategy/branch_and_bound.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Lists;
using Map = std::unordered_map<std::uint64_t, std::uint64_t>;
using Allowed = std::unordered_map<std::uint64_t, Ids>;

namespace {

// One problem to solve: counters[k] weighs redset[k], whose ids run from 1 to R. A table with no
// entry in allowed, or with an empty list there, may go to any target in 1..T.
struct Case {
    std::string name;
    Ids counters;
    Lists redset;
    Lists tpcds;
    std::uint64_t R = 0;
    std::uint64_t T = 0;
    Allowed allowed;
};

// The plain twin of the pricing: each mapped id once, every repeat in the
// surplus, nearest by a linear scan.
double plain_total(const Case& c, const Map& assignment) {
    const std::uint64_t width = std::max(c.R, c.T);
    double total = 0.0;
    for (std::size_t k = 0; k < c.redset.size(); ++k) {
        Scanset mapped;
        for (const std::uint64_t id : c.redset[k]) {
            const std::uint64_t t = assignment.at(id);
            if (std::count(mapped.tables.begin(), mapped.tables.end(), t)) {
                ++mapped.surplus;
            } else {
                mapped.tables.push_back(t);
            }
        }
        mapped.bits = make_bitset(mapped.tables, width);
        // Starts from the largest finite double, not infinity, so that with no TPC-DS scansets a
        // counter of 0 still contributes 0; zero times infinity would be NaN and spoil the total.
        // A counter of 2 overflows to infinity, which still compares equal between two totals.
        double nearest = std::numeric_limits<double>::max();
        for (const Ids& ids : c.tpcds) nearest = std::min(nearest, manhattan_distance(mapped, make_scanset(ids, width)));
        total += static_cast<double>(c.counters[k]) * nearest;
    }
    return total;
}

bool honours(const Case& c, const Map& assignment) {
    // The size check, with the lookup of every id from 1 to R below, also rules out extra keys.
    if (assignment.size() != c.R) return false;
    for (std::uint64_t r = 1; r <= c.R; ++r) {
        const auto it = assignment.find(r);
        if (it == assignment.end() || it->second < 1 || it->second > c.T) return false;
        const auto allowed = c.allowed.find(r);
        if (allowed != c.allowed.end() && !allowed->second.empty() &&
            std::count(allowed->second.begin(), allowed->second.end(), it->second) == 0) {
            return false;
        }
    }
    return true;
}

// The smallest total over every map that honours the allowed sets.
double brute_force(const Case& c) {
    // Stays infinite only if no map honours the allowed sets.
    double best = std::numeric_limits<double>::infinity();
    // The digits count in base T with table 1 moving fastest, each digit being a target less one.
    // For R = 2 and T = 3 the maps run (1,1), (2,1), (3,1), (1,2) and so on, T^R in all.
    Ids digits(c.R, 0);
    for (;;) {
        Map assignment;
        for (std::uint64_t r = 1; r <= c.R; ++r) assignment[r] = digits[r - 1] + 1;
        if (honours(c, assignment)) best = std::min(best, plain_total(c, assignment));
        std::size_t i = 0;
        while (i < c.R && ++digits[i] == c.T) digits[i++] = 0;
        // All digits have wrapped, so every map has been priced. With R = 0 this holds at once,
        // after the one empty map.
        if (i == c.R) return best;
    }
}

// The case's allowed sets replace those in the options, so a test that wants its own must call
// branch_and_bound directly.
BranchAndBoundResult solve(const Case& c, BranchAndBoundOptions options = {}) {
    options.allowed = c.allowed;
    return branch_and_bound(c.counters, c.redset, c.tpcds, c.R, c.T, options);
}

// The map is checked first because plain_total looks up every table with at(). Only totals are
// compared with brute force, as several maps may share the optimum. Exact equality is sound
// because finite totals here are sums of whole numbers small enough for a double, or the largest
// double itself.
void expect_proven_optimum(const Case& c, const BranchAndBoundResult& result) {
    ASSERT_TRUE(honours(c, result.assignment));
    EXPECT_TRUE(result.proven_optimal);
    EXPECT_EQ(result.distance, brute_force(c));
    EXPECT_EQ(result.distance, plain_total(c, result.assignment));
    EXPECT_EQ(result.lower_bound, result.distance);
}

const Lists small_tpcds = {{1, 2}, {1, 3}, {2, 3, 4}, {4}};

// Each case aims at one edge. In "plain" no map reaches 0, as only {1,2} and {1,3} can be matched
// exactly by a pair; sending 1, 2, 3 to themselves leaves {2,3} at distance 1 from {2,3,4}, for a
// total of 1. In "folded" both tables on target 2 cost 5*1 + 1*2 = 7.
std::vector<Case> handpicked() {
    return {
        {"plain", {3, 1, 2}, {{1, 2}, {2, 3}, {1, 3}}, small_tpcds, 3, 4, {}},
        // Only single tables on the TPC-DS side: folding both tables costs 1.
        {"folded", {5, 1}, {{1, 2}, {1, 1, 2}}, {{2}, {3}}, 2, 3, {}},
        {"zero_counters", {0, 0, 4, 0}, {{1, 2, 3}, {3}, {1, 2}, {2}}, small_tpcds, 3, 4, {}},
        // Ids 0 and above T count in every distance and match no target.
        {"ids_outside_targets", {2, 3}, {{1, 2}, {3}}, {{0, 1, 2}, {3, 5}, {0}}, 3, 4, {}},
        {"empty_scanset_and_unused_table", {7, 2, 1}, {{}, {1, 3}, {3}}, small_tpcds, 4, 4, {}},
        {"allowed", {3, 1, 2, 1}, {{1, 2}, {2, 3}, {1, 3}, {1, 2, 3}}, small_tpcds, 3, 4,
         {{1, {4}}, {2, {3, 4, 3}}, {3, {}}}},
        {"no_tpcds_scansets", {1, 2, 0}, {{1}, {1, 2}, {2}}, {}, 2, 3, {}},
        {"no_tpcds_scansets_finite", {1, 0}, {{1}, {1, 2}}, {}, 2, 3, {{2, {3}}}},
        {"no_redset_tables", {2, 1}, {{}, {}}, small_tpcds, 0, 4, {}},
        {"one_target", {1, 2}, {{1, 2, 3}, {2}}, {{1}, {}}, 3, 1, {}},
    };
}

// Random tiny problems: repeats within scansets, counters from 0, some
// allowed sets, TPC-DS ids from 0 to past T.
Case random_case(std::uint64_t seed) {
    // The engine's output is fixed by the standard and reduced with a plain remainder, so a seed
    // gives the same case on every platform.
    std::mt19937_64 rng(seed);
    auto below = [&](std::uint64_t n) { return rng() % n; };
    Case c;
    c.name = "random_" + std::to_string(seed);
    // At most 5 tables and 5 targets keep brute force to 5^5 = 3125 maps a case.
    c.R = 1 + below(5);
    c.T = 1 + below(5);
    const std::uint64_t n = below(7);
    for (std::uint64_t k = 0; k < n; ++k) {
        Ids ids;
        for (std::uint64_t i = below(5); i > 0; --i) ids.push_back(1 + below(c.R));
        c.redset.push_back(ids);
        c.counters.push_back(below(4) == 0 ? 0 : below(100));
    }
    for (std::uint64_t s = below(6); s > 0; --s) {
        Ids ids;
        // Ids run from 0 to T + 2, so some can never be matched by a mapped table.
        for (std::uint64_t i = below(5); i > 0; --i) ids.push_back(below(c.T + 3));
        c.tpcds.push_back(ids);
    }
    for (std::uint64_t r = 1; r <= c.R; ++r) {
        if (below(3) != 0) continue;
        // The entry is created even when no target is then drawn, which covers the empty list that
        // restricts nothing.
        Ids& targets = c.allowed[r];
        for (std::uint64_t i = below(3); i > 0; --i) targets.push_back(1 + below(c.T));
    }
    return c;
}

// Uniform random scansets, 40 over R tables and 60 over 24 targets: far
// harder to prove than skewed workloads of the same size.
Case larger_case(std::uint64_t R, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Case c;
    c.name = "larger";
    c.R = R;
    c.T = 24;
    auto scanset = [&](std::uint64_t n_tables, std::uint64_t most) {
        Ids ids;
        for (std::uint64_t i = 1 + rng() % most; i > 0; --i) ids.push_back(1 + rng() % n_tables);
        return ids;
    };
    for (int k = 0; k < 40; ++k) {
        c.redset.push_back(scanset(R, 6));
        c.counters.push_back(1 + rng() % 50);
    }
    for (int s = 0; s < 60; ++s) c.tpcds.push_back(scanset(c.T, 8));
    return c;
}

TEST(BranchAndBound, MatchesBruteForceOnHandpickedProblems) {
    for (const Case& c : handpicked()) {
        SCOPED_TRACE(c.name);
        expect_proven_optimum(c, solve(c));
    }
}

TEST(BranchAndBound, MatchesBruteForceOnRandomTinyProblems) {
    for (std::uint64_t seed = 0; seed < 400; ++seed) {
        const Case c = random_case(seed);
        SCOPED_TRACE(c.name);
        expect_proven_optimum(c, solve(c));
    }
}

TEST(BranchAndBound, KeepsAStartThatNothingBeats) {
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
        Case c = random_case(seed);
        if (c.R == 0) continue;
        SCOPED_TRACE(c.name);
        const BranchAndBoundResult optimum = solve(c);

        // An optimal start comes back as it is; any other start changes
        // nothing but the walk.
        BranchAndBoundOptions options;
        // Other maps may tie with the optimum, so getting this very map back requires that only a
        // strictly better one replaces the start.
        options.start = optimum.assignment;
        const BranchAndBoundResult kept = solve(c, options);
        EXPECT_EQ(kept.assignment, optimum.assignment);
        EXPECT_TRUE(kept.proven_optimal);

        for (std::uint64_t r = 1; r <= c.R; ++r) {
            const auto allowed = c.allowed.find(r);
            // The start must itself honour the allowed sets or it would be refused, hence the last
            // allowed target where there is a list and T elsewhere.
            options.start[r] = allowed == c.allowed.end() || allowed->second.empty() ? c.T : allowed->second.back();
        }
        const BranchAndBoundResult from_start = solve(c, options);
        expect_proven_optimum(c, from_start);
    }
}

TEST(BranchAndBound, RefusesWhatItCannotSearch) {
    // The "plain" case, with R = 3 and T = 4: the bad ids below are 0, 4 as a table and 5 as a
    // target.
    Case c = handpicked().front();
    auto options = [](Map start, Allowed allowed) {
        BranchAndBoundOptions o;
        o.start = std::move(start);
        o.allowed = std::move(allowed);
        return o;
    };
    const std::vector<std::pair<std::string, BranchAndBoundOptions>> bad = {
        {"allowed table 0", options({}, {{0, {1}}})},
        {"allowed table past R", options({}, {{4, {1}}})},
        {"allowed target 0", options({}, {{1, {0}}})},
        {"allowed target past T", options({}, {{1, {5}}})},
        {"start missing a table", options({{1, 1}, {2, 1}}, {})},
        {"start table past R", options({{1, 1}, {2, 1}, {3, 1}, {4, 1}}, {})},
        {"start target past T", options({{1, 1}, {2, 5}, {3, 1}}, {})},
        {"start breaking allowed", options({{1, 1}, {2, 2}, {3, 1}}, {{2, {3, 4}}})},
    };
    for (const auto& [name, o] : bad) {
        SCOPED_TRACE(name);
        EXPECT_THROW(branch_and_bound(c.counters, c.redset, c.tpcds, c.R, c.T, o), std::invalid_argument);
    }
    EXPECT_THROW(branch_and_bound(c.counters, c.redset, c.tpcds, c.R, 0), std::invalid_argument);

    // Far too large a walk is refused before it allocates.
    EXPECT_THROW(branch_and_bound({}, {}, {{1}}, std::uint64_t{1} << 20, std::uint64_t{1} << 20), std::length_error);

    // Totals that could reach 2^53 are refused; just below, they are searched.
    const std::uint64_t limit = std::uint64_t{1} << 53;
    const Lists redset = {{1, 2}};
    const Lists tpcds = {{1}};  // a distance is at most 2 + 1
    // The limit is on counter times largest distance, here 3. 2^53 / 3 rounds down to
    // 3002399751580330, which gives 2^53 - 2 and is accepted; one more gives 2^53 + 1 and is
    // refused.
    EXPECT_THROW(branch_and_bound({limit / 3 + 1}, redset, tpcds, 2, 2), std::invalid_argument);
    const BranchAndBoundResult result = branch_and_bound({limit / 3}, redset, tpcds, 2, 2);
    EXPECT_TRUE(result.proven_optimal);
    // The best distance is 1, either by folding both tables onto target 1 or by using both
    // targets, so the total is the counter itself.
    EXPECT_EQ(result.distance, static_cast<double>(limit / 3));
}

// Stopped walks: the best found, priced truly, with a bound below the optimum.
TEST(BranchAndBound, StoppedWalkReturnsItsBestWithALowerBound) {
    // Six tables over 24 targets make 24^6, about 191 million maps, too many for brute force, so
    // the finished walk supplies the optimum to compare with.
    const Case c = larger_case(6, 7);
    const BranchAndBoundResult optimum = solve(c);
    ASSERT_TRUE(optimum.proven_optimal);
    // A walk that ended within a few nodes could finish before noticing the stop, and the checks
    // below would then fail for the wrong reason.
    ASSERT_GT(optimum.nodes, 1000u) << "too easy to stop part way";

    // The flag is already raised and the deadline already past when the walk starts, so the test
    // does not depend on timing.
    const std::atomic<bool> raised{true};
    std::vector<std::pair<std::string, BranchAndBoundOptions>> stops(2);
    stops[0].first = "stop flag";
    stops[0].second.stop = &raised;
    stops[1].first = "past deadline";
    stops[1].second.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (const auto& [name, options] : stops) {
        SCOPED_TRACE(name);
        const BranchAndBoundResult stopped = solve(c, options);
        EXPECT_FALSE(stopped.proven_optimal);
        EXPECT_LT(stopped.nodes, optimum.nodes);
        ASSERT_TRUE(honours(c, stopped.assignment));
        EXPECT_EQ(stopped.distance, plain_total(c, stopped.assignment));
        EXPECT_GE(stopped.distance, optimum.distance);
        // The true optimum must lie between the bound and the distance returned, even though the
        // walk did not finish. The bound must also be above 0, so a trivial one does not pass.
        EXPECT_LE(stopped.lower_bound, optimum.distance);
        EXPECT_GT(stopped.lower_bound, 0.0);
    }
}

}  // namespace
