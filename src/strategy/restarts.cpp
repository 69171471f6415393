// The restart strategy on the evaluator a search chose.
#include "strategy/restarts.hpp"

#include "problem/limits.hpp"

namespace corvanta {

// Runs the restart loop on the evaluator that `evaluation` selects; the generic lambda lets the
// same body serve whichever evaluator type it is handed, and an empty result passes through
// unchanged.
std::optional<WorkerBest> run_worker(const Problem& problem, const Evaluation& evaluation,
                                     std::uint64_t worker_index, std::uint64_t n_restarts, SearchControl* control) {
    return with_evaluator(problem, evaluation, [&](auto& evaluator) {
        return run_restarts(evaluator, problem, worker_index, n_restarts, control);
    });
}

std::uint64_t restarts_working_bytes(const Problem& problem) {
    // Saturates so that a huge table count cannot wrap to a small estimate.
    return saturating_mul(2, assignment_bytes(problem.n_redset_tables));
}

}  // namespace corvanta
