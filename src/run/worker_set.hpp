// Runs a chosen set of workers, each identified by its worker index (which
// fixes its seeds), on a pool of threads, and returns every worker's own best.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "problem/problem.hpp"
#include "run/prepared_search.hpp"
#include "run/work_plan.hpp"
#include "strategy/search_control.hpp"

namespace corvanta {

// What the cooperating chains of one search remember from one sharing
// point to the next: the best total, and for how many sharing points it has
// stood.
struct SharingState {
    double best = std::numeric_limits<double>::infinity();
    std::uint64_t rounds_unchanged = 0;
};

enum class SharingOutcome { go_on, finished, solved, agreed };

// A sharing point of cooperating chains (chain i is worker worker_indices[i]
// with budget budgets[i]): the search is solved when a best is 0, finished
// when no chain has work left, agreed (with `agree_points` > 0) when every
// chain's best is the same total and it has stood for `agree_points`
// sharing points. Otherwise the worst chain (the highest total its run
// stands at, of the chains past their start and trials; ties to the highest
// worker index; spent budgets do not count, so that a replay chooses as the
// run did) goes on from the best chain's best (the lowest, ties to the lowest
// worker index) when that is lower than where it stands.
SharingOutcome share_bests(const std::vector<IlsRun*>& chains, const std::vector<std::uint64_t>& worker_indices,
                           const std::vector<std::uint64_t>& budgets, SharingState& state, std::uint64_t agree_points);

// The size of a search of `n_workers` workers making `n_restarts` restarts.
SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts);

// Checks the arguments and the plan of a search of `n_workers` workers on
// `n_threads` threads and prepares it. Running workers needs at least one
// thread. With a light phase, the light search is held beside the search
// and the memory check counts both (PreparedSearch::needed_bytes).
PreparedSearch prepare_worker_set(const ProblemArguments& args, std::uint64_t n_workers, std::uint64_t n_threads,
                                  const WorkPlan& plan, Engine engine);

// The memory that a light search of `light_args` (the search's workload with
// its counters compressed) adds beside `search`: its problem and what its
// evaluator shares.
std::uint64_t light_search_bytes(const PreparedSearch& search, const ProblemArguments& light_args);

// The memory the light phase of `n_workers` chains holds beside both
// searches: each chain's best, where it stands and its start in a round,
// and on a workload of several connected parts the pricing of parts (the
// target's bitsets, the part of each scanset, each chain's best cost per
// part, the tables of each part).
std::uint64_t light_phase_bytes(const Problem& problem, std::uint64_t n_workers);

// The pool behind every worker-set search (see run_cooperating for ILS
// chains that share their bests): `worker_indices` are taken in list
// order by min(n_threads, number of workers) threads, each thread running its
// workers on one evaluator of its own, each worker doing its budget of the
// plan's strategy (restarts exactly as the search thread of that index
// would). With a time limit, a timer stops the workers when it has passed
// and each keeps its best of the work it finished. Entry i of the result is
// worker_indices[i]'s best, or nothing when the search was stopped
// (control.stop, not by the time limit) before that worker finished. The
// first error raised on a pool thread is rethrown once every thread has ended.
std::vector<std::optional<WorkerBest>> run_worker_pool(const PreparedSearch& search,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t n_threads, const WorkPlan& plan,
                                                       SearchControl& control);

// The bests of `worker_indices` (same order) under `plan`. Workers are taken
// in list order by `n_threads` threads; with a work budget the results do
// not depend on the number of threads. Arguments are checked like the
// search's.
std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices, std::uint64_t n_threads,
                                       const WorkPlan& plan, const ProblemArguments& args,
                                       Engine engine = Engine::automatic);

// The same with every worker making `n_restarts` restarts exactly as the
// search thread of that index would. `allowed` restricts tables to targets
// (problem/allowed_targets.hpp): starts draw and moves go only there; without
// it the workers are the reference ones.
std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices,
                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                       const std::vector<std::uint64_t>& redset_scanset_counters,
                                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                       Engine engine = Engine::automatic, const TableTargets& allowed = {});

}  // namespace corvanta
