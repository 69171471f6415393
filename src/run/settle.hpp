// A found assignment made ready to show: among assignments of the same total,
// polished towards the targets the caller's scores prefer, then priced for
// the firmness of every placement; on the calling thread, one evaluator.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "evaluate/evaluation.hpp"
#include "evaluate/margins.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"
#include "strategy/plateau_polish.hpp"

namespace corvanta {

struct SettledAssignment {
    double total = 0.0;     // of `assignment`, priced from scratch
    Assignment assignment;  // the polished assignment (the given one without scores)
    std::vector<PlacementMargin> margins;  // entry r - 1: table r's
    PolishOutcome polish;
};

// Checks the arguments as a search does and the assignment against them
// (keys exactly 1..R, targets in 1..T and allowed; std::invalid_argument
// otherwise), polishes it when `scores` is given, then prices the margins.
// The total of the result equals the total of the given assignment to the
// bit: a polish whose fresh total differs is dropped.
SettledAssignment settle_assignment(const ProblemArguments& args, Assignment assignment, const TargetScores* scores,
                                    Engine engine = Engine::automatic, const std::atomic<bool>* stop = nullptr);

}  // namespace corvanta
