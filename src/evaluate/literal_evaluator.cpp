// The literal evaluator: the cost model's operations, in the reference order.
#include "evaluate/literal_evaluator.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "evaluate/cost_model.hpp"
#include "problem/limits.hpp"

namespace corvanta {

// Keeps a running total and one cached cost per redset scanset, and prices a move by writing the
// table's new target into the assignment and rescoring the scansets the table index lists for it.
// start() has to run first, since it fills the assignment, costs and total the rest read. price()
// and best_move() put the old target back, while apply() keeps the new one and refreshes the
// costs. After mark(), apply() also logs previous targets so that rollback() can return to that
// state. The problem is held by pointer and must outlive the evaluator.
LiteralEvaluator::LiteralEvaluator(const Problem& problem)
    : problem_(&problem), all_scanset_indices_(problem.redset_scanset_list.size()) {
    std::iota(all_scanset_indices_.begin(), all_scanset_indices_.end(), std::uint64_t{0});
}

// Runs to the end without looking at the stop flag, so the result is always true. Holds and any
// earlier mark are dropped, and rollback() does nothing until the next mark().
bool LiteralEvaluator::start(Assignment assignment, const std::atomic<bool>*) {
    const Problem& p = *problem_;
    assignment_ = std::move(assignment);
    current_total_ = 0.0;
    held_.assign(p.n_redset_tables + 1, false);
    recording_ = false;
    moves_since_mark_.clear();
    scanset_costs_.clear();
    scanset_costs_.reserve(p.redset_scanset_list.size());
    for (std::size_t s = 0; s < p.redset_scanset_list.size(); ++s) {
        const Scanset mapped = map_scanset(p.redset_scanset_list[s], assignment_, p.bitset_width);
        const double d = p.tpcds_tree.nearest(mapped);
        const double cost = static_cast<double>(p.redset_scanset_counters[s]) * d;
        // Floating-point sums depend on their order, so visiting the scansets in another order
        // could change the last bits of the total.
        current_total_ = current_total_ + cost;
        scanset_costs_.push_back(cost);
    }
    return true;
}

double LiteralEvaluator::rescore_table(std::uint64_t r) {
    const Problem& p = *problem_;
    return rescore_scansets(p.redset_scanset_counters, p.redset_scanset_list, assignment_, p.r_table_to_scansets[r],
                            p.tpcds_tree, scanset_costs_, p.bitset_width, false);
}

double LiteralEvaluator::price(std::uint64_t r, std::uint64_t t) {
    std::uint64_t& slot = assignment_.at(r);
    const std::uint64_t cur = slot;
    slot = t;
    const double candidate = current_total_ + rescore_table(r);
    slot = cur;
    return candidate;
}

void LiteralEvaluator::apply(std::uint64_t r, std::uint64_t t) {
    const Problem& p = *problem_;
    std::uint64_t& slot = assignment_.at(r);
    if (recording_) moves_since_mark_.emplace_back(r, slot);
    slot = t;
    // The candidate total as a pass prices it, then every cached cost anew.
    const double total = current_total_ + rescore_table(r);
    // Has to come after the pricing above, which compares with the old cached costs; refreshed
    // first, they would already include the move and its change would vanish.
    rescore_scansets(p.redset_scanset_counters, p.redset_scanset_list, assignment_, all_scanset_indices_,
                     p.tpcds_tree, scanset_costs_, p.bitset_width, true);
    current_total_ = total;
}

std::optional<Move> LiteralEvaluator::best_move(const std::atomic<bool>* stop) {
    const Problem& p = *problem_;
    double best_candidate = std::numeric_limits<double>::infinity();
    std::optional<Move> best;
    for (std::uint64_t r = 1; r <= p.n_redset_tables; ++r) {
        // Checked between tables, when no trial target is left in the assignment; a best move
        // found so far is discarded.
        if (stop_requested(stop)) return std::nullopt;
        if (held_[r]) continue;
        std::uint64_t& slot = assignment_.at(r);
        const std::uint64_t cur = slot;
        // The targets a pass considers: r's allowed ones (all of 1..T when
        // unrestricted), ascending, other than its current one.
        const std::vector<std::uint64_t>* allowed = allowed_of(p.allowed, r);
        const std::uint64_t choices = allowed ? allowed->size() : p.n_tpcds_tables;
        for (std::uint64_t i = 0; i < choices; ++i) {
            const std::uint64_t t = allowed ? (*allowed)[i] : i + 1;
            if (t == cur) continue;
            slot = t;
            const double candidate = current_total_ + rescore_table(r);
            // Strict, so ties keep the lowest table and then the lowest target, and an infinite or
            // NaN candidate is never chosen.
            if (candidate < best_candidate) {
                best_candidate = candidate;
                best = Move{r, t, candidate};
            }
        }
        slot = cur;
    }
    return best;
}

void LiteralEvaluator::hold(std::uint64_t r, bool held) { held_.at(r) = held; }

void LiteralEvaluator::mark() {
    recording_ = true;
    marked_total_ = current_total_;
    marked_costs_ = scanset_costs_;
    moves_since_mark_.clear();
}

void LiteralEvaluator::rollback() {
    if (!recording_) return;
    // Newest first, so a table moved more than once ends at its target from the mark: after 3 to 5
    // to 8 the log holds 3, 5, and undoing writes 5, then 3.
    for (auto move = moves_since_mark_.rbegin(); move != moves_since_mark_.rend(); ++move) {
        assignment_.at(move->first) = move->second;
    }
    // Recording stays on, so later moves are logged afresh and can be rolled back to the same
    // mark.
    moves_since_mark_.clear();
    current_total_ = marked_total_;
    scanset_costs_ = marked_costs_;
}

std::uint64_t LiteralEvaluator::working_bytes(const Problem& problem) {
    const std::uint64_t n = problem.redset_scanset_list.size();
    std::uint64_t longest = 0;
    for (const Scanset& s : problem.redset_scanset_list) longest = std::max<std::uint64_t>(longest, s.tables.size());
    // The assignment, the cached costs and the scanset indices; one mapped
    // scanset at a time, with its count map. (The costs' copy at a mark is
    // the record, counted by evaluator_record_bytes for the strategies that
    // mark.)
    std::uint64_t bytes = saturating_add(assignment_bytes(problem.n_redset_tables), saturating_mul(16, n));
    if (n > 0) {
        const std::uint64_t mapped = saturating_add(saturating_mul(8, bitset_words(problem.bitset_width)),
                                                    saturating_add(saturating_mul(8, longest), assignment_bytes(longest)));
        bytes = saturating_add(bytes, mapped);
    }
    return bytes;
}

}  // namespace corvanta
