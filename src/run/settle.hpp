// A found assignment made ready to show: among assignments of the same total,
// polished towards the targets the caller's scores prefer, then priced for
// the firmness of every placement, with the groups of tables that can swap
// targets at no cost; on the calling thread or in the background.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "evaluate/margins.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "run/background_task.hpp"
#include "strategy/plateau_polish.hpp"

namespace corvanta {

struct SettledAssignment {
    double total = 0.0;     // of `assignment`, priced from scratch
    Assignment assignment;  // the polished assignment (the given one without scores)
    std::vector<PlacementMargin> margins;  // entry r - 1: table r's
    PolishOutcome polish;
    bool polish_stopped = false;  // `polish_stop` ended the polish before it had finished
    // Groups of two or more tables that can swap targets at no cost and
    // within the constraints: read equally often by every scanset, and
    // allowed exactly the same targets (more than one). Each ascending,
    // groups by their first table; tables no scanset reads are left out.
    std::vector<std::vector<std::uint64_t>> interchangeable;
};

// The groups of SettledAssignment::interchangeable: `scansets` as given (a
// table held twice counts twice), checked, and `problem` built from them.
std::vector<std::vector<std::uint64_t>> interchangeable_groups(const std::vector<std::vector<std::uint64_t>>& scansets,
                                                               const Problem& problem);

// Checks the arguments as a search does and the assignment against them
// (keys exactly 1..R, targets in 1..T and allowed; std::invalid_argument
// otherwise), polishes it when `scores` is given, then prices the margins.
// The total of the result equals the total of the given assignment to the
// bit: a polish whose fresh total differs is dropped. `polish_stop`, once
// raised, ends the polish at its next table (what it did so far is kept);
// `cancel` ends the whole call at its next table with std::runtime_error.
SettledAssignment settle_assignment(const ProblemArguments& args, Assignment assignment, const TargetScores* scores,
                                    Engine engine = Engine::automatic,
                                    const std::atomic<bool>* polish_stop = nullptr,
                                    const std::atomic<bool>* cancel = nullptr);

// settle_assignment on a thread of its own, started on construction, watched
// from the owning thread: the polish ended when its time is up
// (stop_polish), the whole given up on an interrupt (cancel); joined before
// it is destroyed. `args` must outlive the object.
class BackgroundSettle {
public:
    BackgroundSettle(const ProblemArguments& args, Assignment assignment, std::optional<TargetScores> scores,
                     Engine engine = Engine::automatic);
    ~BackgroundSettle();

    BackgroundSettle(const BackgroundSettle&) = delete;
    BackgroundSettle& operator=(const BackgroundSettle&) = delete;

    // Waits at most `seconds`; true once the settling has ended.
    bool wait_for(double seconds);
    void stop_polish();
    void cancel();
    void join();
    // Joins, then gives the settled assignment or rethrows its error.
    SettledAssignment result();

private:
    const ProblemArguments args_;
    Assignment assignment_;
    std::optional<TargetScores> scores_;
    Engine engine_;
    std::atomic<bool> polish_stop_{false};
    std::atomic<bool> cancel_{false};
    BackgroundTask<SettledAssignment> task_;  // started last
};

}  // namespace corvanta
