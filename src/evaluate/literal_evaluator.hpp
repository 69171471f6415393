// The literal evaluator, the reference: every price maps the scansets that
// hold the moved table through the assignment and queries the BK-tree
// (evaluate/cost_model.hpp), against cached per-scanset costs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "problem/assignment.hpp"
#include "problem/problem.hpp"

namespace corvanta {

class LiteralEvaluator {
public:
    explicit LiteralEvaluator(const Problem& problem);

    bool start(Assignment assignment, const std::atomic<bool>* stop);
    double total() const { return current_total_; }
    std::uint64_t target(std::uint64_t r) const { return assignment_.at(r); }
    double price(std::uint64_t r, std::uint64_t t);
    void apply(std::uint64_t r, std::uint64_t t);
    std::optional<Move> best_move(const std::atomic<bool>* stop);
    void hold(std::uint64_t r, bool held);
    void mark();
    void rollback();
    const Assignment& assignment() const { return assignment_; }
    Assignment take_assignment() { return std::move(assignment_); }

    // Working memory of one literal evaluator on `problem`, in bytes.
    static std::uint64_t working_bytes(const Problem& problem);

private:
    // Change of total when the scansets entry r of the table index lists
    // are rescored against the cached costs, r's target being set already.
    double rescore_table(std::uint64_t r);

    const Problem* problem_;
    std::vector<std::uint64_t> all_scanset_indices_;  // 0 .. n-1
    Assignment assignment_;
    std::vector<double> scanset_costs_;
    double current_total_ = 0.0;
    std::vector<bool> held_;  // per table id
    // What rollback() restores: the total and costs at the mark, and each
    // move applied since as (table, previous target).
    bool recording_ = false;
    double marked_total_ = 0.0;
    std::vector<double> marked_costs_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves_since_mark_;
};

static_assert(Evaluator<LiteralEvaluator>);

}  // namespace corvanta
