// Choosing the evaluator of a search and building what it shares.
#include "evaluate/evaluation.hpp"

#include <stdexcept>
#include <string>

namespace corvanta {

EvaluatorPlan plan_evaluation(const Problem& problem, Engine engine) {
    EvaluatorPlan plan;
    if (engine == Engine::literal) return plan;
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

Evaluation build_evaluation(const Problem& problem, const EvaluatorPlan& plan) {
    Evaluation evaluation;
    if (plan.fast) evaluation.fast = build_fast_tables(problem);
    return evaluation;
}

}  // namespace corvanta
