// The branch and bound of the exact method run in the background, like a
// worker-set search: started on construction, watched and stopped from the
// owning thread, joined before it is destroyed. The caller's wait loop (the
// interpreter's signals, its own deadline) is then the same for every
// method.
#pragma once

#include <atomic>
#include <optional>

#include "problem/problem.hpp"
#include "run/background_task.hpp"
#include "strategy/branch_and_bound.hpp"

namespace corvanta {

// About how many seconds the walk on `args` spends away from its clock: its
// set-up, and the pricing of its answer from scratch, a nearest search of
// every scanset over bitsets as wide as the larger table count. Negligible
// on the small workloads the method is for; at 10,000 tables onto TPC-DS
// some 2 s.
double proof_fixed_seconds(const ProblemArguments& args);

class BackgroundProof {
public:
    // Checks the arguments as a search that runs no worker (the walk bounds
    // its own work and memory), then starts the walk and returns. `args`
    // must outlive the object. The time limit bounds the whole walk: its
    // clock stops it proof_fixed_seconds before the limit (at once when the
    // limit is shorter). A time limit beyond a century is no limit.
    BackgroundProof(const ProblemArguments& args, BranchAndBoundOptions options, std::optional<double> time_limit);
    ~BackgroundProof();

    BackgroundProof(const BackgroundProof&) = delete;
    BackgroundProof& operator=(const BackgroundProof&) = delete;

    // Waits at most `seconds`; true once the walk has ended.
    bool wait_for(double seconds);
    // Asks the walk to stop soon; it then returns its best so far.
    void stop();
    void join();
    // Joins, then gives the walk's answer or rethrows its error.
    BranchAndBoundResult result();

private:
    const ProblemArguments args_;
    std::atomic<bool> stop_{false};
    BranchAndBoundOptions options_;  // its stop is stop_
    BackgroundTask<BranchAndBoundResult> task_;  // started last
};

}  // namespace corvanta
