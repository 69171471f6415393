// A worker-set search that runs in the background: started on construction,
// watched and stopped from the owning thread, joined before it is destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "problem/problem.hpp"
#include "run/prepared_search.hpp"
#include "run/work_plan.hpp"
#include "strategy/search_control.hpp"

namespace corvanta {

// Owns everything its threads read (the prepared search: problem and
// evaluation), the threads themselves, the control flags, each worker's best
// and the first error. The workers are those of run_worker_set: the same seeds,
// the same climb, the same results whatever the number of threads.
//
// Construction checks the arguments and prepares the search on the calling
// thread (errors are thrown from there), then starts the search and returns.
// The destructor stops the search and joins its threads, so no thread
// outlives the object. Not copyable or movable: the threads hold references
// into it.
class BackgroundSearch {
public:
    BackgroundSearch(std::vector<std::uint64_t> worker_indices, std::uint64_t n_threads,
                     std::uint64_t n_restarts, const ProblemArguments& args, Engine engine = Engine::automatic);
    // The workers under `plan` (strategy, budgets, time limit).
    BackgroundSearch(std::vector<std::uint64_t> worker_indices, std::uint64_t n_threads, WorkPlan plan,
                     const ProblemArguments& args, Engine engine = Engine::automatic);
    ~BackgroundSearch();

    BackgroundSearch(const BackgroundSearch&) = delete;
    BackgroundSearch& operator=(const BackgroundSearch&) = delete;

    // Waits at most `seconds` (negative or NaN: not at all); true once every
    // thread of the search has ended (finished, stopped or failed).
    bool wait_for(double seconds);

    // Units of work (restarts or iterations) finished so far, over all
    // workers, and the number there will be when the search is done
    // (nothing when the time limit alone ends it).
    std::uint64_t work_done() const;
    std::optional<std::uint64_t> work_total() const { return work_total_; }
    // The same for restarts; the total is 0 when not known in advance.
    std::uint64_t restarts_done() const { return work_done(); }
    std::uint64_t restarts_total() const { return work_total_.value_or(0); }

    // Whether the cooperating chains ended because they agreed on their
    // best (WorkPlan::agree_after).
    bool agreed() const { return control_.agreed.load(); }

    // Asks every worker to stop at its next candidate table; returns at once.
    void stop();

    // Waits until every thread of the search has ended. Safe to call again
    // and from several threads.
    void join();

    // Joins, then gives each worker's best in the order of the worker
    // indices. Rethrows the first error a worker raised; throws
    // std::runtime_error when the search was stopped (other than by its time
    // limit) before every worker finished.
    std::vector<WorkerBest> results();

private:
    void run();

    const std::vector<std::uint64_t> worker_indices_;
    const std::uint64_t n_threads_;
    const WorkPlan plan_;
    const std::optional<std::uint64_t> work_total_;
    const PreparedSearch search_;

    SearchControl control_;
    std::vector<std::optional<WorkerBest>> bests_;  // written by the search thread before `finished_`
    std::exception_ptr error_;                      // likewise

    std::mutex state_mutex_;  // guards finished_
    std::condition_variable finished_changed_;
    bool finished_ = false;

    std::mutex join_mutex_;  // serialises joins of search_thread_
    std::thread search_thread_;  // runs the worker pool (named like the search threads); started last
};

}  // namespace corvanta
