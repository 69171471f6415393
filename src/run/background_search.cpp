// The background worker-set search: one thread that runs the worker pool and
// signals its end, watched by the owner.
#include "run/background_search.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "run/thread_runner.hpp"
#include "run/worker_set.hpp"

namespace corvanta {

// Prepares a worker-set search on the calling thread, then runs its pool on one background thread.
// Both constructors end in the one that takes a WorkPlan; the restart count is merely turned into
// a plan. run() fills bests_ or error_ before it raises finished_, and results() joins before
// reading either. Progress and stop requests pass through control_, which the pool shares with the
// owner.
BackgroundSearch::BackgroundSearch(std::vector<std::uint64_t> worker_indices, std::uint64_t n_threads,
                                   std::uint64_t n_restarts, const ProblemArguments& args, Engine engine)
    : BackgroundSearch(std::move(worker_indices), n_threads, restarts_plan(n_restarts), args, engine) {}

// Members are initialised in declaration order, and this list depends on it: the sizes are read
// from worker_indices_ and plan_, since the parameters have been moved from. The thread comes last
// because run() uses the other members.
BackgroundSearch::BackgroundSearch(std::vector<std::uint64_t> worker_indices, std::uint64_t n_threads, WorkPlan plan,
                                   const ProblemArguments& args, Engine engine)
    : worker_indices_(std::move(worker_indices)),
      n_threads_(n_threads),
      plan_(std::move(plan)),
      work_total_(plan_.total(worker_indices_.size())),
      search_(prepare_worker_set(args, worker_indices_.size(), n_threads, plan_, engine)),
      search_thread_(start_search_thread([this] { run(); })) {}

BackgroundSearch::~BackgroundSearch() {
    stop();
    join();
}

void BackgroundSearch::run() {
    try {
        bests_ = run_worker_pool(search_, worker_indices_, n_threads_, plan_, control_);
    } catch (...) {
        error_ = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        finished_ = true;
    }
    finished_changed_.notify_all();
}

bool BackgroundSearch::wait_for(double seconds) {
    // Long enough to be "forever", short enough not to overflow the clock.
    constexpr double longest = 1e9;
    // NaN fails this comparison as well and becomes 0, so the call just reports the current state.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > longest) seconds = longest;
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(state_mutex_);
    return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
}

std::uint64_t BackgroundSearch::work_done() const {
    // Relaxed order is enough for a progress figure; the results are made visible by the join, not
    // by this counter.
    return control_.work_done.load(std::memory_order_relaxed);
}

void BackgroundSearch::stop() { control_.stop.store(true); }

void BackgroundSearch::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    // A second caller waits on the mutex, then finds the thread no longer joinable and returns.
    if (search_thread_.joinable()) search_thread_.join();
}

std::vector<WorkerBest> BackgroundSearch::results() {
    join();
    // Tested before the bests: when the pool throws, bests_ is never assigned, and the loop below
    // would return an empty list as if it were a result.
    if (error_) std::rethrow_exception(error_);
    std::vector<WorkerBest> out;
    out.reserve(bests_.size());
    for (const std::optional<WorkerBest>& best : bests_) {
        // One empty slot fails the whole call, even when other workers have a best.
        if (!best) throw std::runtime_error("the search was stopped before every worker finished");
        out.push_back(*best);
    }
    return out;
}

}  // namespace corvanta
