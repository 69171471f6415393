// Building the problem of one search: scansets, TPC-DS tree, table index.
#include "problem/problem.hpp"

#include <algorithm>
#include <utility>

#include "problem/table_index.hpp"
#include "problem/validate.hpp"

namespace corvanta {

namespace {

Problem build(const ProblemArguments& args, bool table_index_sound) {
    Problem problem;
    problem.n_redset_tables = args.n_redset_tables;
    problem.n_tpcds_tables = args.n_tpcds_tables;
    problem.bitset_width = std::max(args.n_redset_tables, args.n_tpcds_tables);
    problem.redset_scanset_counters = args.redset_scanset_counters;
    problem.r_table_to_scansets = args.r_table_to_scansets;
    problem.table_index_sound = table_index_sound;
    if (args.allowed) problem.allowed = make_allowed_targets(*args.allowed, args.n_redset_tables, args.n_tpcds_tables);

    // A redset scanset is only ever read through its ids (it is mapped
    // before it is priced), so it keeps no bitset: a bitset per scanset as
    // wide as the workload would cost scansets x tables bits.
    problem.redset_scanset_list.reserve(args.redset_scansets.size());
    for (const auto& ids : args.redset_scansets) {
        Scanset scanset;
        scanset.tables = ids;
        problem.redset_scanset_list.push_back(std::move(scanset));
    }
    // The tree keeps its own copies; no list of TPC-DS scansets is kept.
    for (const auto& ids : args.tpcds_scansets) problem.tpcds_tree.insert(make_scanset(ids, problem.bitset_width));
    problem.table_component =
        connected_components(problem.redset_scanset_list, problem.n_redset_tables, problem.n_components);
    return problem;
}

}  // namespace

std::vector<std::uint64_t> connected_components(const std::vector<Scanset>& scansets, std::uint64_t n_tables,
                                                std::uint64_t& n_components) {
    // Union by smallest root, with path halving.
    std::vector<std::uint64_t> parent(n_tables + 1);
    for (std::uint64_t r = 0; r <= n_tables; ++r) parent[r] = r;
    std::vector<char> read(n_tables + 1, 0);
    auto root = [&](std::uint64_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (const Scanset& s : scansets) {
        std::uint64_t first = 0;
        for (const std::uint64_t id : s.tables) {
            if (id < 1 || id > n_tables) continue;
            read[id] = 1;
            if (first == 0) {
                first = root(id);
                continue;
            }
            const std::uint64_t other = root(id);
            if (other == first) continue;
            parent[std::max(first, other)] = std::min(first, other);
            first = std::min(first, other);
        }
    }
    std::vector<std::uint64_t> component(n_tables + 1, 0);
    std::vector<std::uint64_t> number(n_tables + 1, 0);
    n_components = 0;
    for (std::uint64_t r = 1; r <= n_tables; ++r) {
        if (!read[r]) continue;
        const std::uint64_t top = root(r);
        if (number[top] == 0) number[top] = ++n_components;
        component[r] = number[top];
    }
    return component;
}

std::vector<std::uint64_t> scanset_components(const Problem& problem) {
    std::vector<std::uint64_t> part(problem.redset_scanset_list.size(), 0);
    for (std::size_t s = 0; s < part.size(); ++s) {
        for (const std::uint64_t id : problem.redset_scanset_list[s].tables) {
            if (id >= 1 && id <= problem.n_redset_tables) {
                part[s] = problem.table_component[id];
                break;
            }
        }
    }
    return part;
}

Problem build_problem(const ProblemArguments& args) {
    // The fault search reads table ids as indices: only ids in 1..R and an
    // index with an entry per table can be examined.
    bool sound = args.r_table_to_scansets.size() > args.n_redset_tables || args.n_redset_tables == 0;
    for (const auto& ids : args.redset_scansets) {
        for (const std::uint64_t id : ids) sound = sound && id >= 1 && id <= args.n_redset_tables;
    }
    sound = sound && !find_table_index_fault(args);
    return build(args, sound);
}

Problem checked_problem(const ProblemArguments& args, const SearchSize& size) {
    validate_inputs(args, size);  // refuses any fault of the table index
    return build(args, true);
}

}  // namespace corvanta
