// The chain state of iterated local search: draws, kicks and the scanset
// costs the scanset kicks are weighted by.
#include "strategy/iterated_local_search.hpp"

#include <algorithm>
#include <limits>
#include <cmath>
#include <stdexcept>

#include "evaluate/cost_model.hpp"
#include "problem/limits.hpp"
#include "strategy/random_start.hpp"

namespace corvanta {

namespace {

// Adding a constant, xor-shifting right and multiplying by an odd number can each be undone modulo
// 2^64, so distinct inputs always give distinct outputs.
std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Every TPC-DS scanset held by the tree, cut to ids 1..T, distinct and sorted
// so the list does not depend on the tree's layout.
std::vector<std::vector<std::uint64_t>> target_scansets(const Problem& problem) {
    std::vector<std::vector<std::uint64_t>> out;
    for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset& s) {
        std::vector<std::uint64_t> ids;
        for (const std::uint64_t id : s.tables) {
            if (id >= 1 && id <= problem.n_tpcds_tables) ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // Scansets left without an id in 1..T are dropped, because scanset_kick takes a position
        // modulo the size of the list it draws and an empty list would divide by zero.
        if (!ids.empty()) out.push_back(std::move(ids));
    });
    std::sort(out.begin(), out.end());
    // Merging equal lists gives each distinct set of ids the same chance in the uniform draw of
    // scanset_kick, however many tree nodes hold it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

void check_ils_options(const IlsOptions& options) {
    // The range test is written positively and then negated so that NaN, which fails every
    // comparison, is refused as well.
    if (options.kick_fraction && !(*options.kick_fraction >= 0.0 && *options.kick_fraction <= 1.0)) {
        throw std::invalid_argument("kick_fraction must be a number in 0..1");
    }
    if (!(options.scanset_kick_share >= 0.0 && options.scanset_kick_share <= 1.0)) {
        throw std::invalid_argument("scanset_kick_share must be a number in 0..1");
    }
    if (options.trials == 0) throw std::invalid_argument("trials must be at least 1");
}

// For one seed, different workers always get different chain seeds. The seed is mixed before the
// worker index is xored in; with a plain xor, seed 0 with worker 1 and seed 1 with worker 0 would
// share a chain.
std::uint64_t chain_seed(std::uint64_t seed, std::uint64_t worker_index) {
    return splitmix64(splitmix64(seed) ^ worker_index);
}

IlsChain::IlsChain(const Problem& problem, const IlsOptions& options, std::uint64_t worker_index)
    : problem_(&problem),
      options_(options),
      engine_(chain_seed(options.seed, worker_index)),
      target_scansets_(target_scansets(problem)),
      tpcds_scansets_(options.class_interval > 0 ? tree_scansets(problem) : std::vector<std::vector<std::uint64_t>>{}),
      scanset_costs_(problem.redset_scanset_list.size(), 0.0) {
    const std::uint64_t R = problem.n_redset_tables;
    const double k = options.kick_fraction ? std::ceil(*options.kick_fraction * static_cast<double>(R))
                                           : std::round(std::sqrt(static_cast<double>(R) / 10.0));
    kick_tables_ = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(k), 1, std::max<std::uint64_t>(R, 1));
    patience_ = options.patience ? options.patience : std::max<std::uint64_t>(1, saturating_mul(5, R));
    trial_length_ = options.trial_length ? options.trial_length : std::max<std::uint64_t>(1, R);
    // Random kicks pick among the tables that can move: all of them, but for
    // those pinned by their allowed targets.
    table_order_.reserve(R);
    for (std::uint64_t r = 1; r <= R; ++r) {
        const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, r);
        if (!allowed || allowed->size() > 1) table_order_.push_back(r);
    }
    kick_tables_ = std::min<std::uint64_t>(kick_tables_, table_order_.size());
    if (problem.n_components > 1) {
        part_order_.resize(problem.n_components);
        for (const std::uint64_t r : table_order_) {
            if (const std::uint64_t c = problem.table_component[r]) part_order_[c - 1].push_back(r);
        }
        std::uint64_t end = 0;
        for (const std::vector<std::uint64_t>& tables : part_order_) {
            end += tables.size();
            part_ends_.push_back(end);
            const double size = static_cast<double>(tables.size());
            const double kick = options.kick_fraction ? std::ceil(*options.kick_fraction * size)
                                                      : std::round(std::sqrt(size / 10.0));
            part_kick_.push_back(std::clamp<std::uint64_t>(static_cast<std::uint64_t>(kick), 1,
                                                           std::max<std::uint64_t>(tables.size(), 1)));
        }
        if (end == 0) {  // every movable table unread: kick them as one
            part_order_.clear();
            part_ends_.clear();
            part_kick_.clear();
        } else {
            scanset_part_ = scanset_components(problem);
        }
    }

    targets_ = target_bitsets(problem);
}

// The top 53 bits fill a double's precision exactly, so the largest value is 1 - 2^-53. A share of
// 1 therefore always tries a scanset kick and a share of 0 never does.
double IlsChain::unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

Assignment IlsChain::draw_start() {
    Assignment assignment;
    for (std::uint64_t r = 1; r <= problem_->n_redset_tables; ++r) {
        assignment[r] = draw_allowed_target(engine_, problem_->allowed, r, problem_->n_tpcds_tables);
    }
    return assignment;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> IlsChain::kick(const Assignment& current,
                                                                    const std::atomic<bool>* stop) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
    // With fewer than two targets no table has anywhere else to go, and random_kick would draw
    // from an empty range.
    if (problem_->n_redset_tables == 0 || problem_->n_tpcds_tables < 2) return moves;
    // A scanset kick that returns false has added no moves, so the random kick that takes over
    // starts from an empty list.
    if (unit() < options_.scanset_kick_share && scanset_kick(current, moves, stop)) return moves;
    random_kick(current, moves);
    return moves;
}

void IlsChain::random_kick(const Assignment& current, std::vector<std::pair<std::uint64_t, std::uint64_t>>& moves) {
    const std::uint64_t T = problem_->n_tpcds_tables;
    std::vector<std::uint64_t>* order = &table_order_;
    std::uint64_t n_kicked = kick_tables_;
    if (!part_ends_.empty()) {
        // The part of a table drawn uniformly from the live parts' tables
        // (all parts' until they are priced).
        std::size_t part = 0;
        if (parts_priced_ && !live_ends_.empty()) {
            const std::uint64_t pick = draw_table(engine_, live_ends_.back());
            part = live_parts_[static_cast<std::size_t>(std::lower_bound(live_ends_.begin(), live_ends_.end(), pick) -
                                                        live_ends_.begin())];
        } else {
            const std::uint64_t pick = draw_table(engine_, part_ends_.back());
            part = static_cast<std::size_t>(std::lower_bound(part_ends_.begin(), part_ends_.end(), pick) -
                                            part_ends_.begin());
        }
        order = &part_order_[part];
        n_kicked = part_kick_[part];
    }
    const std::uint64_t R = order->size();
    // A partial shuffle picks n_kicked distinct tables.
    for (std::uint64_t i = 0; i < n_kicked; ++i) {
        const std::uint64_t j = i + draw_table(engine_, R - i) - 1;
        std::swap((*order)[i], (*order)[j]);
        const std::uint64_t table = (*order)[i];
        const std::uint64_t cur = current.at(table);
        const std::vector<std::uint64_t>* allowed = allowed_of(problem_->allowed, table);
        if (!allowed) {
            std::uint64_t target = draw_table(engine_, T - 1);  // 1..T-1, skipping cur
            if (target >= cur) ++target;
            moves.emplace_back(table, target);
            continue;
        }
        // Another of its allowed targets, the same way over their positions.
        const auto at = static_cast<std::uint64_t>(std::lower_bound(allowed->begin(), allowed->end(), cur) - allowed->begin());
        std::uint64_t position = draw_table(engine_, allowed->size() - 1) - 1;
        if (position >= at) ++position;
        moves.emplace_back(table, (*allowed)[position]);
    }
}

bool IlsChain::scanset_kick(const Assignment& current, std::vector<std::pair<std::uint64_t, std::uint64_t>>& moves,
                            const std::atomic<bool>* stop) {
    if (target_scansets_.empty() || scanset_costs_.empty()) return false;
    refresh_costs(current, stop);
    double sum = 0.0;
    for (const double cost : scanset_costs_) sum += cost;
    // Without a positive, finite sum there is nothing to weight the pick by, and the caller falls
    // back to a random kick.
    if (!(sum > 0.0) || !std::isfinite(sum)) return false;
    // The first scanset whose running sum of costs passes the pick (the last
    // costly one should rounding leave the pick beyond every sum).
    const double pick = unit() * sum;
    std::size_t s = scanset_costs_.size();
    std::size_t last_costly = s;
    double running = 0.0;
    for (std::size_t i = 0; i < scanset_costs_.size(); ++i) {
        // Free scansets are passed over so that neither the pick nor the fallback lands on one.
        // With costs 2, 0, 6 and a pick of 4, the running sum goes 2, then 8, and index 2 is
        // chosen.
        if (!(scanset_costs_[i] > 0.0)) continue;
        running += scanset_costs_[i];
        last_costly = i;
        if (pick < running) {
            s = i;
            break;
        }
    }
    if (s == scanset_costs_.size()) s = last_costly;

    std::vector<std::uint64_t> targets = target_scansets_[draw_table(engine_, target_scansets_.size()) - 1];
    // Shuffling a copy of the list varies which table meets which target from kick to kick.
    for (std::size_t i = targets.size(); i > 1; --i) {
        std::swap(targets[i - 1], targets[draw_table(engine_, i) - 1]);
    }
    std::vector<std::uint64_t> tables = problem_->redset_scanset_list[s].tables;
    std::sort(tables.begin(), tables.end());
    // Each table must appear once, or the kick could hold two conflicting moves for it.
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    for (std::size_t j = 0; j < tables.size(); ++j) {
        // Targets are reused in turn when there are more tables than targets: five tables over {7,
        // 2} go to 7, 2, 7, 2, 7.
        const std::uint64_t target = targets[j % targets.size()];
        // A table already on its target, or not allowed there, stays put rather than getting a
        // substitute. If that leaves no moves at all, the kick counts as failed.
        if (current.at(tables[j]) != target && target_allowed(problem_->allowed, tables[j], target)) {
            moves.emplace_back(tables[j], target);
        }
    }
    return !moves.empty();
}

void IlsChain::refresh_costs(const Assignment& current, const std::atomic<bool>* stop) {
    if (refresh_in_ > 0) {
        --refresh_in_;
        return;
    }
    // A scanset's cost is its counter times its distance to the nearest
    // TPC-DS scanset: the ids at which the mapped scanset and the TPC-DS
    // one differ (those outside 1..T always), plus every folded id, as
    // map_scanset and the tree price it.
    const Problem& p = *problem_;
    for (std::size_t s = 0; s < scanset_costs_.size(); ++s) {
        if (s % 1024 == 0 && stop_requested(stop)) return;
        scanset_costs_[s] = static_cast<double>(p.redset_scanset_counters[s]) *
                            static_cast<double>(mapped_distance(targets_, p.redset_scanset_list[s], current, mapped_bits_));
    }
    refresh_in_ = cost_refresh_interval - 1;
    if (!part_ends_.empty()) {
        std::vector<double> part_cost(part_order_.size(), 0.0);
        for (std::size_t j = 0; j < scanset_costs_.size(); ++j) {
            if (scanset_part_[j] != 0) part_cost[scanset_part_[j] - 1] += scanset_costs_[j];
        }
        live_parts_.clear();
        live_ends_.clear();
        settled_.assign(part_order_.size(), 0);
        std::uint64_t end = 0;
        for (std::size_t c = 0; c < part_order_.size(); ++c) {
            settled_[c] = part_cost[c] == 0.0;
            if (part_order_[c].empty() || part_cost[c] == 0.0) continue;
            end += part_order_[c].size();
            live_parts_.push_back(c);
            live_ends_.push_back(end);
        }
        parts_priced_ = true;
    }
}

std::uint64_t ils_working_bytes(const Problem& problem) {
    const std::uint64_t R = problem.n_redset_tables;
    const std::uint64_t n = problem.redset_scanset_list.size();
    std::uint64_t bytes = saturating_mul(3, assignment_bytes(R));  // best, the next start and the best trial
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, R)));           // table order
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, R)));           // the parts' orders
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(32, R)));          // their ends, kicks, costs, live ones
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, n)));           // the part of each scanset
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(16, R + 1)));      // the moves of a kick
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, n)));           // scanset costs
    // The TPC-DS bitsets over 0..T (at most one per node of the tree) and
    // a mapped one.
    std::uint64_t nodes = 0;
    for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset&) { ++nodes; });
    const std::uint64_t words = problem.n_tpcds_tables / 64 + 1;
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(saturating_mul(8, words), nodes)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, nodes)));
    bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, words)));
    return bytes;
}

}  // namespace corvanta
