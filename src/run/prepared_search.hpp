// A search made ready to run on the calling thread: the arguments checked,
// the problem built, the evaluator chosen, the memory of the whole search
// checked, and what the evaluator shares built, all once per search.
#pragma once

#include <cstdint>
#include <memory>

#include "evaluate/evaluation.hpp"
#include "problem/limits.hpp"
#include "problem/problem.hpp"
#include "strategy/strategy.hpp"

namespace corvanta {

struct PreparedSearch {
    Problem problem;
    Evaluation evaluation;
    // The same workload with its counters compressed, for the light phase
    // of cooperating ILS chains (see run/work_plan.hpp); none without one.
    std::unique_ptr<PreparedSearch> light;
    // The memory counted for the search, and of it what the evaluator
    // shares among threads.
    std::uint64_t needed_bytes = 0;
    std::uint64_t shared_bytes = 0;
};

// `size` says how many threads will climb and how many restarts each worker
// makes, `method` how they search; `kept_bests` is the number of worker bests held until the search
// returns. Errors (std::invalid_argument, std::length_error) come before
// anything large is built.
PreparedSearch prepare_search(const ProblemArguments& args, const SearchSize& size, std::uint64_t kept_bests,
                              Engine engine, Method method = Method::restarts);

// The memory prepare_search counts for a search, in bytes: the problem, what
// the evaluator shares, the working memory of every climbing thread
// (evaluator and strategy) and the kept bests. Checks the arguments and
// builds the problem to find out.
std::uint64_t search_memory_bytes(const ProblemArguments& args, const SearchSize& size, std::uint64_t kept_bests,
                                  Engine engine, Method method = Method::restarts);

}  // namespace corvanta
