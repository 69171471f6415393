// Choosing the evaluator of a search and building what it shares.
#include "evaluate/evaluation.hpp"

#include <stdexcept>
#include <string>

#include "problem/limits.hpp"

namespace corvanta {

// Settles once per search which evaluator runs, then sizes and builds what it needs from that
// decision. The plan must come first and be used with the same problem, since the later functions
// trust its flag and shape without checking again.
EvaluatorPlan plan_evaluation(const Problem& problem, Engine engine) {
    EvaluatorPlan plan;
    if (engine == Engine::literal) return plan;
    // The shape is filled in during this check, so it counts only once `fast` is set; under
    // `automatic` an obstacle just leaves the flag false.
    const std::optional<std::string> obstacle = fast_obstacle(problem, &plan.shape);
    if (!obstacle) {
        plan.fast = true;
    } else if (engine == Engine::fast) {
        throw std::invalid_argument("the fast engine cannot run this search exactly: " + *obstacle);
    }
    return plan;
}

std::uint64_t shared_evaluation_bytes(const EvaluatorPlan& plan) {
    return plan.fast ? fast_tables_bytes(plan.shape) : 0;
}

std::uint64_t evaluator_bytes(const Problem& problem, const EvaluatorPlan& plan) {
    return plan.fast ? fast_working_bytes(plan.shape) : LiteralEvaluator::working_bytes(problem);
}

std::uint64_t evaluator_record_bytes(const Problem& problem, const EvaluatorPlan& plan) {
    // The literal bound below, for 1000 scansets and 24 tables, is 8 * 1000 + 16 * 25 = 8400
    // bytes; saturating arithmetic keeps huge counts from wrapping to a small figure.
    if (plan.fast) return fast_record_bytes(plan.shape);
    // The costs at the mark and the moves logged.
    return saturating_add(saturating_mul(8, problem.redset_scanset_list.size()),
                          saturating_mul(16, problem.n_redset_tables + 1));
}

Evaluation build_evaluation(const Problem& problem, const EvaluatorPlan& plan) {
    Evaluation evaluation;
    if (plan.fast) evaluation.fast = build_fast_tables(problem);
    return evaluation;
}

}  // namespace corvanta
