// The hill-climbing worker and its literal climb.
#include "search/worker.hpp"

#include <numeric>
#include <stdexcept>

#include "search/cost_model.hpp"
#include "search/fast_engine.hpp"

namespace corvanta {

// Runs random restarts of a climb that moves one redset table at a time to another TPC-DS id.
// run_worker seeds each restart, draws its assignment, climbs it with climb_fast or climb_literal
// and keeps the lowest total; hill_climbing_worker adds private copies and one locked update of
// the shared best. climb_literal has to keep the assignment, the cached scanset costs and the
// running total in step. A raised stop flag becomes an empty result that passes up through
// run_worker, so a stopped worker offers nothing, not even its finished restarts.
std::uint64_t draw_table(std::mt19937_64& engine, std::uint64_t n_tpcds_tables) {
    if (n_tpcds_tables == 0) throw std::invalid_argument("cannot draw a TPC-DS table: n_tpcds_tables is 0");
    using u128 = unsigned __int128;
    std::uint64_t x = engine();
    // The high half of the product is the draw, 0..T-1, and the low half tells whether x belongs
    // to the surplus that would favour some ids.
    u128 product = static_cast<u128>(x) * n_tpcds_tables;
    std::uint64_t low = static_cast<std::uint64_t>(product);
    // The threshold is below T, so a low half of T or more is accepted without computing the
    // remainder.
    if (low < n_tpcds_tables) {
        // For T = 24 this is 16: low halves 0..15 are redrawn, which leaves each id the same
        // number of accepted x.
        const std::uint64_t threshold = (0 - n_tpcds_tables) % n_tpcds_tables;  // (2^64 - T) mod T
        while (low < threshold) {
            x = engine();
            product = static_cast<u128>(x) * n_tpcds_tables;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return 1 + static_cast<std::uint64_t>(product >> 64);
}

Assignment draw_assignment(std::uint64_t seed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    std::mt19937_64 engine(seed);
    Assignment assignment;
    // One engine feeds the tables in this order, so drawing them in another order would change the
    // start that a seed stands for.
    for (std::uint64_t r = 1; r <= n_redset_tables; ++r) assignment[r] = draw_table(engine, n_tpcds_tables);
    return assignment;
}

std::optional<double> climb_literal(const WorkerInputs& in, Assignment& assignment,
                                    const std::atomic<bool>* stop) {
    const std::size_t n = in.redset_scanset_list.size();
    std::vector<std::uint64_t> all_scanset_indices(n);
    std::iota(all_scanset_indices.begin(), all_scanset_indices.end(), std::uint64_t{0});

    double current_total = 0.0;
    std::vector<double> scanset_costs;
    scanset_costs.reserve(n);
    for (std::size_t s = 0; s < n; ++s) {
        const Scanset mapped = map_scanset(in.redset_scanset_list[s], assignment, in.bitset_width);
        const double d = in.tpcds_tree.nearest(mapped);
        const double cost = static_cast<double>(in.redset_scanset_counters[s]) * d;
        // Added in scanset order, because double additions in another order can round differently.
        current_total = current_total + cost;
        scanset_costs.push_back(cost);
    }

    for (;;) {
        // Stays infinite when there is no move to try, as with a single TPC-DS table, and the test
        // after the loops then ends the climb.
        double best_candidate = std::numeric_limits<double>::infinity();
        std::uint64_t best_r = 0;
        std::uint64_t best_t = 0;
        for (std::uint64_t r = 1; r <= in.n_redset_tables; ++r) {
            // Tested while the slot holds its current target, so an early return leaves no trial
            // target in the assignment.
            if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
            std::uint64_t& slot = assignment.at(r);
            const std::uint64_t cur = slot;
            for (std::uint64_t t = 1; t <= in.n_tpcds_tables; ++t) {
                if (t == cur) continue;
                slot = t;
                // Only the scansets listed for r are priced again; their result is the change that
                // the trial target makes to the total.
                const double candidate =
                    current_total + rescore_scansets(in.redset_scanset_counters, in.redset_scanset_list,
                                                     assignment, in.r_table_to_scansets[r], in.tpcds_tree,
                                                     scanset_costs, in.bitset_width, false);
                // Strict, so among equal candidates the lowest r wins, and then the lowest t.
                // Another engine must break ties the same way to follow the same path.
                if (candidate < best_candidate) {
                    best_candidate = candidate;
                    best_r = r;
                    best_t = t;
                }
            }
            // Without this the next table would be priced with r on its last trial target.
            slot = cur;
        }
        // Only a strictly lower total continues. Equal totals end the climb, so it cannot circle
        // among assignments of the same cost.
        if (!(best_candidate < current_total)) return current_total;
        assignment.at(best_r) = best_t;
        rescore_scansets(in.redset_scanset_counters, in.redset_scanset_list, assignment, all_scanset_indices,
                         in.tpcds_tree, scanset_costs, in.bitset_width, true);
        // Takes the total that was priced for the move, not a fresh sum of the costs, so later
        // passes build on exactly the value that was compared.
        current_total = best_candidate;
    }
}

std::optional<WorkerBest> run_worker(const WorkerInputs& in, std::uint64_t thread_index,
                                     std::uint64_t n_restarts, SearchControl* control, Engine engine) {
    const std::atomic<bool>* stop = control ? &control->stop : nullptr;
    std::optional<FastProblem> fast;
    if (engine != Engine::literal) {
        const std::optional<std::string> obstacle = fast_climb_obstacle(in);
        // Under the automatic engine an obstacle just leaves `fast` empty, and each restart below
        // then takes the literal climb.
        if (!obstacle) {
            fast = build_fast_problem(in);
        } else if (engine == Engine::fast) {
            throw std::invalid_argument("the fast engine cannot run this search exactly: " + *obstacle);
        }
    }
    FastWorkspace workspace;

    WorkerBest best;
    for (std::uint64_t k = 0; k < n_restarts; ++k) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
        Assignment assignment =
            draw_assignment(restart_seed(thread_index, k), in.n_redset_tables, in.n_tpcds_tables);
        const std::optional<double> total =
            fast ? climb_fast(*fast, workspace, assignment, stop) : climb_literal(in, assignment, stop);
        if (!total) return std::nullopt;
        // Strict, so the earliest of equally good restarts is kept, and an infinite total is not
        // recorded.
        if (*total < best.distance) {
            best.distance = *total;
            best.assignment = std::move(assignment);
        }
        if (control) control->restarts_done.fetch_add(1, std::memory_order_relaxed);
    }
    return best;
}

void hill_climbing_worker(std::uint64_t thread_index, const std::uint64_t& n_iterations_per_thread,
                          const BKTree& tpcds_tree, const std::vector<std::uint64_t>& redset_scanset_counters,
                          const std::vector<Scanset>& redset_scanset_list,
                          const std::vector<std::vector<std::uint64_t>>& r_table_to_scansets,
                          const std::uint64_t& n_redset_tables, const std::uint64_t& n_tpcds_tables,
                          const std::uint64_t& bitset_width, std::mutex& best_mutex, double& best_distance,
                          Assignment& best_assignment, SearchControl* control) {
    // Private copies, taken once per worker.
    const std::vector<std::uint64_t> counters = redset_scanset_counters;
    const std::vector<Scanset> scansets = redset_scanset_list;
    const std::vector<std::vector<std::uint64_t>> table_to_scansets = r_table_to_scansets;
    // Holds references, so the copies above must live until run_worker returns. The tree is not
    // copied but shared by all workers.
    const WorkerInputs in{counters, scansets, table_to_scansets, tpcds_tree,
                          n_redset_tables, n_tpcds_tables, bitset_width};

    const std::optional<WorkerBest> local = run_worker(in, thread_index, n_iterations_per_thread, control);
    if (!local) return;

    std::lock_guard<std::mutex> lock(best_mutex);
    // Distance and assignment change together under the lock, so they stay a matching pair; an
    // equal distance leaves the earlier worker's assignment in place.
    if (local->distance < best_distance) {
        best_distance = local->distance;
        best_assignment = local->assignment;
    }
}

}  // namespace corvanta
