// The part step: classes cut into parts by how their members are read, the
// parts' coarse problem searched from the current map, the result exact,
// within the allowed targets, never worse, and stopped when asked.
#include <gtest/gtest.h>

#include "evaluate/fast_evaluator.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "strategy/class_step.hpp"
#include "strategy/part_step.hpp"
#include "strategy/split_step.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;
using corvanta_test::Lists;

namespace {

double literal_total(const Problem& problem, const Assignment& assignment) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(assignment, nullptr);
    return evaluator.total();
}

Assignment assignment_of(const Ids& targets) {
    Assignment a;
    for (std::uint64_t r = 1; r <= targets.size(); ++r) a[r] = targets[r - 1];
    return a;
}

// Targets {1, 2, 5}, {1, 3}, {1, 3, 5}; tables 1, 2 copy target 1, 3-6 copy
// 2, 7-10 copy 3 and 11, 12 copy 5 (4 and 5 are read by no scanset), so the
// optimum is 0. The start costs 4 and is a local optimum of single moves,
// class steps and split steps.
Inputs stuck_roles() {
    Inputs p;
    p.R = 12;
    p.T = 5;
    p.redset = {{1, 7, 11}, {1, 3, 12}, {2, 7}, {2, 9, 11}, {2, 8, 12}, {1, 7}, {2, 6, 11}, {2, 10}};
    p.counters = {4, 4, 5, 2, 1, 3, 5, 2};
    p.tpcds = {{1, 2, 5}, {1, 3}, {1, 3, 5}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    return p;
}
const Ids stuck_start = {3, 3, 5, 3, 5, 5, 1, 5, 5, 1, 1, 1};

}  // namespace

TEST(PartStep, ReachesTheOptimumWhereNoOtherStepGains) {
    const Inputs p = stuck_roles();
    const Problem problem = p.build();
    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    ASSERT_TRUE(evaluator.start(assignment_of(stuck_start), nullptr));
    ASSERT_EQ(evaluator.total(), 4.0);
    EXPECT_EQ(*steepest_descent(evaluator, nullptr), 4.0);
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        EXPECT_EQ(*class_step(evaluator, problem, tree_scansets(problem), seed, nullptr), 4.0);
        EXPECT_EQ(*split_step(evaluator, problem, nullptr), 4.0);
    }
    const std::optional<double> after = part_step(evaluator, problem, tree_scansets(problem), 1, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 0.0);
    EXPECT_EQ(literal_total(problem, evaluator.assignment()), 0.0);
}

TEST(PartStep, PartsAreTheRolesOfAClassByHowTheirMembersAreRead) {
    // On target 1: tables 1-3 each read with table 10 (on target 2), tables
    // 4-6 each with table 11 (on target 3), never with each other; table 7
    // is read by no scanset. Tables 8, 9 (on target 4) are read alike, with
    // 10 and 11 together.
    Inputs p;
    p.R = 11;
    p.T = 4;
    p.redset = {{1, 10}, {2, 10}, {3, 10}, {4, 11}, {5, 11}, {6, 11}, {8, 10, 11}, {9, 10, 11}};
    p.counters = Ids(p.redset.size(), 1);
    p.tpcds = {{1, 2}, {1, 3}, {2, 3, 4}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    const Problem problem = p.build();
    const Assignment a = assignment_of({1, 1, 1, 1, 1, 1, 1, 4, 4, 2, 3});
    const std::optional<TableClasses> parts = class_parts(problem, table_classes(problem, a), nullptr);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->members, (Lists{{1, 2, 3, 7}, {4, 5, 6}, {8, 9}, {10}, {11}}));
    EXPECT_EQ(parts->target, (Ids{1, 1, 4, 2, 3}));
}

TEST(PartStep, PartsReadAlikeAreCutByCoOccurrence) {
    // On target 1: tables 1-3 (one role) and 4-6 (another), every scanset
    // reading one of each with table 7 (on target 3), so all six are read
    // alike; table 8 is read by no scanset. Copies of one role are never
    // read together, copies of the two always are: the cut parts them.
    Inputs p;
    p.R = 8;
    p.T = 3;
    p.redset = {{1, 4, 7}, {2, 5, 7}, {3, 6, 7}, {1, 5, 7}, {2, 6, 7}, {3, 4, 7}};
    p.counters = {5, 1, 1, 3, 1, 1};
    p.tpcds = {{1, 2, 3}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    const Problem problem = p.build();
    const Assignment a = assignment_of({1, 1, 1, 1, 1, 1, 3, 1});
    const std::optional<TableClasses> parts = class_parts(problem, table_classes(problem, a), nullptr);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->members, (Lists{{1, 2, 3, 8}, {4, 5, 6}, {7}}));
    EXPECT_EQ(parts->target, (Ids{1, 1, 3}));
}

TEST(PartStep, IsExactKeepsAllowedTargetsAndNeverRaisesTheTotal) {
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        Inputs p = corvanta_test::random_inputs(seed, {.R = 24, .T = 6, .n = 40, .m = 8, .max_len = 5});
        // Every third table restricted to two targets, every fifth pinned.
        TableTargets allowed;
        for (std::uint64_t r = 3; r <= p.R; r += 3) allowed[r] = {1 + r % 6, 1 + (r + 2) % 6};
        for (std::uint64_t r = 5; r <= p.R; r += 5) allowed[r] = {1 + r % 6};
        ProblemArguments args = p.args();
        args.allowed = &allowed;
        const Problem problem = build_problem(args);
        const FastTables tables = build_fast_tables(problem);
        FastEvaluator evaluator(tables);
        // A start that honours the restrictions: all on one target where allowed.
        Assignment start;
        for (std::uint64_t r = 1; r <= p.R; ++r) start[r] = allowed.count(r) ? allowed.at(r).front() : 1 + seed % 6;
        ASSERT_TRUE(evaluator.start(start, nullptr));
        steepest_descent(evaluator, nullptr);
        const double before = evaluator.total();
        const std::optional<double> after = part_step(evaluator, problem, tree_scansets(problem), seed, nullptr);
        ASSERT_TRUE(after);
        EXPECT_LE(*after, before) << "seed " << seed;
        EXPECT_EQ(*after, literal_total(problem, evaluator.assignment())) << "seed " << seed;
        for (const auto& [r, targets] : allowed) {
            EXPECT_TRUE(std::find(targets.begin(), targets.end(), evaluator.target(r)) != targets.end())
                << "seed " << seed << " table " << r;
        }
    }
}

TEST(PartStep, StopsWhenAsked) {
    const Inputs p = stuck_roles();
    const Problem problem = p.build();
    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    ASSERT_TRUE(evaluator.start(assignment_of(stuck_start), nullptr));
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(part_step(evaluator, problem, tree_scansets(problem), 1, &stop));
}
