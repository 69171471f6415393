// The choice of evaluator for a search and what the chosen one shares, made
// and built once per search; each thread then runs its own evaluator over it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "evaluate/fast_evaluator.hpp"
#include "evaluate/fast_tables.hpp"
#include "evaluate/literal_evaluator.hpp"
#include "problem/problem.hpp"

namespace corvanta {

// Which evaluator a search uses. Both give the same results to the bit.
// `literal` always runs the literal evaluator, the reference. `fast` runs the
// fast one and refuses with std::invalid_argument (naming the reason) where it
// cannot guarantee identical results (see fast_obstacle). `automatic` runs the
// fast one wherever it can and the literal one elsewhere.
enum class Engine { automatic, literal, fast };

// The evaluator chosen for a problem, before anything is built for it.
struct EvaluatorPlan {
    bool fast = false;
    FastShape shape;  // when fast
};

// Chooses; throws std::invalid_argument for Engine::fast where it cannot run.
EvaluatorPlan plan_evaluation(const Problem& problem, Engine engine);

// Bytes the plan's evaluator shares (once per search) and needs per evaluator.
std::uint64_t shared_evaluation_bytes(const EvaluatorPlan& plan);
std::uint64_t evaluator_bytes(const Problem& problem, const EvaluatorPlan& plan);
// The most an evaluator's record between a mark and a rollback adds.
std::uint64_t evaluator_record_bytes(const Problem& problem, const EvaluatorPlan& plan);

// What the chosen evaluator shares: the fast tables, or nothing for the
// literal evaluator, which reads the problem alone.
struct Evaluation {
    std::optional<FastTables> fast;
};

Evaluation build_evaluation(const Problem& problem, const EvaluatorPlan& plan);

// Calls body(evaluator) with a new evaluator of the chosen kind, whose working
// memory lives until body returns.
template <typename Body>
decltype(auto) with_evaluator(const Problem& problem, const Evaluation& evaluation, Body&& body) {
    if (evaluation.fast) {
        FastEvaluator evaluator(*evaluation.fast);
        return std::forward<Body>(body)(evaluator);
    }
    LiteralEvaluator evaluator(problem);
    return std::forward<Body>(body)(evaluator);
}

}  // namespace corvanta
