// A pool of threads working through a list of worker indices.
#include "run/worker_set.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "run/thread_runner.hpp"

namespace corvanta {

SearchSize worker_set_size(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts) {
    return SearchSize{n_threads, n_workers == 0 ? 0 : n_restarts, std::min(n_threads, n_workers)};
}

PreparedSearch prepare_worker_set(const ProblemArguments& args, std::uint64_t n_workers, std::uint64_t n_threads,
                                  std::uint64_t n_restarts, Engine engine) {
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    return prepare_search(args, worker_set_size(n_workers, n_threads, n_restarts), n_workers, engine);
}

std::vector<std::optional<WorkerBest>> run_worker_pool(const PreparedSearch& search,
                                                       const std::vector<std::uint64_t>& worker_indices,
                                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                                       SearchControl& control) {
    std::vector<std::optional<WorkerBest>> bests(worker_indices.size());
    std::atomic<std::size_t> next{0};
    const std::uint64_t pool = std::min<std::uint64_t>(n_threads, worker_indices.size());
    run_on_threads(
        pool,
        [&](std::uint64_t) {
            with_evaluator(search.problem, search.evaluation, [&](auto& evaluator) {
                for (std::size_t i = next++; i < worker_indices.size(); i = next++) {
                    std::optional<WorkerBest> best =
                        run_restarts(evaluator, search.problem, worker_indices[i], n_restarts, &control);
                    if (!best) return;  // stopped
                    bests[i] = std::move(best);
                }
            });
        },
        control.stop);
    return bests;
}

std::vector<WorkerBest> run_worker_set(const std::vector<std::uint64_t>& worker_indices,
                                       std::uint64_t n_threads, std::uint64_t n_restarts,
                                       const std::vector<std::uint64_t>& redset_scanset_counters,
                                       const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                       const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                                       std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                       Engine engine) {
    const ProblemArguments args{redset_scanset_counters, redset_scansets, tpcds_scansets,
                                r_table_to_scansets,     n_redset_tables, n_tpcds_tables};
    const PreparedSearch search = prepare_worker_set(args, worker_indices.size(), n_threads, n_restarts, engine);
    SearchControl control;
    std::vector<std::optional<WorkerBest>> found = run_worker_pool(search, worker_indices, n_threads, n_restarts, control);
    std::vector<WorkerBest> bests(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) bests[i] = std::move(*found[i]);
    }
    return bests;
}

}  // namespace corvanta
