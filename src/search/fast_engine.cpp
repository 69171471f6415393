// The fast climb and the check of where it may run.
//
// With every cost a whole number and every sum of costs below 2^53, the
// literal climb's doubles hold exact integers, so integer arithmetic in any
// order gives the same totals, the same comparisons and the same moves.
//
// Pricing. Let B0 be the TPC-DS bitset of a scanset's other tables (all of
// its tables but r, mapped), len the number of ids it lists. Moving r onto t
// gives the bitset B0 + {t} with surplus len - |B0 + {t}|. For t outside B0,
// the Hamming distance from B0 + {t} to a TPC-DS bitset S is d(B0, S) - 1
// when S holds t and d(B0, S) + 1 otherwise, so the nearest distance is
// min(m0 + 1, m_t - 1), with m0 the smallest d(B0, S) and m_t the smallest
// over the S that hold t; one pass over the TPC-DS bitsets gives every m_t.
//
// Caching. For each table r and target t the climb keeps the summed cost of
// r's scansets with r on t; the change of total of the move r -> t is that
// sum minus the one at r's current target. Applying a move r* -> t* changes
// B0 only for the other tables of r*'s scansets, so only their rows are
// re-priced, and only their best moves are looked for again.
#include "search/fast_engine.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>

#include "index/bk_tree.hpp"

namespace corvanta {

namespace {

constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;  // doubles hold every integer below it
constexpr std::uint64_t index_limit = std::uint64_t{1} << 31;
// Working memory of one worker's fast climb beyond which the literal climb runs.
constexpr std::uint64_t memory_limit = std::uint64_t{256} << 20;
constexpr std::uint32_t no_distance = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t no_move = std::numeric_limits<std::int64_t>::max();

template <typename Visit>
void for_each_tree_scanset(const BKTree& tree, Visit visit) {
    std::vector<const BKTree::Node*> pending;
    if (tree.root) pending.push_back(tree.root.get());
    while (!pending.empty()) {
        const BKTree::Node* node = pending.back();
        pending.pop_back();
        visit(node->scanset);
        for (const auto& entry : node->children) pending.push_back(entry.second.get());
    }
}

std::uint64_t popcount_words(const std::uint64_t* bits, std::size_t words) {
    std::uint64_t count = 0;
    for (std::size_t w = 0; w < words; ++w) count += std::popcount(bits[w]);
    return count;
}

bool has_bit(const std::uint64_t* bits, std::uint64_t id) { return (bits[id / 64] >> (id % 64)) & 1; }

// Fills row[t - 1], t = 1..T, with the nearest distance of a scanset that
// lists `length` ids, whose other tables map onto `without`, when the
// remaining table maps onto t.
void price_member(const FastProblem& p, FastWorkspace& ws, const std::uint64_t* without, std::uint32_t length,
                  std::uint32_t* row) {
    const std::size_t words = p.words;
    const std::uint64_t T = p.n_tpcds_tables;
    std::uint32_t* via = ws.nearest_via.data();
    std::fill(via, via + T + 1, no_distance);
    std::uint64_t m0 = no_distance;
    const std::size_t n_tpcds = p.tpcds_extra.size();
    for (std::size_t s = 0; s < n_tpcds; ++s) {
        const std::uint64_t* bits = &p.tpcds_bits[s * words];
        std::uint64_t h = p.tpcds_extra[s];
        for (std::size_t w = 0; w < words; ++w) h += std::popcount(without[w] ^ bits[w]);
        m0 = std::min(m0, h);
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
                const std::uint64_t t = w * 64 + std::countr_zero(word);
                via[t] = static_cast<std::uint32_t>(std::min<std::uint64_t>(via[t], h));
            }
        }
    }
    // |without| is at most the number of other tables, so base >= 0.
    const std::uint64_t base = length - popcount_words(without, words) - 1;
    for (std::uint64_t t = 1; t <= T; ++t) {
        const std::uint64_t g =
            has_bit(without, t) ? m0 + 1 : std::min<std::uint64_t>(m0 + 1, std::uint64_t{via[t]} - 1);
        row[t - 1] = static_cast<std::uint32_t>(base + g);
    }
}

// Nearest distance of a mapped scanset with bitset `bits` and `surplus`.
std::uint64_t nearest(const FastProblem& p, const std::uint64_t* bits, std::uint64_t surplus) {
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t s = 0; s < p.tpcds_extra.size(); ++s) {
        std::uint64_t h = p.tpcds_extra[s];
        for (std::size_t w = 0; w < p.words; ++w) h += std::popcount(bits[w] ^ p.tpcds_bits[s * p.words + w]);
        best = std::min(best, h);
    }
    return surplus + best;
}

// Fills ws.prefix / ws.suffix with the ORs of the targets of scanset j's
// members before / after each member.
void member_ors(const FastProblem& p, FastWorkspace& ws, std::uint32_t j) {
    const std::size_t words = p.words;
    const std::uint32_t first = p.member_begin[j];
    const std::uint32_t count = p.member_begin[j + 1] - first;
    std::fill(ws.prefix.begin(), ws.prefix.begin() + words, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t t = ws.target[p.member_table[first + i]];
        for (std::size_t w = 0; w < words; ++w) ws.prefix[(i + 1) * words + w] = ws.prefix[i * words + w];
        ws.prefix[(i + 1) * words + t / 64] |= std::uint64_t{1} << (t % 64);
    }
    std::fill(ws.suffix.begin() + count * words, ws.suffix.begin() + (count + 1) * words, 0);
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint32_t t = ws.target[p.member_table[first + i]];
        for (std::size_t w = 0; w < words; ++w) ws.suffix[i * words + w] = ws.suffix[(i + 1) * words + w];
        ws.suffix[i * words + t / 64] |= std::uint64_t{1} << (t % 64);
    }
}

// The bitset of scanset j's targets without member i (relative index), in ws.without.
const std::uint64_t* without_member(const FastProblem& p, FastWorkspace& ws, std::uint32_t i) {
    for (std::size_t w = 0; w < p.words; ++w) {
        ws.without[w] = ws.prefix[i * p.words + w] | ws.suffix[(i + 1) * p.words + w];
    }
    return ws.without.data();
}

void find_best_move(const FastProblem& p, FastWorkspace& ws, std::uint32_t r) {
    const std::uint64_t T = p.n_tpcds_tables;
    const std::int64_t* costs = &ws.table_cost[r * T];
    const std::uint32_t cur = ws.target[r];
    const std::int64_t base = costs[cur - 1];
    std::int64_t best = no_move;
    std::uint32_t best_t = 0;
    for (std::uint32_t t = 1; t <= T; ++t) {
        if (t == cur) continue;
        const std::int64_t change = costs[t - 1] - base;
        if (change < best) {
            best = change;
            best_t = t;
        }
    }
    ws.best_change[r] = best;
    ws.best_target[r] = best_t;
}

}  // namespace

std::optional<std::string> fast_climb_obstacle(const WorkerInputs& in) {
    const std::uint64_t R = in.n_redset_tables;
    const std::uint64_t T = in.n_tpcds_tables;
    const std::uint64_t n = in.redset_scanset_list.size();
    if (!in.tpcds_tree.root) return "the TPC-DS side is empty, so costs are not whole numbers";
    if (R >= index_limit || T >= index_limit || n >= index_limit) return "too many tables or scansets";
    if (in.redset_scanset_counters.size() < n) return "fewer counters than redset scansets";
    if (in.r_table_to_scansets.size() < R + 1) return "r_table_to_scansets has no entry for some redset table";

    std::uint64_t min_popcount = std::numeric_limits<std::uint64_t>::max();
    for_each_tree_scanset(in.tpcds_tree, [&](const Scanset& s) {
        min_popcount = std::min(min_popcount, popcount_words(s.bits.data(), s.bits.size()));
    });

    // The scansets holding each table (ascending, once each), and the bound
    // on every total: a scanset's nearest distance is at most its length
    // plus the size of the smallest TPC-DS scanset.
    std::vector<std::uint64_t> holding_count(R + 1, 0);
    std::vector<std::uint64_t> last_holder(R + 1, n);
    unsigned __int128 bound = 0;
    std::uint64_t members = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::vector<std::uint64_t>& ids = in.redset_scanset_list[k].tables;
        if (ids.size() >= index_limit) return "a redset scanset is too long";
        for (const std::uint64_t id : ids) {
            if (id < 1 || id > R) return "a redset scanset holds an id outside 1..n_redset_tables";
            if (last_holder[id] != k) {
                last_holder[id] = k;
                ++holding_count[id];
                ++members;
            }
        }
        bound += static_cast<unsigned __int128>(in.redset_scanset_counters[k]) * (ids.size() + min_popcount);
        if (bound >= exact_limit) return "costs may reach 2^53, where doubles round";
    }
    const unsigned __int128 memory = (static_cast<unsigned __int128>(members) * 4 + (R + 1) * 8) * (T + 1);
    if (members >= index_limit || memory > memory_limit) return "too large for the fast engine's tables";

    // Every scanset holding r must be listed once in entry r: the literal
    // climb prices exactly what the entry lists, and scansets that do not
    // hold r add exactly 0 (however often listed) since all costs are finite.
    std::vector<std::uint64_t> holder_begin(R + 2, 0);
    for (std::uint64_t r = 1; r <= R; ++r) holder_begin[r + 1] = holder_begin[r] + holding_count[r];
    std::vector<std::uint64_t> holders(members);
    std::vector<std::uint64_t> fill(holder_begin.begin(), holder_begin.end() - 1);
    std::fill(last_holder.begin(), last_holder.end(), n);
    for (std::uint64_t k = 0; k < n; ++k) {
        for (const std::uint64_t id : in.redset_scanset_list[k].tables) {
            if (last_holder[id] == k) continue;
            last_holder[id] = k;
            holders[fill[id]++] = k;
        }
    }
    std::vector<std::uint64_t> holds(n, 0);   // r + 1 when scanset k holds table r
    std::vector<std::uint64_t> listed(n, 0);  // r + 1 once entry r listed scanset k
    for (std::uint64_t r = 1; r <= R; ++r) {
        for (std::uint64_t h = holder_begin[r]; h < holder_begin[r + 1]; ++h) holds[holders[h]] = r + 1;
        std::uint64_t found = 0;
        for (const std::uint64_t k : in.r_table_to_scansets[r]) {
            if (k >= n) return "r_table_to_scansets lists a scanset index out of range";
            if (holds[k] != r + 1) continue;
            if (listed[k] == r + 1) return "r_table_to_scansets lists a scanset twice for one table";
            listed[k] = r + 1;
            ++found;
        }
        if (found != holding_count[r]) return "r_table_to_scansets misses a scanset that holds the table";
    }
    return std::nullopt;
}

FastProblem build_fast_problem(const WorkerInputs& in) {
    FastProblem p;
    const std::uint64_t R = in.n_redset_tables;
    const std::uint64_t T = in.n_tpcds_tables;
    p.n_redset_tables = R;
    p.n_tpcds_tables = T;
    p.words = T / 64 + 1;

    std::map<std::vector<std::uint64_t>, std::uint32_t> distinct;  // cut bitset -> fewest extra ids
    std::uint64_t min_popcount = std::numeric_limits<std::uint64_t>::max();
    for_each_tree_scanset(in.tpcds_tree, [&](const Scanset& s) {
        std::vector<std::uint64_t> cut(p.words, 0);
        for (std::size_t w = 0; w < p.words && w < s.bits.size(); ++w) cut[w] = s.bits[w];
        cut[0] &= ~std::uint64_t{1};                              // id 0
        if (T % 64 != 63) cut[p.words - 1] &= (std::uint64_t{1} << (T % 64 + 1)) - 1;  // ids above T
        const std::uint64_t all = popcount_words(s.bits.data(), s.bits.size());
        const auto extra = static_cast<std::uint32_t>(all - popcount_words(cut.data(), p.words));
        min_popcount = std::min(min_popcount, all);
        auto [it, inserted] = distinct.emplace(std::move(cut), extra);
        if (!inserted) it->second = std::min(it->second, extra);
    });
    for (const auto& [bits, extra] : distinct) {
        p.tpcds_bits.insert(p.tpcds_bits.end(), bits.begin(), bits.end());
        p.tpcds_extra.push_back(extra);
    }

    std::vector<std::uint32_t> holding_count(R + 1, 0);
    std::vector<std::uint32_t> last_scanset(R + 1, 0);  // j + 1 once table r is a member of scanset j
    p.member_begin.push_back(0);
    for (std::size_t k = 0; k < in.redset_scanset_list.size(); ++k) {
        const std::vector<std::uint64_t>& ids = in.redset_scanset_list[k].tables;
        const std::uint64_t counter = in.redset_scanset_counters[k];
        // A zero counter, or an empty scanset next to an empty TPC-DS
        // scanset, costs exactly 0 under every assignment.
        if (counter == 0 || ids.size() + min_popcount == 0) continue;
        const auto j = static_cast<std::uint32_t>(p.weight.size());
        p.weight.push_back(static_cast<std::int64_t>(counter));
        p.length.push_back(static_cast<std::uint32_t>(ids.size()));
        for (const std::uint64_t id : ids) {
            const auto r = static_cast<std::uint32_t>(id);
            if (last_scanset[r] == j + 1) continue;
            last_scanset[r] = j + 1;
            p.member_table.push_back(r);
            p.member_scanset.push_back(j);
            ++holding_count[r];
        }
        p.member_begin.push_back(static_cast<std::uint32_t>(p.member_table.size()));
    }

    p.table_begin.assign(R + 2, 0);
    for (std::uint64_t r = 1; r <= R; ++r) p.table_begin[r + 1] = p.table_begin[r] + holding_count[r];
    p.table_members.resize(p.member_table.size());
    std::vector<std::uint32_t> fill(p.table_begin.begin(), p.table_begin.end() - 1);
    for (std::uint32_t i = 0; i < p.member_table.size(); ++i) p.table_members[fill[p.member_table[i]]++] = i;
    return p;
}

std::optional<double> climb_fast(const FastProblem& p, FastWorkspace& ws, Assignment& assignment,
                                 const std::atomic<bool>* stop) {
    const std::uint64_t R = p.n_redset_tables;
    const std::uint64_t T = p.n_tpcds_tables;
    const std::size_t words = p.words;
    const std::size_t n_scansets = p.weight.size();
    std::uint32_t widest = 0;
    for (std::size_t j = 0; j < n_scansets; ++j) widest = std::max(widest, p.member_begin[j + 1] - p.member_begin[j]);

    ws.target.assign(R + 1, 0);
    for (std::uint64_t r = 1; r <= R; ++r) ws.target[r] = static_cast<std::uint32_t>(assignment.at(r));
    ws.distance.resize(p.member_table.size() * T);
    ws.table_cost.assign((R + 1) * T, 0);
    ws.best_change.assign(R + 1, no_move);
    ws.best_target.assign(R + 1, 0);
    ws.dirty_stamp.assign(R + 1, 0);
    ws.dirty.clear();
    ws.nearest_via.resize(T + 1);
    ws.prefix.resize((widest + 1) * words);
    ws.suffix.resize((widest + 1) * words);
    ws.without.resize(words);

    if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;

    // Initial score and every member's row.
    std::int64_t current_total = 0;
    for (std::uint32_t j = 0; j < n_scansets; ++j) {
        member_ors(p, ws, j);
        const std::uint32_t first = p.member_begin[j];
        const std::uint32_t count = p.member_begin[j + 1] - first;
        const std::uint64_t* all = &ws.prefix[count * words];
        const std::uint64_t distinct = popcount_words(all, words);
        current_total += p.weight[j] * static_cast<std::int64_t>(nearest(p, all, p.length[j] - distinct));
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t* row = &ws.distance[(first + i) * T];
            price_member(p, ws, without_member(p, ws, i), p.length[j], row);
            std::int64_t* costs = &ws.table_cost[p.member_table[first + i] * T];
            for (std::uint64_t t = 0; t < T; ++t) costs[t] += p.weight[j] * static_cast<std::int64_t>(row[t]);
        }
    }
    for (std::uint32_t r = 1; r <= R; ++r) find_best_move(p, ws, r);

    std::vector<std::uint32_t> fresh(T);
    std::uint32_t stamp = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
        std::int64_t best = no_move;
        std::uint32_t best_r = 0;
        for (std::uint32_t r = 1; r <= R; ++r) {
            if (ws.best_change[r] < best) {
                best = ws.best_change[r];
                best_r = r;
            }
        }
        if (!(best < 0)) break;

        current_total += best;
        ws.target[best_r] = ws.best_target[best_r];
        ++stamp;
        ws.dirty.clear();
        ws.dirty.push_back(best_r);
        ws.dirty_stamp[best_r] = stamp;
        for (std::uint32_t q = p.table_begin[best_r]; q < p.table_begin[best_r + 1]; ++q) {
            const std::uint32_t moved = p.table_members[q];
            const std::uint32_t j = p.member_scanset[moved];
            const std::uint32_t first = p.member_begin[j];
            const std::uint32_t count = p.member_begin[j + 1] - first;
            const std::int64_t w = p.weight[j];
            member_ors(p, ws, j);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (first + i == moved) continue;  // its other tables did not move
                std::uint32_t* row = &ws.distance[(first + i) * T];
                price_member(p, ws, without_member(p, ws, i), p.length[j], fresh.data());
                const std::uint32_t r = p.member_table[first + i];
                std::int64_t* costs = &ws.table_cost[r * T];
                for (std::uint64_t t = 0; t < T; ++t) {
                    costs[t] += w * (static_cast<std::int64_t>(fresh[t]) - static_cast<std::int64_t>(row[t]));
                    row[t] = fresh[t];
                }
                if (ws.dirty_stamp[r] != stamp) {
                    ws.dirty_stamp[r] = stamp;
                    ws.dirty.push_back(r);
                }
            }
        }
        for (const std::uint32_t r : ws.dirty) find_best_move(p, ws, r);
    }

    for (std::uint64_t r = 1; r <= R; ++r) assignment.at(r) = ws.target[r];
    return static_cast<double>(current_total);
}

}  // namespace corvanta
