// The split step: a class holding tables of two roles (read together, never
// with their own kind) is cut along its co-occurrence and one side sent to
// another target, where neither a single move nor a class step gains.
#include <gtest/gtest.h>

#include "evaluate/fast_evaluator.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "strategy/class_step.hpp"
#include "strategy/split_step.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Inputs;

namespace {

// Targets {1} and {2, 3}. Tables 1, 2 copy target 2 and tables 3, 4 copy
// target 3, read in pairs as {2, 3} is; table 5 copies target 1 and is read
// alone. With all five on target 1, each pair costs 1 (nearest {1}, one
// fold), and so does every single move and every move of the whole class:
// only sending one role away, then the other, reaches 0.
Inputs merged_roles() {
    Inputs p;
    p.R = 5;
    p.T = 3;
    p.redset = {{1, 3}, {1, 4}, {2, 3}, {2, 4}, {5}};
    p.counters = {1, 2, 3, 4, 5};
    p.tpcds = {{1}, {2, 3}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    return p;
}

Assignment all_on(std::uint64_t target, std::uint64_t R) {
    Assignment a;
    for (std::uint64_t r = 1; r <= R; ++r) a[r] = target;
    return a;
}

double literal_total(const Problem& problem, const Assignment& assignment) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(assignment, nullptr);
    return evaluator.total();
}

}  // namespace

TEST(SplitStep, SeparatesTwoMergedRolesWhereNoOtherStepGains) {
    const Inputs p = merged_roles();
    const Problem problem = p.build();
    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    ASSERT_TRUE(evaluator.start(all_on(1, p.R), nullptr));
    ASSERT_EQ(evaluator.total(), 10.0);
    // A local optimum of single moves, and of class steps.
    EXPECT_EQ(*steepest_descent(evaluator, nullptr), 10.0);
    EXPECT_EQ(*class_step(evaluator, problem, tree_scansets(problem), 7, nullptr), 10.0);

    const TableClasses classes = table_classes(problem, evaluator.assignment());
    const std::vector<ClassSplit> splits = class_splits(problem, classes, split_step_classes);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].sides[0], (std::vector<std::uint64_t>{1, 2}));  // table 5 is read with none of them
    EXPECT_EQ(splits[0].sides[1], (std::vector<std::uint64_t>{3, 4}));

    const std::optional<double> after = split_step(evaluator, problem, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 0.0);
    EXPECT_EQ(literal_total(problem, evaluator.assignment()), 0.0);
    EXPECT_EQ(evaluator.target(5), 1u);
    EXPECT_NE(evaluator.target(1), evaluator.target(3));
}

TEST(SplitStep, KeepsAllowedTargetsAndNeverRaisesTheTotal) {
    // Roles restricted to targets 1 and 2: one may leave, the other not
    // follow to target 3, so the step gains nothing.
    Inputs p = merged_roles();
    const TableTargets allowed{{1, {1, 2}}, {2, {1, 2}}, {3, {1, 2}}, {4, {1, 2}}};
    ProblemArguments args = p.args();
    args.allowed = &allowed;
    const Problem problem = build_problem(args);
    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    ASSERT_TRUE(evaluator.start(all_on(1, p.R), nullptr));
    const std::optional<double> after = split_step(evaluator, problem, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 10.0);
    for (std::uint64_t r = 1; r <= 4; ++r) EXPECT_LE(evaluator.target(r), 2u);
    EXPECT_EQ(*after, literal_total(problem, evaluator.assignment()));
}

TEST(SplitStep, StopsWhenAsked) {
    const Inputs p = merged_roles();
    const Problem problem = p.build();
    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    ASSERT_TRUE(evaluator.start(all_on(1, p.R), nullptr));
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(split_step(evaluator, problem, &stop));
}
