// The parts of an assignment's classes by how their members are read.
#include "strategy/part_step.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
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

// Per member of a class (local index): the other members read with it, each
// with the number of scansets reading both.
using Cooccurrence = std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>>;

// Cuts `members` (local indices) by co-occurrence into `out`: the members
// read with another member of the set are coloured in two (breadth-first
// from the smallest of each connected piece, then single members flipped
// while a flip cuts more weight, as class_splits does), and each side is cut
// again, while a cut leaves at most a tenth of the weight inside the sides
// (copies of two roles are read together, copies of one role are not: a
// cut between roles leaves nothing inside, noise little). Members read with
// no other member of the set stay with the first side. `mark` (one entry
// per member of the class, all 0) is scratch, left as it was.
void cut_by_cooccurrence(std::vector<std::size_t> members, const Cooccurrence& cooccurrence,
                         std::vector<int>& mark, std::vector<std::vector<std::size_t>>& out) {
    for (const std::size_t v : members) mark[v] = 1;
    std::uint64_t inside = 0;  // twice the weight within the set
    for (const std::size_t v : members) {
        for (const auto& [w, n] : cooccurrence[v]) {
            if (mark[w]) inside += n;
        }
    }
    std::vector<std::size_t> sides[2];
    if (inside > 0) {
        // colour: 0 unread within the set, 1 and 2 the sides (mark - 1)
        for (const std::size_t root : members) {
            if (mark[root] != 1) continue;
            bool linked = false;
            for (const auto& [w, n] : cooccurrence[root]) linked = linked || mark[w] != 0;
            if (!linked) continue;
            std::vector<std::size_t> piece{root};
            mark[root] = 2;
            for (std::size_t q = 0; q < piece.size(); ++q) {
                for (const auto& [w, n] : cooccurrence[piece[q]]) {
                    if (mark[w] != 1) continue;
                    mark[w] = mark[piece[q]] == 2 ? 3 : 2;
                    piece.push_back(w);
                }
            }
        }
        for (bool flipped = true; flipped;) {
            flipped = false;
            for (const std::size_t v : members) {
                if (mark[v] < 2) continue;
                std::uint64_t same = 0, other = 0;
                for (const auto& [w, n] : cooccurrence[v]) {
                    if (mark[w] >= 2) (mark[w] == mark[v] ? same : other) += n;
                }
                if (same > other) {
                    mark[v] = mark[v] == 2 ? 3 : 2;
                    flipped = true;
                }
            }
        }
        std::uint64_t left = 0;  // twice the weight left within the sides
        for (const std::size_t v : members) {
            if (mark[v] < 2) continue;
            for (const auto& [w, n] : cooccurrence[v]) {
                if (mark[w] == mark[v]) left += n;
            }
        }
        for (const std::size_t v : members) sides[mark[v] == 3 ? 1 : 0].push_back(v);
        if (sides[1].empty() || 10 * left > inside) {
            sides[0] = std::move(members);
            sides[1].clear();
        }
    } else {
        sides[0] = std::move(members);
    }
    for (const std::size_t v : sides[0]) mark[v] = 0;
    for (const std::size_t v : sides[1]) mark[v] = 0;
    if (sides[1].empty()) {
        out.push_back(std::move(sides[0]));
        return;
    }
    cut_by_cooccurrence(std::move(sides[0]), cooccurrence, mark, out);
    cut_by_cooccurrence(std::move(sides[1]), cooccurrence, mark, out);
}

}  // namespace

std::optional<TableClasses> class_parts(const Problem& problem, const TableClasses& classes,
                                        const std::atomic<bool>* stop, std::size_t role_scansets) {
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
    Cooccurrence cooccurrence;                             // per member of the class
    std::vector<std::size_t> read_members;                 // the members one scanset reads
    std::vector<int> mark;

    // Per class of two members or more: its parts by profile (local
    // indices), its co-occurrence, and its unread members.
    struct Held {
        std::size_t c = 0;
        std::vector<std::vector<std::size_t>> parts;
        Cooccurrence cooccurrence;
        std::vector<std::size_t> unread;
    };
    std::vector<Held> held;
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
        cooccurrence.assign(k, {});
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
                    read_members.push_back(i);
                    for (const std::uint64_t t : targets) {
                        if (t != classes.target[c] || on[t] >= 2) profiles[i * T + (t - 1)] += 1.0f;
                    }
                }
                for (const std::uint64_t t : targets) on[t] = 0;
                for (std::size_t a = 0; a < read_members.size(); ++a) {
                    for (std::size_t b = 0; b < read_members.size(); ++b) {
                        if (a == b) continue;
                        auto& row = cooccurrence[read_members[a]];
                        const auto at = std::find_if(row.begin(), row.end(),
                                                     [&](const auto& e) { return e.first == read_members[b]; });
                        if (at == row.end()) {
                            row.emplace_back(read_members[b], 1);
                        } else {
                            ++at->second;
                        }
                    }
                }
                read_members.clear();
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
        // Two members always read together (every scanset reading one of
        // them reads the other: the pieces of one table split in two) are
        // no sign of two roles, and keep no edge.
        for (std::size_t i = 0; i < k; ++i) {
            auto& row = cooccurrence[i];
            row.erase(std::remove_if(row.begin(), row.end(),
                                     [&](const auto& e) { return e.second >= std::min(reads[i], reads[e.first]); }),
                      row.end());
        }
        Held h{c, {}, std::move(cooccurrence), std::move(unread)};
        for (Part& part : parts) {
            std::sort(part.members.begin(), part.members.end());
            h.parts.push_back(std::move(part.members));
        }
        held.push_back(std::move(h));
    }
    // With at most role_parts_per_target parts per target, the parts are
    // about the roles, and each is cut by co-occurrence: members read alike
    // may still hold two roles (copies of two tables mostly read together).
    // With more, they are pieces of roles yet, and cutting them only makes
    // more of them, each a table of the coarse problem.
    std::size_t n_parts = out.members.size();
    for (const Held& h : held) n_parts += h.parts.size();
    bool cut = n_parts <= role_parts_per_target * T;
    if (cut) {
        // ... and when their coarse problem has at most role_scansets
        // scansets: parts that are roles read as the target's queries do.
        std::vector<std::size_t> part_of(R + 1, 0);
        std::size_t next = 1;
        for (const std::vector<std::uint64_t>& tables : out.members) {
            for (const std::uint64_t r : tables) part_of[r] = next;
            ++next;
        }
        for (const Held& h : held) {
            for (const std::vector<std::size_t>& part : h.parts) {
                for (const std::size_t i : part) part_of[classes.members[h.c][i]] = next;
                ++next;
            }
            for (const std::size_t i : h.unread) part_of[classes.members[h.c][i]] = next - h.parts.size();
        }
        std::set<std::vector<std::size_t>> lists;
        std::vector<std::size_t> ids;
        for (const Scanset& scanset : problem.redset_scanset_list) {
            ids.clear();
            for (const std::uint64_t id : scanset.tables) ids.push_back(id >= 1 && id <= R ? part_of[id] : 0);
            std::sort(ids.begin(), ids.end());
            lists.insert(ids);
            if (lists.size() > role_scansets) {
                cut = false;
                break;
            }
        }
    }
    for (Held& h : held) {
        const std::vector<std::uint64_t>& members = classes.members[h.c];
        std::vector<std::vector<std::size_t>> pieces;
        mark.assign(members.size(), 0);
        for (std::vector<std::size_t>& part : h.parts) {
            if (cut) {
                cut_by_cooccurrence(std::move(part), h.cooccurrence, mark, pieces);
            } else {
                pieces.push_back(std::move(part));
            }
        }
        pieces.front().insert(pieces.front().end(), h.unread.begin(), h.unread.end());
        for (const std::vector<std::size_t>& piece : pieces) {
            std::vector<std::uint64_t> tables;
            for (const std::size_t i : piece) tables.push_back(members[i]);
            std::sort(tables.begin(), tables.end());
            out.target.push_back(classes.target[h.c]);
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
