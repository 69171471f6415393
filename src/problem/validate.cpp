// Argument checks of a search call: every id and index within its range,
// the table index complete and free of repeats, then the size bounds.
#include "problem/validate.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "index/scanset.hpp"
#include "problem/table_index.hpp"

namespace corvanta {

namespace {

// Refuses a bad search call by throwing at the first fault found; when every check passes,
// validate_inputs returns with nothing changed. The order matters: redset ids and the length of
// the table index are checked first, because find_table_index_fault then uses both as array
// indices without bounds tests of its own. The helpers turn a fault into one message that gives
// position and value. The machine-dependent size bounds come last.
std::string str(std::uint64_t value) { return std::to_string(value); }

[[noreturn]] void refuse(const std::string& message) { throw std::invalid_argument(message); }

std::string at(const char* name, std::uint64_t i, std::uint64_t j) {
    return std::string(name) + "[" + str(i) + "][" + str(j) + "]";
}

// The table index must list every holding scanset once per table.
void check_table_index(const ProblemArguments& args) {
    const std::optional<TableIndexFault> fault = find_table_index_fault(args);
    if (!fault) return;
    // No case needs a break: refuse is [[noreturn]], so control cannot fall from one kind into the
    // next.
    switch (fault->kind) {
        case TableIndexFault::Kind::out_of_range:
            refuse(at("r_table_to_scansets", fault->table, fault->position) + " is scanset " + str(fault->scanset) +
                   ", but redset_scansets has " + str(args.redset_scansets.size()) + " entries");
        case TableIndexFault::Kind::listed_twice:
            refuse(at("r_table_to_scansets", fault->table, fault->position) + " is scanset " + str(fault->scanset) +
                   " again: each scanset must be listed once");
        case TableIndexFault::Kind::missing:
            // No position is printed here, since a missing scanset has no place in the entry; the
            // fault carries 0 there.
            refuse("r_table_to_scansets[" + str(fault->table) + "] does not list scanset " + str(fault->scanset) +
                   ", which holds table " + str(fault->table));
    }
}

}  // namespace

void validate_inputs(const ProblemArguments& args, const SearchSize& size) {
    const auto& redset_scanset_counters = args.redset_scanset_counters;
    const auto& redset_scansets = args.redset_scansets;
    const auto& tpcds_scansets = args.tpcds_scansets;
    const std::uint64_t n_redset_tables = args.n_redset_tables;
    const std::uint64_t n_tpcds_tables = args.n_tpcds_tables;
    // Only a shorter list is refused; surplus counters pass.
    if (redset_scanset_counters.size() < redset_scansets.size()) {
        refuse("redset_scanset_counters has " + str(redset_scanset_counters.size()) + " entries, fewer than the " +
               str(redset_scansets.size()) + " of redset_scansets");
    }
    for (std::uint64_t k = 0; k < redset_scansets.size(); ++k) {
        const auto& ids = redset_scansets[k];
        for (std::uint64_t i = 0; i < ids.size(); ++i) {
            // This range protects the counting in find_table_index_fault, which increments
            // start[id + 1] in an array of R + 2 slots. With R = 3 the slots are 0..4: id 3
            // touches slot 4, while id 4 would write past the end.
            if (ids[i] < 1 || ids[i] > n_redset_tables) {
                refuse(at("redset_scansets", k, i) + " is table " + str(ids[i]) + ", outside 1.." +
                       str(n_redset_tables));
            }
        }
    }
    const std::uint64_t bitset_width = std::max(n_redset_tables, n_tpcds_tables);
    const std::uint64_t words = bitset_words(bitset_width);
    for (std::uint64_t k = 0; k < tpcds_scansets.size(); ++k) {
        const auto& ids = tpcds_scansets[k];
        for (std::uint64_t i = 0; i < ids.size(); ++i) {
            // The test is on whole 64-bit words, so it is looser than 1..n_tpcds_tables. With
            // words = 2, id 127 passes (127 / 64 = 1) and id 128 is refused (128 / 64 = 2); id 0
            // passes too.
            if (ids[i] / 64 >= words) {
                refuse(at("tpcds_scansets", k, i) + " is table " + str(ids[i]) + ", outside 0.." +
                       str(64 * words - 1) + ", the ids that fit the bitsets of max(n_redset_tables, "
                       "n_tpcds_tables) = " + str(bitset_width));
            }
        }
    }
    // Entry 0 is never read, so without redset tables the index may be empty.
    if (n_redset_tables > 0 && args.r_table_to_scansets.size() <= n_redset_tables) {
        refuse("r_table_to_scansets has " + str(args.r_table_to_scansets.size()) +
               " entries, but n_redset_tables is " + str(n_redset_tables) + ", which needs entries 0.." +
               str(n_redset_tables));
    }
    // Must stay below the checks above, which establish its preconditions. With n_redset_tables =
    // 0 it finds nothing: the range 1..0 has already refused any redset id, and there is no entry
    // to examine.
    check_table_index(args);
    // Applies only when workers will make restarts. A default SearchSize, as BackgroundProof
    // passes, gets through with no TPC-DS tables.
    if (n_tpcds_tables == 0 && n_redset_tables > 0 && size.running_threads > 0 && size.n_restarts > 0) {
        refuse("n_tpcds_tables is 0, so the " + str(n_redset_tables) +
               " redset tables have no TPC-DS table to map onto");
    }

    check_search_size(args, size, physical_memory_bytes());
}

}  // namespace corvanta
