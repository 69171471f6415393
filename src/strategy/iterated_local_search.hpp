// Iterated local search: one seeded chain per worker. A random start is
// climbed by steepest descent; then each iteration kicks the current local
// optimum, climbs with the kicked tables held, climbs again with all free,
// and keeps the result when it is not worse, rolling the evaluator back to
// its mark before the kick otherwise. A fresh start runs a few such trial
// runs from random starts for a short while each and goes on from the best
// of them. After `patience` iterations without a new best of the current run
// the chain makes a fresh start. Now and then an iteration is a class step
// instead of a kick (class_step.hpp): whole groups of tables that share a
// target move at once, which finds the roles of tables in structured
// workloads. Starts, kicks and class steps stay within each table's allowed
// targets, and so does every climb. Written once over the evaluator
// interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "evaluate/target_bitsets.hpp"
#include "problem/assignment.hpp"
#include "problem/limits.hpp"
#include "problem/problem.hpp"
#include "strategy/class_step.hpp"
#include "strategy/part_step.hpp"
#include "strategy/search_control.hpp"
#include "strategy/split_step.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

struct IlsOptions {
    // A random kick moves ceil(kick_fraction * R) tables (at least one), each
    // to a random other target; by default sqrt(R / 10) of them, rounded (at
    // least one): every kicked table is held while the rest settles around
    // it, and the kick is kept or rolled back as a whole, so it pays to kick
    // a share of the tables that falls as the workload grows. On a workload
    // of several connected parts a kick stays within one part (drawn with
    // weight its number of tables) and R is that part's: a kick kept or
    // rolled back on the total then never trades one part's gain for
    // another's loss.
    std::optional<double> kick_fraction;
    // The share of kicks that instead pick a workload scanset with
    // probability proportional to its cost and move its tables onto the
    // tables of a random TPC-DS scanset.
    double scanset_kick_share = 0.5;
    // Iterations without a new best of the run before a fresh start; 0 means
    // 5 R (at least 1).
    std::uint64_t patience = 0;
    // With the worker index, fixes every draw of the chain.
    std::uint64_t seed = 0;
    // Each fresh start runs this many trial runs from random starts, each
    // for `trial_length` iterations (0 means R, at least 1), and the chain
    // goes on from the best of them. A run's total after a short while
    // predicts where it ends far better than its start does, so the chain
    // spends most of its iterations on a run that began well. 1 means none:
    // the chain goes on from a single start.
    std::uint64_t trials = 4;
    std::uint64_t trial_length = 0;
    // After this many iterations of a run, an iteration is a class step
    // instead of a kick (see class_step.hpp); a class step that finds
    // nothing better doubles the gap to the next one, up to
    // class_backoff_limit times this, for the rest of the chain; one that
    // does sets it back. A class step counts as one iteration. 0 means none.
    std::uint64_t class_interval = 10;
    // Whether every class step is followed by a split step (split_step.hpp).
    bool split_steps = true;
    // Whether class steps are followed by part steps (part_step.hpp), every
    // one at first, fewer while they find nothing better (see advance_ils).
    bool part_steps = true;
    // Chains of one search share their best every this many iterations
    // (see share_bests in run/worker_set.hpp); 0 means never (independent
    // chains); by default max(min_share_interval, R / 10).
    std::optional<std::uint64_t> share_interval;
};

inline constexpr std::uint64_t min_share_interval = 10;

// The iterations between two sharing points of chains on R tables.
inline std::uint64_t share_interval_of(const IlsOptions& options, std::uint64_t R) {
    return options.share_interval ? *options.share_interval : std::max(min_share_interval, R / 10);
}

// The longest a run puts off its class steps, in class intervals.
inline constexpr std::uint64_t class_backoff_limit = 32;

// The longest a chain puts off its part steps, in class steps.
inline constexpr std::uint64_t part_backoff_limit = 4;

// Scanset kicks between two refreshes of the costs that weight them.
inline constexpr std::uint64_t cost_refresh_interval = 100;

// Refuses options outside their ranges with std::invalid_argument.
void check_ils_options(const IlsOptions& options);

// Seed of the chain of worker `worker_index`.
std::uint64_t chain_seed(std::uint64_t seed, std::uint64_t worker_index);

// The chain's own state besides the evaluator: its random engine, the TPC-DS
// scansets a kick may aim at, and the costs of the workload scansets that
// weight the scanset kicks. Those costs are refreshed from the current
// assignment at the first scanset kick after a fresh start and then every
// cost_refresh_interval scanset kicks: pricing every scanset anew at every
// kick took most of an iteration's time on large workloads, and costs that
// are a little old pick costly scansets just as well.
class IlsChain {
public:
    IlsChain(const Problem& problem, const IlsOptions& options, std::uint64_t worker_index);

    std::uint64_t patience() const { return patience_; }
    std::uint64_t trials() const { return options_.trials; }
    std::uint64_t trial_length() const { return trial_length_; }
    std::uint64_t class_interval() const { return options_.class_interval; }
    bool split_steps() const { return options_.split_steps; }
    bool part_steps() const { return options_.part_steps; }
    const std::vector<std::vector<std::uint64_t>>& tpcds_scansets() const { return tpcds_scansets_; }
    // The parts that cost 0 at the last refresh of the scanset costs (entry
    // c - 1 for part c), which class, split and part steps leave alone, or
    // nothing when they are not known (one part, or none priced since the
    // last fresh start).
    const std::vector<char>* settled_parts() const { return parts_priced_ ? &settled_ : nullptr; }
    // A seed for a class step's coarse search, drawn from the chain's engine.
    std::uint64_t draw_seed() { return engine_(); }

    // A uniform random assignment within the allowed targets, drawn from the
    // chain's engine (see draw_allowed_target).
    Assignment draw_start();

    // The moves (table, new target) of the next kick from `current`; every
    // new target differs from the table's current one and is allowed for it
    // (a pinned table never moves).
    // The costs that weight scanset kicks are refreshed here at times; a
    // refresh looks at `stop` as it goes (a kick cut short by it is one
    // whose iteration is discarded).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> kick(const Assignment& current,
                                                              const std::atomic<bool>* stop = nullptr);

    // A fresh start: the costs are refreshed at the next scanset kick.
    void restarted() {
        refresh_in_ = 0;
        parts_priced_ = false;
    }

private:
    void random_kick(const Assignment& current, std::vector<std::pair<std::uint64_t, std::uint64_t>>& moves);
    bool scanset_kick(const Assignment& current, std::vector<std::pair<std::uint64_t, std::uint64_t>>& moves,
                      const std::atomic<bool>* stop);
    void refresh_costs(const Assignment& current, const std::atomic<bool>* stop);
    double unit();  // uniform in [0, 1)

    const Problem* problem_;
    IlsOptions options_;
    std::uint64_t kick_tables_;
    std::uint64_t patience_;
    std::uint64_t trial_length_;
    std::mt19937_64 engine_;
    std::vector<std::vector<std::uint64_t>> target_scansets_;  // ids in 1..T, distinct, non-empty, sorted
    std::vector<std::vector<std::uint64_t>> tpcds_scansets_;   // as the tree holds them
    // What a refresh prices a mapped scanset against.
    TargetBitsets targets_;
    std::vector<std::uint64_t> mapped_bits_;  // scratch
    std::vector<std::uint64_t> table_order_;                   // the movable tables, shuffled in part by each random kick
    // On a workload of several connected parts: the movable tables read by
    // some scanset, part by part (each list shuffled in part by the kicks in
    // it), the running sums of the lists' sizes, and each part's kick size.
    // Parts that cost 0 at the last refresh of the scanset costs are left
    // alone: nothing lies below 0, and until the next fresh start no step
    // the chain keeps raises one part's cost (each changes one part, or
    // lowers every part it changes). The kicks draw among the live parts
    // (live_parts_, with the running sums of their sizes) once a refresh
    // has priced them all, among all parts before.
    std::vector<std::vector<std::uint64_t>> part_order_;
    std::vector<std::uint64_t> part_ends_;
    std::vector<std::uint64_t> part_kick_;
    std::vector<std::uint64_t> scanset_part_;  // entry s: the part of scanset s (0: none)
    std::vector<std::size_t> live_parts_;
    std::vector<std::uint64_t> live_ends_;
    std::vector<char> settled_;  // entry c - 1: part c cost 0 at the last refresh
    bool parts_priced_ = false;
    std::vector<double> scanset_costs_;
    std::uint64_t refresh_in_ = 0;  // scanset kicks until the next refresh
};

// One iteration after a start: kicks the current local optimum, climbs with
// the kicked tables held where the kick put them (else the climb mostly moves
// them straight back), then climbs with every table free; keeps the result
// when the total is not worse and rolls back to before the kick otherwise.
// The total after it, or nothing when `stop` was raised.
template <Evaluator E>
std::optional<double> kick_and_climb(E& evaluator, IlsChain& chain, const std::atomic<bool>* stop) {
    const double before = evaluator.total();
    evaluator.mark();
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> kick = chain.kick(evaluator.assignment(), stop);
    for (const auto& [table, target] : kick) evaluator.apply(table, target);
    for (const auto& move : kick) evaluator.hold(move.first, true);
    const bool settled = steepest_descent(evaluator, stop).has_value();
    for (const auto& move : kick) evaluator.hold(move.first, false);
    if (!settled || !steepest_descent(evaluator, stop)) return std::nullopt;
    if (!(evaluator.total() <= before)) evaluator.rollback();
    return evaluator.total();
}

// Where one chain stands between two stretches of its work: its own state
// (engine, kick costs), its best, and the position of its run (the current
// assignment, the run's best, its trials and class-step gaps). A chain
// worked in stretches (advance_ils) does exactly what it does in one, but
// for the fresh scoring of the current assignment at the start of each
// stretch.
struct IlsRun {
    IlsRun(const Problem& problem, const IlsOptions& options, std::uint64_t worker_index)
        : chain(problem, options, worker_index), class_gap(chain.class_interval()) {}

    IlsChain chain;
    WorkerBest best;               // work_done: the iterations finished
    Assignment current;            // where the run stands after a stretch (empty before the first)
    bool reached_zero = false;     // its best is 0: nothing lower exists, the chain is done
    bool fresh = true;             // a start is due
    double run_best = 0.0;
    std::uint64_t since_best = 0;
    std::uint64_t since_class = 0;  // iterations of the run since its last class step
    std::uint64_t class_gap = 0;    // iterations of a run from one class step to the next
    std::uint64_t since_part = 0;   // class steps of the chain since its last part step
    std::uint64_t part_gap = 1;     // class steps from one part step to the next
    std::uint64_t trials_done = 0;  // trials of the current fresh start
    std::uint64_t trial_left = 0;   // iterations left in the running trial; 0: none runs
    double trial_best = std::numeric_limits<double>::infinity();
    Assignment trial_assignment;

    // The run goes on from `assignment` (another chain's best, of total
    // `total`) as from the end of a fresh start; its engine, best and class
    // gap carry on.
    void adopt(const Assignment& assignment, double total) {
        current = assignment;
        fresh = false;
        run_best = total;
        since_best = 0;
        since_class = 0;
        trials_done = 0;
        trial_left = 0;
        trial_best = std::numeric_limits<double>::infinity();
        trial_assignment = Assignment{};
        chain.restarted();
    }
};

// How a stretch of a chain ended.
enum class Stretch { done, stopped };

// Works the chain on until it has finished `until` iterations in all (until
// the time is up for unlimited_work), or its best is 0: every start's climb
// counts as one iteration, as does every kick or class step with its climbs.
// The best is the lowest total after any finished iteration (the earliest on
// ties). Stopped by the time limit: the best of the finished iterations (an
// iteration cut short is discarded) and Stretch::stopped; stopped otherwise:
// Stretch::stopped, and the run must be dropped.
template <Evaluator E>
Stretch advance_ils(E& evaluator, const Problem& problem, IlsRun& run, std::uint64_t until, SearchControl* control) {
    const std::atomic<bool>* stop = control ? &control->stop : nullptr;
    if (run.reached_zero || run.best.work_done >= until) return Stretch::done;
    IlsChain& chain = run.chain;
    if (!run.fresh) {
        if (stop_requested(stop) || !evaluator.start(run.current, stop)) return Stretch::stopped;
    }
    for (std::uint64_t it = run.best.work_done; it < until; ++it) {
        if (stop_requested(stop)) return Stretch::stopped;
        if (run.fresh) {
            if (!evaluator.start(chain.draw_start(), stop)) return Stretch::stopped;
            if (!steepest_descent(evaluator, stop)) return Stretch::stopped;
            chain.restarted();
            run.fresh = false;
            run.run_best = evaluator.total();
            run.since_best = 0;
            run.since_class = 0;
            if (chain.trials() > 1) run.trial_left = chain.trial_length();
        } else {
            std::optional<double> after;
            if (run.class_gap > 0 && ++run.since_class >= run.class_gap) {
                // A class step that finds nothing better is put off twice as
                // long next time (up to class_backoff_limit times the
                // interval), for the rest of the chain, fresh starts and
                // trials included: on workloads without roles class steps
                // seldom pay, and a chain that restarts often (short runs,
                // trials) would otherwise make them at every start.
                // A split step follows: a class that holds tables of two
                // roles is cut in two, which no class step can do.
                run.since_class = 0;
                const double before = evaluator.total();
                after = class_step(evaluator, problem, chain.tpcds_scansets(), chain.draw_seed(), stop,
                                   chain.settled_parts());
                if (after && chain.split_steps()) after = split_step(evaluator, problem, stop, chain.settled_parts());
                if (after && *after < before) {
                    run.class_gap = chain.class_interval();
                } else {
                    run.class_gap = std::min(saturating_mul(run.class_gap, 2),
                                             saturating_mul(chain.class_interval(), class_backoff_limit));
                }
                // A part step follows every part_gap-th class step: one that
                // finds nothing better doubles the gap (up to
                // part_backoff_limit), one that does sets it back to 1; the
                // class steps keep their own gap. A part step costs far more
                // than a class step where classes fall into many parts that
                // gain little (workloads without roles), and is what undoes
                // merged roles where they exist.
                if (after && chain.part_steps() && ++run.since_part >= run.part_gap) {
                    run.since_part = 0;
                    const double before_part = *after;
                    after = part_step(evaluator, problem, chain.tpcds_scansets(), chain.draw_seed(), stop,
                                      chain.settled_parts());
                    if (after) {
                        run.part_gap = *after < before_part ? 1 : std::min(2 * run.part_gap, part_backoff_limit);
                    }
                }
            } else {
                after = kick_and_climb(evaluator, chain, stop);
            }
            if (!after) return Stretch::stopped;
            if (*after < run.run_best) {
                run.run_best = *after;
                run.since_best = 0;
            } else {
                ++run.since_best;
            }
        }
        if (evaluator.total() < run.best.distance) {
            run.best.distance = evaluator.total();
            run.best.assignment = evaluator.assignment();
        }
        run.best.work_done = it + 1;
        count_work(control);
        if (run.best.distance == 0.0) {
            // Every cost is a counter times a distance, so no total lies
            // below 0: the chain is done.
            run.reached_zero = true;
            return Stretch::done;
        }

        if (run.trial_left > 0) {
            if (--run.trial_left > 0) continue;
            // A trial ends. Its run never gets worse, so where it stands is
            // its best; the earliest of equal trials is kept.
            if (evaluator.total() < run.trial_best) {
                run.trial_best = evaluator.total();
                run.trial_assignment = evaluator.assignment();
            }
            if (++run.trials_done < chain.trials()) {
                run.fresh = true;
                continue;
            }
            if (!evaluator.start(std::move(run.trial_assignment), stop)) return Stretch::stopped;
            chain.restarted();
            run.run_best = evaluator.total();
            run.since_best = 0;
            run.since_class = 0;
            run.trials_done = 0;
            run.trial_best = std::numeric_limits<double>::infinity();
            run.trial_assignment = Assignment{};
        } else if (run.since_best >= chain.patience()) {
            run.fresh = true;
        }
    }
    if (!run.fresh) run.current = evaluator.assignment();
    return Stretch::done;
}

// The chain's best with its total rescored from scratch (totals carried
// through many moves may round differently from a fresh sum).
template <Evaluator E>
WorkerBest finish_ils(E& evaluator, IlsRun& run) {
    WorkerBest best = std::move(run.best);
    if (best.distance < std::numeric_limits<double>::infinity()) {
        evaluator.start(best.assignment, nullptr);
        best.distance = evaluator.total();
    }
    return best;
}

// `n_iterations` iterations of the chain of worker `worker_index` in one
// stretch (see advance_ils). Stopped by the time limit: the best of the
// finished iterations; stopped otherwise: nothing.
template <Evaluator E>
std::optional<WorkerBest> run_ils(E& evaluator, const Problem& problem, std::uint64_t worker_index,
                                  std::uint64_t n_iterations, const IlsOptions& options, SearchControl* control) {
    IlsRun run(problem, options, worker_index);
    if (advance_ils(evaluator, problem, run, n_iterations, control) == Stretch::stopped && !out_of_time(control)) {
        return std::nullopt;
    }
    return finish_ils(evaluator, run);
}

// The working memory of the chain besides the evaluator, per worker.
std::uint64_t ils_working_bytes(const Problem& problem);

}  // namespace corvanta
