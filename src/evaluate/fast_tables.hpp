// The read-only tables of the fast evaluator, built once per search from the
// problem, and the check of where the fast evaluator may run: only on
// problems where its exact integers provably equal the literal doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "problem/problem.hpp"

namespace corvanta {

// Bitsets here are over TPC-DS ids 0..T (`words` words each); a mapped
// redset scanset only ever holds ids 1..T.
struct FastTables {
    std::uint64_t n_redset_tables = 0;
    std::uint64_t n_tpcds_tables = 0;
    std::size_t words = 1;

    // The distinct TPC-DS bitsets cut to ids 1..T, each with the number of
    // its ids outside 1..T (the smallest such number among the TPC-DS
    // scansets with that cut bitset), which every distance to it adds.
    std::vector<std::uint64_t> tpcds_bits;  // words per bitset
    std::vector<std::uint32_t> tpcds_extra;
    // The same in byte lanes, for one-word bitsets whose distances all fit a
    // byte: `lanes` (0 when not used) is the number of TPC-DS bitsets
    // rounded up to 16; per bitset its size plus extra ids (255 in padding
    // lanes), and per TPC-DS id t = 0..T whether each bitset holds t.
    std::size_t lanes = 0;
    std::vector<std::uint8_t> lane_base;
    std::vector<std::uint8_t> lane_holds;

    // The redset scansets whose cost can differ from 0: their weight (the
    // counter), the number of ids they list (repeats included) and their
    // distinct tables ("members"), stored one scanset after the other.
    std::vector<std::int64_t> weight;
    std::vector<std::uint32_t> length;
    std::vector<std::uint32_t> member_begin;  // scanset j: members member_begin[j] .. member_begin[j+1]-1
    std::vector<std::uint32_t> member_table;
    std::vector<std::uint32_t> member_scanset;

    // Per redset table r (0..R): the members that are r, one per scanset holding r.
    std::vector<std::uint32_t> table_begin;
    std::vector<std::uint32_t> table_members;

    // The allowed targets of each restricted table r, ascending:
    // allowed_target[allowed_begin[r] .. allowed_begin[r+1]-1]; an empty
    // range (or no ranges at all) leaves r every target 1..T.
    std::vector<std::uint32_t> allowed_begin;
    std::vector<std::uint32_t> allowed_target;
};

// The sizes that decide the fast evaluator's memory.
struct FastShape {
    std::uint64_t n_redset_tables = 0;
    std::uint64_t n_tpcds_tables = 0;
    std::uint64_t n_scansets = 0;      // redset scansets
    std::uint64_t tpcds_bitsets = 0;   // TPC-DS scansets (distinct bitsets are at most as many)
    std::uint64_t members = 0;         // (table, holding scanset) pairs
    std::uint64_t words = 1;
    std::uint64_t allowed_ids = 0;     // allowed targets listed over all restricted tables
};

// Why the fast evaluator cannot reproduce the literal one to the bit on this
// problem, or nothing when it can; then `shape`, when given, receives its sizes.
std::optional<std::string> fast_obstacle(const Problem& problem, FastShape* shape = nullptr);

// Requires that fast_obstacle(problem) is empty.
FastTables build_fast_tables(const Problem& problem);

// Bytes of the tables (with what building them holds at its peak), and of
// one fast evaluator's working memory.
std::uint64_t fast_tables_bytes(const FastShape& shape);
// The fast evaluator's price memo of one-word bitsets has 2^price_memo_bits
// slots (see fast_evaluator.cpp).
inline constexpr unsigned price_memo_bits = 14;

std::uint64_t fast_working_bytes(const FastShape& shape);
// The most the record between a mark and a rollback can hold, in bytes.
std::uint64_t fast_record_bytes(const FastShape& shape);

}  // namespace corvanta
