// The fast evaluator's tables: where they may be used, and how they are built.
#include "evaluate/fast_tables.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>

#include "index/bk_tree.hpp"
#include "problem/limits.hpp"

namespace corvanta {

namespace {

constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;  // doubles hold every integer below it
constexpr std::uint64_t index_limit = std::uint64_t{1} << 31;
// Working memory of one fast evaluator beyond which the literal one runs.
constexpr std::uint64_t memory_limit = std::uint64_t{256} << 20;

std::uint64_t popcount_words(const std::uint64_t* bits, std::size_t words) {
    std::uint64_t count = 0;
    for (std::size_t w = 0; w < words; ++w) count += std::popcount(bits[w]);
    return count;
}

}  // namespace

std::optional<std::string> fast_obstacle(const Problem& in, FastShape* shape) {
    const std::uint64_t R = in.n_redset_tables;
    const std::uint64_t T = in.n_tpcds_tables;
    const std::uint64_t n = in.redset_scanset_list.size();
    if (!in.tpcds_tree.root) return "the TPC-DS side is empty, so costs are not whole numbers";
    if (R >= index_limit || T >= index_limit || n >= index_limit) return "too many tables or scansets";
    if (in.redset_scanset_counters.size() < n) return "fewer counters than redset scansets";
    if (in.r_table_to_scansets.size() < R + 1) return "r_table_to_scansets has no entry for some redset table";

    std::uint64_t min_popcount = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t tpcds_bitsets = 0;
    for_each_tree_scanset(in.tpcds_tree, [&](const Scanset& s) {
        min_popcount = std::min(min_popcount, popcount_words(s.bits.data(), s.bits.size()));
        ++tpcds_bitsets;
    });

    // The (table, holding scanset) pairs the fast tables keep, and the
    // bound on every total: a scanset's nearest distance is at most its
    // length plus the size of the smallest TPC-DS scanset.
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
                ++members;
            }
        }
        bound += static_cast<unsigned __int128>(in.redset_scanset_counters[k]) * (ids.size() + min_popcount);
        if (bound >= exact_limit) return "costs may reach 2^53, where doubles round";
    }
    const unsigned __int128 memory = static_cast<unsigned __int128>(members) * 24 * (T / 64 + 1) +
                                     static_cast<unsigned __int128>(R + 1) * 8 * (T + 1);
    if (members >= index_limit || memory > memory_limit) return "too large for the fast engine's working memory";

    // The literal climb prices exactly what entry r lists; scansets that do
    // not hold r add exactly 0 there (however often listed), all costs being
    // finite, so only a missing or repeated holder tells the evaluators apart.
    if (!in.table_index_sound) return "r_table_to_scansets does not list each scanset holding a table exactly once";
    std::uint64_t allowed_ids = 0;
    for (const std::vector<std::uint64_t>& targets : in.allowed) allowed_ids += targets.size();
    if (shape) *shape = FastShape{R, T, n, tpcds_bitsets, members, T / 64 + 1, allowed_ids};
    return std::nullopt;
}

FastTables build_fast_tables(const Problem& in) {
    FastTables p;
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
    std::uint64_t widest = 0;
    for (const auto& [bits, extra] : distinct) {
        p.tpcds_bits.insert(p.tpcds_bits.end(), bits.begin(), bits.end());
        p.tpcds_extra.push_back(extra);
        widest = std::max(widest, extra + popcount_words(bits.data(), p.words));
    }
    // Byte lanes hold every distance (at most size + extra ids + T) below
    // 255, the value of the padding lanes.
    if (p.words == 1 && widest + T < 255) {
        const std::size_t n_tpcds = p.tpcds_extra.size();
        p.lanes = (n_tpcds + 15) / 16 * 16;
        p.lane_base.assign(p.lanes, 255);
        p.lane_holds.assign((T + 1) * p.lanes, 0);
        p.tpcds_bits.resize(p.lanes, 0);
        for (std::size_t s = 0; s < n_tpcds; ++s) {
            p.lane_base[s] = static_cast<std::uint8_t>(p.tpcds_extra[s] + std::popcount(p.tpcds_bits[s]));
            for (std::uint64_t t = 1; t <= T; ++t) p.lane_holds[t * p.lanes + s] = (p.tpcds_bits[s] >> t) & 1;
        }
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

    if (!in.allowed.empty()) {
        p.allowed_begin.assign(R + 2, 0);
        for (std::uint64_t r = 1; r <= R; ++r) {
            for (const std::uint64_t t : in.allowed[r]) p.allowed_target.push_back(static_cast<std::uint32_t>(t));
            p.allowed_begin[r + 1] = static_cast<std::uint32_t>(p.allowed_target.size());
        }
    }
    return p;
}

std::uint64_t fast_tables_bytes(const FastShape& s) {
    const std::uint64_t lanes = s.tpcds_bitsets + 16;
    // TPC-DS bitsets (padded to whole lanes), extra ids and byte lanes.
    std::uint64_t bytes = saturating_mul(lanes, saturating_add(saturating_mul(8, s.words), 5));
    if (s.words == 1) bytes = saturating_add(bytes, saturating_mul(lanes, s.n_tpcds_tables + 1));
    // Per redset scanset, per member, per table.
    bytes = saturating_add(bytes, saturating_mul(16, s.n_scansets + 1));
    bytes = saturating_add(bytes, saturating_mul(12, s.members));
    bytes = saturating_add(bytes, saturating_mul(4, s.n_redset_tables + 2));
    if (s.allowed_ids > 0) bytes = saturating_add(bytes, saturating_mul(4, s.n_redset_tables + 2 + s.allowed_ids));
    // While building: the ordered set of distinct bitsets and three counts per table.
    bytes = saturating_add(bytes, saturating_mul(s.tpcds_bitsets, saturating_add(saturating_mul(8, s.words), 96)));
    return saturating_add(bytes, saturating_mul(12, s.n_redset_tables + 1));
}

std::uint64_t fast_working_bytes(const FastShape& s) {
    const std::uint64_t tables = s.n_redset_tables + 1;
    const std::uint64_t leaves = std::bit_ceil(tables);
    // Discounts, member states, the tournament and its settling, the
    // per-table vectors.
    std::uint64_t bytes = saturating_mul(saturating_mul(8, tables), s.n_tpcds_tables + 1);
    bytes = saturating_add(bytes, saturating_mul(saturating_mul(24, s.words), s.members));
    bytes = saturating_add(bytes, saturating_mul(24, leaves));
    bytes = saturating_add(bytes, saturating_mul(16, tables));
    bytes = saturating_add(bytes, saturating_mul(5, s.tpcds_bitsets + 16));
    // The price memo of one-word bitsets.
    if (s.words == 1) bytes = saturating_add(bytes, 24 * (std::uint64_t{1} << price_memo_bits));
    // What is held, and the epoch stamps of the record.
    bytes = saturating_add(bytes, saturating_mul(5, tables));
    bytes = saturating_add(bytes, saturating_mul(4, s.members));
    // The assignment kept beside the targets.
    return saturating_add(bytes, assignment_bytes(s.n_redset_tables));
}

std::uint64_t fast_record_bytes(const FastShape& s) {
    const std::uint64_t tables = s.n_redset_tables + 1;
    // Every member state and every row saved, at most; the moves logged.
    std::uint64_t bytes = saturating_mul(s.members, saturating_add(4, saturating_mul(24, s.words)));
    bytes = saturating_add(bytes, saturating_mul(tables, saturating_add(4, saturating_mul(8, s.n_tpcds_tables + 1))));
    return saturating_add(bytes, saturating_mul(8, tables));
}

}  // namespace corvanta
