// The fast evaluator: pricing from discounts, and their upkeep.
//
// With every cost a whole number and every sum of costs below 2^53, the
// literal evaluator's doubles hold exact integers, so integer arithmetic in any
// order gives the same totals, the same comparisons and the same moves.
//
// Pricing. Let B0 be the targets of a scanset's other tables (all of its
// tables but r) and len the number of ids it lists. Moving r onto t gives the
// bitset B0 + {t} with surplus len - |B0 + {t}|. For t outside B0 the Hamming
// distance from B0 + {t} to a TPC-DS bitset S is d(B0, S) - 1 when S holds t
// and d(B0, S) + 1 otherwise, so the scanset's distance is
// len - |B0| - 1 + min(m0 + 1, m_t - 1), with m0 the smallest d(B0, S) and
// m_t the smallest over the S that hold t; for t in B0 it is len - |B0| + m0.
// Against that common value a target lowers the distance by 2 when a TPC-DS
// bitset at distance m0 holds it, by 1 when only one at m0 + 1 does, and
// otherwise by 0 (or when in B0). One pass over the TPC-DS bitsets prices all
// targets of a (table, scanset) pair as those two target sets.
//
// Rollback. After a mark, the first change to a member's state or to a
// table's discount row saves the old one, and every move is logged; a
// rollback puts them back, and the tables whose rows or targets it restored
// look for their best moves again. That costs a copy per changed entry,
// where replaying the moves in reverse would price every member anew.
//
// Caching. Per table r and target t the evaluator keeps the discount: the sum
// over r's scansets of counter x reduction with r on t. The move r -> t
// changes the total by discount(r, current target) - discount(r, t).
// Applying a move of r* changes B0 only for the other tables of r*'s
// scansets, so only those pairs are re-priced, only their changed targets'
// discounts are adjusted, and only their tables' best moves are looked for
// again. The two target sets depend on B0 alone, and few distinct B0 arise
// (small scansets over a few dozen targets), so for one-word bitsets they
// are memoised by B0 in a direct-mapped table that a start keeps: a hit
// skips the pass over the TPC-DS bitsets.
#include "evaluate/fast_evaluator.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvanta {

namespace {

constexpr std::int64_t no_move = std::numeric_limits<std::int64_t>::max();

// The price memo of one-word bitsets: slots of (B0, two, one), 384 KiB;
// 2^12 and 2^16 slots ran as fast on generated workloads.
constexpr unsigned memo_shift = 64 - price_memo_bits;

// The evaluator's work, for bitsets of `Words` words (0: p.words words).
template <std::size_t Words>
struct Climb {
    const FastTables& p;
    FastWorkspace& ws;
    const std::size_t words = Words ? Words : p.words;

    // Distances from `bits` to every TPC-DS bitset, kept in the workspace;
    // returns the smallest.
    std::uint32_t distances(const std::uint64_t* bits) const {
#if defined(__SSE2__)
        if (Words == 1 && p.lanes != 0) return lane_distances(bits[0]);
#endif
        std::uint32_t* h = ws.tpcds_distance.data();
        std::uint32_t m0 = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t s = 0; s < p.tpcds_extra.size(); ++s) {
            const std::uint64_t* other = &p.tpcds_bits[s * words];
            std::uint32_t d = p.tpcds_extra[s];
            for (std::size_t w = 0; w < words; ++w) d += static_cast<std::uint32_t>(std::popcount(bits[w] ^ other[w]));
            h[s] = d;
            m0 = std::min(m0, d);
        }
        return m0;
    }

#if defined(__SSE2__)
    // Byte lanes, 16 TPC-DS bitsets per vector: distance = size + extra ids
    // + |bits| - 2 |bits and S|, the intersection counted by adding the
    // lanes of the TPC-DS ids in `bits`. Vectors = 0: p.lanes / 16 of them.
    template <std::size_t Vectors>
    std::uint32_t lane_distances_of(std::uint64_t bits) const {
        constexpr std::size_t most = Vectors ? Vectors : 1;
        const std::size_t vectors = Vectors ? Vectors : p.lanes / 16;
        const std::size_t lanes = p.lanes;
        const auto* holds = reinterpret_cast<const __m128i*>(p.lane_holds.data());
        const auto* base = reinterpret_cast<const __m128i*>(p.lane_base.data());
        auto* out = reinterpret_cast<__m128i*>(ws.lane_distance.data());
        const __m128i size = _mm_set1_epi8(static_cast<char>(std::popcount(bits)));
        __m128i smallest = _mm_set1_epi8(-1);
        for (std::size_t first = 0; first < vectors; first += most) {
            const std::size_t count = Vectors ? Vectors : 1;
            __m128i common[most];
#pragma GCC unroll 8
            for (std::size_t v = 0; v < count; ++v) common[v] = _mm_setzero_si128();
            for (std::uint64_t word = bits; word != 0; word &= word - 1) {
                const __m128i* row = holds + std::countr_zero(word) * (lanes / 16) + first;
#pragma GCC unroll 8
                for (std::size_t v = 0; v < count; ++v) common[v] = _mm_add_epi8(common[v], _mm_loadu_si128(row + v));
            }
#pragma GCC unroll 8
            for (std::size_t v = 0; v < count; ++v) {
                const __m128i d = _mm_subs_epu8(_mm_adds_epu8(_mm_loadu_si128(base + first + v), size),
                                                _mm_add_epi8(common[v], common[v]));
                _mm_storeu_si128(out + first + v, d);
                smallest = _mm_min_epu8(smallest, d);
            }
        }
        smallest = _mm_min_epu8(smallest, _mm_srli_si128(smallest, 8));
        smallest = _mm_min_epu8(smallest, _mm_srli_si128(smallest, 4));
        smallest = _mm_min_epu8(smallest, _mm_srli_si128(smallest, 2));
        smallest = _mm_min_epu8(smallest, _mm_srli_si128(smallest, 1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(smallest)) & 0xFF;
    }

    std::uint32_t lane_distances(std::uint64_t bits) const {
        switch (p.lanes / 16) {
            case 1: return lane_distances_of<1>(bits);
            case 2: return lane_distances_of<2>(bits);
            case 3: return lane_distances_of<3>(bits);
            case 4: return lane_distances_of<4>(bits);
            case 5: return lane_distances_of<5>(bits);
            case 6: return lane_distances_of<6>(bits);
            case 7: return lane_distances_of<7>(bits);
            case 8: return lane_distances_of<8>(bits);
            default: return lane_distances_of<0>(bits);
        }
    }
#endif

    // Nearest distance of a mapped scanset with bitset `bits` and `surplus`.
    std::uint64_t nearest(const std::uint64_t* bits, std::uint64_t surplus) const { return surplus + distances(bits); }

    // Prices all moves of one table in one scanset, given `without`, the
    // bitset of the scanset's other tables: with m0 the smallest distance
    // from `without` to a TPC-DS bitset, a target outside `without` held by
    // a TPC-DS bitset at m0 lowers the scanset's distance by 2 against the
    // others, one held by a bitset at m0 + 1 (and none at m0) by 1. Writes
    // those two target sets.
    void price(const std::uint64_t* without, std::uint64_t* two, std::uint64_t* one) const {
        if constexpr (Words == 1) {
            if (!ws.memo.empty()) {
                const std::uint64_t key = without[0];
                const std::size_t slot = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> memo_shift) * 3;
                std::uint64_t* entry = &ws.memo[slot];
                if (entry[0] == key) {
                    two[0] = entry[1];
                    one[0] = entry[2];
                    return;
                }
                price_anew(without, two, one);
                entry[0] = key;
                entry[1] = two[0];
                entry[2] = one[0];
                return;
            }
        }
        price_anew(without, two, one);
    }

    void price_anew(const std::uint64_t* without, std::uint64_t* two, std::uint64_t* one) const {
        const std::uint32_t m0 = distances(without);
        for (std::size_t w = 0; w < words; ++w) two[w] = one[w] = 0;
#if defined(__SSE2__)
        if (Words == 1 && p.lanes != 0) {
            const __m128i at_m0 = _mm_set1_epi8(static_cast<char>(m0));
            const __m128i at_m1 = _mm_set1_epi8(static_cast<char>(m0 + 1));
            for (std::size_t v = 0; v < p.lanes; v += 16) {
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&ws.lane_distance[v]));
                for (auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, at_m0))); m; m &= m - 1) {
                    two[0] |= p.tpcds_bits[v + std::countr_zero(m)];
                }
                for (auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(d, at_m1))); m; m &= m - 1) {
                    one[0] |= p.tpcds_bits[v + std::countr_zero(m)];
                }
            }
            two[0] &= ~without[0];
            one[0] &= ~(without[0] | two[0]);
            return;
        }
#endif
        const std::uint32_t* h = ws.tpcds_distance.data();
        for (std::size_t s = 0; s < p.tpcds_extra.size(); ++s) {
            const std::uint64_t* other = &p.tpcds_bits[s * words];
            if (h[s] == m0) {
                for (std::size_t w = 0; w < words; ++w) two[w] |= other[w];
            } else if (h[s] == m0 + 1) {
                for (std::size_t w = 0; w < words; ++w) one[w] |= other[w];
            }
        }
        for (std::size_t w = 0; w < words; ++w) {
            two[w] &= ~without[w];
            one[w] &= ~(without[w] | two[w]);
        }
    }

    // Saves member `member`'s state and table r's discount row, each the
    // first time it changes after the mark.
    void save_member(std::uint32_t member) {
        if (!ws.recording || ws.member_epoch[member] == ws.epoch) return;
        ws.member_epoch[member] = ws.epoch;
        ws.saved_members.push_back(member);
        const std::uint64_t* state = &ws.member_state[member * 3 * words];
        ws.saved_member_state.insert(ws.saved_member_state.end(), state, state + 3 * words);
    }

    void save_table(std::uint32_t r) {
        if (!ws.recording || ws.table_epoch[r] == ws.epoch) return;
        ws.table_epoch[r] = ws.epoch;
        ws.saved_tables.push_back(r);
        const std::int64_t* row = &ws.discount[r * (p.n_tpcds_tables + 1)];
        ws.saved_rows.insert(ws.saved_rows.end(), row, row + p.n_tpcds_tables + 1);
    }

    // Puts back what the record saved (targets, member states, rows and the
    // total; the caller restores the assignment), looks for the best moves of
    // the restored tables again, and starts a new record.
    void rollback() {
        for (auto move = ws.saved_moves.rbegin(); move != ws.saved_moves.rend(); ++move) {
            ws.target[move->first] = move->second;
        }
        const std::size_t state_words = 3 * words;
        for (std::size_t i = 0; i < ws.saved_members.size(); ++i) {
            std::copy_n(&ws.saved_member_state[i * state_words], state_words,
                        &ws.member_state[ws.saved_members[i] * state_words]);
        }
        const std::size_t row_size = p.n_tpcds_tables + 1;
        for (std::size_t i = 0; i < ws.saved_tables.size(); ++i) {
            std::copy_n(&ws.saved_rows[i * row_size], row_size, &ws.discount[ws.saved_tables[i] * row_size]);
        }
        ws.current_total = ws.saved_total;
        for (const std::uint32_t r : ws.saved_tables) find_best_move(r);
        if (!ws.saved_tables.empty()) settle_all(ws.saved_tables);
        new_record();
    }

    // Empties the record; what changes from now on is saved again.
    void new_record() {
        ws.saved_members.clear();
        ws.saved_member_state.clear();
        ws.saved_tables.clear();
        ws.saved_rows.clear();
        ws.saved_moves.clear();
        ws.saved_total = ws.current_total;
        if (++ws.epoch == 0) {
            std::fill(ws.member_epoch.begin(), ws.member_epoch.end(), 0);
            std::fill(ws.table_epoch.begin(), ws.table_epoch.end(), 0);
            ws.epoch = 1;
        }
    }

    // Adds `amount` to the discounts of the targets in `mask` of table r.
    void add_discount(std::uint32_t r, const std::uint64_t* mask, std::int64_t amount) {
        std::int64_t* row = &ws.discount[r * (p.n_tpcds_tables + 1)];
        for (std::size_t w = 0; w < words; ++w) {
            for (std::uint64_t word = mask[w]; word != 0; word &= word - 1) row[w * 64 + std::countr_zero(word)] += amount;
        }
    }

    // ws.full: the targets of scanset j's tables; ws.shared: those that
    // more than one of its tables map onto.
    void scanset_targets(std::uint32_t j) {
        const std::uint32_t* table = p.member_table.data() + p.member_begin[j];
        const std::uint32_t count = p.member_begin[j + 1] - p.member_begin[j];
        std::uint64_t* full = ws.full.data();
        std::uint64_t* shared = ws.shared.data();
        for (std::size_t w = 0; w < words; ++w) full[w] = shared[w] = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t t = ws.target[table[i]];
            const std::uint64_t bit = std::uint64_t{1} << (t % 64);
            shared[t / 64] |= full[t / 64] & bit;
            full[t / 64] |= bit;
        }
    }

    // Re-prices member i of scanset j (whose targets are in ws.full and
    // ws.shared) after the scanset's other tables moved; returns whether
    // its table's discounts changed.
    bool reprice(std::uint32_t j, std::uint32_t i, bool initial) {
        const std::uint32_t member = p.member_begin[j] + i;
        std::uint64_t* state = &ws.member_state[member * 3 * words];
        std::uint64_t* without = state;
        std::uint64_t* two = state + words;
        std::uint64_t* one = state + 2 * words;
        std::uint64_t* fresh_two = ws.fresh.data();
        std::uint64_t* fresh_one = fresh_two + words;
        const std::uint32_t r = p.member_table[member];
        const std::uint32_t t = ws.target[r];
        std::uint64_t* fresh_without = fresh_two + 2 * words;
        bool same = !initial;
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t bits = ws.full[w];
            if (w == t / 64) bits &= ~((std::uint64_t{1} << (t % 64)) & ~ws.shared[w]);
            same = same && bits == without[w];
            fresh_without[w] = bits;
        }
        if (same) return false;
        save_member(member);
        for (std::size_t w = 0; w < words; ++w) without[w] = fresh_without[w];
        price(without, fresh_two, fresh_one);
        bool changed = initial;
        for (std::size_t w = 0; w < words; ++w) changed = changed || fresh_two[w] != two[w] || fresh_one[w] != one[w];
        if (!changed) return false;
        const std::int64_t weight = p.weight[j];
        save_table(r);
        if (!initial) {
            add_discount(r, two, -2 * weight);
            add_discount(r, one, -weight);
        }
        add_discount(r, fresh_two, 2 * weight);
        add_discount(r, fresh_one, weight);
        for (std::size_t w = 0; w < words; ++w) {
            two[w] = fresh_two[w];
            one[w] = fresh_one[w];
        }
        return true;
    }

    // The best move of table r: the first target (ascending, not its own)
    // with the largest discount, and the change of total it makes.
    void find_best_move(std::uint32_t r) {
        const std::uint64_t T = p.n_tpcds_tables;
        const std::int64_t* row = &ws.discount[r * (T + 1)];
        const std::uint32_t cur = ws.target[r];
        if (ws.held[r]) {
            ws.best_change[r] = no_move;
            ws.best_target[r] = 0;
            return;
        }
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        std::uint32_t best_t = 0;
        // The first strictly largest discount over targets [from, to), kept
        // without branches (which of the targets wins is unpredictable).
        const auto scan = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t t = from; t < to; ++t) {
                const std::int64_t value = row[t];
                const bool larger = value > best;
                best = larger ? value : best;
                best_t = larger ? t : best_t;
            }
        };
        // The targets a pass considers: r's allowed ones (all of 1..T when
        // unrestricted), ascending, other than its current one.
        if (!p.allowed_begin.empty() && p.allowed_begin[r] != p.allowed_begin[r + 1]) {
            for (std::uint32_t q = p.allowed_begin[r]; q < p.allowed_begin[r + 1]; ++q) {
                const std::uint32_t t = p.allowed_target[q];
                if (t != cur && row[t] > best) {
                    best = row[t];
                    best_t = t;
                }
            }
        } else {
            scan(1, cur);
            scan(cur + 1, static_cast<std::uint32_t>(T) + 1);
        }
        ws.best_change[r] = best_t == 0 ? no_move : row[cur] - best;
        ws.best_target[r] = best_t;
    }

    // Tournament over the tables' best changes: each inner node holds the
    // table with the smaller change of its two children, the lower table
    // on equal changes, so the root is the pass's first best move.
    void settle(std::uint32_t r) {
        const std::int64_t* change = ws.best_change.data();
        std::uint32_t* winner = ws.winner.data();
        for (std::size_t node = (ws.leaves + r) / 2; node >= 1; node /= 2) {
            const std::uint32_t left = winner[2 * node];
            const std::uint32_t right = winner[2 * node + 1];
            winner[node] = change[right] < change[left] ? right : left;
        }
    }

    // settle() for many tables at once: each inner node above them is
    // decided once, a depth at a time from the leaves up, where settling
    // them one by one would decide the shared upper nodes again per table.
    void settle_all(const std::vector<std::uint32_t>& tables) {
        if (tables.size() == 1) return settle(tables[0]);
        if (++ws.node_epoch == 0) {
            std::fill(ws.node_stamp.begin(), ws.node_stamp.end(), 0);
            ws.node_epoch = 1;
        }
        const std::uint32_t epoch = ws.node_epoch;
        std::uint32_t* stamp = ws.node_stamp.data();
        std::vector<std::uint32_t>& level = ws.level;
        std::vector<std::uint32_t>& next = ws.next_level;
        level.clear();
        for (const std::uint32_t r : tables) {
            const auto node = static_cast<std::uint32_t>((ws.leaves + r) / 2);
            if (node >= 1 && stamp[node] != epoch) {
                stamp[node] = epoch;
                level.push_back(node);
            }
        }
        const std::int64_t* change = ws.best_change.data();
        std::uint32_t* winner = ws.winner.data();
        while (!level.empty()) {
            next.clear();
            for (const std::uint32_t node : level) {
                const std::uint32_t left = winner[2 * node];
                const std::uint32_t right = winner[2 * node + 1];
                winner[node] = change[right] < change[left] ? right : left;
                const std::uint32_t parent = node / 2;
                if (parent >= 1 && stamp[parent] != epoch) {
                    stamp[parent] = epoch;
                    next.push_back(parent);
                }
            }
            level.swap(next);
        }
    }

    // Scores the targets in ws.target and builds the discounts, the best
    // moves and the tournament; false when `stop` was raised.
    bool start(const std::atomic<bool>* stop) {
        const std::uint64_t R = p.n_redset_tables;
        const std::uint64_t T = p.n_tpcds_tables;
        const std::size_t n_scansets = p.weight.size();
        const std::size_t n_members = p.member_table.size();

        ws.member_state.resize(n_members * 3 * words);
        ws.discount.assign((R + 1) * (T + 1), 0);
        ws.best_change.assign(R + 1, no_move);
        ws.best_target.assign(R + 1, 0);
        ws.dirty_stamp.assign(R + 1, 0);
        ws.stamp = 0;
        ws.held.assign(R + 1, 0);
        ws.recording = false;
        ws.epoch = 0;
        ws.member_epoch.assign(n_members, 0);
        ws.table_epoch.assign(R + 1, 0);
        new_record();
        ws.dirty.clear();
        ws.tpcds_distance.resize(p.tpcds_extra.size());
        ws.lane_distance.resize(p.lanes);
        ws.full.resize(words);
        ws.shared.resize(words);
        ws.fresh.resize(3 * words);
        // A memo stays valid for the evaluator's life: it depends on the
        // TPC-DS bitsets alone. No B0 is all ones (id 0 is never a target).
        if (Words == 1 && ws.memo.empty()) ws.memo.assign(std::size_t{3} << price_memo_bits, ~std::uint64_t{0});

        if (stop_requested(stop)) return false;

        std::int64_t current_total = 0;
        for (std::uint32_t j = 0; j < n_scansets; ++j) {
            if (j % 4096 == 4095 && stop_requested(stop)) return false;
            scanset_targets(j);
            std::uint64_t distinct = 0;
            for (std::size_t w = 0; w < words; ++w) distinct += std::popcount(ws.full[w]);
            current_total += p.weight[j] * static_cast<std::int64_t>(nearest(ws.full.data(), p.length[j] - distinct));
            const std::uint32_t count = p.member_begin[j + 1] - p.member_begin[j];
            for (std::uint32_t i = 0; i < count; ++i) reprice(j, i, true);
        }
        ws.current_total = current_total;
        for (std::uint32_t r = 1; r <= R; ++r) find_best_move(r);

        // Leaves leaves .. 2 leaves - 1 hold tables 0 .. leaves - 1 (table 0
        // and those above R never move).
        ws.leaves = std::bit_ceil(R + 1);
        ws.best_change.resize(ws.leaves, no_move);
        ws.winner.resize(2 * ws.leaves);
        ws.node_stamp.assign(ws.leaves, 0);
        ws.node_epoch = 0;
        for (std::size_t r = 0; r < ws.leaves; ++r) ws.winner[ws.leaves + r] = static_cast<std::uint32_t>(r);
        for (std::size_t node = ws.leaves - 1; node >= 1; --node) {
            const std::uint32_t left = ws.winner[2 * node];
            const std::uint32_t right = ws.winner[2 * node + 1];
            ws.winner[node] = ws.best_change[right] < ws.best_change[left] ? right : left;
        }
        return true;
    }

    // Moves table `moved` onto target `to` (not its current one): the total
    // changes by the discounts' difference, the members of its scansets are
    // re-priced, and the tables whose discounts changed look for their best
    // move again.
    void apply(std::uint32_t moved_table, std::uint32_t to) {
        const std::int64_t* row = &ws.discount[moved_table * (p.n_tpcds_tables + 1)];
        if (ws.recording) {
            save_table(moved_table);
            ws.saved_moves.emplace_back(moved_table, ws.target[moved_table]);
        }
        ws.current_total += row[ws.target[moved_table]] - row[to];
        ws.target[moved_table] = to;
        const std::uint32_t stamp = ++ws.stamp;
        ws.dirty.clear();
        ws.dirty.push_back(moved_table);
        ws.dirty_stamp[moved_table] = stamp;
        for (std::uint32_t q = p.table_begin[moved_table]; q < p.table_begin[moved_table + 1]; ++q) {
            const std::uint32_t moved = p.table_members[q];
            const std::uint32_t j = p.member_scanset[moved];
            const std::uint32_t first = p.member_begin[j];
            const std::uint32_t count = p.member_begin[j + 1] - first;
            if (count == 1) continue;
            scanset_targets(j);
            for (std::uint32_t i = 0; i < count; ++i) {
                // The moved table's own `without` did not change.
                if (first + i == moved || !reprice(j, i, false)) continue;
                const std::uint32_t r = p.member_table[first + i];
                if (ws.dirty_stamp[r] != stamp) {
                    ws.dirty_stamp[r] = stamp;
                    ws.dirty.push_back(r);
                }
            }
        }
        for (const std::uint32_t r : ws.dirty) find_best_move(r);
        settle_all(ws.dirty);
    }
};

// Runs `work` on the evaluator's work for the tables' bitset width: one
// word (unrolled) or any number.
template <typename Work>
decltype(auto) with_climb(const FastTables& tables, FastWorkspace& ws, Work&& work) {
    if (tables.words == 1) return work(Climb<1>{tables, ws});
    return work(Climb<0>{tables, ws});
}

}  // namespace

bool FastEvaluator::start(Assignment assignment, const std::atomic<bool>* stop) {
    const std::uint64_t R = tables_->n_redset_tables;
    assignment_ = std::move(assignment);
    ws_.target.assign(R + 1, 0);
    for (std::uint64_t r = 1; r <= R; ++r) ws_.target[r] = static_cast<std::uint32_t>(assignment_.at(r));
    return with_climb(*tables_, ws_, [&](auto climb) { return climb.start(stop); });
}

void FastEvaluator::hold(std::uint64_t r, bool held) {
    ws_.held.at(r) = held;
    const auto table = static_cast<std::uint32_t>(r);
    with_climb(*tables_, ws_, [&](auto climb) {
        climb.find_best_move(table);
        climb.settle(table);
    });
}

void FastEvaluator::mark() {
    ws_.recording = true;
    with_climb(*tables_, ws_, [](auto climb) { climb.new_record(); });
}

void FastEvaluator::rollback() {
    if (!ws_.recording) return;
    for (auto move = ws_.saved_moves.rbegin(); move != ws_.saved_moves.rend(); ++move) {
        assignment_.at(move->first) = move->second;
    }
    with_climb(*tables_, ws_, [](auto climb) { climb.rollback(); });
}

double FastEvaluator::price(std::uint64_t r, std::uint64_t t) const {
    const std::int64_t* row = &ws_.discount[r * (tables_->n_tpcds_tables + 1)];
    return static_cast<double>(ws_.current_total + (row[ws_.target[r]] - row[t]));
}

void FastEvaluator::apply(std::uint64_t r, std::uint64_t t) {
    if (ws_.target[r] == t) return;
    assignment_.at(r) = t;
    with_climb(*tables_, ws_, [&](auto climb) {
        climb.apply(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(t));
    });
}

std::optional<Move> FastEvaluator::best_move(const std::atomic<bool>*) const {
    const std::uint32_t r = ws_.leaves > 1 ? ws_.winner[1] : 0;
    const std::int64_t change = ws_.best_change[r];
    if (change == no_move) return std::nullopt;
    return Move{r, ws_.best_target[r], static_cast<double>(ws_.current_total + change)};
}

}  // namespace corvanta
