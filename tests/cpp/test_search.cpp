// The search driver and worker: exact answers on hand-computable problems,
// a brute-force oracle on tiny random ones, determinism and the degenerate
// cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "evaluate/literal_evaluator.hpp"
#include "run/driver.hpp"
#include "strategy/random_start.hpp"
#include "strategy/restarts.hpp"
#include "strategy/steepest_descent.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;
using corvanta_test::Lists;
// Doubles as the expected distance when the search has no answer and as the start value of the
// brute-force minimum.
constexpr double inf = std::numeric_limits<double>::infinity();

namespace {

// Inputs with the table index of their scansets.
Inputs make(Ids counters, Lists redset, Lists tpcds, std::uint64_t R, std::uint64_t T) {
    // The index is built in its own statement because it reads redset, which the next line moves
    // from.
    Lists index = corvanta_test::holding_index(redset, R);
    return Inputs{std::move(counters), std::move(redset), std::move(tpcds), std::move(index), R, T};
}

std::pair<double, Assignment> solve(const Inputs& p, std::uint64_t threads, std::uint64_t restarts) {
    return find_optimal_bijection(threads, restarts, p.counters, p.redset, p.tpcds, p.index, p.R, p.T);
}

// Independent total: for each scanset, distinct mapped ids vs every TPC-DS
// set by a linear scan, folded ids counted once each.
double oracle_total(const Inputs& p, const Assignment& a) {
    double total = 0;
    for (std::size_t k = 0; k < p.redset.size(); ++k) {
        std::vector<bool> mapped(p.T + 1, false);
        double surplus = 0;
        for (std::uint64_t id : p.redset[k]) {
            // at() throws if the assignment has no entry for the table, so a gap cannot pass as
            // target 0.
            const std::uint64_t m = a.at(id);
            // An id adds to the surplus when its target is already marked. Tables 1 and 2 both
            // mapped to 1 give one marked target and surplus 1, just as the repeated id in {1, 1}
            // does.
            if (mapped[m]) surplus += 1;
            mapped[m] = true;
        }
        // The largest finite double stays in place when there are no TPC-DS sets. Unlike infinity,
        // it gives 0 and not NaN when multiplied by a counter of 0.
        double nearest = 1.7976931348623157e308;
        for (const Ids& s : p.tpcds) {
            std::vector<bool> other(p.T + 1, false);
            // The vector has slots 0..T, so this oracle is only for problems whose TPC-DS ids do
            // not exceed T.
            for (std::uint64_t id : s) other[id] = true;
            double d = surplus;
            for (std::uint64_t t = 0; t <= p.T; ++t) d += mapped[t] != other[t];
            nearest = std::min(nearest, d);
        }
        total += static_cast<double>(p.counters[k]) * nearest;
    }
    return total;
}

// Scansets hold one to three ids drawn with repeats, so folding occurs, and counters may be 0.
// There is at least one scanset on each side, so the nearest distance is always a real one.
Inputs random_problem(std::mt19937_64& rng, std::uint64_t R, std::uint64_t T) {
    Inputs p;
    p.R = R;
    p.T = T;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
        Ids ids;
        const int size = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < size; ++i) ids.push_back(1 + rng() % R);
        p.redset.push_back(ids);
        p.counters.push_back(rng() % 5);
    }
    const int m = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < m; ++k) {
        Ids ids;
        const int size = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < size; ++i) ids.push_back(1 + rng() % T);
        p.tpcds.push_back(ids);
    }
    // The index must follow the loop that fills redset, since it is derived from the finished
    // lists.
    p.index = corvanta_test::holding_index(p.redset, R);
    return p;
}

void expect_well_formed(const Assignment& a, std::uint64_t R, std::uint64_t T) {
    // The size check together with the lookups of 1..R proves that the keys are exactly 1..R. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(a.size(), R);
    for (std::uint64_t r = 1; r <= R; ++r) {
        ASSERT_TRUE(a.contains(r)) << r;
        EXPECT_GE(a.at(r), 1u);
        EXPECT_LE(a.at(r), T);
    }
}

}  // namespace

TEST(Draw, LemireDrawStaysInRangeIncludingTheRejectionPath) {
    std::mt19937_64 engine(3);
    // For T = 2^63 + 1 the remainder 2^64 mod T is 2^63 - 1, so an unbiased draw has to reject
    // nearly half of the engine's words. For T = 2^64 - 1 the remainder is 1, and T = 1 leaves a
    // single possible answer.
    for (const std::uint64_t T : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{24},
                                  (std::uint64_t{1} << 63) + 1, ~std::uint64_t{0}}) {
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t id = draw_table(engine, T);
            ASSERT_GE(id, 1u);
            ASSERT_LE(id, T);
        }
    }
}

TEST(Draw, SmallRangeIsCloseToUniformAndSeedsRepeat) {
    std::mt19937_64 engine(11);
    // Four slots for three targets: slot 0 exists to catch a draw of 0.
    std::vector<int> seen(4, 0);
    for (int i = 0; i < 40000; ++i) ++seen[draw_table(engine, 3)];
    EXPECT_EQ(seen[0], 0);
    // The expected count is 13333 with a standard deviation of about 94, so 600 allows more than
    // six deviations. The fixed engine seed makes the outcome repeatable.
    for (int t = 1; t <= 3; ++t) EXPECT_NEAR(seen[t], 40000 / 3, 600);
    EXPECT_EQ(draw_assignment(42, 30, 7), draw_assignment(42, 30, 7));
    EXPECT_NE(draw_assignment(42, 30, 7), draw_assignment(43, 30, 7));
}

// Two redset tables always read together, two TPC-DS sets {1,2} and {3}:
// the best map sends them to 1 and 2 (either order), total 0.
TEST(Search, HandProblemReachesItsExactOptimum) {
    const Inputs p = make({5, 1}, {{1, 2}, {3}}, {{1, 2}, {3}}, 3, 3);
    const auto [distance, assignment] = solve(p, 2, 5);
    EXPECT_EQ(distance, 0.0);
    expect_well_formed(assignment, 3, 3);
    // Both orders of targets 1 and 2 cost 0, so the test asks only that the two tables differ.
    EXPECT_NE(assignment.at(1), assignment.at(2));
    EXPECT_EQ(oracle_total(p, assignment), 0.0);
}

// One table onto a single-table TPC-DS side, with a repeated id folding into
// the surplus: every assignment costs the same.
TEST(Search, RepeatedIdPaysItsSurplus) {
    const Inputs p = make({3}, {{1, 1}}, {{1}}, 1, 1);
    const auto [distance, assignment] = solve(p, 1, 1);
    EXPECT_EQ(distance, 3.0);  // {1} with surplus 1, times 3
    EXPECT_EQ(assignment, (Assignment{{1, 1}}));
}

// Brute force over all T^R maps: the result is the true total of the
// returned assignment, no single move lowers it, and with enough restarts it
// reaches the global optimum of these tiny problems.
TEST(Search, AgreesWithBruteForceOnTinyProblems) {
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < 60; ++trial) {
        const std::uint64_t R = 1 + rng() % 4;
        const std::uint64_t T = 1 + rng() % 4;
        const Inputs p = random_problem(rng, R, T);
        const auto [distance, assignment] = solve(p, 2, 20);
        expect_well_formed(assignment, R, T);
        // Exact comparison of doubles works here because counters and distances are small
        // integers, whose products and sums have no rounding.
        EXPECT_EQ(distance, oracle_total(p, assignment));

        for (std::uint64_t r = 1; r <= R; ++r) {
            for (std::uint64_t t = 1; t <= T; ++t) {
                Assignment moved = assignment;
                moved[r] = t;
                // The loop includes the current target, for which the totals are equal; the check
                // therefore allows equality.
                EXPECT_GE(oracle_total(p, moved), distance) << "move " << r << "->" << t;
            }
        }

        double global = inf;
        // One map serves all codes, since each code overwrites every key 1..R.
        Assignment a;
        std::uint64_t combos = 1;
        for (std::uint64_t r = 0; r < R; ++r) combos *= T;
        for (std::uint64_t code = 0; code < combos; ++code) {
            std::uint64_t c = code;
            // The code is read as R digits in base T, lowest first. With R = 2, T = 3 and code 5,
            // table 1 gets 1 + 5 % 3 = 3, then c becomes 1 and table 2 gets 2. Codes 0..T^R - 1
            // thus reach each map once, at most 256 of them.
            for (std::uint64_t r = 1; r <= R; ++r, c /= T) a[r] = 1 + c % T;
            global = std::min(global, oracle_total(p, a));
        }
        EXPECT_EQ(distance, global) << "trial " << trial;
    }
}

TEST(Search, OneThreadIsReproducibleToTheAssignment) {
    std::mt19937_64 rng(5);
    const Inputs p = random_problem(rng, 6, 5);
    const auto first = solve(p, 1, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(solve(p, 1, 4), first);
    // With three workers only the distances are compared, which leaves open which of several
    // equally good assignments is returned.
    EXPECT_EQ(solve(p, 3, 4).first, solve(p, 3, 4).first);
}

// Restart k + 1000 of worker i draws the same start as restart k of worker
// i + 1, so it climbs to the same local optimum.
TEST(Search, RestartSeedsOverlapAcrossWorkersAfterAThousand) {
    // These values fit a seed of 1000 * worker + restart: 4 * 1000 + 1003 and 5 * 1000 + 3 are
    // both 5003.
    EXPECT_EQ(restart_seed(0, 1000), restart_seed(1, 0));
    EXPECT_EQ(restart_seed(4, 1003), restart_seed(5, 3));
    // The arithmetic wraps modulo 2^64. The largest worker number acts as -1, so -1000 + 1000
    // gives seed 0.
    EXPECT_EQ(restart_seed(~std::uint64_t{0}, 1000), 0u + 1000 * ~std::uint64_t{0} + 1000);

    std::mt19937_64 rng(9);
    const Inputs p = random_problem(rng, 5, 4);
    const Problem problem = p.build();
    LiteralEvaluator evaluator(problem);
    // Both climbs share one evaluator, so start must come first to replace the state the previous
    // climb left. The assignment is read after the descent and is therefore the local optimum, not
    // the random start.
    auto climb = [&](std::uint64_t seed) {
        evaluator.start(draw_assignment(seed, p.R, p.T), nullptr);
        const double total = *steepest_descent(evaluator, nullptr);
        return std::pair{total, evaluator.assignment()};
    };
    // Both seeds are 3001.
    EXPECT_EQ(climb(restart_seed(2, 1001)), climb(restart_seed(3, 1)));
    // Worker 3's best over one restart is its seed-3000 climb.
    const auto [total, assignment] = climb(3000);
    // With a single restart the worker uses only restart number 0, seed 3000, so its best has
    // nothing else to come from.
    const auto best = run_worker(problem, Evaluation{}, 3, 1, nullptr);
    EXPECT_EQ(best->distance, total);
    EXPECT_EQ(best->assignment, assignment);
}

struct DegenerateCase {
    const char* name;
    std::uint64_t threads;
    std::uint64_t restarts;
    Inputs problem;
    double distance;
    std::size_t assignment_size;
};

class Degenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, GivesTheDefinedResult) {
    const DegenerateCase& c = GetParam();
    const auto [distance, assignment] = solve(c.problem, c.threads, c.restarts);
    EXPECT_EQ(distance, c.distance);
    EXPECT_EQ(assignment.size(), c.assignment_size);
    // An expected size of 0 covers both a search without an answer and a problem with R = 0;
    // neither has entries to check.
    if (c.assignment_size > 0) expect_well_formed(assignment, c.problem.R, c.problem.T);
}

// Without TPC-DS scansets the nearest distance is the largest finite double: counter 0 turns it
// into 0, counter 1 keeps it, and counter 2 overflows to infinity, for which no assignment is
// returned. NoRedsetTables pays 1 for the empty scanset against {1}, times 2. In OneTpcdsTable,
// {1, 2} folds onto target 1 with surplus 1 and {2} costs 0. In TpcdsIdsAboveT, id 40 can never be
// matched and costs 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Degenerate,
    ::testing::Values(
        DegenerateCase{"NoThreads", 0, 5, make({1}, {{1}}, {{1}}, 1, 1), inf, 0},
        DegenerateCase{"NoRestarts", 3, 0, make({1}, {{1}}, {{1}}, 1, 1), inf, 0},
        DegenerateCase{"NoRedsetTables", 2, 2, make({2}, {{}}, {{1}}, 0, 1), 2.0, 0},
        DegenerateCase{"OneTpcdsTable", 2, 3, make({1, 1}, {{1, 2}, {2}}, {{1}}, 2, 1), 1.0, 2},
        DegenerateCase{"NoRedsetScansets", 2, 2, make({}, {}, {{1}}, 3, 2), 0.0, 3},
        DegenerateCase{"EmptyTpcdsCounterZero", 1, 2, make({0}, {{1}}, {}, 1, 2), 0.0, 1},
        DegenerateCase{"EmptyTpcdsCounterOne", 1, 2, make({1}, {{1}}, {}, 1, 2), 1.7976931348623157e308, 1},
        DegenerateCase{"EmptyTpcdsCounterTwo", 2, 2, make({2}, {{1}}, {}, 1, 2), inf, 0},
        DegenerateCase{"TpcdsIdsAboveT", 1, 3, make({1}, {{1}}, {{1, 40}}, 1, 2), 1.0, 1}),
    [](const auto& info) { return std::string(info.param.name); });
