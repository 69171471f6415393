// Checking the caller's allowed targets and putting them in per-table form.
#include "problem/allowed_targets.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "problem/limits.hpp"

namespace corvanta {

namespace {

// Validates the caller's table-to-targets map, then turns it into lists indexed by table id.
// Validation runs first because the conversion writes at index r and judges a full set by its size
// alone. Lookups then rely on the lists being sorted and on an empty one meaning no restriction.
std::string str(std::uint64_t value) { return std::to_string(value); }

[[noreturn]] void refuse(const std::string& message) { throw std::invalid_argument(message); }

}  // namespace

void check_table_targets(const TableTargets& allowed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables) {
    // In table order, so the fault reported does not depend on the hashing.
    std::vector<std::uint64_t> tables;
    tables.reserve(allowed.size());
    for (const auto& entry : allowed) tables.push_back(entry.first);
    std::sort(tables.begin(), tables.end());
    for (const std::uint64_t r : tables) {
        if (r < 1 || r > n_redset_tables) {
            refuse("allowed names table " + str(r) + ", outside the redset tables 1.." + str(n_redset_tables));
        }
        const std::vector<std::uint64_t>& targets = allowed.at(r);
        // An empty list must not get through: in the per-table form it would read as unrestricted.
        if (targets.empty()) refuse("allowed[" + str(r) + "] is empty: table " + str(r) + " would have no target");
        for (const std::uint64_t t : targets) {
            if (t < 1 || t > n_tpcds_tables) {
                refuse("allowed[" + str(r) + "] holds target " + str(t) + ", outside the TPC-DS tables 1.." +
                       str(n_tpcds_tables));
            }
        }
    }
}

AllowedTargets make_allowed_targets(const TableTargets& allowed, std::uint64_t n_redset_tables,
                                    std::uint64_t n_tpcds_tables) {
    check_table_targets(allowed, n_redset_tables, n_tpcds_tables);
    AllowedTargets out;
    for (const auto& [r, targets] : allowed) {
        std::vector<std::uint64_t> sorted = targets;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // With repeats removed and each id within 1..T, the size alone proves the set complete:
        // for T = 3, {3, 1, 3, 2} becomes {1, 2, 3} and is dropped.
        if (sorted.size() == n_tpcds_tables) continue;  // every target: no restriction
        // Allocated at the first real restriction, so the result stays empty if every set is
        // dropped. Entry 0 is unused.
        if (out.empty()) out.resize(n_redset_tables + 1);
        out[r] = std::move(sorted);
    }
    return out;
}

// An unrestricted table accepts any number here, even one outside 1..T.
bool target_allowed(const AllowedTargets& allowed, std::uint64_t r, std::uint64_t target) {
    const std::vector<std::uint64_t>* targets = allowed_of(allowed, r);
    return targets ? std::binary_search(targets->begin(), targets->end(), target) : true;
}

// Counts the lists as given, including repeats and full sets that make_allowed_targets() drops.
std::uint64_t allowed_targets_bytes(const TableTargets& allowed, std::uint64_t n_redset_tables) {
    if (allowed.empty()) return 0;
    std::uint64_t bytes = heap_bytes(saturating_mul(sizeof(std::vector<std::uint64_t>), n_redset_tables + 1));
    for (const auto& entry : allowed) bytes = saturating_add(bytes, heap_bytes(saturating_mul(8, entry.second.size())));
    return bytes;
}

}  // namespace corvanta
