// The choice of strategy for a worker and the one call that runs it on any
// evaluator.
#pragma once

#include <cstdint>
#include <optional>

#include "evaluate/evaluation.hpp"
#include "evaluate/evaluator.hpp"
#include "problem/limits.hpp"
#include "problem/problem.hpp"
#include "strategy/iterated_local_search.hpp"
#include "strategy/restarts.hpp"
#include "strategy/search_control.hpp"

namespace corvanta {

// How a worker searches: seeded random restarts (the reference search), or
// one chain of iterated local search. The work of a worker is counted in
// restarts or in iterations.
enum class Method { restarts, ils };

template <Evaluator E>
std::optional<WorkerBest> run_strategy(E& evaluator, const Problem& problem, Method method,
                                       std::uint64_t worker_index, std::uint64_t budget, const IlsOptions& ils,
                                       SearchControl* control) {
    if (method == Method::ils) return run_ils(evaluator, problem, worker_index, budget, ils, control);
    return run_restarts(evaluator, problem, worker_index, budget, control);
}

// Working memory of a worker's strategy besides its evaluator, with what
// the strategy makes its evaluator record.
inline std::uint64_t strategy_working_bytes(const Problem& problem, const EvaluatorPlan& plan, Method method) {
    if (method != Method::ils) return restarts_working_bytes(problem);
    return saturating_add(ils_working_bytes(problem), evaluator_record_bytes(problem, plan));
}

}  // namespace corvanta
