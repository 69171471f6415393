// Settling a found assignment: polish by score, then margins.
#include "run/settle.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "problem/limits.hpp"

namespace corvanta {

namespace {

// The size test and the lookups together prove that the keys are exactly 1..R: with R entries and
// every id from 1 to R found, no other key has room. For R = 3, keys 1, 2 and 4 pass the size
// test, and the lookup of 3 then throws.
void check_assignment(const Problem& problem, const Assignment& assignment) {
    const std::uint64_t R = problem.n_redset_tables;
    if (assignment.size() != R) {
        throw std::invalid_argument("the assignment needs one target for each of the redset tables 1.." +
                                    std::to_string(R) + ", not " + std::to_string(assignment.size()) + " entries");
    }
    for (std::uint64_t r = 1; r <= R; ++r) {
        const auto found = assignment.find(r);
        if (found == assignment.end()) {
            throw std::invalid_argument("the assignment has no target for redset table " + std::to_string(r));
        }
        const std::uint64_t t = found->second;
        if (t < 1 || t > problem.n_tpcds_tables) {
            throw std::invalid_argument("the assignment maps table " + std::to_string(r) + " to " + std::to_string(t) +
                                        ", outside the TPC-DS tables 1.." + std::to_string(problem.n_tpcds_tables));
        }
        if (!target_allowed(problem.allowed, r, t)) {
            throw std::invalid_argument("the assignment maps table " + std::to_string(r) + " to " + std::to_string(t) +
                                        ", which it is not allowed");
        }
    }
}

}  // namespace

SettledAssignment settle_assignment(const ProblemArguments& args, Assignment assignment, const TargetScores* scores,
                                    Engine engine, const std::atomic<bool>* stop) {
    const Problem problem = checked_problem(args, SearchSize{});
    check_assignment(problem, assignment);
    // Without scores this test and the polish are both skipped, and the given assignment is priced
    // as it stands.
    if (scores && (scores->n_redset_tables != problem.n_redset_tables ||
                   scores->n_tpcds_tables != problem.n_tpcds_tables)) {
        throw std::invalid_argument("the scores are not of this problem's tables");
    }
    const Evaluation evaluation = build_evaluation(problem, plan_evaluation(problem, engine));
    return with_evaluator(problem, evaluation, [&](auto& evaluator) {
        SettledAssignment settled;
        // Copied before the next line moves `assignment` away, as a dropped polish has to start
        // again from it.
        const Assignment given = assignment;
        evaluator.start(std::move(assignment), stop);
        // Kept as the reference that the polished assignment must reproduce exactly.
        const double total = evaluator.total();
        if (scores) {
            settled.polish = plateau_polish(evaluator, problem, *scores, stop);
            // The polish keeps the total move by move; a fresh start says so
            // for the whole, and anything else keeps the given assignment.
            if (settled.polish.moves + settled.polish.swaps > 0) {
                Assignment polished = evaluator.take_assignment();
                evaluator.start(polished, stop);
                // Compared without a tolerance, so a difference in the last bit of the double
                // drops the polish. The negated form also drops it when either total is not a
                // number.
                if (!(evaluator.total() == total)) {
                    // The outcome is cleared along with the assignment, so the result reports no
                    // moves or swaps that it does not contain.
                    settled.polish = PolishOutcome{};
                    evaluator.start(given, stop);
                }
            }
        }
        // The total, margins and assignment are all read from the one evaluator after the choice
        // above, so they describe the same placement whichever way it went.
        settled.total = evaluator.total();
        settled.margins = placement_margins(evaluator, problem);
        settled.assignment = evaluator.assignment();
        return settled;
    });
}

}  // namespace corvanta
