// The fast climb: the same restarts, passes, moves and totals as the literal
// climb, priced in exact integer arithmetic from per-table, per-target
// discounts that an applied move updates only where it changes them.
// It runs only on inputs where those integers provably equal the literal
// climb's doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/assignment.hpp"
#include "search/worker.hpp"

namespace corvanta {

// Read-only tables of one search for the fast climb, built from a worker's
// inputs. Bitsets here are over TPC-DS ids 0..T (`words` words each); a
// mapped redset scanset only ever holds ids 1..T.
struct FastProblem {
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
};

// Why the fast climb cannot reproduce the literal climb to the bit on these
// inputs, or nothing when it can.
std::optional<std::string> fast_climb_obstacle(const WorkerInputs& in);

// Requires that fast_climb_obstacle(in) is empty.
FastProblem build_fast_problem(const WorkerInputs& in);

// A worker's working memory for the fast climb, reused by its restarts.
// Per member (a table in one scanset): the bitset of the scanset's other
// tables' targets, and the targets that would lower the scanset's distance
// by 2 ("two") and by 1 ("one") against moving the table elsewhere. Per
// table r and target t: the discount, the summed weight x reduction of r's
// scansets with r on t; a move r -> t changes the total by
// discount(r, current target) - discount(r, t).
struct FastWorkspace {
    std::vector<std::uint32_t> target;        // table r -> TPC-DS id (index 0 unused)
    std::vector<std::uint64_t> member_state;  // per member: without, two, one (words each)
    std::vector<std::int64_t> discount;       // (R + 1) x (T + 1)
    std::vector<std::int64_t> best_change;    // per table: change of total of its best move
    std::vector<std::uint32_t> best_target;
    std::size_t leaves = 0;                   // tournament over best_change: leaves >= R + 1
    std::vector<std::uint32_t> winner;        // node -> table with the first smallest change below it
    std::vector<std::uint32_t> dirty_stamp;
    std::vector<std::uint32_t> dirty;
    std::vector<std::uint32_t> tpcds_distance;  // scratch: distance to each TPC-DS bitset
    std::vector<std::uint8_t> lane_distance;    // the same in byte lanes
    std::vector<std::uint64_t> full;            // scratch: a scanset's targets
    std::vector<std::uint64_t> shared;          // scratch: its targets held by more than one table
    std::vector<std::uint64_t> fresh;
};

// Scores `assignment` (keys exactly 1..R) and climbs it like climb_literal,
// leaving the final assignment in it; returns the final total, or nothing
// when `stop` was raised during the climb.
std::optional<double> climb_fast(const FastProblem& problem, FastWorkspace& workspace, Assignment& assignment,
                                 const std::atomic<bool>* stop);

}  // namespace corvanta
