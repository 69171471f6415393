// Allowed targets: the TPC-DS tables each redset table may be mapped onto,
// as the caller restricts them (a pinned table has one), checked and kept in
// a form the search reads per table.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvanta {

// As the caller gives them: redset table id -> the TPC-DS ids it may take.
// Tables not listed may take any of 1..T.
using TableTargets = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>;

// Entry r (r = 1..R) holds table r's allowed targets ascending, each once,
// or nothing when r may take any of 1..T. Without any restriction the whole
// list is empty.
using AllowedTargets = std::vector<std::vector<std::uint64_t>>;

// Refuses, with std::invalid_argument naming the first fault by table id, a
// table outside 1..R, a target outside 1..T and an empty set of targets.
void check_table_targets(const TableTargets& allowed, std::uint64_t n_redset_tables, std::uint64_t n_tpcds_tables);

// The checked restrictions in per-table form. A set that holds every target
// 1..T restricts nothing and is dropped.
AllowedTargets make_allowed_targets(const TableTargets& allowed, std::uint64_t n_redset_tables,
                                    std::uint64_t n_tpcds_tables);

// Table r's allowed targets, or nullptr when it may take any of 1..T.
inline const std::vector<std::uint64_t>* allowed_of(const AllowedTargets& allowed, std::uint64_t r) {
    return r < allowed.size() && !allowed[r].empty() ? &allowed[r] : nullptr;
}

// Whether `target` is allowed for table r.
bool target_allowed(const AllowedTargets& allowed, std::uint64_t r, std::uint64_t target);

// Heap bytes of the per-table form of `allowed` (its list of R + 1 entries
// and each restricted table's targets).
std::uint64_t allowed_targets_bytes(const TableTargets& allowed, std::uint64_t n_redset_tables);

}  // namespace corvanta
