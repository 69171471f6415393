// Settling a found assignment: polish by score, then margins.
#include "run/settle.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "problem/allowed_targets.hpp"
#include "problem/limits.hpp"

namespace corvanta {

namespace {

// The size test and the lookup of every r together prove that the keys are exactly 1..R. With R =
// 3, keys {1, 2, 4} pass the size test and fail at r = 3.
void check_assignment(const Problem& problem, const Assignment& assignment) {
    const std::uint64_t R = problem.n_redset_tables;
    if (assignment.size() != R) {
        throw std::invalid_argument("the assignment needs one target for each of the redset tables 1.." +
                                    std::to_string(R) + ", not " + std::to_string(assignment.size()) + " entries");
    }
    for (std::uint64_t r = 1; r <= R; ++r) {
        const auto found = assignment.find(r);
        if (found == assignment.end()) {
            throw std::invalid_argument("the assignment has no target for redset table " + std::to_string(r));
        }
        const std::uint64_t t = found->second;
        if (t < 1 || t > problem.n_tpcds_tables) {
            throw std::invalid_argument("the assignment maps table " + std::to_string(r) + " to " + std::to_string(t) +
                                        ", outside the TPC-DS tables 1.." + std::to_string(problem.n_tpcds_tables));
        }
        if (!target_allowed(problem.allowed, r, t)) {
            throw std::invalid_argument("the assignment maps table " + std::to_string(r) + " to " + std::to_string(t) +
                                        ", which it is not allowed");
        }
    }
}

}  // namespace

// Two tables fall in one group when their keys are equal, the key being everything that tells them
// apart here: which scansets read them, how often, and the targets they may take. The ids in
// `scansets` must lie in 1..R, as they index `reads` directly.
std::vector<std::vector<std::uint64_t>> interchangeable_groups(const std::vector<std::vector<std::uint64_t>>& scansets,
                                                               const Problem& problem) {
    const std::uint64_t R = problem.n_redset_tables;
    // Per table: (scanset, times it holds the table), scansets ascending.
    std::vector<std::vector<std::uint64_t>> reads(R + 1);
    for (std::uint64_t k = 0; k < scansets.size(); ++k) {
        for (const std::uint64_t r : scansets[k]) {
            std::vector<std::uint64_t>& entry = reads[r];
            // Scansets are visited in ascending order, so an earlier count for scanset k can only
            // be the last pair. Scansets {1, 2, 2} and {2} give table 2 the entry [0, 2, 1, 1] and
            // table 1 the entry [0, 1].
            if (entry.size() >= 2 && entry[entry.size() - 2] == k) {
                ++entry.back();
            } else {
                entry.push_back(k);
                entry.push_back(1);
            }
        }
    }
    // The key: the reads, a separator no scanset index takes, the allowed
    // targets (none: any target).
    constexpr std::uint64_t separator = ~std::uint64_t{0};
    std::map<std::vector<std::uint64_t>, std::size_t> group_of;
    std::vector<std::vector<std::uint64_t>> groups;
    for (std::uint64_t r = 1; r <= R; ++r) {
        if (reads[r].empty()) continue;
        const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, r);
        if (allowed && allowed->size() < 2) continue;  // pinned: it never swaps
        std::vector<std::uint64_t> key = std::move(reads[r]);
        // Without the separator, reads [0, 1] with allowed targets {1, 2} would give the same key
        // as reads [0, 1, 1, 2] with any target allowed.
        key.push_back(separator);
        if (allowed) key.insert(key.end(), allowed->begin(), allowed->end());
        // groups.size() is the index the group gets if the key is new; a known key keeps its old
        // index. As r ascends, each group is ascending and the groups are ordered by their first
        // table.
        const auto [found, added] = group_of.try_emplace(std::move(key), groups.size());
        if (added) groups.emplace_back();
        groups[found->second].push_back(r);
    }
    // Only now can lone tables go: erasing shifts the indices held in `group_of`, which is not
    // used again.
    std::erase_if(groups, [](const std::vector<std::uint64_t>& group) { return group.size() < 2; });
    return groups;
}

SettledAssignment settle_assignment(const ProblemArguments& args, Assignment assignment, const TargetScores* scores,
                                    Engine engine, const std::atomic<bool>* polish_stop,
                                    const std::atomic<bool>* cancel) {
    const Problem problem = checked_problem(args, SearchSize{});
    check_assignment(problem, assignment);
    if (scores && (scores->n_redset_tables != problem.n_redset_tables ||
                   scores->n_tpcds_tables != problem.n_tpcds_tables)) {
        throw std::invalid_argument("the scores are not of this problem's tables");
    }
    const Evaluation evaluation = build_evaluation(problem, plan_evaluation(problem, engine));
    // One evaluator serves all the steps, and each works on the assignment it holds at that
    // moment. Polish, restart and margins therefore have to keep this order.
    return with_evaluator(problem, evaluation, [&](auto& evaluator) {
        SettledAssignment settled;
        // Copied before the move below, because the given assignment is needed again if the polish
        // is dropped.
        const Assignment given = assignment;
        evaluator.start(std::move(assignment), nullptr);
        const double total = evaluator.total();
        if (scores) {
            settled.polish = plateau_polish(evaluator, problem, *scores, polish_stop);
            settled.polish_stopped = stop_requested(polish_stop);
            // A raised `polish_stop` only shortens the polish and the settling goes on; a raised
            // `cancel` gives up the whole result.
            if (stop_requested(cancel)) throw std::runtime_error("the settling was cancelled");
            // The polish keeps the total move by move; a fresh start says so
            // for the whole, and anything else keeps the given assignment.
            if (settled.polish.moves + settled.polish.swaps > 0) {
                Assignment polished = evaluator.take_assignment();
                evaluator.start(polished, nullptr);
                // Compared exactly, with no tolerance, and written so that a NaN total also counts
                // as different. The outcome is reset along with the assignment, so no moves are
                // reported that the result does not contain.
                if (!(evaluator.total() == total)) {
                    settled.polish = PolishOutcome{};
                    evaluator.start(given, nullptr);
                }
            }
        }
        settled.total = evaluator.total();
        settled.margins = placement_margins(evaluator, problem, cancel);
        // A cancel may have cut the margins short, so they are discarded by throwing rather than
        // returned incomplete.
        if (stop_requested(cancel)) throw std::runtime_error("the settling was cancelled");
        settled.assignment = evaluator.assignment();
        settled.interchangeable = interchangeable_groups(args.redset_scansets, problem);
        return settled;
    });
}

// The task may start running before the constructor returns and reads the other members through
// `this`, so they must all be initialised first; that follows their declaration order, not this
// list. The task moves `assignment_` out, which leaves nothing there to read afterwards.
BackgroundSettle::BackgroundSettle(const ProblemArguments& args, Assignment assignment,
                                   std::optional<TargetScores> scores, Engine engine)
    : args_(args),
      assignment_(std::move(assignment)),
      scores_(std::move(scores)),
      engine_(engine),
      task_([this] {
          return settle_assignment(args_, std::move(assignment_), scores_ ? &*scores_ : nullptr, engine_,
                                   &polish_stop_, &cancel_);
      }) {}

// Cancelling first keeps the join short; joining here keeps the flags and inputs alive until the
// thread has stopped using them.
BackgroundSettle::~BackgroundSettle() {
    cancel();
    join();
}

bool BackgroundSettle::wait_for(double seconds) { return task_.wait_for(seconds); }

void BackgroundSettle::stop_polish() { polish_stop_.store(true); }

// Both flags are needed, since the polish is handed only `polish_stop_` and would otherwise run to
// its end. If the thread sees the first flag before the second is set, it moves on to the margins,
// which watch `cancel_`.
void BackgroundSettle::cancel() {
    polish_stop_.store(true);
    cancel_.store(true);
}

void BackgroundSettle::join() { task_.join(); }

SettledAssignment BackgroundSettle::result() { return task_.result(); }

}  // namespace corvanta
