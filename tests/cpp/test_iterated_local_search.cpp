// Iterated local search and the work plans of a worker-set search: the chain
// gives the same best on both evaluators; its reported total is the returned
// assignment's cost from scratch, even where totals carried through many
// moves round; a work budget gives the same bests on any number of threads;
// a time-limited run replays exactly from the work it reports; plans that
// cannot run are refused.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "evaluate/evaluation.hpp"
#include "evaluate/fast_evaluator.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "run/background_search.hpp"
#include "run/worker_set.hpp"
#include "strategy/iterated_local_search.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Inputs;

namespace {

// R tables, n scansets of 1..6 tables (skewed to a few hot ones), counters
// from `counter`, against m TPC-DS scansets of 1..5 tables over T tables.
Inputs random_problem(std::uint64_t seed, std::uint64_t R, std::uint64_t T, int n, int m,
                      std::uint64_t (*counter)(std::mt19937_64&)) {
    return corvanta_test::random_inputs(
        seed, {.R = R, .T = T, .n = n, .m = m, .max_len = 6, .max_target_len = 5, .hot = 3, .counter = counter});
}

std::uint64_t small_counter(std::mt19937_64& rng) { return rng() % 7 == 0 ? 0 : 1 + rng() % 50; }
// Counters of every magnitude up to 2^64: totals lose bits in doubles, so
// the fast evaluator cannot run and the literal one's running total rounds
// differently from a fresh sum.
std::uint64_t huge_counter(std::mt19937_64& rng) { return (rng() >> (rng() % 50)) | 1; }

// `p` with a second connected part: two more tables, read together by one
// more scanset.
Inputs with_second_part(Inputs p) {
    p.R += 2;
    p.redset.push_back({p.R - 1, p.R});
    p.counters.push_back(5);
    p.index = corvanta_test::holding_index(p.redset, p.R);
    return p;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The total of `assignment` summed from scratch in scanset order.
double cost_from_scratch(const Problem& problem, const Assignment& assignment) {
    LiteralEvaluator evaluator(problem);
    evaluator.start(assignment, nullptr);
    return evaluator.total();
}

IlsOptions options(std::uint64_t seed, std::uint64_t patience = 0) {
    IlsOptions o;
    o.seed = seed;
    o.patience = patience;
    return o;
}

WorkPlan ils_plan(std::uint64_t budget) {
    WorkPlan plan;
    plan.method = Method::ils;
    plan.budget = budget;
    plan.ils = options(9, 40);
    return plan;
}

}  // namespace

// Small patience and short trials make the chains restart and go on from
// their best trial; every kind of kick runs.
TEST(IteratedLocalSearch, SameBestOnBothEvaluatorsAndTotalsAreTrueCosts) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        const Inputs p = random_problem(seed, 6 + seed * 4, 3 + seed * 3, 10 + 6 * static_cast<int>(seed), 8, small_counter);
        const Problem problem = p.build();
        ASSERT_FALSE(fast_obstacle(problem).has_value());
        const FastTables tables = build_fast_tables(problem);
        for (const std::uint64_t worker : {0, 7}) {
            LiteralEvaluator literal(problem);
            FastEvaluator fast(tables);
            IlsOptions o = options(seed, 1 + seed % 4 * 10);
            o.trials = 1 + seed % 4;
            o.trial_length = 1 + seed % 3 * 3;
            const auto a = run_ils(literal, problem, worker, 40, o, nullptr);
            const auto b = run_ils(fast, problem, worker, 40, o, nullptr);
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(same_bits(a->distance, b->distance)) << "seed " << seed << ": " << a->distance << " vs " << b->distance;
            EXPECT_EQ(a->assignment, b->assignment) << "seed " << seed;
            EXPECT_EQ(a->work_done, 40u);
            EXPECT_TRUE(same_bits(a->distance, cost_from_scratch(problem, a->assignment))) << "seed " << seed;
            // Another seed draws another chain; the same seed the same one.
            const auto again = run_ils(fast, problem, worker, 40, o, nullptr);
            EXPECT_EQ(again->assignment, a->assignment);
        }
    }
}

// Trials of one iteration are climbed starts: after k of them the best is
// the best of the chain's first k starts, each climbed (the earliest of
// equal ones), and the chain's next iterations kick that one.
TEST(IteratedLocalSearch, TheChainGoesOnFromItsBestTrial) {
    const Inputs p = random_problem(11, 40, 9, 70, 10, small_counter);
    const Problem problem = p.build();
    const FastTables tables = build_fast_tables(problem);
    IlsOptions o = options(4, 1000);
    o.trials = 5;
    o.trial_length = 1;
    o.class_interval = 0;  // kicks only: the replay below makes no class steps
    const std::uint64_t kicks = 20;
    int improved_after_trials = 0;
    for (std::uint64_t worker = 0; worker < 6; ++worker) {
        IlsChain chain(problem, o, worker);
        FastEvaluator evaluator(tables);
        double least = std::numeric_limits<double>::infinity();
        Assignment least_start;
        for (std::uint64_t k = 1; k <= o.trials; ++k) {
            evaluator.start(chain.draw_start(), nullptr);
            steepest_descent(evaluator, nullptr);
            chain.restarted();
            if (evaluator.total() < least) {
                least = evaluator.total();
                least_start = evaluator.assignment();
            }
            FastEvaluator fast(tables);
            const auto best = run_ils(fast, problem, worker, k, o, nullptr);
            ASSERT_TRUE(best);
            EXPECT_EQ(best->distance, least) << "worker " << worker << ", " << k << " trials";
            EXPECT_EQ(best->assignment, least_start) << "worker " << worker << ", " << k << " trials";
        }
        // Then kicks from the best trial, the run never long enough to restart.
        evaluator.start(least_start, nullptr);
        double lower = least;
        Assignment lower_assignment = least_start;
        for (std::uint64_t i = 0; i < kicks; ++i) {
            ASSERT_TRUE(kick_and_climb(evaluator, chain, nullptr));
            if (evaluator.total() < lower) {
                lower = evaluator.total();
                lower_assignment = evaluator.assignment();
            }
        }
        improved_after_trials += lower < least;
        FastEvaluator fast(tables);
        const auto best = run_ils(fast, problem, worker, o.trials + kicks, o, nullptr);
        EXPECT_EQ(best->distance, lower) << "worker " << worker;
        EXPECT_EQ(best->assignment, lower_assignment) << "worker " << worker;
    }
    EXPECT_GT(improved_after_trials, 0);  // else the kicks above showed nothing
}

TEST(IteratedLocalSearch, TotalIsTheTrueCostWhereRunningTotalsRound) {
    const Inputs p = random_problem(5, 30, 12, 80, 10, huge_counter);
    const Problem problem = p.build();
    ASSERT_TRUE(fast_obstacle(problem).has_value());
    LiteralEvaluator evaluator(problem);
    const auto best = run_ils(evaluator, problem, 3, 300, options(1, 30), nullptr);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->assignment.size(), p.R);
    EXPECT_TRUE(same_bits(best->distance, cost_from_scratch(problem, best->assignment)));
}

TEST(IteratedLocalSearch, WorkersWithoutTablesOrTargetsToMoveTo) {
    // R = 0: nothing to kick; T = 1: every table on target 1.
    for (const auto& [R, T] : {std::pair<std::uint64_t, std::uint64_t>{0, 4}, {5, 1}}) {
        Inputs p;
        p.R = R;
        p.T = T;
        if (R) p.redset = {{1, 2}, {3, 4, 5}};
        p.counters = {2, 3};
        if (!R) p.counters.clear();
        p.tpcds = {{1}};
        p.index = corvanta_test::holding_index(p.redset, R);
        const std::vector<WorkerBest> bests = run_worker_set({0, 1}, 1, ils_plan(5), p.args());
        // A total of 0 (no tables) ends the search after the first start:
        // a worker not yet begun then has no best, as at the time limit.
        EXPECT_EQ(bests[0].work_done, R ? 5u : 1u);
        for (const WorkerBest& best : bests) {
            if (!R && best.work_done == 0) {
                EXPECT_EQ(best.distance, std::numeric_limits<double>::infinity());
                continue;
            }
            EXPECT_EQ(best.work_done, R ? 5u : 1u);
            EXPECT_EQ(best.assignment.size(), R);
            EXPECT_EQ(best.distance, cost_from_scratch(p.build(), best.assignment));
        }
    }
}

TEST(WorkPlan, ABudgetGivesTheSameBestsOnAnyNumberOfThreads) {
    const Inputs p = random_problem(11, 40, 24, 120, 30, small_counter);
    const Ids workers{4, 0, 2, 1001};
    const std::vector<WorkerBest> one = run_worker_set(workers, 1, ils_plan(80), p.args());
    for (const std::uint64_t threads : {2, 3}) {
        const std::vector<WorkerBest> many = run_worker_set(workers, threads, ils_plan(80), p.args());
        for (std::size_t i = 0; i < workers.size(); ++i) {
            EXPECT_EQ(many[i].distance, one[i].distance);
            EXPECT_EQ(many[i].assignment, one[i].assignment);
            EXPECT_EQ(many[i].work_done, 80u);
        }
    }
}

class TimeLimit : public ::testing::TestWithParam<std::tuple<Method, bool>> {};

// Each worker's reported work, passed back as its budget, gives its best
// again; the run stops near its limit, of wall or of CPU time.
TEST_P(TimeLimit, RunIsReplayedFromItsReportedWork) {
    const Inputs p = random_problem(12, 150, 24, 600, 60, small_counter);
    const Ids workers{0, 1};
    WorkPlan plan;
    plan.method = std::get<0>(GetParam());
    plan.budget = unlimited_work;
    plan.time_limit = 0.3;
    plan.cpu_time_limit = std::get<1>(GetParam());
    const auto begun = std::chrono::steady_clock::now();
    const std::vector<WorkerBest> timed = run_worker_set(workers, 2, plan, p.args());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(seconds, 5.0);
    for (const WorkerBest& best : timed) EXPECT_GT(best.work_done, 0u);

    WorkPlan replay = plan;
    replay.time_limit.reset();
    for (const WorkerBest& best : timed) replay.budgets.push_back(best.work_done);
    const std::vector<WorkerBest> again = run_worker_set(workers, 1, replay, p.args());
    for (std::size_t i = 0; i < workers.size(); ++i) {
        EXPECT_EQ(again[i].work_done, timed[i].work_done);
        EXPECT_EQ(again[i].distance, timed[i].distance);
        EXPECT_EQ(again[i].assignment, timed[i].assignment);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, TimeLimit,
                         ::testing::Combine(::testing::Values(Method::restarts, Method::ils), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Method::ils ? "ils" : "restarts") +
                                    (std::get<1>(info.param) ? "_cpu" : "_wall");
                         });

// Cooperating chains share their bests at points fixed by the work alone:
// a time-limited run on three threads is replayed bit for bit from its
// reported work on one thread and on three, with a light phase or without.
class Cooperation : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(Cooperation, TimedRunIsReplayedBitForBitOnOneAndThreeThreads) {
    // Odd and even indices (the light phase's two kinds side by side in its
    // probe), and even ones only (every chain light); on the first problem
    // the light chains' probe pays, on the second (of two parts, whose
    // chains keep their bests part by part) it does not.
    for (const auto& [p, workers] :
         {std::pair{random_problem(21, 120, 24, 500, 60, small_counter), Ids{3, 0, 7}},
          std::pair{random_problem(21, 120, 24, 500, 60, small_counter), Ids{0, 2, 4}},
          std::pair{with_second_part(random_problem(40, 40, 12, 120, 30, small_counter)), Ids{1, 0, 2}}}) {
        WorkPlan plan = ils_plan(unlimited_work);
        plan.ils.share_interval = 3;
        plan.light_work = GetParam();
        plan.time_limit = 0.3;
        const std::vector<WorkerBest> timed = run_worker_set(workers, 3, plan, p.args());
        WorkPlan replay = plan;
        replay.time_limit.reset();
        for (const WorkerBest& best : timed) {
            EXPECT_GT(best.work_done, 3u);
            replay.budgets.push_back(best.work_done);
        }
        for (const std::uint64_t threads : {1, 3}) {
            const std::vector<WorkerBest> again = run_worker_set(workers, threads, replay, p.args());
            for (std::size_t i = 0; i < workers.size(); ++i) {
                EXPECT_EQ(again[i].work_done, timed[i].work_done) << threads << " threads";
                EXPECT_TRUE(same_bits(again[i].distance, timed[i].distance)) << threads << " threads";
                EXPECT_EQ(again[i].assignment, timed[i].assignment) << threads << " threads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LightPhase, Cooperation, ::testing::Values(0, 7, 80),
                         [](const auto& info) { return "light_" + std::to_string(info.param); });

TEST(Cooperation, LightCountersAndSkew) {
    for (const auto& [c, light] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {1000, 10}, {~std::uint64_t{0}, 64}}) {
        EXPECT_EQ(light_counter(c), light) << c;
    }
    EXPECT_FALSE(skewed_counters({}));
    EXPECT_FALSE(skewed_counters({1, 500, 999, 1000}));
    EXPECT_TRUE(skewed_counters({1, 2, 3, 3000}));
    EXPECT_EQ(default_light_work({5, 5, 5}), 0u);
    EXPECT_EQ(default_light_work({1, 1, 1000}), light_work_default);
}

// The light search is held beside the true one: the memory check counts its
// problem and shared evaluation too, and nothing more without it.
TEST(Cooperation, TheLightSearchIsCountedInTheMemoryCheck) {
    const Inputs p = random_problem(21, 120, 24, 500, 60, small_counter);
    WorkPlan plan = ils_plan(unlimited_work);
    plan.time_limit = 1.0;
    plan.light_work = 7;
    const PreparedSearch with = prepare_worker_set(p.args(), 3, 3, plan, Engine::automatic);
    plan.light_work = 0;
    const PreparedSearch without = prepare_worker_set(p.args(), 3, 3, plan, Engine::automatic);
    ASSERT_TRUE(with.light);
    EXPECT_FALSE(without.light);
    EXPECT_EQ(without.needed_bytes, search_memory_bytes(p.args(), worker_set_size(3, 3, plan), 3, Engine::automatic,
                                                        Method::ils));
    EXPECT_GE(with.needed_bytes - without.needed_bytes, problem_memory_bytes(p.args()));
    EXPECT_EQ(with.needed_bytes - without.needed_bytes,
              light_search_bytes(without, p.args()) + light_phase_bytes(without.problem, 3));
    // On a workload of several parts (here a second one of two tables) the
    // phase prices each chain's parts: the target's bitsets and the part of
    // each scanset are counted.
    const Inputs two = with_second_part(p);
    const PreparedSearch parts = prepare_worker_set(two.args(), 3, 3, plan, Engine::automatic);
    ASSERT_EQ(parts.problem.n_components, 2u);
    const TargetBitsets targets = target_bitsets(parts.problem);
    const std::uint64_t pricing = 8 * (targets.bits.size() + targets.extra.size() + two.redset.size());
    EXPECT_GE(light_phase_bytes(parts.problem, 3), 3 * 3 * assignment_bytes(two.R) + pricing);
    EXPECT_LT(light_phase_bytes(without.problem, 3), 3 * 3 * assignment_bytes(120) + pricing);
}

// The light phase's probe: where the light chain is not ahead on the true
// counters after it, the chain on the true counters goes on as if there
// had been no light phase, and the light one makes up its work from a
// fresh start on the true counters. (No sharing point falls within the
// budget, so each chain's path is its own.)
TEST(Cooperation, AProbeThatDoesNotPayLeavesTheTrueChainAsItWas) {
    const std::uint64_t probe = 12, budget = 60;
    int shown = 0;
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        const Inputs p = random_problem(40 + seed, 40, 12, 120, 30, small_counter);
        WorkPlan plan = ils_plan(probe);
        plan.ils.share_interval = 1000;
        plan.light_work = probe;
        const std::vector<WorkerBest> probed = run_worker_set({0, 1}, 2, plan, p.args());
        if (probed[1].distance < probed[0].distance) continue;  // the light chain ahead: the phase goes on
        ++shown;
        plan.budget = budget;
        const std::vector<WorkerBest> with = run_worker_set({0, 1}, 2, plan, p.args());
        plan.light_work = 0;
        const std::vector<WorkerBest> without = run_worker_set({0, 1}, 2, plan, p.args());
        EXPECT_EQ(with[0].assignment, without[0].assignment) << seed;
        EXPECT_TRUE(same_bits(with[0].distance, without[0].distance)) << seed;
        EXPECT_EQ(with[0].work_done, budget);
        EXPECT_EQ(with[1].work_done, budget);
        EXPECT_LE(with[1].distance, probed[1].distance) << seed;
    }
    EXPECT_GT(shown, 0);
}

// The sharing rule: the worst chain goes on from the best
// chain's best; ties go to the lowest index for the best and the highest for
// the worst; a best of 0 solves the search; chains agree once the best has
// stood long enough on every chain.
TEST(Cooperation, TheWorstChainGoesOnFromTheBest) {
    const Inputs p = random_problem(5, 10, 4, 30, 8, small_counter);
    const Problem problem = p.build();
    const IlsOptions o = options(1);
    IlsRun a(problem, o, 0), b(problem, o, 1), c(problem, o, 2);
    const Assignment one = draw_assignment(1, 10, 4, problem.allowed);
    const Assignment two = draw_assignment(2, 10, 4, problem.allowed);
    auto stand = [](IlsRun& run, double best, const Assignment& at, double standing) {
        run.best.distance = best;
        run.best.assignment = at;
        run.adopt(at, standing);
    };
    stand(a, 5.0, one, 7.0);
    stand(b, 5.0, two, 9.0);
    stand(c, 6.0, two, 9.0);
    std::vector<IlsRun*> chains{&a, &b, &c};
    const Ids indices{4, 2, 8}, budgets{100, 100, 100};
    SharingState state;
    // b (index 2) is best before a (index 4); c (index 8) is worst before b.
    EXPECT_EQ(share_bests(chains, indices, budgets, state, 0), SharingOutcome::go_on);
    EXPECT_EQ(c.current, two);
    EXPECT_EQ(c.run_best, 5.0);
    EXPECT_EQ(a.current, one);
    // A chain whose budget is spent is chosen as any other (a replay gives
    // each chain the work it finished in the run); none left: finished.
    c.best.work_done = 100;
    stand(b, 5.0, two, 9.0);
    stand(c, 6.0, one, 9.0);
    EXPECT_EQ(share_bests(chains, indices, budgets, state, 0), SharingOutcome::go_on);
    EXPECT_EQ(c.run_best, 5.0);
    EXPECT_EQ(c.current, two);
    EXPECT_EQ(b.run_best, 9.0);
    a.best.work_done = b.best.work_done = 100;
    EXPECT_EQ(share_bests(chains, indices, budgets, state, 0), SharingOutcome::finished);
    // Agreement: every best equal, standing for agreement_rounds points.
    a.best.work_done = b.best.work_done = c.best.work_done = 0;
    c.best.distance = 5.0;
    state = SharingState{};
    for (std::uint64_t round = 0; round < agreement_rounds(3); ++round) {
        EXPECT_EQ(share_bests(chains, indices, budgets, state, agreement_rounds(3)), SharingOutcome::go_on) << round;
    }
    EXPECT_EQ(share_bests(chains, indices, budgets, state, agreement_rounds(3)), SharingOutcome::agreed);
    EXPECT_EQ(share_bests(chains, indices, budgets, state, 0), SharingOutcome::go_on);
    a.best.distance = 0.0;
    EXPECT_EQ(share_bests(chains, indices, budgets, state, 0), SharingOutcome::solved);
}

// A total of 0 is the lowest there is: it ends the search at once, whether
// the chains share their bests or not, and the others keep theirs.
class ZeroTotal : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ZeroTotal, EndsTheSearch) {
    // Two tables read together and alone, as the target's queries are.
    Inputs p;
    p.R = 2;
    p.T = 3;
    p.redset = {{1, 2}, {1}, {2}};
    p.counters = {5, 1, 1};
    p.tpcds = {{1, 2}, {1}, {2}, {3}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    WorkPlan plan = ils_plan(1'000'000);
    plan.ils.share_interval = GetParam();
    const std::vector<WorkerBest> bests = run_worker_set({0, 1, 2}, 2, plan, p.args());
    bool zero = false;
    for (const WorkerBest& best : bests) {
        zero = zero || best.distance == 0.0;
        EXPECT_LT(best.work_done, 1000u);
        if (best.distance < std::numeric_limits<double>::infinity()) {
            EXPECT_EQ(best.distance, cost_from_scratch(p.build(), best.assignment));
        }
    }
    EXPECT_TRUE(zero);
}

INSTANTIATE_TEST_SUITE_P(Sharing, ZeroTotal, ::testing::Values(0, 1, 50),
                         [](const auto& info) { return "interval_" + std::to_string(info.param); });

TEST(WorkPlan, AStoppedChainGivesNoResult) {
    const Inputs p = random_problem(3, 300, 24, 1500, 100, small_counter);
    WorkPlan plan = ils_plan(unlimited_work);
    plan.time_limit = 600.0;
    BackgroundSearch search({0, 1}, 2, plan, p.args());
    EXPECT_FALSE(search.wait_for(0.2));
    EXPECT_FALSE(search.work_total().has_value());
    search.stop();
    EXPECT_TRUE(search.wait_for(5.0));
    EXPECT_THROW(search.results(), std::runtime_error);
}

struct BadPlan {
    const char* name;
    WorkPlan plan;
};

void PrintTo(const BadPlan& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<BadPlan> {};

TEST_P(Refused, BeforeAnyWorkerStarts) {
    const Inputs p = random_problem(1, 5, 4, 6, 3, small_counter);
    EXPECT_THROW(run_worker_set({0, 1}, 1, GetParam().plan, p.args()), std::invalid_argument);
}

WorkPlan with(void (*change)(WorkPlan&)) {
    WorkPlan plan = ils_plan(3);
    change(plan);
    return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Refused,
    ::testing::Values(BadPlan{"budgets_for_another_worker_count", with([](WorkPlan& w) { w.budgets = {1, 2, 3}; })},
                      BadPlan{"no_budget_no_time_limit", with([](WorkPlan& w) { w.budget = unlimited_work; })},
                      BadPlan{"negative_time_limit", with([](WorkPlan& w) { w.time_limit = -1.0; })},
                      BadPlan{"nan_time_limit", with([](WorkPlan& w) { w.time_limit = std::nan(""); })},
                      BadPlan{"kick_fraction_above_one", with([](WorkPlan& w) { w.ils.kick_fraction = 1.5; })},
                      BadPlan{"kick_share_negative", with([](WorkPlan& w) { w.ils.scanset_kick_share = -0.1; })},
                      BadPlan{"no_trials", with([](WorkPlan& w) { w.ils.trials = 0; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IteratedLocalSearch, RandomKicksStayWithinOneConnectedPart) {
    // Tables 1-12 and 13-30 in two parts; table 31 read by no scanset.
    Inputs p;
    p.R = 31;
    p.T = 6;
    for (std::uint64_t r = 1; r < 30; ++r) {
        if (r == 12) continue;
        p.redset.push_back({r, r + 1});
        p.counters.push_back(1 + r % 3);
    }
    p.tpcds = {{1, 2}, {3}, {4, 5, 6}};
    p.index = corvanta_test::holding_index(p.redset, p.R);
    const Problem problem = p.build();
    ASSERT_EQ(problem.n_components, 2u);
    IlsOptions options;
    options.scanset_kick_share = 0.0;
    options.kick_fraction = 0.25;
    IlsChain chain(problem, options, 0);
    const Assignment current = chain.draw_start();
    std::uint64_t in_first = 0;
    for (int k = 0; k < 200; ++k) {
        const auto moves = chain.kick(current);
        ASSERT_FALSE(moves.empty());
        const std::uint64_t part = problem.table_component[moves.front().first];
        ASSERT_NE(part, 0u);
        for (const auto& [table, target] : moves) {
            EXPECT_EQ(problem.table_component[table], part);
            EXPECT_NE(current.at(table), target);
        }
        // A part's kick size is its share of its own tables.
        EXPECT_EQ(moves.size(), part == 1 ? 3u : 5u);
        in_first += part == 1;
    }
    // Parts are drawn by their number of tables (12 of 30).
    EXPECT_GT(in_first, 50u);
    EXPECT_LT(in_first, 110u);
}
