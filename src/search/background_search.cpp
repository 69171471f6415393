// The background worker-set search: one thread that runs the worker pool and
// signals its end, watched by the owner.
#include "search/background_search.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "search/worker_set.hpp"

namespace corvanta {

namespace {

// Runs the worker pool on one background thread that the constructor starts, while the owner can
// poll progress, wait, stop it or collect the results. run() stores either the bests or the
// exception, then sets finished_ under state_mutex_ and wakes waiters. results() joins the thread
// before it reads bests_ and error_, which is why those two need no lock of their own.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    // 3 workers with 2^63 restarts would wrap round to 2^63; the total is held at 2^64 - 1
    // instead.
    if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
    return product;
}

}  // namespace

// Sizes and data come from the members because the parameters have been moved from. Members are
// initialised in declaration order, so search_thread_ must be declared after everything run()
// uses.
BackgroundSearch::BackgroundSearch(std::vector<std::uint64_t> worker_indices, std::uint64_t n_threads,
                                   std::uint64_t n_restarts, std::vector<std::uint64_t> redset_scanset_counters,
                                   const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                   const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                   std::vector<std::vector<std::uint64_t>> r_table_to_scansets,
                                   std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables, Engine engine)
    : worker_indices_(std::move(worker_indices)),
      n_threads_(n_threads),
      n_restarts_(n_restarts),
      restarts_total_(saturating_product(worker_indices_.size(), n_restarts)),
      engine_(engine),
      redset_scanset_counters_(std::move(redset_scanset_counters)),
      r_table_to_scansets_(std::move(r_table_to_scansets)),
      n_redset_tables_(n_redset_tables),
      n_tpcds_tables_(n_tpcds_tables),
      data_(checked_search_data(worker_indices_.size(), n_threads, n_restarts, redset_scanset_counters_,
                                redset_scansets, tpcds_scansets, r_table_to_scansets_, n_redset_tables,
                                n_tpcds_tables)),
      search_thread_([this] { run(); }) {}

// The thread works on this object's members, so it has to end before they are destroyed; stopping
// first keeps the join from waiting for the full budget.
BackgroundSearch::~BackgroundSearch() {
    stop();
    join();
}

void BackgroundSearch::run() {
    try {
        const WorkerInputs in{redset_scanset_counters_, data_.redset_scanset_list, r_table_to_scansets_,
                              data_.tpcds_tree, n_redset_tables_, n_tpcds_tables_, data_.bitset_width};
        bests_ = run_worker_pool(in, worker_indices_, n_threads_, n_restarts_, control_, engine_);
    } catch (...) {
        // An exception leaving the thread function would terminate the process, so it is kept for
        // results() to rethrow.
        error_ = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Set after a failure too, so wait_for also reports a failed search as ended.
        finished_ = true;
    }
    finished_changed_.notify_all();
}

bool BackgroundSearch::wait_for(double seconds) {
    // Long enough to be "forever", short enough not to overflow the clock.
    constexpr double longest = 1e9;
    // Written as a negation so that NaN, like a negative value, becomes 0 and makes the call a
    // plain poll.
    if (!(seconds > 0)) seconds = 0;
    if (seconds > longest) seconds = longest;
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(state_mutex_);
    return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
}

std::uint64_t BackgroundSearch::restarts_done() const {
    return control_.restarts_done.load(std::memory_order_relaxed);
}

// Returns at once; the search may still be running until join() or a true wait_for says otherwise.
void BackgroundSearch::stop() { control_.stop.store(true); }

void BackgroundSearch::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    // A second caller blocks on the mutex, then finds the thread no longer joinable; joining it
    // twice would throw.
    if (search_thread_.joinable()) search_thread_.join();
}

std::vector<WorkerBest> BackgroundSearch::results() {
    join();
    if (error_) std::rethrow_exception(error_);
    std::vector<WorkerBest> out;
    out.reserve(bests_.size());
    for (const std::optional<WorkerBest>& best : bests_) {
        // One empty slot fails the whole call, so 3 finished workers out of 4 give no partial
        // list.
        if (!best) throw std::runtime_error("the search was stopped before every worker finished");
        out.push_back(*best);
    }
    return out;
}

}  // namespace corvanta
