// The evaluators against each other: the restart strategy on the fast and on
// the literal evaluator gives every worker's best distance and assignment
// identically on many generated problems; the evaluator interface agrees
// move by move; the fallback where exact integer pricing is not guaranteed;
// the stop / progress signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "evaluate/evaluation.hpp"
#include "evaluate/fast_evaluator.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "strategy/random_start.hpp"
#include "strategy/restarts.hpp"
#include "problem.hpp"

using namespace corvanta;
using corvanta_test::Ids;
using corvanta_test::Lists;
using corvanta_test::Inputs;

namespace {

// The restart strategy's best for one worker on the evaluator `engine` picks.
std::optional<WorkerBest> run(const Problem& problem, Engine engine, std::uint64_t worker, std::uint64_t restarts,
                              SearchControl* control = nullptr) {
    const Evaluation evaluation = build_evaluation(problem, plan_evaluation(problem, engine));
    return run_worker(problem, evaluation, worker, restarts, control);
}

// Entry r lists the scansets holding r, ascending and once each; with
// `noise`, also some scansets that do not hold r, some of them twice.
Lists table_index(const Inputs& p, std::mt19937_64* noise) {
    Lists index = corvanta_test::holding_index(p.redset, p.R);
    if (noise && !p.redset.empty()) {
        for (std::uint64_t r = 1; r <= p.R; ++r) {
            const std::uint64_t k = (*noise)() % p.redset.size();
            const Ids& ids = p.redset[k];
            if (std::find(ids.begin(), ids.end(), r) != ids.end()) continue;
            index[r].insert(index[r].begin(), k);
            if ((*noise)() % 2) index[r].push_back(k);
        }
    }
    return index;
}

struct Shape {
    std::uint64_t max_R;
    std::uint64_t max_T;
    std::uint64_t max_scansets;
    std::uint64_t max_len;
};

// A random problem: repeated ids, empty scansets, zero counters, TPC-DS ids
// of 0 and above T (up to the bitset's last id), a skew towards a few tables.
Inputs random_problem(std::mt19937_64& rng, const Shape& shape) {
    Inputs p;
    p.R = rng() % (shape.max_R + 1);
    p.T = 1 + rng() % shape.max_T;
    const std::uint64_t width = std::max(p.R, p.T);
    const std::uint64_t last_id = 64 * (width / 64 + 1) - 1;
    const std::uint64_t n = p.R == 0 ? rng() % 3 : rng() % (shape.max_scansets + 1);
    for (std::uint64_t k = 0; k < n; ++k) {
        Ids ids;
        const std::uint64_t len = p.R == 0 ? 0 : rng() % (shape.max_len + 1);
        for (std::uint64_t i = 0; i < len; ++i) {
            const std::uint64_t hot = 1 + rng() % std::min<std::uint64_t>(p.R, 4);
            ids.push_back(rng() % 3 == 0 ? hot : 1 + rng() % p.R);
        }
        p.redset.push_back(ids);
        p.counters.push_back(rng() % 8 == 0 ? 0 : 1 + rng() % 1000);
    }
    const std::uint64_t m = 1 + rng() % 12;
    for (std::uint64_t k = 0; k < m; ++k) {
        Ids ids;
        const std::uint64_t len = rng() % 7;
        for (std::uint64_t i = 0; i < len; ++i) {
            const std::uint64_t pick = rng() % 10;
            ids.push_back(pick == 0 ? 0 : pick == 1 ? p.T + rng() % (last_id - p.T + 1) : 1 + rng() % p.T);
        }
        p.tpcds.push_back(ids);
    }
    p.index = table_index(p, rng() % 3 == 0 ? &rng : nullptr);
    return p;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Runs workers `workers` with both engines and compares them exactly.
// Returns whether the fast climb could run.
bool expect_engines_agree(const Inputs& p, std::uint64_t restarts, std::initializer_list<std::uint64_t> workers,
                          const std::string& label) {
    const Problem problem = p.build();
    const bool fast_runs = !fast_obstacle(problem).has_value();
    for (const std::uint64_t worker : workers) {
        const auto literal = run(problem, Engine::literal, worker, restarts);
        const auto automatic = run(problem, Engine::automatic, worker, restarts);
        EXPECT_TRUE(same_bits(literal->distance, automatic->distance))
            << label << " worker " << worker << ": " << literal->distance << " vs " << automatic->distance;
        EXPECT_EQ(literal->assignment, automatic->assignment) << label << " worker " << worker;
        if (fast_runs) {
            const auto fast = run(problem, Engine::fast, worker, restarts);
            EXPECT_TRUE(same_bits(literal->distance, fast->distance)) << label << " worker " << worker;
            EXPECT_EQ(literal->assignment, fast->assignment) << label << " worker " << worker;
        }
    }
    return fast_runs;
}

}  // namespace

struct ShapeCase {
    const char* name;
    Shape shape;
    int problems;
    std::uint64_t restarts;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class EnginesAgree : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EnginesAgree, OnEveryWorkerOfRandomProblems) {
    const ShapeCase& c = GetParam();
    std::mt19937_64 rng(std::hash<std::string>{}(c.name));
    int fast_ran = 0;
    for (int i = 0; i < c.problems; ++i) {
        const Inputs p = random_problem(rng, c.shape);
        fast_ran += expect_engines_agree(p, c.restarts, {0, 1, 5}, std::string(c.name) + " #" + std::to_string(i));
    }
    EXPECT_GE(fast_ran, c.problems * 9 / 10);  // only bad luck with scanset sizes falls back
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EnginesAgree,
    ::testing::Values(ShapeCase{"Tiny", {3, 3, 4, 3}, 300, 3},
                      ShapeCase{"Small", {8, 10, 12, 5}, 150, 2},
                      ShapeCase{"WideTpcds", {10, 70, 14, 6}, 40, 2},
                      ShapeCase{"ManyTables", {40, 24, 60, 6}, 12, 2},
                      ShapeCase{"BeyondOneWord", {70, 130, 30, 8}, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Both evaluators in the same state: total, assignment, target and price of
// every move, and best move; the total equal to a fresh scoring.
void expect_same_state(LiteralEvaluator& literal, FastEvaluator& fast, LiteralEvaluator& fresh, const Inputs& p,
                       const std::string& label) {
    ASSERT_TRUE(same_bits(literal.total(), fast.total())) << label;
    ASSERT_EQ(literal.assignment(), fast.assignment()) << label;
    fresh.start(literal.assignment(), nullptr);
    EXPECT_TRUE(same_bits(fresh.total(), literal.total())) << label;
    for (std::uint64_t r = 1; r <= p.R; ++r) {
        EXPECT_EQ(literal.target(r), fast.target(r)) << label;
        for (std::uint64_t t = 1; t <= p.T; ++t) {
            EXPECT_TRUE(same_bits(literal.price(r, t), fast.price(r, t))) << label << " move " << r << "->" << t;
        }
    }
    const std::optional<Move> a = literal.best_move(nullptr);
    const std::optional<Move> b = fast.best_move(nullptr);
    ASSERT_EQ(a.has_value(), b.has_value()) << label;
    if (a) {
        EXPECT_EQ(a->table, b->table) << label;
        EXPECT_EQ(a->target, b->target) << label;
        EXPECT_TRUE(same_bits(a->total, b->total)) << label;
        EXPECT_TRUE(same_bits(a->total, literal.price(a->table, a->target))) << label;
    }
}

// Both evaluators, and a literal one for fresh scorings, on one problem,
// each started at the same random assignment; built only where the fast
// evaluator can run the problem exactly.
struct EvaluatorTrio {
    Problem problem;
    FastTables tables;
    LiteralEvaluator literal;
    FastEvaluator fast;
    LiteralEvaluator fresh;
    Assignment start;

    EvaluatorTrio(const Inputs& p, std::uint64_t seed)
        : problem(p.build()), tables(build_fast_tables(problem)), literal(problem), fast(tables), fresh(problem),
          start(draw_assignment(seed, p.R, p.T)) {
        EXPECT_TRUE(literal.start(start, nullptr));
        EXPECT_TRUE(fast.start(start, nullptr));
    }
};

std::unique_ptr<EvaluatorTrio> evaluator_trio(const Inputs& p, std::uint64_t seed) {
    if (p.R == 0 || fast_obstacle(p.build())) return nullptr;
    return std::make_unique<EvaluatorTrio>(p, seed);
}

// The evaluator interface, move by move: from one start both evaluators give
// the same total, target, price of every move and best move; so they do
// after any applied move (worsening ones included), each total equal to a
// fresh scoring of the assignment reached; replaying the applied moves in
// reverse returns to the start and its total.
TEST(EvaluatorInterface, AgreesMoveByMoveAndUndoesByReplayingInReverse) {
    std::mt19937_64 rng(12);
    int checked = 0;
    for (int i = 0; i < 40; ++i) {
        const Inputs p = random_problem(rng, {8, 10, 12, 5});
        const std::unique_ptr<EvaluatorTrio> trio = evaluator_trio(p, static_cast<std::uint64_t>(i));
        if (!trio) continue;
        auto& [problem, tables, literal, fast, fresh, start] = *trio;
        const double start_total = literal.total();
        const std::string label = "problem " + std::to_string(i) + ", ";

        expect_same_state(literal, fast, fresh, p, label + "start");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> undo;  // (table, previous target)
        for (int k = 0; k < 6; ++k) {
            const std::uint64_t r = 1 + rng() % p.R;
            const std::uint64_t t = 1 + rng() % p.T;
            undo.emplace_back(r, literal.target(r));
            literal.apply(r, t);
            fast.apply(r, t);
            expect_same_state(literal, fast, fresh, p, label + "move " + std::to_string(k));
        }
        for (auto move = undo.rbegin(); move != undo.rend(); ++move) {
            literal.apply(move->first, move->second);
            fast.apply(move->first, move->second);
        }
        expect_same_state(literal, fast, fresh, p, label + "undone");
        EXPECT_EQ(literal.assignment(), start);
        EXPECT_TRUE(same_bits(literal.total(), start_total));
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

// Held tables and rollback, on both evaluators alike: a held table is never
// a best move, though it can be moved; a rollback returns to the state at
// the mark (total, assignment, every price and the best move) after random
// moves and climbs, holds released or not, and records again from there; a
// rollback with no mark since the start changes nothing. Problems of one
// bitset word and of several.
TEST(EvaluatorInterface, HoldsAndRollsBackAlike) {
    std::mt19937_64 rng(31);
    int checked = 0;
    for (int i = 0; i < 30; ++i) {
        const Inputs p = random_problem(rng, i % 3 == 2 ? Shape{70, 130, 30, 8} : Shape{8, 10, 12, 5});
        if (p.R < 2) continue;
        const std::unique_ptr<EvaluatorTrio> trio = evaluator_trio(p, static_cast<std::uint64_t>(i));
        if (!trio) continue;
        auto& [problem, tables, literal, fast, fresh, start] = *trio;
        const std::string label = "problem " + std::to_string(i) + ", ";

        literal.rollback();
        fast.rollback();
        expect_same_state(literal, fast, fresh, p, label + "rollback without a mark");
        for (int round = 0; round < 3; ++round) {
            const std::string at = label + "round " + std::to_string(round) + ", ";
            literal.mark();
            fast.mark();
            const Assignment marked = literal.assignment();
            const double marked_total = literal.total();
            // Hold a few tables, move some at random (held ones too), climb.
            std::vector<std::uint64_t> held;
            for (std::uint64_t r = 1 + rng() % 3; r <= p.R; r += 1 + rng() % 4) held.push_back(r);
            for (const std::uint64_t r : held) {
                literal.hold(r, true);
                fast.hold(r, true);
            }
            for (int k = 0; k < 4; ++k) {
                const std::uint64_t r = 1 + rng() % p.R;
                const std::uint64_t t = 1 + rng() % p.T;
                literal.apply(r, t);
                fast.apply(r, t);
            }
            expect_same_state(literal, fast, fresh, p, at + "held and moved");
            for (int k = 0; k < 3; ++k) {
                const std::optional<Move> move = fast.best_move(nullptr);
                if (!move) break;
                EXPECT_EQ(std::count(held.begin(), held.end(), move->table), 0) << at;
                literal.apply(move->table, move->target);
                fast.apply(move->table, move->target);
            }
            expect_same_state(literal, fast, fresh, p, at + "held and climbed");
            if (round != 1) {
                for (const std::uint64_t r : held) {
                    literal.hold(r, false);
                    fast.hold(r, false);
                }
            }
            literal.rollback();
            fast.rollback();
            expect_same_state(literal, fast, fresh, p, at + "rolled back");
            EXPECT_EQ(fast.assignment(), marked) << at;
            EXPECT_TRUE(same_bits(fast.total(), marked_total)) << at;
            // Recording goes on from the mark: one more move is rolled back.
            const std::uint64_t other = literal.target(1) % p.T + 1;
            literal.apply(1, other);
            fast.apply(1, other);
            literal.rollback();
            fast.rollback();
            expect_same_state(literal, fast, fresh, p, at + "rolled back again");
            EXPECT_EQ(fast.assignment(), marked) << at;
            if (round == 1) {
                for (const std::uint64_t r : held) {
                    literal.hold(r, false);
                    fast.hold(r, false);
                }
                expect_same_state(literal, fast, fresh, p, at + "released after the rollback");
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 15);
}

struct FallbackCase {
    const char* name;
    Inputs problem;
    const char* reason;  // part of the fast engine's refusal
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

// Where exact integer pricing is not guaranteed, `automatic` gives the
// literal results and `fast` refuses with the reason.
TEST_P(Fallback, AutomaticRunsTheLiteralClimbAndFastRefuses) {
    const FallbackCase& c = GetParam();
    const Problem problem = c.problem.build();
    const auto obstacle = fast_obstacle(problem);
    ASSERT_TRUE(obstacle.has_value());
    EXPECT_NE(obstacle->find(c.reason), std::string::npos) << *obstacle;
    expect_engines_agree(c.problem, 3, {0, 2}, c.name);
    try {
        plan_evaluation(problem, Engine::fast);
        ADD_FAILURE() << "fast engine chosen";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}

constexpr std::uint64_t two_53 = std::uint64_t{1} << 53;

INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    ::testing::Values(
        FallbackCase{"EmptyTpcdsCounterOne", {{1, 3}, {{1, 2}, {2}}, {}, {{}, {0}, {0, 1}}, 2, 3}, "empty"},
        FallbackCase{"EmptyTpcdsCounterTwo", {{2, 1}, {{1, 2}, {2}}, {}, {{}, {0}, {0, 1}}, 2, 3}, "empty"},
        FallbackCase{"HugeCounter", {{two_53 + 1, 1}, {{1, 2}, {2}}, {{1}, {2, 3}}, {{}, {0}, {0, 1}}, 2, 3}, "2^53"},
        FallbackCase{"HugeTotal",
                     {{two_53 / 4, two_53 / 4}, {{1, 2, 2}, {2}}, {{1, 2}, {3}}, {{}, {0}, {0, 1}}, 2, 3},
                     "2^53"},
        FallbackCase{"HoldingScansetListedTwice",
                     {{1, 1}, {{1, 2}, {2}}, {{1}, {2, 3}}, {{}, {0}, {0, 1, 1}}, 2, 3},
                     "exactly once"},
        FallbackCase{"HoldingScansetMissing", {{1, 1}, {{1, 2}, {2}}, {{1}, {2, 3}}, {{}, {0}, {1}}, 2, 3},
                     "exactly once"}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest total the fast climb accepts: the bound sum of counter x
// (length + smallest TPC-DS size) just below 2^53, with repeats and a TPC-DS
// id above T adding to the distances.
TEST(FastEngine, RunsExactlyJustBelowTheBound) {
    const std::uint64_t counter = (two_53 - 1) / 5;  // length 3 + smallest TPC-DS size 2
    Inputs p{{counter, 0}, {{1, 2, 2}, {3}}, {{1, 9}, {2, 3, 4}}, {}, 3, 4};
    p.index = table_index(p, nullptr);
    EXPECT_FALSE(fast_obstacle(p.build()).has_value());
    expect_engines_agree(p, 4, {0, 1, 3}, "bound");
    p.counters[0] += 1;
    EXPECT_TRUE(fast_obstacle(p.build()).has_value());
}

// Seeds and worker indices far apart (restart 1000 + k of worker i is
// restart k of worker i + 1) and several restarts on a denser problem.
TEST(FastEngine, AgreesOnManyRestartsAndFarWorkers) {
    std::mt19937_64 rng(77);
    const Inputs p = random_problem(rng, {20, 24, 40, 6});
    expect_engines_agree(p, 6, {0, 3, 999, 123456789}, "restarts");
}

// Distances that do not fit a byte lane (a TPC-DS scanset with over 200 ids
// above T, possible since R widens the bitsets) take the per-bitset path.
TEST(FastEngine, AgreesWhenDistancesExceedAByte) {
    std::mt19937_64 rng(41);
    for (int i = 0; i < 4; ++i) {
        Inputs p;
        p.R = 250;
        p.T = 20 + rng() % 8;
        for (int k = 0; k < 30; ++k) {
            Ids ids;
            for (std::uint64_t n = 1 + rng() % 4; n > 0; --n) ids.push_back(1 + rng() % 12 + (rng() % 4 == 0 ? rng() % 238 : 0));
            p.redset.push_back(ids);
            p.counters.push_back(1 + rng() % 50);
        }
        Ids wide;
        for (std::uint64_t id = p.T + 1; id < 256; ++id) wide.push_back(id);
        p.tpcds = {wide, {1, 2}, {3}, {2, 4, 5}, {1 + rng() % p.T, 1 + rng() % p.T}};
        p.index = table_index(p, nullptr);
        ASSERT_EQ(build_fast_tables(p.build()).lanes, 0u);
        expect_engines_agree(p, 2, {0, 1}, "wide #" + std::to_string(i));
    }
}

// Many TPC-DS scansets take several byte-lane vectors (more than eight
// take the general loop).
TEST(FastEngine, AgreesWithManyTpcdsScansets) {
    std::mt19937_64 rng(8);
    for (const std::size_t n_tpcds : {20, 70, 150}) {
        Inputs p = random_problem(rng, {12, 24, 30, 5});
        p.T = 24;
        p.tpcds.clear();
        while (p.tpcds.size() < n_tpcds) {
            Ids ids;
            for (std::uint64_t n = 1 + rng() % 5; n > 0; --n) ids.push_back(1 + rng() % p.T);
            p.tpcds.push_back(ids);
        }
        const Problem problem = p.build();
        ASSERT_FALSE(fast_obstacle(problem).has_value());
        EXPECT_GE(build_fast_tables(problem).lanes, n_tpcds * 9 / 10);
        expect_engines_agree(p, 2, {0, 4}, "tpcds " + std::to_string(n_tpcds));
    }
}

TEST(FastEngine, RaisedStopEndsTheWorkerAndRestartsAreCounted) {
    std::mt19937_64 rng(3);
    const Inputs p = random_problem(rng, {10, 8, 12, 4});
    const Problem problem = p.build();
    ASSERT_FALSE(fast_obstacle(problem).has_value());
    for (const Engine engine : {Engine::literal, Engine::fast}) {
        SearchControl control;
        ASSERT_TRUE(run(problem, engine, 0, 5, &control).has_value());
        EXPECT_EQ(control.work_done.load(), 5u);
        control.stop = true;
        EXPECT_FALSE(run(problem, engine, 0, 5, &control).has_value());
        EXPECT_EQ(control.work_done.load(), 5u);
    }
}

// T = 0 leaves nothing to draw from; both engines refuse alike.
TEST(FastEngine, NoTpcdsTablesFailsLikeTheLiteralClimb) {
    const Problem problem = Inputs{{1}, {{1}}, {{0}}, {{}, {0}}, 1, 0}.build();
    EXPECT_THROW(run(problem, Engine::literal, 0, 1), std::invalid_argument);
    EXPECT_THROW(run(problem, Engine::automatic, 0, 1), std::invalid_argument);
}
