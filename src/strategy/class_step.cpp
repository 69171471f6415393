// The classes of an assignment, their coarse problem, and its short search.
#include "strategy/class_step.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "strategy/iterated_local_search.hpp"

namespace corvanta {

TableClasses table_classes(const Problem& problem, const Assignment& assignment, const std::vector<char>* settled) {
    // Tables with the same allowed targets share a kind (0: unrestricted).
    // A class never spans two connected parts of the workload: a whole class
    // moved at once would trade one part's gain against another's loss,
    // where each part's best lies apart from the others'.
    std::map<std::vector<std::uint64_t>, std::uint64_t> kinds;
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::size_t> class_of;
    const bool parts = problem.n_components > 1;
    // Tables of a part of one table, and tables no scanset reads, class
    // with the largest part's tables (the first of equal ones): each is at
    // its best after any climb, and classes of their own only spread the
    // coarse search's kicks over them.
    std::vector<std::uint64_t> part_key;
    if (parts) {
        std::vector<std::uint64_t> size(problem.n_components + 1, 0);
        for (std::uint64_t r = 1; r <= problem.n_redset_tables; ++r) ++size[problem.table_component[r]];
        std::uint64_t largest = 1;
        for (std::uint64_t c = 1; c <= problem.n_components; ++c) {
            if (size[c] > size[largest]) largest = c;
        }
        part_key.assign(problem.n_components + 1, largest);
        for (std::uint64_t c = 1; c <= problem.n_components; ++c) {
            if (size[c] >= 2) part_key[c] = c;
        }
    }
    TableClasses classes;
    for (std::uint64_t r = 1; r <= problem.n_redset_tables; ++r) {
        if (settled && parts && problem.table_component[r] != 0 && (*settled)[problem.table_component[r] - 1]) continue;
        std::uint64_t kind = 0;
        if (const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, r)) {
            kind = kinds.emplace(*allowed, kinds.size() + 1).first->second;
        }
        const std::uint64_t target = assignment.at(r);
        const std::uint64_t part = parts ? part_key[problem.table_component[r]] : 0;
        const auto [at, added] = class_of.emplace(std::make_tuple(target, kind, part), classes.members.size());
        if (added) {
            classes.target.push_back(target);
            classes.members.emplace_back();
        }
        classes.members[at->second].push_back(r);
    }
    return classes;
}

std::vector<std::vector<std::uint64_t>> tree_scansets(const Problem& problem) {
    std::vector<std::vector<std::uint64_t>> out;
    for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset& s) { out.push_back(s.tables); });
    // Sorting makes the result independent of the order in which the tree is traversed.
    std::sort(out.begin(), out.end());
    return out;
}

CoarseArguments coarse_arguments(const Problem& problem, const TableClasses& classes,
                                 const std::vector<std::vector<std::uint64_t>>& tpcds_scansets) {
    const std::uint64_t k = classes.members.size();
    std::vector<std::uint64_t> class_of(problem.n_redset_tables + 1, 0);
    for (std::uint64_t c = 0; c < k; ++c) {
        for (const std::uint64_t r : classes.members[c]) class_of[r] = c + 1;
    }
    CoarseArguments out;
    out.n_classes = k;
    out.n_tpcds_tables = problem.n_tpcds_tables;
    out.tpcds_scansets = tpcds_scansets;
    std::map<std::vector<std::uint64_t>, std::size_t> merged;
    std::vector<std::uint64_t> ids;
    for (std::size_t s = 0; s < problem.redset_scanset_list.size(); ++s) {
        ids.clear();
        for (const std::uint64_t r : problem.redset_scanset_list[s].tables) ids.push_back(class_of[r]);
        // A scanset of a part left out of the classes (every id of a
        // scanset lies in one part) prices the same under every class map.
        if (!ids.empty() && ids.front() == 0) continue;
        std::sort(ids.begin(), ids.end());
        const std::uint64_t counter = problem.redset_scanset_counters[s];
        const auto at = merged.find(ids);
        if (at != merged.end() && out.counters[at->second] <= std::numeric_limits<std::uint64_t>::max() - counter) {
            out.counters[at->second] += counter;
            continue;
        }
        merged[ids] = out.scansets.size();
        out.scansets.push_back(ids);
        out.counters.push_back(counter);
    }
    out.index.assign(k + 1, {});
    for (std::size_t j = 0; j < out.scansets.size(); ++j) {
        const std::vector<std::uint64_t>& list = out.scansets[j];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i == 0 || list[i] != list[i - 1]) out.index[list[i]].push_back(j);
        }
    }
    for (std::uint64_t c = 0; c < k; ++c) {
        if (const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, classes.members[c].front())) {
            out.allowed.emplace(c + 1, *allowed);
        }
    }
    return out;
}

std::optional<std::vector<std::uint64_t>> better_class_map(const Problem& problem, const TableClasses& classes,
                                                           const std::vector<std::vector<std::uint64_t>>& tpcds_scansets,
                                                           std::uint64_t iterations, std::uint64_t seed,
                                                           const std::atomic<bool>* stop, FreshRuns fresh) {
    // Only a sound problem maps every listed id to a class.
    if (classes.members.size() < 1 || !problem.table_index_sound || problem.n_tpcds_tables < 2) return std::nullopt;
    const CoarseArguments arguments = coarse_arguments(problem, classes, tpcds_scansets);
    const Problem coarse = build_problem(arguments.view());
    const Evaluation evaluation = build_evaluation(coarse, plan_evaluation(coarse, Engine::automatic));
    return with_evaluator(coarse, evaluation, [&](auto& evaluator) -> std::optional<std::vector<std::uint64_t>> {
        Assignment start;
        for (std::uint64_t c = 1; c <= arguments.n_classes; ++c) start[c] = classes.target[c - 1];
        if (!evaluator.start(std::move(start), stop)) return std::nullopt;
        const double current = evaluator.total();
        if (!steepest_descent(evaluator, stop)) return std::nullopt;
        double best = evaluator.total();
        Assignment best_map = evaluator.assignment();
        IlsOptions options;
        options.trials = 1;
        options.seed = seed;
        IlsChain chain(coarse, options, 0);
        const std::uint64_t all =
            fresh.length == 0 ? iterations : saturating_add(iterations, saturating_mul(fresh.count, fresh.length));
        for (std::uint64_t i = 0; i < all; ++i) {
            if (i >= iterations && (i - iterations) % fresh.length == 0) {
                if (!evaluator.start(chain.draw_start(), stop) || !steepest_descent(evaluator, stop)) return std::nullopt;
                chain.restarted();
                if (evaluator.total() < best) {
                    best = evaluator.total();
                    best_map = evaluator.assignment();
                }
            }
            const std::optional<double> after = kick_and_climb(evaluator, chain, stop);
            if (!after) return std::nullopt;
            if (*after < best) {
                best = *after;
                best_map = evaluator.assignment();
            }
        }
        if (!(best < current)) return std::nullopt;
        std::vector<std::uint64_t> map(arguments.n_classes);
        for (std::uint64_t c = 1; c <= arguments.n_classes; ++c) map[c - 1] = best_map.at(c);
        return map;
    });
}

}  // namespace corvanta
