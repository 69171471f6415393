// The fast evaluator: the literal evaluator's totals, prices and best moves
// to the bit, in exact integer arithmetic from per-table, per-target
// discounts that an applied move updates only where it changes them. It
// runs on the shared FastTables of a problem where fast_obstacle is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "evaluate/fast_tables.hpp"
#include "problem/assignment.hpp"

namespace corvanta {

// One evaluator's working memory, reused by its starts. Per member (a table
// in one scanset): the bitset of the scanset's other tables' targets, and the
// targets that would lower the scanset's distance by 2 ("two") and by 1
// ("one") against moving the table elsewhere. Per table r and target t: the
// discount, the summed weight x reduction of r's scansets with r on t; a
// move r -> t changes the total by discount(r, current target) - discount(r, t).
struct FastWorkspace {
    std::vector<std::uint32_t> target;        // table r -> TPC-DS id (index 0 unused)
    std::vector<std::uint64_t> member_state;  // per member: without, two, one (words each)
    std::vector<std::int64_t> discount;       // (R + 1) x (T + 1)
    std::vector<std::int64_t> best_change;    // per table: change of total of its best move
    std::vector<std::uint32_t> best_target;
    std::size_t leaves = 0;                   // tournament over best_change: leaves >= R + 1
    std::vector<std::uint32_t> winner;        // node -> table with the first smallest change below it
    std::vector<std::uint32_t> node_stamp;    // inner node -> the settling that last queued it
    std::uint32_t node_epoch = 0;
    std::vector<std::uint32_t> level;         // scratch: inner nodes of one depth to settle
    std::vector<std::uint32_t> next_level;
    std::vector<std::uint32_t> dirty_stamp;
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> dirty;
    std::vector<std::uint32_t> tpcds_distance;  // scratch: distance to each TPC-DS bitset
    std::vector<std::uint8_t> lane_distance;    // the same in byte lanes
    std::vector<std::uint64_t> full;            // scratch: a scanset's targets
    std::vector<std::uint64_t> shared;          // scratch: its targets held by more than one table
    std::vector<std::uint64_t> fresh;
    // One-word bitsets: the two target sets priced for a `without` bitset,
    // kept in a direct-mapped memo (key ~0: empty slot).
    std::vector<std::uint64_t> memo;  // per slot: without, two, one
    std::int64_t current_total = 0;
    std::vector<std::uint8_t> held;            // per table: best_move passes over it
    // The record since the last mark: each member state and each table's
    // discount row as they were when first changed after the mark (the
    // epoch stamps say which are saved already), and each move as (table,
    // previous target).
    bool recording = false;
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> member_epoch;
    std::vector<std::uint32_t> table_epoch;
    std::vector<std::uint32_t> saved_members;
    std::vector<std::uint64_t> saved_member_state;  // 3 x words per saved member
    std::vector<std::uint32_t> saved_tables;
    std::vector<std::int64_t> saved_rows;            // T + 1 per saved table
    std::vector<std::pair<std::uint32_t, std::uint32_t>> saved_moves;
    std::int64_t saved_total = 0;
};

class FastEvaluator {
public:
    explicit FastEvaluator(const FastTables& tables) : tables_(&tables) {}

    bool start(Assignment assignment, const std::atomic<bool>* stop);
    double total() const { return static_cast<double>(ws_.current_total); }
    std::uint64_t target(std::uint64_t r) const { return ws_.target[r]; }
    double price(std::uint64_t r, std::uint64_t t) const;
    void apply(std::uint64_t r, std::uint64_t t);
    std::optional<Move> best_move(const std::atomic<bool>* stop) const;
    void hold(std::uint64_t r, bool held);
    void mark();
    void rollback();
    const Assignment& assignment() const { return assignment_; }
    Assignment take_assignment() { return std::move(assignment_); }

private:
    const FastTables* tables_;
    FastWorkspace ws_;
    Assignment assignment_;  // kept equal to ws_.target
};

static_assert(Evaluator<FastEvaluator>);

}  // namespace corvanta
