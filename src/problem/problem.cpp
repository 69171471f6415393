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
    return problem;
}

}  // namespace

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
