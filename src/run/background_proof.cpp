// The branch and bound on a thread of its own, with the wait, stop and join
// of the background search.
#include "run/background_proof.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "problem/validate.hpp"
#include "run/thread_runner.hpp"

namespace corvanta {

namespace {

// Runs branch_and_bound on its own thread while the owner polls, stops or collects it. Arguments
// are checked and the deadline is fixed on the calling thread, so those errors come out of the
// constructor before any thread exists. The thread stores either an answer or an exception, then
// raises finished_ under state_mutex_ and notifies. result_ and error_ have no lock of their own:
// result() reads them only after join().
BranchAndBoundOptions checked_options(const ProblemArguments& args, BranchAndBoundOptions options,
                                      std::optional<double> time_limit) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused along with negative values.
    if (time_limit && !(*time_limit >= 0.0)) {
        throw std::invalid_argument("time_limit must be a number of seconds, at least 0, not " +
                                    std::to_string(*time_limit));
    }
    validate_inputs(args, SearchSize{});
    // A limit beyond a century is no limit.
    if (time_limit && *time_limit < 3.2e9) {
        // The clock is read after validation, so checking time does not count against the limit.
        // Without a limit, a deadline already in the options is kept.
        options.deadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(*time_limit));
    }
    return options;
}

}  // namespace

BackgroundProof::BackgroundProof(const ProblemArguments& args, BranchAndBoundOptions options,
                                 std::optional<double> time_limit)
    : args_(args), options_(checked_options(args, std::move(options), time_limit)) {
    // Has to be set before the thread starts, because the walk is handed options_. The pointer
    // leads into this object, one reason it cannot be copied.
    options_.stop = &stop_;
    thread_ = start_search_thread([this] {
        try {
            result_ = branch_and_bound(args_.redset_scanset_counters, args_.redset_scansets, args_.tpcds_scansets,
                                       args_.n_redset_tables, args_.n_tpcds_tables, options_);
        } catch (...) {
            error_ = std::current_exception();
        }
        {
            // Setting the flag under the mutex keeps a waiter from testing it, missing the
            // notification and then sleeping until its timeout.
            std::lock_guard<std::mutex> lock(state_mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
    });
}

BackgroundProof::~BackgroundProof() {
    stop();
    join();
}

bool BackgroundProof::wait_for(double seconds) {
    constexpr double longest = 1e9;
    if (!(seconds > 0)) seconds = 0;
    if (seconds > longest) seconds = longest;
    const auto timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(state_mutex_);
    return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
}

void BackgroundProof::stop() { stop_.store(true); }

void BackgroundProof::join() {
    std::lock_guard<std::mutex> lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

BranchAndBoundResult BackgroundProof::result() {
    join();
    if (error_) std::rethrow_exception(error_);
    // Set whenever error_ is null, as the thread stores one or the other. Returning a copy leaves
    // it in place for another call.
    return *result_;
}

}  // namespace corvanta
