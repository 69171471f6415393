// The class step: the coarse problem of an assignment's classes prices every
// class map at the fine cost of the map it induces (repeated ids and
// allowed targets included), and a class step never raises the total.
#include <gtest/gtest.h>

#include <random>

#include "evaluate/fast_evaluator.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "strategy/class_step.hpp"
#include "strategy/random_start.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;

namespace {

// R tables in n scansets of 1..5 ids (a table may be listed twice), m
// TPC-DS scansets over T tables, some holding an id outside 1..T; every
// third table restricted to one of two allowed sets, every seventh pinned.
struct Restricted {
    Inputs inputs;
    TableTargets allowed;
    ProblemArguments args() const {
        ProblemArguments a = inputs.args();
        a.allowed = &allowed;
        return a;
    }
};

Restricted random_problem(std::uint64_t seed, std::uint64_t R, std::uint64_t T, int n, int m) {
    std::mt19937_64 rng(seed);
    Restricted out;
    Inputs& p = out.inputs;
    p.R = R;
    p.T = T;
    for (int k = 0; k < n; ++k) {
        Ids ids;
        const int size = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < size; ++i) ids.push_back(1 + rng() % R);
        p.redset.push_back(ids);
        p.counters.push_back(1 + rng() % 40);
    }
    for (int k = 0; k < m; ++k) {
        Ids ids;
        const int size = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < size; ++i) ids.push_back(rng() % 11 == 0 ? T + 1 : 1 + rng() % T);
        p.tpcds.push_back(ids);
    }
    p.index = corvanta_test::holding_index(p.redset, R);
    const Ids first{1, 2, 3}, second{2, T};
    for (std::uint64_t r = 1; r <= R; ++r) {
        if (r % 7 == 0) {
            out.allowed[r] = {1 + r % T};
        } else if (r % 3 == 0) {
            out.allowed[r] = r % 2 ? first : second;
        }
    }
    return out;
}

double literal_total(const Problem& problem, const Assignment& assignment) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(assignment, nullptr);
    return evaluator.total();
}

}  // namespace

TEST(ClassStep, CoarseCostIsTheFineCostOfTheInducedMap) {
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        const Restricted p = random_problem(seed, 12 + 5 * seed, 5 + seed, 30 + 8 * static_cast<int>(seed), 12);
        const Problem fine = build_problem(p.args());
        std::mt19937_64 rng(seed);
        const Assignment start = draw_assignment(seed, fine.n_redset_tables, fine.n_tpcds_tables, fine.allowed);
        const TableClasses classes = table_classes(fine, start);
        // Every table in exactly one class, on its target, with its class's allowed targets.
        std::uint64_t members = 0;
        for (std::size_t c = 0; c < classes.members.size(); ++c) {
            for (const std::uint64_t r : classes.members[c]) {
                EXPECT_EQ(start.at(r), classes.target[c]);
                const auto* mine = allowed_of(fine.allowed, r);
                const auto* first = allowed_of(fine.allowed, classes.members[c].front());
                EXPECT_EQ(mine == nullptr, first == nullptr);
                if (mine && first) {
                    EXPECT_EQ(*mine, *first);
                }
                ++members;
            }
        }
        EXPECT_EQ(members, fine.n_redset_tables);

        const CoarseArguments arguments = coarse_arguments(fine, classes, tree_scansets(fine));
        const Problem coarse = build_problem(arguments.view());
        for (int trial = 0; trial < 20; ++trial) {
            // A random class map within the allowed targets, and the map it induces.
            const Assignment map = draw_assignment(rng(), coarse.n_redset_tables, coarse.n_tpcds_tables, coarse.allowed);
            Assignment induced;
            for (std::size_t c = 0; c < classes.members.size(); ++c) {
                for (const std::uint64_t r : classes.members[c]) {
                    induced[r] = map.at(c + 1);
                    EXPECT_TRUE(target_allowed(fine.allowed, r, induced[r])) << "table " << r;
                }
            }
            EXPECT_EQ(literal_total(coarse, map), literal_total(fine, induced)) << "seed " << seed;
        }
    }
}

TEST(ClassStep, NeverRaisesTheTotalAndKeepsTheAllowedTargets) {
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        const Restricted p = random_problem(100 + seed, 30, 8, 90, 14);
        const Problem problem = build_problem(p.args());
        const auto scansets = tree_scansets(problem);
        const FastTables tables = build_fast_tables(problem);
        FastEvaluator evaluator(tables);
        evaluator.start(draw_assignment(seed, problem.n_redset_tables, problem.n_tpcds_tables, problem.allowed), nullptr);
        steepest_descent(evaluator, nullptr);
        for (std::uint64_t step = 0; step < 5; ++step) {
            const double before = evaluator.total();
            const auto after = class_step(evaluator, problem, scansets, seed * 10 + step, nullptr);
            ASSERT_TRUE(after);
            EXPECT_LE(*after, before);
            EXPECT_EQ(*after, literal_total(problem, evaluator.assignment()));
            for (std::uint64_t r = 1; r <= problem.n_redset_tables; ++r) {
                EXPECT_TRUE(target_allowed(problem.allowed, r, evaluator.target(r)));
            }
        }
    }
}

// Two parts that no scanset links: tables 1-2 and 3-4. Onto targets {2} and
// {1, 2}, the map 1->2, 2->1, 3->1, 4->2 costs 2 (scanset {3} lands on {1})
// and no single move lowers it; the optimum 0 swaps the targets of 3 and 4
// alone. Classes by target alone ({2, 3} on 1, {1, 4} on 2) cannot: every
// class map that swaps 3 and 4 swaps 1 and 2 with them. Classes within a
// part can.
TEST(ClassStep, ClassesStayWithinConnectedParts) {
    Inputs p;
    p.R = 4;
    p.T = 3;
    p.redset = {{1}, {2, 1}, {3}, {1, 2}, {3, 4}};
    p.counters = {4, 5, 2, 5, 4};
    p.tpcds = {{2}, {1, 2}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    const Problem problem = p.build();
    EXPECT_EQ(problem.n_components, 2u);
    EXPECT_EQ(problem.table_component, (Ids{0, 1, 1, 2, 2}));
    const Assignment start{{1, 2}, {2, 1}, {3, 1}, {4, 2}};

    const TableClasses classes = table_classes(problem, start);
    EXPECT_EQ(classes.members, (std::vector<Ids>{{1}, {2}, {3}, {4}}));
    const TableClasses by_target{{1, 2}, {{2, 3}, {1, 4}}};
    const auto scansets = tree_scansets(problem);
    EXPECT_FALSE(better_class_map(problem, by_target, scansets, 64, 0, nullptr));
    EXPECT_TRUE(better_class_map(problem, classes, scansets, 64, 0, nullptr));

    const FastTables tables = build_fast_tables(problem);
    FastEvaluator evaluator(tables);
    evaluator.start(start, nullptr);
    ASSERT_EQ(steepest_descent(evaluator, nullptr), std::optional<double>(2.0));  // a local optimum
    const std::optional<double> after = class_step(evaluator, problem, scansets, 0, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 0.0);
    EXPECT_EQ(literal_total(problem, evaluator.assignment()), 0.0);

    // A settled part is left out of the classes, and its tables stay where
    // they are; the scansets of the other part alone make the coarse problem.
    const std::vector<char> settled{1, 0};
    EXPECT_EQ(table_classes(problem, start, &settled).members, (std::vector<Ids>{{3}, {4}}));
    evaluator.start(start, nullptr);
    ASSERT_EQ(class_step(evaluator, problem, scansets, 0, nullptr, &settled), std::optional<double>(0.0));
    EXPECT_EQ(evaluator.target(1), 2u);
    EXPECT_EQ(evaluator.target(2), 1u);
    EXPECT_EQ(literal_total(problem, evaluator.assignment()), 0.0);
}

TEST(ClassStep, ConnectedPartsOfTheScansets) {
    // Ids outside 1..R link nothing; a table no scanset reads is in no part;
    // parts are numbered by their smallest table.
    std::vector<Scanset> scansets(4);
    scansets[0].tables = {5, 2};
    scansets[1].tables = {4, 9};
    scansets[2].tables = {1, 4, 4};
    scansets[3].tables = {6, 2, 0};
    std::uint64_t n = 0;
    EXPECT_EQ(connected_components(scansets, 7, n), (Ids{0, 1, 2, 0, 1, 2, 2, 0}));
    EXPECT_EQ(n, 2u);
    // A scanset's part is its tables' (none when it reads no table of 1..R).
    Problem problem;
    problem.n_redset_tables = 7;
    scansets.push_back(Scanset{});
    scansets.back().tables = {9, 0};
    problem.redset_scanset_list = scansets;
    problem.table_component = connected_components(scansets, 7, problem.n_components);
    EXPECT_EQ(scanset_components(problem), (Ids{2, 1, 1, 2, 0}));
}
