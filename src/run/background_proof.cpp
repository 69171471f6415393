// The branch and bound on a background task, with a stop of its own.
#include "run/background_proof.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "problem/validate.hpp"

namespace corvanta {

namespace {

BranchAndBoundOptions checked_options(const ProblemArguments& args, BranchAndBoundOptions options,
                                      std::optional<double> time_limit, const std::atomic<bool>* stop) {
    if (time_limit && !(*time_limit >= 0.0)) {
        throw std::invalid_argument("time_limit must be a number of seconds, at least 0, not " +
                                    std::to_string(*time_limit));
    }
    validate_inputs(args, SearchSize{});
    // A limit beyond a century is no limit.
    if (time_limit && *time_limit < 3.2e9) {
        options.deadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(*time_limit));
    }
    options.stop = stop;
    return options;
}

}  // namespace

BackgroundProof::BackgroundProof(const ProblemArguments& args, BranchAndBoundOptions options,
                                 std::optional<double> time_limit)
    : args_(args),
      options_(checked_options(args, std::move(options), time_limit, &stop_)),
      task_([this] {
          return branch_and_bound(args_.redset_scanset_counters, args_.redset_scansets, args_.tpcds_scansets,
                                  args_.n_redset_tables, args_.n_tpcds_tables, options_);
      }) {}

BackgroundProof::~BackgroundProof() {
    stop();
    join();
}

bool BackgroundProof::wait_for(double seconds) { return task_.wait_for(seconds); }

void BackgroundProof::stop() { stop_.store(true); }

void BackgroundProof::join() { task_.join(); }

BranchAndBoundResult BackgroundProof::result() { return task_.result(); }

}  // namespace corvanta
