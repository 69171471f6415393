// The stand-alone argument check: size bounds before anything is built, then
// the search's own checks.
#include "binding/argument_check.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "search/limits.hpp"
#include "search/worker_set.hpp"

namespace corvanta::binding {

namespace {

using Lists = std::vector<std::vector<std::uint64_t>>;

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? saturated : sum;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

std::string str(std::uint64_t value) { return std::to_string(value); }

// Lower bounds, in bytes, of what the caller and the search hold beyond the
// search's own estimate. A derived table index: per table, an empty Python
// list and its slot on the caller's side and an entry of the search's copy;
// per listed scanset, one index on each side. A worker's result: per table, one entry of the native
// assignment and one of the caller's dict.
constexpr std::uint64_t index_table_bytes = 8 + 56 + sizeof(std::vector<std::uint64_t>);
constexpr std::uint64_t index_id_bytes = 8 + 8;
constexpr std::uint64_t result_table_bytes = 40 + 24;

void refuse_memory(std::uint64_t needed, const std::string& what, std::uint64_t memory) {
    if (needed <= memory) return;
    throw std::length_error("the search needs at least " + str(needed) + " bytes of memory (" + what +
                            "), more than the " + str(memory) + " bytes of this machine");
}

// Entry t lists, in ascending order and once each, the scansets holding
// table t; ids outside 1..n_redset_tables are left for the checks to refuse.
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

}  // namespace

void check_arguments(std::uint64_t n_workers, std::uint64_t n_threads, std::uint64_t n_restarts,
                     const std::vector<std::uint64_t>& redset_scanset_counters, const Lists& redset_scansets,
                     const Lists& tpcds_scansets, const std::optional<Lists>& r_table_to_scansets,
                     std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    const std::uint64_t memory = physical_memory_bytes();
    const auto check_results = [&] {
        refuse_memory(mul(n_workers, mul(result_table_bytes, n_redset_tables)),
                      "the results of " + str(n_workers) + " workers, each an assignment of " +
                          str(n_redset_tables) + " tables",
                      memory);
    };
    if (r_table_to_scansets) {
        check_worker_set_arguments(n_workers, n_threads, n_restarts, redset_scanset_counters, redset_scansets,
                                   tpcds_scansets, *r_table_to_scansets, n_redset_tables, n_tpcds_tables);
        check_results();
        return;
    }

    // The search's bounds without an index (they count less than with one),
    // then the results and the index itself, before the index is built.
    if (n_workers > 0 && n_threads == 0) {
        throw std::invalid_argument("n_threads must be at least 1 when there are workers to run");
    }
    check_search_size(n_threads, n_workers == 0 ? 0 : n_restarts, redset_scanset_counters, redset_scansets,
                      tpcds_scansets, {}, n_redset_tables, n_tpcds_tables, memory);
    check_results();
    std::uint64_t ids = 0;
    for (const auto& scanset : redset_scansets) ids = add(ids, scanset.size());
    refuse_memory(add(mul(index_table_bytes, add(n_redset_tables, 1)), mul(index_id_bytes, ids)),
                  "a table index of " + str(n_redset_tables) + " + 1 entries derived from redset_scansets", memory);

    check_worker_set_arguments(n_workers, n_threads, n_restarts, redset_scanset_counters, redset_scansets,
                               tpcds_scansets, derived_table_index(redset_scansets, n_redset_tables),
                               n_redset_tables, n_tpcds_tables);
}

}  // namespace corvanta::binding
