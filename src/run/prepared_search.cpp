// Making a search ready: checks, problem, evaluator, memory.
#include "run/prepared_search.hpp"

#include "strategy/strategy.hpp"

namespace corvanta {

namespace {

// Without a climbing thread or a restart no evaluator is planned, counted or built. The functions
// below share this one test, so what is counted and what is built stay in step.
bool climbs(const SearchSize& size) { return size.running_threads > 0 && size.n_restarts > 0; }

std::uint64_t needed_bytes(const ProblemArguments& args, const Problem& problem, const EvaluatorPlan& plan,
                           const SearchSize& size, std::uint64_t kept_bests, Method method) {
    // Kept bests count even when nothing climbs. The sums saturate rather than wrap, so an absurd
    // request cannot come out as a small figure.
    std::uint64_t bytes = saturating_add(problem_memory_bytes(args), saturating_mul(kept_bests, assignment_bytes(problem.n_redset_tables)));
    if (!climbs(size)) return bytes;
    const std::uint64_t per_thread = saturating_add(evaluator_bytes(problem, plan), strategy_working_bytes(problem, plan, method));
    bytes = saturating_add(bytes, shared_evaluation_bytes(plan));
    // The evaluator's shared part was added once above, the working memory once per thread: 4
    // threads need shared + 4 * per_thread.
    return saturating_add(bytes, saturating_mul(size.running_threads, per_thread));
}

}  // namespace

PreparedSearch prepare_search(const ProblemArguments& args, const SearchSize& size, std::uint64_t kept_bests,
                              Engine engine, Method method) {
    PreparedSearch search{checked_problem(args, size), {}, nullptr, 0, 0};
    if (!climbs(size)) return search;
    const EvaluatorPlan plan = plan_evaluation(search.problem, engine);
    search.needed_bytes = needed_bytes(args, search.problem, plan, size, kept_bests, method);
    search.shared_bytes = shared_evaluation_bytes(plan);
    // Must come before build_evaluation, so that a search too large is refused while only the
    // problem exists.
    check_memory(search.needed_bytes, physical_memory_bytes(), args, size.running_threads);
    search.evaluation = build_evaluation(search.problem, plan);
    return search;
}

std::uint64_t search_memory_bytes(const ProblemArguments& args, const SearchSize& size, std::uint64_t kept_bests,
                                  Engine engine, Method method) {
    const Problem problem = checked_problem(args, size);
    // The empty plan is never read: needed_bytes returns before using it when nothing climbs.
    const EvaluatorPlan plan = climbs(size) ? plan_evaluation(problem, engine) : EvaluatorPlan{};
    return needed_bytes(args, problem, plan, size, kept_bests, method);
}

}  // namespace corvanta
