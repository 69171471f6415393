// Settling an assignment: every margin and its alternatives against a
// brute-force recomputation on both evaluators, with and without allowed
// targets; the plateau polish keeps the total to the bit, never lowers the
// summed score, and reaches the preferred assignment of a known tie.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "evaluate/literal_evaluator.hpp"
#include "problem.hpp"
#include "run/settle.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;
using corvanta_test::Lists;

namespace {

struct Case {
    Inputs inputs;
    TableTargets allowed;
    Assignment assignment;

    // The result points at this object's allowed map, so the Case must outlive the arguments. An
    // empty map is not passed on, which leaves the problem unrestricted.
    ProblemArguments args() const {
        ProblemArguments a = inputs.args();
        if (!allowed.empty()) a.allowed = &allowed;
        return a;
    }
};

// Small problems with repeated ids, unread tables and ties; with
// `restricted`, some tables allowed only some targets (some pinned).
Case random_case(std::mt19937_64& rng, bool restricted) {
    Case c;
    Inputs& p = c.inputs;
    p.R = 1 + rng() % 6;
    p.T = 1 + rng() % 5;
    // The count is drawn once in the loop header; a draw in the condition would change the bound
    // on every pass. Both the number of scansets and their lengths can be 0.
    for (std::uint64_t k = 0, n = rng() % 8; k < n; ++k) {
        Ids ids;
        for (std::uint64_t i = 0, len = rng() % 5; i < len; ++i) ids.push_back(1 + rng() % p.R);
        p.redset.push_back(ids);
        p.counters.push_back(rng() % 4);
    }
    // At least one target scanset is made, so distances stay finite, though a scanset may itself
    // be empty.
    for (std::uint64_t k = 0, n = 1 + rng() % 5; k < n; ++k) {
        Ids ids;
        for (std::uint64_t t = 1; t <= p.T; ++t) {
            if (rng() % 2) ids.push_back(t);
        }
        p.tpcds.push_back(ids);
    }
    p.index = corvanta_test::holding_index(p.redset, p.R);
    for (std::uint64_t r = 1; r <= p.R; ++r) {
        // A table without an entry in allowed may take any target, so only about half of the
        // tables are restricted.
        if (restricted && rng() % 2) {
            Ids targets;
            for (std::uint64_t t = 1; t <= p.T; ++t) {
                if (rng() % 2) targets.push_back(t);
            }
            // An empty list would leave no target to draw for the table below.
            if (targets.empty()) targets.push_back(1 + rng() % p.T);
            c.allowed[r] = targets;
        }
        // The lookup uses find because operator[] would insert an empty list for an unrestricted
        // table. The target comes from the table's own list, since settle_assignment refuses one
        // that is not allowed.
        const auto found = c.allowed.find(r);
        c.assignment[r] = found == c.allowed.end() ? 1 + rng() % p.T : found->second[rng() % found->second.size()];
    }
    return c;
}

// Each call starts a new evaluator, so the total comes from the whole assignment and not from a
// chain of moves. That makes it a check on the totals settle_assignment reports.
double fresh_total(const Problem& problem, Assignment assignment) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(std::move(assignment), nullptr);
    return evaluator.total();
}

std::int64_t summed_score(const TargetScores& scores, const Assignment& assignment) {
    std::int64_t sum = 0;
    for (const auto& [r, t] : assignment) sum += scores.at(r, t);
    return sum;
}

}  // namespace

// The parameter says whether the random cases restrict the targets of some tables.
class Margins : public ::testing::TestWithParam<bool> {};

TEST_P(Margins, EqualTheBruteForceRiseOfEverySingleMoveOnBothEvaluators) {
    std::mt19937_64 rng(GetParam() ? 11 : 7);
    for (int i = 0; i < 300; ++i) {
        const Case c = random_case(rng, GetParam());
        const Problem problem = build_problem(c.args());
        const double total = fresh_total(problem, c.assignment);
        for (const Engine engine : {Engine::literal, Engine::automatic}) {
            // Without scores there is nothing to prefer among ties, so the assignment must come
            // back unchanged and the margins refer to it.
            const SettledAssignment settled = settle_assignment(c.args(), c.assignment, nullptr, engine);
            ASSERT_EQ(settled.total, total);
            ASSERT_EQ(settled.assignment, c.assignment);
            for (std::uint64_t r = 1; r <= c.inputs.R; ++r) {
                // If no other target is allowed, as with T = 1 or a pinned table, the expected
                // margin stays infinite and the list of alternatives empty.
                double least = std::numeric_limits<double>::infinity();
                Ids at_least;
                for (std::uint64_t t = 1; t <= c.inputs.T; ++t) {
                    if (t == c.assignment.at(r) || !target_allowed(problem.allowed, r, t)) continue;
                    Assignment moved = c.assignment;
                    moved[r] = t;
                    // The rise can be negative, because the assignment is random and need not be a
                    // local optimum.
                    const double rise = fresh_total(problem, moved) - total;
                    // A smaller rise restarts the list and an equal one extends it. Rises 2, 1, 1
                    // on targets 1, 2, 3 give {1}, then {2}, then {2, 3}, so the expected
                    // alternatives are in ascending order.
                    if (rise < least) {
                        least = rise;
                        at_least = {t};
                    } else if (rise == least) {
                        at_least.push_back(t);
                    }
                }
                // Tables count from 1 and margins from 0.
                const PlacementMargin& got = settled.margins[r - 1];
                EXPECT_EQ(got.margin, least) << "case " << i << " table " << r;
                EXPECT_EQ(got.alternatives, at_least) << "case " << i << " table " << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAllowedTargets, Margins, ::testing::Bool());

TEST(PlateauPolish, KeepsTheTotalAndNeverLowersTheScore) {
    std::mt19937_64 rng(5);
    std::uint64_t changed = 0;
    for (int i = 0; i < 300; ++i) {
        const Case c = random_case(rng, i % 2 == 1);
        std::vector<std::vector<std::int64_t>> rows(c.inputs.R, std::vector<std::int64_t>(c.inputs.T));
        for (auto& row : rows) {
            // Scores of only 0..3 make equal scores common alongside equal totals.
            for (auto& value : row) value = static_cast<std::int64_t>(rng() % 4);
        }
        const TargetScores scores = make_target_scores(rows, c.inputs.R, c.inputs.T);
        const Problem problem = build_problem(c.args());
        for (const Engine engine : {Engine::literal, Engine::automatic}) {
            const SettledAssignment settled = settle_assignment(c.args(), c.assignment, &scores, engine);
            EXPECT_EQ(settled.total, fresh_total(problem, c.assignment)) << "case " << i;
            // The reported total is checked against the polished assignment too, so a move that
            // changed the cost would show even if the reported figure did not.
            EXPECT_EQ(fresh_total(problem, settled.assignment), settled.total) << "case " << i;
            EXPECT_EQ(summed_score(scores, settled.assignment) - summed_score(scores, c.assignment),
                      settled.polish.score_gain);
            EXPECT_GE(settled.polish.score_gain, 0);
            // Polishing must keep to the allowed targets; the starting assignment already does.
            for (const auto& [r, t] : settled.assignment) EXPECT_TRUE(target_allowed(problem.allowed, r, t));
            // Adds 1 for each run whose assignment changed, out of 600 runs: 300 cases on two
            // engines.
            changed += settled.assignment != c.assignment;
        }
    }
    EXPECT_GT(changed, 50u);  // the cases do exercise the polish
}

// Tables 1 and 2 are read by the same scansets and can swap at no cost;
// table 3 costs the same on targets 3 and 4. The scores prefer 1 -> 1,
// 2 -> 2 and 3 -> 4; the search's answer had the opposite.
TEST(PlateauPolish, ReachesThePreferredAssignmentOfAKnownTie) {
    Inputs p;
    p.R = 3;
    p.T = 4;
    p.redset = {{1, 2}, {1, 2, 3}};
    p.counters = {3, 1};
    p.tpcds = {{1, 2}, {1, 2, 3}, {1, 2, 4}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    const std::vector<std::vector<std::int64_t>> rows = {{5, 0, 0, 0}, {0, 5, 0, 0}, {0, 0, 0, 2}};
    const TargetScores scores = make_target_scores(rows, 3, 4);
    for (const Engine engine : {Engine::literal, Engine::automatic}) {
        // The start scores 0. Swapping tables 1 and 2 gains 5 + 5 and moving table 3 to target 4
        // gains 2, hence one swap, one move and a gain of 12. Both scansets match a target scanset
        // exactly before and after, so the total stays 0.
        const SettledAssignment settled = settle_assignment(p.args(), {{1, 2}, {2, 1}, {3, 3}}, &scores, engine);
        EXPECT_EQ(settled.total, 0.0);
        EXPECT_EQ(settled.assignment, (Assignment{{1, 1}, {2, 2}, {3, 4}}));
        EXPECT_EQ(settled.polish.swaps, 1u);
        EXPECT_EQ(settled.polish.moves, 1u);
        EXPECT_EQ(settled.polish.score_gain, 12);
        // Table 3's tie is visible in its margin; tables 1 and 2 alone
        // cannot move for free.
        EXPECT_EQ(settled.margins[2].margin, 0.0);
        // Table 3 now sits on target 4, so its free alternative is the target it left.
        EXPECT_EQ(settled.margins[2].alternatives, Ids{3});
        // Moving table 1 alone to target 3, for example, maps the scansets to {2, 3} and {2, 3,
        // 4}. These are 1 and 2 away from the nearest target scanset, which costs 3 * 1 + 1 * 2 =
        // 5.
        EXPECT_GT(settled.margins[0].margin, 0.0);
    }
}

TEST(SettleAssignment, RefusesAnAssignmentThatDoesNotFitTheProblem) {
    Inputs p;
    p.R = 2;
    p.T = 3;
    p.redset = {{1, 2}};
    p.counters = {1};
    p.tpcds = {{1}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    // Only table 2 is restricted, to target 3. The map is a named variable because args keeps a
    // pointer to it.
    TableTargets pinned{{2, {3}}};
    ProblemArguments args = p.args();
    args.allowed = &pinned;
    // Compares the whole message, so each call also fixes which check answers. ADD_FAILURE does
    // not throw, so an accepted assignment is recorded and the later cases still run.
    const auto refused = [&](const Assignment& a, const std::string& message) {
        try {
            settle_assignment(args, a, nullptr);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    // Each assignment passes the checks before the one it is meant for: {1, 3} has the right
    // number of entries but lacks table 2, and target 2 is within 1..3 but not in table 2's list.
    refused({{1, 1}}, "the assignment needs one target for each of the redset tables 1..2, not 1 entries");
    refused({{1, 1}, {3, 3}}, "the assignment has no target for redset table 2");
    refused({{1, 4}, {2, 3}}, "the assignment maps table 1 to 4, outside the TPC-DS tables 1..3");
    refused({{1, 1}, {2, 2}}, "the assignment maps table 2 to 2, which it is not allowed");
    // Scores need R rows of T values: the first call has one row for two tables, the second has
    // rows of two values for three targets.
    EXPECT_THROW(make_target_scores({{1, 2, 3}}, 2, 3), std::invalid_argument);
    EXPECT_THROW(make_target_scores({{1, 2}, {1, 2}}, 2, 3), std::invalid_argument);
}
