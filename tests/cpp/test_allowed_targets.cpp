// Allowed targets: the refusals, how they change the random starts, and the
// restart and iterated local searches on both evaluators honouring them: the
// same results from either evaluator, true totals, local optima among the
// allowed moves, the optimum over the allowed maps on tiny problems, and
// kicks that stay within the allowed targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "evaluate/evaluation.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "problem/validate.hpp"
#include "run/worker_set.hpp"
#include "strategy/iterated_local_search.hpp"
#include "strategy/random_start.hpp"
#include "strategy/restarts.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;
using corvanta_test::Lists;

namespace {

struct Restricted {
    Inputs inputs;
    TableTargets allowed;

    ProblemArguments args() const {
        ProblemArguments a = inputs.args();
        a.allowed = &allowed;
        return a;
    }
    Problem build() const { return build_problem(args()); }
};

// A random problem of up to `max_R` tables and `max_T` targets, with about
// half of its tables restricted (some pinned, some listing a target twice).
Restricted random_restricted(std::mt19937_64& rng, std::uint64_t max_R, std::uint64_t max_T) {
    Restricted p;
    Inputs& in = p.inputs;
    in.R = 1 + rng() % max_R;
    in.T = 1 + rng() % max_T;
    const std::uint64_t n = 1 + rng() % (2 * in.R + 2);
    for (std::uint64_t k = 0; k < n; ++k) {
        Ids ids;
        for (std::uint64_t len = 1 + rng() % 4; len > 0; --len) ids.push_back(1 + rng() % in.R);
        in.redset.push_back(ids);
        in.counters.push_back(rng() % 6 == 0 ? 0 : 1 + rng() % 20);
    }
    for (std::uint64_t m = 1 + rng() % 6; m > 0; --m) {
        Ids ids;
        for (std::uint64_t len = rng() % 4; len > 0; --len) ids.push_back(1 + rng() % in.T);
        in.tpcds.push_back(ids);
    }
    in.index = corvanta_test::holding_index(in.redset, in.R);
    for (std::uint64_t r = 1; r <= in.R; ++r) {
        if (rng() % 2) continue;
        Ids& targets = p.allowed[r];
        for (std::uint64_t count = 1 + rng() % in.T; count > 0; --count) targets.push_back(1 + rng() % in.T);
    }
    return p;
}

bool allowed(const TableTargets& restrictions, std::uint64_t r, std::uint64_t t) {
    const auto it = restrictions.find(r);
    return it == restrictions.end() || std::count(it->second.begin(), it->second.end(), t) > 0;
}

// The total of `a`, scored from scratch by a fresh literal evaluator.
double fresh_total(const Problem& problem, const Assignment& a) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(a, nullptr);
    return evaluator.total();
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

WorkPlan ils_plan(std::uint64_t iterations) {
    WorkPlan plan;
    plan.method = Method::ils;
    plan.budget = iterations;
    plan.ils.seed = 4;
    plan.ils.patience = 10;
    return plan;
}

std::string refusal(const Restricted& p) {
    try {
        validate_inputs(p.args(), SearchSize{1, 1, 1});
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(AllowedTargets, FaultsAreRefusedWithTheFirstByTable) {
    const Inputs base{{1, 1}, {{1, 2}, {2, 3}}, {{1, 2}, {3}}, {{}, {0}, {0, 1}, {1}}, 3, 4};
    const struct {
        TableTargets allowed;
        std::string message;
    } cases[] = {
        {{{0, {1}}}, "allowed names table 0, outside the redset tables 1..3"},
        {{{4, {1}}, {2, {9}}}, "allowed[2] holds target 9, outside the TPC-DS tables 1..4"},
        {{{4, {1}}}, "allowed names table 4, outside the redset tables 1..3"},
        {{{1, {2, 0}}}, "allowed[1] holds target 0, outside the TPC-DS tables 1..4"},
        {{{3, {}}, {1, {1}}}, "allowed[3] is empty: table 3 would have no target"},
    };
    for (const auto& c : cases) {
        const Restricted p{base, c.allowed};
        EXPECT_EQ(refusal(p), c.message);
        // Building the problem checks them too.
        EXPECT_THROW(p.build(), std::invalid_argument) << c.message;
    }
    EXPECT_EQ(refusal({base, {{1, {4, 4, 1}}, {3, {2}}}}), "(no error)");
}

// Sets are sorted and repeats dropped; a set of every target restricts nothing.
TEST(AllowedTargets, PerTableFormIsSortedAndDropsFullSets) {
    const AllowedTargets a = make_allowed_targets({{2, {3, 1, 3}}, {3, {1, 2, 3}}}, 3, 3);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[2], (Ids{1, 3}));
    EXPECT_EQ(allowed_of(a, 1), nullptr);
    EXPECT_EQ(allowed_of(a, 3), nullptr);
    EXPECT_TRUE(make_allowed_targets({{1, {2, 1, 3}}}, 3, 3).empty());
    EXPECT_TRUE(target_allowed(a, 2, 3));
    EXPECT_FALSE(target_allowed(a, 2, 2));
}

// Without restrictions the starts are the reference draws; a restricted
// table draws within its set and consumes one draw, so every other table
// draws the same target as without the restriction.
TEST(AllowedTargets, StartsDrawWithinTheSetsAndLeaveOtherTablesAlone) {
    const std::uint64_t R = 30;
    const std::uint64_t T = 24;
    for (std::uint64_t seed : {0ull, 7ull, 1000ull, 123456789ull}) {
        std::mt19937_64 engine(seed);
        Assignment reference;
        for (std::uint64_t r = 1; r <= R; ++r) reference[r] = draw_table(engine, T);
        EXPECT_EQ(draw_assignment(seed, R, T), reference);
        EXPECT_EQ(draw_assignment(seed, R, 3, make_allowed_targets({{5, {1, 2, 3}}}, R, 3)), draw_assignment(seed, R, 3));

        const TableTargets sets{{1, {7}}, {4, {2, 9, 24}}, {17, {3, 4}}, {30, {11}}};
        const Assignment restricted = draw_assignment(seed, R, T, make_allowed_targets(sets, R, T));
        for (std::uint64_t r = 1; r <= R; ++r) {
            if (sets.count(r)) {
                EXPECT_TRUE(allowed(sets, r, restricted.at(r))) << "table " << r;
            } else {
                EXPECT_EQ(restricted.at(r), reference.at(r)) << "table " << r;
            }
        }
    }
    // Each allowed target is drawn about equally often.
    std::mt19937_64 engine(3);
    const AllowedTargets sets = make_allowed_targets({{1, {2, 5, 6}}}, 1, 8);
    std::vector<int> seen(9, 0);
    for (int i = 0; i < 30000; ++i) ++seen[draw_allowed_target(engine, sets, 1, 8)];
    for (std::uint64_t t : {2, 5, 6}) EXPECT_NEAR(seen[t], 10000, 400);
    EXPECT_EQ(seen[2] + seen[5] + seen[6], 30000);
}

// Both evaluators' restarts and ILS chains under restrictions: identical
// results to the bit; each method's best honours every restriction, its total
// equals a fresh scoring, no allowed single move lowers it, and on these tiny
// problems it is the optimum over every allowed map.
TEST(AllowedTargets, EveryMethodHonoursThemOnBothEvaluatorsAndFindsTheAllowedOptimum) {
    std::mt19937_64 rng(16);
    int fast_ran = 0;
    for (int trial = 0; trial < 150; ++trial) {
        const Restricted p = random_restricted(rng, 4, 5);
        const Inputs& in = p.inputs;
        const Problem problem = p.build();
        const std::string label = "trial " + std::to_string(trial);
        const bool fast_runs = !fast_obstacle(problem).has_value();
        fast_ran += fast_runs;

        const Evaluation literal_plan = build_evaluation(problem, plan_evaluation(problem, Engine::literal));
        const Evaluation fast_plan = build_evaluation(problem, plan_evaluation(problem, Engine::automatic));
        for (const std::uint64_t worker : {0, 3}) {
            const auto literal = run_worker(problem, literal_plan, worker, 4, nullptr);
            const auto fast = run_worker(problem, fast_plan, worker, 4, nullptr);
            ASSERT_TRUE(literal && fast);
            EXPECT_TRUE(same_bits(literal->distance, fast->distance)) << label;
            EXPECT_EQ(literal->assignment, fast->assignment) << label;
            if (!fast_runs) continue;
            const FastTables tables = build_fast_tables(problem);
            LiteralEvaluator literal_ils(problem);
            FastEvaluator fast_ils(tables);
            const auto a = run_ils(literal_ils, problem, worker, 30, ils_plan(30).ils, nullptr);
            const auto b = run_ils(fast_ils, problem, worker, 30, ils_plan(30).ils, nullptr);
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(same_bits(a->distance, b->distance)) << label;
            EXPECT_EQ(a->assignment, b->assignment) << label;
        }

        for (const WorkPlan& plan : {restarts_plan(8), ils_plan(40)}) {
        const std::string method = label + (plan.method == Method::ils ? " ils" : " restarts");
        const std::vector<WorkerBest> bests =
            run_worker_set({0, 1, 2, 3, 4, 5, 6, 7}, 2, plan, p.args(), Engine::automatic);
        const WorkerBest best = *std::min_element(bests.begin(), bests.end(), [](const auto& a, const auto& b) {
            return a.distance < b.distance;
        });
        ASSERT_EQ(best.assignment.size(), in.R) << method;
        for (const auto& [r, t] : best.assignment) EXPECT_TRUE(allowed(p.allowed, r, t)) << method << " table " << r;
        EXPECT_TRUE(same_bits(best.distance, fresh_total(problem, best.assignment))) << method;

        double optimum = std::numeric_limits<double>::infinity();
        Assignment a;
        std::uint64_t maps = 1;
        for (std::uint64_t r = 0; r < in.R; ++r) maps *= in.T;
        for (std::uint64_t code = 0; code < maps; ++code) {
            std::uint64_t c = code;
            bool honours = true;
            for (std::uint64_t r = 1; r <= in.R; ++r, c /= in.T) {
                a[r] = 1 + c % in.T;
                honours = honours && allowed(p.allowed, r, a[r]);
            }
            if (honours) optimum = std::min(optimum, fresh_total(problem, a));
        }
        EXPECT_EQ(best.distance, optimum) << method;

        for (std::uint64_t r = 1; r <= in.R; ++r) {
            for (std::uint64_t t = 1; t <= in.T; ++t) {
                if (!allowed(p.allowed, r, t)) continue;
                Assignment moved = best.assignment;
                moved[r] = t;
                EXPECT_GE(fresh_total(problem, moved), best.distance) << method << " move " << r << "->" << t;
            }
        }
        }
    }
    EXPECT_GE(fast_ran, 120);
}

// A pass's best move, on either evaluator, is the first strictly cheapest
// among the allowed moves; a pinned table never moves.
TEST(AllowedTargets, BestMoveIsTheCheapestAllowedOneOnBothEvaluators) {
    std::mt19937_64 rng(61);
    int checked = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const Restricted p = random_restricted(rng, 8, 9);
        const Problem problem = p.build();
        if (fast_obstacle(problem)) continue;
        const FastTables tables = build_fast_tables(problem);
        LiteralEvaluator literal(problem);
        FastEvaluator fast(tables);
        const Assignment start = draw_assignment(trial, p.inputs.R, p.inputs.T, problem.allowed);
        literal.start(start, nullptr);
        fast.start(start, nullptr);
        for (int step = 0; step < 4; ++step) {
            std::optional<Move> expected;
            for (std::uint64_t r = 1; r <= p.inputs.R; ++r) {
                for (std::uint64_t t = 1; t <= p.inputs.T; ++t) {
                    if (t == literal.target(r) || !allowed(p.allowed, r, t)) continue;
                    const double total = literal.price(r, t);
                    if (!expected || total < expected->total) expected = Move{r, t, total};
                }
            }
            const std::optional<Move> a = literal.best_move(nullptr);
            const std::optional<Move> b = fast.best_move(nullptr);
            ASSERT_EQ(a.has_value(), expected.has_value()) << "trial " << trial;
            ASSERT_EQ(b.has_value(), expected.has_value()) << "trial " << trial;
            if (!expected) break;
            for (const auto& m : {*a, *b}) {
                EXPECT_EQ(m.table, expected->table) << "trial " << trial;
                EXPECT_EQ(m.target, expected->target) << "trial " << trial;
                EXPECT_TRUE(same_bits(m.total, expected->total)) << "trial " << trial;
            }
            literal.apply(a->table, a->target);
            fast.apply(a->table, a->target);
        }
        ++checked;
    }
    EXPECT_GE(checked, 40);
}

// Kicks of either kind move only tables that can move, each onto another of
// its allowed targets; a chain's fresh starts draw within them too.
TEST(AllowedTargets, KicksAndChainStartsStayWithinThem) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
        const Restricted p = random_restricted(rng, 30, 12);
        const Problem problem = p.build();
        IlsOptions options;
        options.seed = static_cast<std::uint64_t>(trial);
        options.kick_fraction = 0.3;
        IlsChain chain(problem, options, 2);
        Assignment current = chain.draw_start();
        for (int k = 0; k < 200; ++k) {
            for (const auto& [r, t] : current) ASSERT_TRUE(allowed(p.allowed, r, t)) << "trial " << trial;
            for (const auto& [r, t] : chain.kick(current)) {
                EXPECT_NE(current.at(r), t);
                current[r] = t;
            }
            if (k % 50 == 49) current = chain.draw_start();
        }
    }
}
