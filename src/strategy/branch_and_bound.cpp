// The branch and bound: tables assigned depth first, every redset scanset
// bounded from the targets of its assigned tables and the count of its
// unassigned ones, the bounds kept incrementally along the walk.
//
// Pricing. A redset scanset listing `len` ids whose distinct tables map onto
// the target set F is at distance len + |S| - 2|F & S| from a TPC-DS scanset
// S: its surplus len - |F| plus the size of F ^ S. |S| counts the ids of S
// outside 1..T as well, which no target ever reaches. When m of its distinct
// tables are still unassigned, their targets add at most min(m, |S \ F|) to
// F & S, so
//     len + min over S of (|S| - 2|F & S| - 2 min(m, |S \ F|))
// bounds its distance from below, and is the distance once m = 0.
//
// Children. Assigning one of the m tables to t leaves the term of S as it is
// when t is in S \ F, and otherwise raises it by 2 when |S \ F| >= m (by 0
// when smaller). So the scanset's bound grows by 0, 1 or 2: by 0 when some S
// at the smallest term v0 has |S \ F| < m or holds t outside F; else by 1
// when some S at v0 + 1 does; else by 2. One pass over the TPC-DS scansets
// prices every target of the table: its "rise", counter-weighted.
//
// Owners. Whatever targets the unassigned tables take, each scanset's final
// cost is at least its bound plus its rise at the target of any one of its
// unassigned tables, since assigning that table first is one way to reach
// the final assignment and bounds only rise along the way. Each scanset is
// owned by the table of it that the walk assigns last, and an owner takes
// one target for all its scansets, so the sum over the unassigned owners of
// their least summed rise adds to the bound. This is what ties the scansets
// together: a table whose scansets want different targets pays for it
// before it is reached. A child's bound is its parent's plus the rises of
// its table's scansets at its target, plus that owners' sum over the other
// scansets.
//
// Arithmetic. The walk adds whole numbers in 64-bit integers. It runs only
// when every total is below 2^53, where doubles hold those integers exactly,
// so its totals equal the doubles of the literal pricing, which gives the
// reported total.
#include "strategy/branch_and_bound.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "index/bk_tree.hpp"
#include "index/scanset.hpp"
#include "problem/allowed_targets.hpp"

namespace corvanta {

namespace {

using Cost = std::int64_t;
using Ids = std::vector<std::uint64_t>;

constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
constexpr Cost no_cost = std::numeric_limits<Cost>::max();
// Working memory beyond which a problem is refused: no walk that needs more
// could finish anyway.
constexpr std::uint64_t max_walk_bytes = std::uint64_t{1} << 30;
// Nodes between two looks at the clock: 256 on small workloads, fewer as a
// node's bound, a pass over the tables below it, grows with the tables (at
// 10,000 tables 256 nodes took over a second past the deadline).
constexpr std::uint64_t clock_nodes_times_tables = 4096;

std::uint64_t clock_interval(std::uint64_t n_tables) {
    return std::clamp<std::uint64_t>(clock_nodes_times_tables / std::max<std::uint64_t>(n_tables, 1), 1, 256);
}

std::string str(std::uint64_t value) { return std::to_string(value); }

[[noreturn]] void refuse(const std::string& message) { throw std::invalid_argument(message); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

bool has_bit(const std::uint64_t* bits, std::uint64_t id) { return (bits[id / 64] >> (id % 64)) & 1; }

// The problem as the walk sees it.
struct Model {
    std::size_t words = 1;  // words of a bitset of targets 0..T

    // The distinct TPC-DS bitsets cut to targets 1..T: `words` words each,
    // the size of the cut, and the size of the whole scanset (the smallest
    // among the scansets with that cut).
    Ids target_bits;
    std::vector<Cost> target_cut;
    std::vector<Cost> target_size;

    // The redset scansets whose cost depends on the assignment: counter,
    // number of listed ids, and number of distinct tables.
    std::vector<Cost> weight;
    std::vector<Cost> length;
    std::vector<Cost> n_distinct;
    std::vector<std::vector<std::uint32_t>> holding;  // table r -> its scansets (above)
    Cost fixed = 0;                                   // total of all other scansets

    Ids order;                 // the tables the walk assigns, in walk order
    std::vector<std::vector<std::uint32_t>> owned;  // table r -> the scansets where it comes last in `order`
    std::vector<Ids> choices;  // table r -> its targets, ascending
};

std::vector<Ids> table_choices(const std::unordered_map<std::uint64_t, Ids>& allowed, std::uint64_t R,
                               std::uint64_t T) {
    // An empty list here means any target; the problem layer's check and
    // per-table form (sorted, each target once) serve the rest.
    TableTargets listed = allowed;
    for (auto& [table, targets] : listed) {
        if (!targets.empty()) continue;
        targets.resize(T);
        for (std::uint64_t t = 1; t <= T; ++t) targets[t - 1] = t;
    }
    const AllowedTargets restricted = make_allowed_targets(listed, R, T);
    std::vector<Ids> choices(R + 1);
    for (std::uint64_t r = 1; r <= R; ++r) {
        if (const Ids* targets = allowed_of(restricted, r)) {
            choices[r] = *targets;
            continue;
        }
        choices[r].resize(T);
        for (std::uint64_t t = 1; t <= T; ++t) choices[r][t - 1] = t;
    }
    return choices;
}

// Refuses problems whose walk tables would not fit `max_walk_bytes`: per
// table its targets, and per scanset (and per id, for the undo stack) one
// cost per target.
void check_walk_memory(const std::vector<Ids>& redset, std::uint64_t R, std::uint64_t T) {
    std::uint64_t rows = redset.size();
    for (const Ids& ids : redset) rows = saturating_add(rows, ids.size());
    const std::uint64_t bytes = saturating_add(saturating_mul(saturating_mul(8, saturating_add(R, 1)), T),
                                               saturating_mul(saturating_mul(8, rows), saturating_add(T, 1)));
    if (bytes > max_walk_bytes) {
        throw std::length_error("the exact method would need about " + str(bytes >> 20) + " MiB for " + str(R) +
                                " redset tables, " + str(redset.size()) + " scansets and " + str(T) +
                                " TPC-DS tables, above its limit of " + str(max_walk_bytes >> 20) +
                                " MiB: it is meant for small workloads");
    }
}

// The start as targets by table (index 0 unused), or empty without one.
Ids start_targets(const std::unordered_map<std::uint64_t, std::uint64_t>& start, const std::vector<Ids>& choices,
                  std::uint64_t R, std::uint64_t T) {
    if (start.empty()) return {};
    Ids target(R + 1, 0);
    for (const auto& [table, t] : std::map<std::uint64_t, std::uint64_t>(start.begin(), start.end())) {
        if (table < 1 || table > R) {
            refuse("start maps table " + str(table) + ", outside the redset tables 1.." + str(R));
        }
        if (t < 1 || t > T) {
            refuse("start maps table " + str(table) + " to " + str(t) + ", outside the TPC-DS tables 1.." + str(T));
        }
        if (!std::binary_search(choices[table].begin(), choices[table].end(), t)) {
            refuse("start maps table " + str(table) + " to " + str(t) + ", which its allowed targets exclude");
        }
        target[table] = t;
    }
    for (std::uint64_t r = 1; r <= R; ++r) {
        if (target[r] == 0) refuse("start has no target for table " + str(r));
    }
    return target;
}

Model build_model(const Ids& counters, const std::vector<Ids>& redset, const std::vector<Ids>& tpcds,
                  std::uint64_t R, std::uint64_t T, std::vector<Ids> choices) {
    Model model;
    const std::uint64_t width = std::max(R, T);
    model.words = bitset_words(T);

    // Ids 1..T of a bitset at `width` (which is at least T).
    Ids cut_mask(model.words, 0);
    for (std::uint64_t t = 1; t <= T; ++t) cut_mask[t / 64] |= std::uint64_t{1} << (t % 64);
    std::map<Ids, Cost> smallest;  // cut bitset -> smallest size
    for (const Ids& ids : tpcds) {
        const Ids bits = make_bitset(ids, width);
        Cost size = 0;
        for (const std::uint64_t word : bits) size += std::popcount(word);
        Ids cut(model.words);
        for (std::size_t w = 0; w < model.words; ++w) cut[w] = bits[w] & cut_mask[w];
        const auto [it, fresh] = smallest.emplace(std::move(cut), size);
        if (!fresh) it->second = std::min(it->second, size);
    }
    Cost least_size = no_cost;
    for (const auto& [cut, size] : smallest) {
        model.target_bits.insert(model.target_bits.end(), cut.begin(), cut.end());
        Cost cut_size = 0;
        for (const std::uint64_t word : cut) cut_size += std::popcount(word);
        model.target_cut.push_back(cut_size);
        model.target_size.push_back(size);
        least_size = std::min(least_size, size);
    }

    // No total exceeds the sum over scansets of counter x (len + the
    // smallest TPC-DS scanset), every distance being at most len + |S|.
    std::uint64_t most = 0;
    model.holding.resize(R + 1);
    Ids distinct;
    for (std::size_t k = 0; k < redset.size(); ++k) {
        const std::uint64_t counter = counters[k];
        const std::uint64_t len = redset[k].size();
        most = saturating_add(most, saturating_mul(counter, len + static_cast<std::uint64_t>(least_size)));
        if (most >= exact_limit) break;
        if (counter == 0) continue;  // costs 0 at every finite distance
        distinct = redset[k];
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (distinct.empty()) {
            model.fixed += static_cast<Cost>(counter) * least_size;
            continue;
        }
        const auto index = static_cast<std::uint32_t>(model.weight.size());
        model.weight.push_back(static_cast<Cost>(counter));
        model.length.push_back(static_cast<Cost>(len));
        model.n_distinct.push_back(static_cast<Cost>(distinct.size()));
        for (const std::uint64_t r : distinct) model.holding[r].push_back(index);
    }
    if (most >= exact_limit) {
        refuse("the exact method needs every total below 2^53, but the counters times the scanset lengths "
               "(plus the smallest TPC-DS scanset) reach 2^53");
    }

    // Heaviest tables first: the bound of their scansets tightens soonest.
    std::vector<std::pair<Cost, std::uint64_t>> weighted;
    for (std::uint64_t r = 1; r <= R; ++r) {
        if (model.holding[r].empty()) continue;
        Cost total = 0;
        for (const std::uint32_t k : model.holding[r]) total += model.weight[k];
        weighted.emplace_back(-total, r);
    }
    std::sort(weighted.begin(), weighted.end());
    for (const auto& entry : weighted) model.order.push_back(entry.second);
    model.owned.resize(R + 1);
    Ids owner_of(model.weight.size(), 0);
    for (std::size_t d = model.order.size(); d-- > 0;) {
        for (const std::uint32_t k : model.holding[model.order[d]]) {
            if (owner_of[k] == 0) owner_of[k] = model.order[d];
        }
    }
    for (std::uint32_t k = 0; k < owner_of.size(); ++k) model.owned[owner_of[k]].push_back(k);
    model.choices = std::move(choices);
    return model;
}

// The depth-first walk and its working state: the tables in model order,
// each node's children cheapest first.
struct Walk {
    struct Child {
        Cost bound;  // lower bound of every total below it
        Cost exact;  // the bound of its scansets
        std::uint64_t target;
        auto operator<=>(const Child&) const = default;
    };
    struct Frame {
        std::vector<Child> children;  // lowest bound first
        std::size_t next = 0;
    };

    const Model& m;
    const std::size_t row;             // T + 1: entries per scanset in `rise`
    Ids held;                          // per scanset: the targets of its assigned tables
    std::vector<Cost> open;            // per scanset: its unassigned distinct tables
    std::vector<Cost> rise;            // per scanset and target: its bound's rise when one of its
                                       // unassigned tables takes that target
    Ids target;                        // per table
    Ids undo_held;                     // entries of `held` and `rise` that assignments overwrote
    std::vector<Cost> undo_rise;
    std::vector<Frame> frames;         // per depth
    // Scratch.
    std::vector<Cost> term;            // per TPC-DS bitset
    std::vector<Cost> room;
    Ids zero;
    Ids one;
    std::vector<Cost> growth;          // per target: a table's summed rises
    std::vector<Cost> owner_growth;
    std::vector<char> skip;            // per scanset

    Cost best = no_cost;
    Ids best_target;
    std::uint64_t nodes = 0;

    Walk(const Model& model, std::uint64_t R, std::uint64_t T)
        : m(model), row(T + 1), held(model.weight.size() * model.words, 0), open(model.n_distinct),
          rise(model.weight.size() * row, 0), target(R + 1, 0), frames(model.order.size()),
          term(model.target_cut.size()), room(model.target_cut.size()), zero(model.words), one(model.words),
          growth(row, 0), owner_growth(row, 0), skip(model.weight.size(), 0) {}

    const std::uint64_t* bits_of(std::size_t s) const { return &m.target_bits[s * m.words]; }

    // The smallest term v0 of scanset k (its bound is weight x (len + v0)),
    // leaving every term and |S \ F| - m in the scratch.
    Cost smallest_term(std::size_t k) {
        const std::uint64_t* f = &held[k * m.words];
        const Cost unassigned = open[k];
        Cost v0 = no_cost;
        for (std::size_t s = 0; s < term.size(); ++s) {
            const std::uint64_t* c = bits_of(s);
            Cost common = 0;
            for (std::size_t w = 0; w < m.words; ++w) common += std::popcount(f[w] & c[w]);
            const Cost outside = m.target_cut[s] - common;
            term[s] = m.target_size[s] - 2 * common - 2 * std::min(unassigned, outside);
            room[s] = outside - unassigned;
            v0 = std::min(v0, term[s]);
        }
        return v0;
    }

    Cost scanset_bound(std::size_t k) { return m.weight[k] * (m.length[k] + smallest_term(k)); }

    // Prices every target for the next table of scanset k (which has one),
    // and returns the scanset's bound.
    Cost refresh_rise(std::size_t k) {
        const Cost v0 = smallest_term(k);
        const std::uint64_t* f = &held[k * m.words];
        bool room0 = false;
        bool room1 = false;
        std::fill(zero.begin(), zero.end(), 0);
        std::fill(one.begin(), one.end(), 0);
        for (std::size_t s = 0; s < term.size(); ++s) {
            if (term[s] > v0 + 1) continue;
            const std::uint64_t* c = bits_of(s);
            Ids& gain = term[s] == v0 ? zero : one;
            (term[s] == v0 ? room0 : room1) |= room[s] < 0;
            for (std::size_t w = 0; w < m.words; ++w) gain[w] |= c[w] & ~f[w];
        }
        Cost* out = &rise[k * row];
        const Cost weight = m.weight[k];
        for (std::size_t t = 1; t < row; ++t) {
            if (room0 || has_bit(zero.data(), t)) {
                out[t] = 0;
            } else {
                out[t] = room1 || has_bit(one.data(), t) ? weight : 2 * weight;
            }
        }
        return weight * (m.length[k] + v0);
    }

    Cost root_bound() {
        Cost bound = m.fixed;
        for (std::size_t k = 0; k < m.weight.size(); ++k) bound += refresh_rise(k);
        return bound;
    }

    void assign(std::uint64_t r, std::uint64_t t) {
        target[r] = t;
        for (const std::uint32_t k : m.holding[r]) {
            std::uint64_t* f = &held[k * m.words];
            undo_held.insert(undo_held.end(), f, f + m.words);
            f[t / 64] |= std::uint64_t{1} << (t % 64);
            if (--open[k] == 0) continue;  // complete: its rises are never read
            const Cost* out = &rise[k * row];
            undo_rise.insert(undo_rise.end(), out, out + row);
            refresh_rise(k);
        }
    }

    void unassign(std::uint64_t r) {
        const auto& holding = m.holding[r];
        for (auto k = holding.rbegin(); k != holding.rend(); ++k) {
            if (open[*k]++ > 0) {
                std::copy(undo_rise.end() - static_cast<std::ptrdiff_t>(row), undo_rise.end(), &rise[*k * row]);
                undo_rise.resize(undo_rise.size() - row);
            }
            std::copy(undo_held.end() - static_cast<std::ptrdiff_t>(m.words), undo_held.end(), &held[*k * m.words]);
            undo_held.resize(undo_held.size() - m.words);
        }
    }

    // Opens the node at `depth`, whose bound is `bound`, on the table of
    // that depth: lists its children whose bounds stay below the best.
    // A child's bound adds to its scansets' rises the owners' rises of the
    // other scansets (see open_rise).
    void open_node(std::size_t depth, Cost bound) {
        const std::uint64_t table = m.order[depth];
        const Cost others = open_rise(depth);
        std::fill(growth.begin(), growth.end(), 0);
        for (const std::uint32_t k : m.holding[table]) {
            const Cost* in = &rise[k * row];
            for (std::size_t t = 1; t < row; ++t) growth[t] += in[t];
        }
        Frame& frame = frames[depth];
        frame.children.clear();
        frame.next = 0;
        for (const std::uint64_t t : m.choices[table]) {
            const Cost exact = bound + growth[t];
            if (exact + others < best) frame.children.push_back({exact + others, exact, t});
        }
        std::sort(frame.children.begin(), frame.children.end());
    }

    // The least rise of the bound that the tables after `depth` add through
    // the scansets they own and the table at `depth` does not hold: each
    // such scanset rises at least by its rise at its owner's target, and each
    // owner takes one target for all the scansets it owns.
    Cost open_rise(std::size_t depth) {
        const std::uint64_t table = m.order[depth];
        for (const std::uint32_t k : m.holding[table]) skip[k] = 1;
        Cost total = 0;
        for (std::size_t d = depth + 1; d < m.order.size(); ++d) {
            const std::uint64_t r = m.order[d];
            bool any = false;
            for (const std::uint32_t k : m.owned[r]) {
                if (skip[k]) continue;
                const Cost* in = &rise[k * row];
                if (!any) {
                    std::copy(in, in + row, owner_growth.begin());
                    any = true;
                } else {
                    for (std::size_t t = 1; t < row; ++t) owner_growth[t] += in[t];
                }
            }
            if (!any) continue;
            Cost least = no_cost;
            for (const std::uint64_t t : m.choices[r]) least = std::min(least, owner_growth[t]);
            total += least;
        }
        for (const std::uint32_t k : m.holding[table]) skip[k] = 0;
        return total;
    }

    // Total of a complete assignment; leaves the walk's state as it was.
    Cost cost_of(const Ids& targets) {
        for (const std::uint64_t r : m.order) assign(r, targets[r]);
        Cost total = m.fixed;
        for (std::size_t k = 0; k < m.weight.size(); ++k) total += scanset_bound(k);
        for (auto r = m.order.rbegin(); r != m.order.rend(); ++r) unassign(*r);
        return total;
    }

    // Walks the tree until it is exhausted (true) or `should_stop` says to
    // stop, which it is asked only while a best assignment is held (false);
    // `depth` is left at the deepest open node.
    template <typename ShouldStop>
    bool run(ShouldStop should_stop, std::size_t& depth) {
        depth = 0;
        const Cost root = root_bound();
        if (m.order.empty()) {
            if (root < best) {
                best = root;
                best_target = target;
            }
            return true;
        }
        if (root >= best) return true;
        open_node(0, root);
        const std::size_t leaf_depth = m.order.size() - 1;
        for (;;) {
            Frame& frame = frames[depth];
            if (frame.next < frame.children.size() && frame.children[frame.next].bound < best) {
                if (best != no_cost && should_stop()) return false;
                const Child child = frame.children[frame.next++];
                ++nodes;
                const std::uint64_t table = m.order[depth];
                if (depth == leaf_depth) {
                    // Every scanset is complete: the bound is the total.
                    target[table] = child.target;
                    best = child.exact;
                    best_target = target;
                    continue;
                }
                assign(table, child.target);
                ++depth;
                open_node(depth, child.exact);
                continue;
            }
            frame.next = frame.children.size();
            if (depth == 0) return true;
            --depth;
            unassign(m.order[depth]);
        }
    }

    // The smallest bound among the subtrees not yet walked, and the best.
    Cost open_bound(std::size_t depth) const {
        Cost bound = best;
        for (std::size_t d = 0; d <= depth; ++d) {
            const Frame& frame = frames[d];
            if (frame.next < frame.children.size()) bound = std::min(bound, frame.children[frame.next].bound);
        }
        return bound;
    }
};

// The total of `assignment` by the literal rules: each redset scanset mapped
// through it (each distinct target once, every folded id in the surplus),
// its nearest TPC-DS distance times its counter, summed in scanset order.
double literal_total(const Ids& counters, const std::vector<Ids>& redset, const BKTree& tree,
                     const std::unordered_map<std::uint64_t, std::uint64_t>& assignment, std::uint64_t width) {
    double total = 0.0;
    for (std::size_t k = 0; k < redset.size(); ++k) {
        Scanset mapped;
        for (const std::uint64_t id : redset[k]) {
            const std::uint64_t t = assignment.at(id);
            if (std::find(mapped.tables.begin(), mapped.tables.end(), t) == mapped.tables.end()) {
                mapped.tables.push_back(t);
            } else {
                ++mapped.surplus;
            }
        }
        mapped.bits = make_bitset(mapped.tables, width);
        total += static_cast<double>(counters[k]) * tree.nearest(mapped);
    }
    return total;
}

}  // namespace

BranchAndBoundResult branch_and_bound(const std::vector<std::uint64_t>& redset_scanset_counters,
                                      const std::vector<std::vector<std::uint64_t>>& redset_scansets,
                                      const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                      std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables,
                                      const BranchAndBoundOptions& options) {
    const std::uint64_t R = n_redset_tables;
    const std::uint64_t T = n_tpcds_tables;
    if (T == 0 && R > 0) {
        refuse("n_tpcds_tables is 0, so the " + str(R) + " redset tables have no TPC-DS table to map onto");
    }
    check_walk_memory(redset_scansets, R, T);
    std::vector<Ids> choices = table_choices(options.allowed, R, T);
    const Ids start = start_targets(options.start, choices, R, T);

    BranchAndBoundResult result;
    const std::uint64_t width = std::max(R, T);
    BKTree tree;
    for (const Ids& ids : tpcds_scansets) tree.insert(make_scanset(ids, width));

    // Tables outside the walk keep their start target, or take their first choice.
    Ids target(R + 1, 0);
    for (std::uint64_t r = 1; r <= R; ++r) target[r] = start.empty() ? choices[r].front() : start[r];

    bool exhausted = true;
    Cost best = 0;
    Cost bound = 0;
    if (!tpcds_scansets.empty()) {
        // (Without TPC-DS scansets every distance is the same, and so is every total.)
        const Model model = build_model(redset_scanset_counters, redset_scansets, tpcds_scansets, R, T,
                                        std::move(choices));
        Walk walk(model, R, T);
        if (!start.empty()) {
            walk.best = walk.cost_of(start);
            walk.best_target = start;
        }
        std::uint64_t until_clock = 0;
        const std::uint64_t interval = clock_interval(R);
        std::size_t depth = 0;
        exhausted = walk.run(
            [&] {
                if (options.stop && options.stop->load(std::memory_order_relaxed)) return true;
                if (!options.deadline || until_clock-- > 0) return false;
                until_clock = interval - 1;
                return std::chrono::steady_clock::now() >= *options.deadline;
            },
            depth);
        for (const std::uint64_t r : model.order) target[r] = walk.best_target[r];
        best = walk.best;
        bound = exhausted ? walk.best : walk.open_bound(depth);
        result.nodes = walk.nodes;
    }

    for (std::uint64_t r = 1; r <= R; ++r) result.assignment.emplace(r, target[r]);
    result.distance = literal_total(redset_scanset_counters, redset_scansets, tree, result.assignment, width);
    result.proven_optimal = exhausted;
    if (tpcds_scansets.empty()) {
        result.lower_bound = result.distance;
    } else {
        if (result.distance != static_cast<double>(best)) {
            throw std::logic_error("branch and bound: the walk's total " + str(static_cast<std::uint64_t>(best)) +
                                   " is not the assignment's cost");
        }
        result.lower_bound = static_cast<double>(bound);
    }
    return result;
}

}  // namespace corvanta
