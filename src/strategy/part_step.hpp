// The part step of iterated local search: every class (tables that share a
// target) is cut into parts by how its members are read (which targets the
// other tables of their scansets sit on, and how often), the coarse problem
// in which each part is one table is searched from the current map, and the
// map found is carried back to the tables, then climbed. A class that holds
// copies of several kinds of table (several roles) falls apart into one part
// per role, since copies of one role are read alike; the coarse search can
// then send each role to a target of its own, together with whatever else
// must move for that to pay, which neither a single-table move, a class step
// (whole classes) nor a split step (one side of one class) does.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "evaluate/evaluator.hpp"
#include "problem/problem.hpp"
#include "strategy/class_step.hpp"
#include "strategy/steepest_descent.hpp"

namespace corvanta {

// A member joins a part when its read profile lies within this distance of
// the part's (the largest difference over targets of the shares of its
// scansets that read another table there), widened for members read by few
// scansets (see class_parts).
inline constexpr double part_profile_distance = 0.25;

// A part holds at least this many members and this share of its class's
// (one in part_min_share); smaller ones dissolve into the nearest other.
inline constexpr std::size_t part_min_members = 2;
inline constexpr std::size_t part_min_share = 10;

// The parts of `classes`, as classes of their own (each on its class's
// target, with its class's allowed targets), numbered by their smallest
// table. A member's profile gives, for every target t, the share of the
// scansets reading it that read another table on t. Within a class, members
// are taken by falling number of scansets (ties by id); each joins the part
// whose mean profile lies nearest it (largest difference over targets) when
// that is within part_profile_distance + 0.5 / sqrt(scansets reading it),
// else it opens a part of its own; then every member moves once to the part
// whose mean lies nearest. With at most role_parts_per_target parts per
// target in all, and at most `role_scansets` scansets in their coarse
// problem, each part is then cut in two by co-occurrence, and each
// side again, while a cut leaves at most a tenth of the weight (scansets
// reading two members) inside the sides: copies of two roles are read
// together, copies of one role are not (two members always read together,
// pieces of one table, are no sign of two roles). Tables that no scanset
// reads join their class's first part. Needs a sound table index (otherwise the classes come back as
// they are). Nothing when `stop` was raised.
std::optional<TableClasses> class_parts(const Problem& problem, const TableClasses& classes,
                                        const std::atomic<bool>* stop,
                                        std::size_t role_scansets = std::numeric_limits<std::size_t>::max());

// Coarse ILS kicks per part step from the current map: this many per part,
// at least the minimum.
inline constexpr std::uint64_t part_step_kicks_per_part = 4;
inline constexpr std::uint64_t part_step_min_kicks = 64;

// Parts by profile at most this many per target are taken as about the
// target's roles: class_parts then cuts them by co-occurrence, and a part
// step whose kicks from the current map find nothing searches on from
// part_fresh_runs fresh random starts, part_fresh_kicks kicks per part each
// (at least part_step_min_kicks). The coarse problem of roles is about the
// target's own queries, whose roles the current map may hold permuted far
// from their best: from such a map (a planted workload onto JOB stuck at
// 5,379 with 29 parts, all but strays pure roles, on 21 targets) kicks
// from the current map alone reached the coarse optimum on 3 of 8 seeds in
// 2,000 kicks, runs of 250 kicks from fresh starts on 8 of 8. With many more
// parts than targets the parts are pieces of roles yet: cuts and fresh
// starts then seldom pay and cost the more the more parts there are
// (planted onto TPC-DS at R = 5,000: 56-74 parts on 24 targets, where fresh
// runs at every part step left 8-12 M of uniform workloads that reach 0
// without them).
inline constexpr std::uint64_t role_parts_per_target = 2;

// ... and when their coarse problem has at most this many scansets per
// target query (the parts of the target's roles read as its queries do:
// planted onto JOB 51-500 coarse scansets beside 113 queries; snowflaked
// planted onto TPC-DS 3,700-4,300 beside 103, where cuts and fresh runs
// cost a third of the search's time and won nothing).
inline constexpr std::size_t role_scansets_per_query = 8;
inline constexpr std::uint64_t part_fresh_runs = 3;
inline constexpr std::uint64_t part_fresh_kicks = 8;

// One part step on the evaluator's current assignment (a local optimum): the
// parts of its classes, a short ILS on their coarse problem from the current
// map (draws seeded by `seed`), the members of every part whose target
// changed moved there, a climb; kept when not worse than before the step,
// rolled back otherwise. Every total is the evaluator's. The total after it
// (unchanged when no class falls apart), or nothing when `stop` was raised.
template <Evaluator E>
std::optional<double> part_step(E& evaluator, const Problem& problem,
                                const std::vector<std::vector<std::uint64_t>>& tpcds_scansets, std::uint64_t seed,
                                const std::atomic<bool>* stop, const std::vector<char>* settled = nullptr) {
    const double before = evaluator.total();
    const TableClasses classes = table_classes(problem, evaluator.assignment(), settled);
    const std::size_t role_scansets = role_scansets_per_query * tpcds_scansets.size();
    const std::optional<TableClasses> parts = class_parts(problem, classes, stop, role_scansets);
    if (!parts) return std::nullopt;
    if (parts->members.size() == classes.members.size()) return before;  // no class fell apart
    const std::uint64_t n_parts = parts->members.size();
    const std::uint64_t kicks = std::max<std::uint64_t>(part_step_min_kicks, part_step_kicks_per_part * n_parts);
    std::optional<std::vector<std::uint64_t>> map = better_class_map(problem, *parts, tpcds_scansets, kicks, seed, stop);
    if (stop_requested(stop)) return std::nullopt;
    if (!map && n_parts <= role_parts_per_target * problem.n_tpcds_tables &&
        coarse_arguments(problem, *parts, tpcds_scansets).scansets.size() <= role_scansets) {
        const FreshRuns fresh{part_fresh_runs, std::max<std::uint64_t>(part_step_min_kicks, part_fresh_kicks * n_parts)};
        map = better_class_map(problem, *parts, tpcds_scansets, 0, seed, stop, fresh);
        if (stop_requested(stop)) return std::nullopt;
    }
    if (!map) return before;
    evaluator.mark();
    if (!apply_class_map(evaluator, *parts, *map, stop)) return std::nullopt;
    return keep_unless_worse(evaluator, before);
}

}  // namespace corvanta
