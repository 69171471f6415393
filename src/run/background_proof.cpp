// The branch and bound on a background task, with a stop of its own.
#include "run/background_proof.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "problem/validate.hpp"

namespace corvanta {

namespace {

// The cost model of proof_fixed_seconds, fitted to the walk stopped at its
// first look at the clock on generated workloads of 1,000 to 20,000 tables
// (5 scansets a table) onto TPC-DS and TPC-H, with a quarter more for a
// loaded machine: seconds per scanset entry, and per scanset, target
// scanset and 64-table word of the bitsets' width.
constexpr double fixed_seconds_per_entry = 2.2e-6;
constexpr double fixed_seconds_per_word_pair = 2.6e-9;

BranchAndBoundOptions checked_options(const ProblemArguments& args, BranchAndBoundOptions options,
                                      std::optional<double> time_limit, const std::atomic<bool>* stop) {
    if (time_limit && !(*time_limit >= 0.0)) {
        throw std::invalid_argument("time_limit must be a number of seconds, at least 0, not " +
                                    std::to_string(*time_limit));
    }
    validate_inputs(args, SearchSize{});
    // A limit beyond a century is no limit.
    if (time_limit && *time_limit < 3.2e9) {
        const double walk = std::max(0.0, *time_limit - proof_fixed_seconds(args));
        options.deadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(walk));
    }
    options.stop = stop;
    return options;
}

}  // namespace

double proof_fixed_seconds(const ProblemArguments& args) {
    double entries = 0;
    for (const auto& ids : args.redset_scansets) entries += static_cast<double>(ids.size());
    const double words = static_cast<double>(std::max(args.n_redset_tables, args.n_tpcds_tables) / 64 + 1);
    const double pairs = static_cast<double>(args.redset_scansets.size()) *
                         static_cast<double>(args.tpcds_scansets.size()) * words;
    return fixed_seconds_per_entry * entries + fixed_seconds_per_word_pair * pairs;
}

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
