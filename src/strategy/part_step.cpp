// The parts of an assignment's classes by how their members are read.
#include "strategy/part_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace corvanta {

namespace {

// The largest difference over targets between a part's mean profile (`sum`
// over `count` members) and a member's profile.
double profile_distance(const std::vector<double>& sum, double count, const float* profile, std::size_t T) {
    double far = 0.0;
    for (std::size_t t = 0; t < T; ++t) far = std::max(far, std::abs(sum[t] / count - profile[t]));
    return far;
}

struct Part {
    std::vector<double> sum;
    double count = 0.0;
    std::vector<std::size_t> members;  // local indices
};

}  // namespace

std::optional<TableClasses> class_parts(const Problem& problem, const TableClasses& classes,
                                        const std::atomic<bool>* stop) {
    if (!problem.table_index_sound) return classes;
    const std::size_t T = problem.n_tpcds_tables;
    const std::uint64_t R = problem.n_redset_tables;
    std::vector<std::uint64_t> target_of(R + 1, 0);
    for (std::size_t c = 0; c < classes.members.size(); ++c) {
        for (const std::uint64_t r : classes.members[c]) target_of[r] = classes.target[c];
    }
    std::vector<std::size_t> local(R + 1, 0);             // a member's index in its class
    std::vector<std::size_t> seen(problem.redset_scanset_list.size(), 0);  // class stamp + 1 per scanset
    std::vector<std::uint64_t> on(T + 1, 0);               // tables of one scanset per target
    std::vector<std::uint64_t> targets;                    // the targets one scanset reads
    std::vector<float> profiles;                           // members x T
    std::vector<std::uint64_t> reads;                      // scansets reading each member

    TableClasses out;
    for (std::size_t c = 0; c < classes.members.size(); ++c) {
        if (stop_requested(stop)) return std::nullopt;
        const std::vector<std::uint64_t>& members = classes.members[c];
        const std::size_t k = members.size();
        if (k < 2) {
            out.target.push_back(classes.target[c]);
            out.members.push_back(members);
            continue;
        }
        for (std::size_t i = 0; i < k; ++i) local[members[i]] = i;
        profiles.assign(k * T, 0.0f);
        reads.assign(k, 0);
        // Each scanset that reads a member, once: the targets its tables sit
        // on, then every member it reads counts each target that holds
        // another of its tables.
        for (const std::uint64_t r : members) {
            for (const std::uint64_t s : problem.r_table_to_scansets[r]) {
                if (seen[s] == c + 1) continue;
                seen[s] = c + 1;
                const std::vector<std::uint64_t>& ids = problem.redset_scanset_list[s].tables;
                targets.clear();
                for (const std::uint64_t id : ids) {
                    if (id < 1 || id > R) continue;
                    const std::uint64_t t = target_of[id];
                    if (on[t]++ == 0) targets.push_back(t);
                }
                for (std::size_t a = 0; a < ids.size(); ++a) {
                    const std::uint64_t id = ids[a];
                    if (id < 1 || id > R || target_of[id] != classes.target[c] ||
                        std::find(ids.begin(), ids.begin() + a, id) != ids.begin() + a) {
                        continue;
                    }
                    if (local[id] >= k || members[local[id]] != id) continue;  // same target, another class (allowed sets)
                    const std::size_t i = local[id];
                    ++reads[i];
                    for (const std::uint64_t t : targets) {
                        if (t != classes.target[c] || on[t] >= 2) profiles[i * T + (t - 1)] += 1.0f;
                    }
                }
                for (const std::uint64_t t : targets) on[t] = 0;
            }
        }
        for (std::size_t i = 0; i < k; ++i) {
            if (reads[i] == 0) continue;
            const float scale = 1.0f / static_cast<float>(reads[i]);
            for (std::size_t t = 0; t < T; ++t) profiles[i * T + t] *= scale;
        }

        std::vector<std::size_t> order(k);
        for (std::size_t i = 0; i < k; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return reads[a] > reads[b]; });
        std::vector<Part> parts;
        std::vector<std::size_t> unread;
        auto nearest = [&](std::size_t i) {
            std::size_t best = 0;
            double best_distance = std::numeric_limits<double>::infinity();
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (parts[p].count == 0.0) continue;
                const double d = profile_distance(parts[p].sum, parts[p].count, &profiles[i * T], T);
                if (d < best_distance) {
                    best_distance = d;
                    best = p;
                }
            }
            return std::make_pair(best, best_distance);
        };
        auto join = [&](Part& part, std::size_t i) {
            for (std::size_t t = 0; t < T; ++t) part.sum[t] += profiles[i * T + t];
            part.count += 1.0;
            part.members.push_back(i);
        };
        for (const std::size_t i : order) {
            if (reads[i] == 0) {
                unread.push_back(i);
                continue;
            }
            const auto [p, d] = nearest(i);
            const double within = part_profile_distance + 0.5 / std::sqrt(static_cast<double>(reads[i]));
            if (parts.empty() || !(d <= within)) {
                parts.push_back(Part{std::vector<double>(T, 0.0), 0.0, {}});
                join(parts.back(), i);
            } else {
                join(parts[p], i);
            }
        }
        if (parts.size() > 1) {
            // Every member once more to the part whose mean (as the first
            // pass left it) lies nearest.
            std::vector<std::size_t> to(k, 0);
            for (const std::size_t i : order) {
                if (reads[i] > 0) to[i] = nearest(i).first;
            }
            for (Part& part : parts) {
                std::fill(part.sum.begin(), part.sum.end(), 0.0);
                part.count = 0.0;
                part.members.clear();
            }
            for (const std::size_t i : order) {
                if (reads[i] > 0) join(parts[to[i]], i);
            }
            parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Part& p) { return p.members.empty(); }),
                        parts.end());
        }
        if (parts.size() > 1) {
            // Parts below the smallest size dissolve into the nearest of
            // the others (the largest always stays).
            const std::size_t smallest = std::max<std::size_t>(part_min_members, (k + part_min_share - 1) / part_min_share);
            std::size_t largest = 0;
            for (std::size_t p = 1; p < parts.size(); ++p) {
                if (parts[p].members.size() > parts[largest].members.size()) largest = p;
            }
            std::vector<Part> kept;
            std::vector<std::size_t> loose;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (p == largest || parts[p].members.size() >= smallest) {
                    kept.push_back(std::move(parts[p]));
                } else {
                    loose.insert(loose.end(), parts[p].members.begin(), parts[p].members.end());
                }
            }
            parts = std::move(kept);
            std::vector<std::size_t> to(loose.size());
            for (std::size_t j = 0; j < loose.size(); ++j) to[j] = nearest(loose[j]).first;
            for (std::size_t j = 0; j < loose.size(); ++j) join(parts[to[j]], loose[j]);
        }
        if (parts.empty()) parts.push_back(Part{});
        parts.front().members.insert(parts.front().members.end(), unread.begin(), unread.end());
        for (const Part& part : parts) {
            std::vector<std::uint64_t> tables;
            for (const std::size_t i : part.members) tables.push_back(members[i]);
            std::sort(tables.begin(), tables.end());
            out.target.push_back(classes.target[c]);
            out.members.push_back(std::move(tables));
        }
    }
    // Numbered by their smallest table.
    std::vector<std::size_t> by_first(out.members.size());
    for (std::size_t p = 0; p < by_first.size(); ++p) by_first[p] = p;
    std::sort(by_first.begin(), by_first.end(),
              [&](std::size_t a, std::size_t b) { return out.members[a].front() < out.members[b].front(); });
    TableClasses sorted;
    for (const std::size_t p : by_first) {
        sorted.target.push_back(out.target[p]);
        sorted.members.push_back(std::move(out.members[p]));
    }
    return sorted;
}

}  // namespace corvanta
