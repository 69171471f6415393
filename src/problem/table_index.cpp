// The check of r_table_to_scansets against the scansets, linear in their size.
#include "problem/table_index.hpp"

namespace corvanta {

std::optional<TableIndexFault> find_table_index_fault(const ProblemArguments& args) {
    const std::uint64_t n = args.redset_scansets.size();
    const std::uint64_t n_redset_tables = args.n_redset_tables;
    const auto& r_table_to_scansets = args.r_table_to_scansets;

    // holders[start[r] .. start[r + 1]) = the scansets holding table r, by
    // ascending scanset index (repeated when a scanset repeats the id).
    std::vector<std::uint64_t> start(n_redset_tables + 2, 0);
    for (std::uint64_t k = 0; k < n; ++k) {
        for (const std::uint64_t id : args.redset_scansets[k]) ++start[id + 1];
    }
    for (std::uint64_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::uint64_t> holders(start.back());
    std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
    for (std::uint64_t k = 0; k < n; ++k) {
        for (const std::uint64_t id : args.redset_scansets[k]) holders[fill[id]++] = k;
    }

    // While entry r is checked: holds[k] == r when scanset k holds table r,
    // listed_for[k] == r once the entry has listed it.
    std::vector<std::uint64_t> holds(n, 0);
    std::vector<std::uint64_t> listed_for(n, 0);
    using Kind = TableIndexFault::Kind;
    for (std::uint64_t r = 1; r <= n_redset_tables; ++r) {
        for (std::uint64_t h = start[r]; h < start[r + 1]; ++h) holds[holders[h]] = r;
        const auto& entry = r_table_to_scansets[r];
        for (std::uint64_t i = 0; i < entry.size(); ++i) {
            const std::uint64_t k = entry[i];
            if (k >= n) return TableIndexFault{Kind::out_of_range, r, i, k};
            if (holds[k] != r) continue;
            if (listed_for[k] == r) return TableIndexFault{Kind::listed_twice, r, i, k};
            listed_for[k] = r;
        }
        for (std::uint64_t h = start[r]; h < start[r + 1]; ++h) {
            if (listed_for[holders[h]] != r) return TableIndexFault{Kind::missing, r, 0, holders[h]};
        }
    }
    return std::nullopt;
}

}  // namespace corvanta
