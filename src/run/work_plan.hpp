// How much each worker of a worker-set search does: its strategy, its work
// budget (restarts or iterations), and the time limit of the whole search.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "problem/limits.hpp"
#include "strategy/strategy.hpp"

namespace corvanta {

struct WorkPlan {
    Method method = Method::restarts;
    // Work of every worker; unlimited_work runs until the time limit.
    std::uint64_t budget = 0;
    // When not empty: entry i is the budget of the i-th listed worker,
    // instead of `budget` (a time-limited run's reported work, replayed).
    std::vector<std::uint64_t> budgets;
    // Seconds from the start of the workers; each worker then keeps its best
    // of the units of work it finished.
    std::optional<double> time_limit;
    // Whether the limit counts the CPU time of the whole process instead of
    // wall time: for measuring methods against each other at equal CPU time
    // on a shared machine (one worker thread, nothing else running).
    bool cpu_time_limit = false;
    IlsOptions ils;
    // Cooperating ILS chains (see run_worker_pool) end once they agree: at
    // a sharing point every chain's best is the same total, which has stood
    // for at least `agree_after` iterations and agreement_rounds(number of
    // chains) sharing points (see agreement_points); 0: never. For a search
    // that only the time limit bounds, so that a small workload stops when
    // more search no longer finds anything lower, and a large one uses its
    // allowance.
    std::uint64_t agree_after = 0;
    // Cooperating ILS chains first probe the workload with its counters
    // compressed (light_counter) and, when that pays, search it in rounds
    // of this many iterations per chain, then go on from their bests with
    // the true counters (see run_worker_pool); nothing when absent: the
    // default_light_work rule; 0: no such phase.
    std::optional<std::uint64_t> light_work;

    std::uint64_t budget_of(std::size_t i) const { return budgets.empty() ? budget : budgets[i]; }
    bool unlimited() const;
    // The sum of the budgets, or nothing when a budget is unlimited.
    std::optional<std::uint64_t> total(std::uint64_t n_workers) const;
};

// Sharing points without a new best, with every chain on it, after which
// `n_chains` cooperating chains agree.
inline std::uint64_t agreement_rounds(std::uint64_t n_chains) { return std::max<std::uint64_t>(8, 2 * n_chains); }

// The sharing points, `interval` iterations apart, for which the best of
// `n_chains` chains must stand before they agree under `agree_after`
// (0: never).
inline std::uint64_t agreement_points(std::uint64_t agree_after, std::uint64_t interval, std::uint64_t n_chains) {
    if (agree_after == 0 || interval == 0) return 0;
    return std::max(agreement_rounds(n_chains), agree_after / interval + (agree_after % interval != 0));
}

// A counter as the light phase weighs it: 1 + floor(log2 c) (0 stays 0).
// Real logs repeat a few queries very often; searched on their counters,
// the heavy scansets' tables settle first and the tables of light ones
// pile onto their targets, a local optimum no move undoes. Compressed,
// every scanset pulls, and a map that costs 0 still costs 0.
inline std::uint64_t light_counter(std::uint64_t c) { return static_cast<std::uint64_t>(std::bit_width(c)); }

// Whether counters are skewed enough for a light phase: the largest is at
// least skew_ratio times the median.
inline constexpr std::uint64_t skew_ratio = 1000;
bool skewed_counters(const std::vector<std::uint64_t>& counters);

// The light phase's round, in iterations per chain, with these counters:
// light_work_default when they are skewed, else 0. Measured on 2 threads
// (one light chain, one on the true counters in the first round): Zipf
// planted workloads reach 0 (R = 1,000 to 5,000; millions without); with
// every chain light for 100 iterations generated workloads, whose counters
// are as skewed, lost up to 40 % at R = 10,000 under a 20 s limit.
inline constexpr std::uint64_t light_work_default = 400;

// The light phase's probe, in iterations per chain (at most light_work):
// half the chains light, half on the true counters, after which the phase
// goes on only when the light chains are ahead on the true counters. On
// Zipf planted workloads (exponents 1.1-1.5, R = 1,000 to 10,000) the light
// chain was ahead after 50 iterations on every one measured, orders of
// magnitude ahead on most; after 10 or 25 it was still behind on some. On
// generated workloads it stays 25-50 % behind, and a probe is what the phase
// costs them.
inline constexpr std::uint64_t light_probe_work = 50;

// When the light chains' best after the probe stands within this share of
// the true chains' best, ahead or behind, both kinds go on side by side to
// the end of the first round (light_work) before the phase decides: on
// snowflaked Zipf workloads they stood within 6 % of each other after 50
// iterations, and which kind led after 400 (and ended lower) varied from
// seed to seed; planted Zipf and generated workloads stand far apart.
inline constexpr double light_probe_margin = 0.1;
std::uint64_t default_light_work(const std::vector<std::uint64_t>& counters);

// Whether the plan's workers run as cooperating chains: ILS with a share
// interval, two workers or more.
bool cooperating(const WorkPlan& plan, std::uint64_t n_workers, std::uint64_t n_redset_tables);

// The plan of the reference search: every worker makes `n_restarts` restarts.
inline WorkPlan restarts_plan(std::uint64_t n_restarts) { return WorkPlan{Method::restarts, n_restarts, {}, {}, false, {}, 0, {}}; }

// Refuses with std::invalid_argument a plan that cannot run `n_workers`
// workers: budgets for another number of workers, a time limit below 0 or
// not a number, an unlimited budget without a time limit, ILS options out of
// range.
void check_work_plan(const WorkPlan& plan, std::uint64_t n_workers);

// The size of a search of `n_workers` workers on `n_threads` threads, as the
// bounds see it: only as many threads as workers climb.
SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, const WorkPlan& plan);

}  // namespace corvanta
