// The stand-alone argument check: size bounds before anything is built, then
// the search's own checks.
#include "binding/argument_check.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "problem/limits.hpp"
#include "problem/problem.hpp"
#include "problem/validate.hpp"
#include "run/worker_set.hpp"

namespace corvanta::binding {

namespace {

using Lists = std::vector<std::vector<std::uint64_t>>;

std::string str(std::uint64_t value) { return std::to_string(value); }

// Lower bounds, in bytes, of what the caller holds beyond the search's own
// estimate. A derived table index: per table, an empty Python list and its
// slot on the caller's side and an entry of the search's copy; per listed
// scanset, one index on each side. A worker's result: per table, besides the
// native assignment, one entry of the caller's dict.
constexpr std::uint64_t index_table_bytes = 8 + 56 + sizeof(std::vector<std::uint64_t>);
constexpr std::uint64_t index_id_bytes = 8 + 8;
constexpr std::uint64_t result_dict_entry_bytes = 24;

void refuse_memory(std::uint64_t needed, const std::string& what, std::uint64_t memory) {
    if (needed <= memory) return;
    throw std::length_error("the search needs at least " + str(needed) + " bytes of memory (" + what +
                            "), more than the " + str(memory) + " bytes of this machine");
}

void check_results(std::uint64_t n_workers, std::uint64_t n_redset_tables, std::uint64_t memory) {
    const std::uint64_t per_worker = saturating_add(assignment_bytes(n_redset_tables),
                                                    saturating_mul(result_dict_entry_bytes, n_redset_tables));
    refuse_memory(saturating_mul(n_workers, per_worker),
                  "the results of " + str(n_workers) + " workers, each an assignment of " + str(n_redset_tables) +
                      " tables",
                  memory);
}

}  // namespace

Lists derived_table_index(const Lists& redset_scansets, std::uint64_t n_redset_tables) {
    Lists index(n_redset_tables + 1);
    for (std::uint64_t k = 0; k < redset_scansets.size(); ++k) {
        for (const std::uint64_t id : redset_scansets[k]) {
            if (id < 1 || id > n_redset_tables) continue;
            auto& entry = index[id];
            if (entry.empty() || entry.back() != k) entry.push_back(k);
        }
    }
    return index;
}

void check_arguments(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
                     const std::vector<std::uint64_t>& redset_scanset_counters, const Lists& redset_scansets,
                     const Lists& tpcds_scansets, const std::optional<Lists>& r_table_to_scansets,
                     std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    // The checks of prepare_worker_set before it builds anything.
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    const SearchSize size = worker_set_size(n_workers, n_threads, n_restarts);
    const std::uint64_t memory = physical_memory_bytes();
    if (r_table_to_scansets) {
        const ProblemArguments args{redset_scanset_counters, redset_scansets,  tpcds_scansets,
                                    *r_table_to_scansets,    n_redset_tables, n_tpcds_tables};
        validate_inputs(args, size);
        check_results(n_workers, n_redset_tables, memory);
        return;
    }

    // The search's bounds without an index (they count less than with one),
    // then the results and the index itself, before the index is built.
    const Lists no_index;
    check_search_size({redset_scanset_counters, redset_scansets, tpcds_scansets, no_index, n_redset_tables,
                       n_tpcds_tables},
                      size, memory);
    check_results(n_workers, n_redset_tables, memory);
    std::uint64_t ids = 0;
    for (const auto& scanset : redset_scansets) ids = saturating_add(ids, scanset.size());
    refuse_memory(saturating_add(saturating_mul(index_table_bytes, saturating_add(n_redset_tables, 1)),
                                 saturating_mul(index_id_bytes, ids)),
                  "a table index of " + str(n_redset_tables) + " + 1 entries derived from redset_scansets", memory);

    const Lists derived = derived_table_index(redset_scansets, n_redset_tables);
    validate_inputs({redset_scanset_counters, redset_scansets, tpcds_scansets, derived, n_redset_tables,
                     n_tpcds_tables},
                    size);
}

}  // namespace corvanta::binding
