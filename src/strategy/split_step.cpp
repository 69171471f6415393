// The splits of an assignment's classes by co-occurrence.
#include "strategy/split_step.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <utility>

namespace corvanta {

namespace {

// The TPC-DS scansets as bitsets over ids 0..T, each with its count of ids
// outside 1..T plus its surplus: what a mapped scanset's distance is taken
// against without bitsets as wide as the workload.
struct TargetBits {
    std::size_t words = 1;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint64_t> extra;

    explicit TargetBits(const Problem& problem) : words(static_cast<std::size_t>(problem.n_tpcds_tables / 64 + 1)) {
        const std::uint64_t T = problem.n_tpcds_tables;
        for_each_tree_scanset(problem.tpcds_tree, [&](const Scanset& s) {
            const std::size_t at = bits.size();
            bits.resize(at + words, 0);
            std::uint64_t outside = s.surplus;
            std::vector<std::uint64_t> ids = s.tables;
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            for (const std::uint64_t id : ids) {
                if (id >= 1 && id <= T) {
                    bits[at + id / 64] |= std::uint64_t{1} << (id % 64);
                } else {
                    ++outside;
                }
            }
            extra.push_back(outside);
        });
    }

    // The cost of scanset `s` with every table mapped by `target_of`.
    template <typename TargetOf>
    double cost(const Problem& problem, std::size_t s, std::vector<std::uint64_t>& mapped, TargetOf&& target_of) const {
        if (extra.empty()) return 0.0;
        std::fill(mapped.begin(), mapped.end(), 0);
        std::uint64_t folded = 0;
        for (const std::uint64_t r : problem.redset_scanset_list[s].tables) {
            const std::uint64_t t = target_of(r);
            std::uint64_t& word = mapped[t / 64];
            const std::uint64_t bit = std::uint64_t{1} << (t % 64);
            if (word & bit) ++folded;
            word |= bit;
        }
        std::uint64_t nearest = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t q = 0; q < extra.size(); ++q) {
            std::uint64_t d = extra[q];
            for (std::size_t w = 0; w < words; ++w) d += static_cast<std::uint64_t>(std::popcount(bits[q * words + w] ^ mapped[w]));
            nearest = std::min(nearest, d);
        }
        return static_cast<double>(problem.redset_scanset_counters[s]) * static_cast<double>(nearest + folded);
    }
};

}  // namespace

std::optional<SplitMove> best_split_move(const Problem& problem, const Assignment& assignment,
                                         const TableClasses& classes, const std::vector<ClassSplit>& splits,
                                         const std::atomic<bool>* stop) {
    if (problem.n_tpcds_tables < 2) return std::nullopt;
    const TargetBits targets(problem);
    std::vector<std::uint64_t> mapped(targets.words, 0);
    std::vector<char> moving(problem.n_redset_tables + 1, 0);
    std::optional<SplitMove> best;
    double best_change = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < splits.size(); ++k) {
        const ClassSplit& split = splits[k];
        const std::uint64_t from = classes.target[split.class_index];
        for (int side = 0; side < 2; ++side) {
            const std::vector<std::uint64_t>& tables = split.sides[side];
            // The scansets that read the side, each once, with their costs now.
            std::vector<std::uint64_t> read;
            for (const std::uint64_t r : tables) {
                if (r < problem.r_table_to_scansets.size()) {
                    const auto& list = problem.r_table_to_scansets[r];
                    read.insert(read.end(), list.begin(), list.end());
                }
            }
            std::sort(read.begin(), read.end());
            read.erase(std::unique(read.begin(), read.end()), read.end());
            std::vector<double> now(read.size());
            for (std::size_t i = 0; i < read.size(); ++i) {
                now[i] = targets.cost(problem, read[i], mapped, [&](std::uint64_t r) { return assignment.at(r); });
            }
            for (const std::uint64_t r : tables) moving[r] = 1;
            const std::vector<std::uint64_t>* allowed = allowed_of(problem.allowed, tables.front());
            const std::uint64_t n_targets = allowed ? allowed->size() : problem.n_tpcds_tables;
            for (std::uint64_t j = 0; j < n_targets && !stop_requested(stop); ++j) {
                const std::uint64_t to = allowed ? (*allowed)[j] : j + 1;
                if (to == from) continue;
                double change = 0.0;
                for (std::size_t i = 0; i < read.size(); ++i) {
                    change += targets.cost(problem, read[i], mapped, [&](std::uint64_t r) {
                        return moving[r] ? to : assignment.at(r);
                    }) - now[i];
                }
                if (change < best_change) {
                    best_change = change;
                    best = SplitMove{k, side, to};
                }
            }
            for (const std::uint64_t r : tables) moving[r] = 0;
        }
    }
    if (stop_requested(stop)) return std::nullopt;
    return best;
}

std::vector<ClassSplit> class_splits(const Problem& problem, const TableClasses& classes, std::size_t limit) {
    const std::size_t k = classes.members.size();
    std::vector<std::size_t> class_of(problem.n_redset_tables + 1, 0);
    for (std::size_t c = 0; c < k; ++c) {
        for (const std::uint64_t r : classes.members[c]) class_of[r] = c;
    }
    // Per class: the scansets' weight, and the edges between members (by
    // table ids, smaller first) with the number of scansets reading both.
    std::vector<double> weight(k, 0.0);
    std::map<std::size_t, std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> edges;
    std::vector<std::pair<std::size_t, std::uint64_t>> read;  // (class, table) of one scanset
    for (std::size_t s = 0; s < problem.redset_scanset_list.size(); ++s) {
        read.clear();
        for (const std::uint64_t r : problem.redset_scanset_list[s].tables) {
            if (r >= 1 && r <= problem.n_redset_tables) read.emplace_back(class_of[r], r);
        }
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        for (std::size_t i = 0; i < read.size();) {
            std::size_t j = i + 1;
            while (j < read.size() && read[j].first == read[i].first) ++j;
            if (j - i >= 2) {
                weight[read[i].first] += static_cast<double>(problem.redset_scanset_counters[s]);
                auto& class_edges = edges[read[i].first];
                for (std::size_t a = i; a < j; ++a) {
                    for (std::size_t b = a + 1; b < j; ++b) ++class_edges[{read[a].second, read[b].second}];
                }
            }
            i = j;
        }
    }

    std::vector<std::size_t> order;
    for (const auto& entry : edges) order.push_back(entry.first);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
    if (order.size() > limit) order.resize(limit);

    std::vector<ClassSplit> out;
    for (const std::size_t c : order) {
        const std::vector<std::uint64_t>& members = classes.members[c];
        std::map<std::uint64_t, std::size_t> local;
        for (std::size_t i = 0; i < members.size(); ++i) local[members[i]] = i;
        std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> adjacent(members.size());
        for (const auto& [pair, n] : edges[c]) {
            const std::size_t a = local.at(pair.first), b = local.at(pair.second);
            adjacent[a].emplace_back(b, n);
            adjacent[b].emplace_back(a, n);
        }
        // The largest connected part (the first of equal ones), coloured by
        // breadth-first search from its smallest member.
        std::vector<int> colour(members.size(), -1);
        std::vector<std::size_t> largest;
        for (std::size_t root = 0; root < members.size(); ++root) {
            if (colour[root] >= 0 || adjacent[root].empty()) continue;
            std::vector<std::size_t> part{root};
            colour[root] = 0;
            for (std::size_t q = 0; q < part.size(); ++q) {
                for (const auto& [next, n] : adjacent[part[q]]) {
                    if (colour[next] >= 0) continue;
                    colour[next] = 1 - colour[part[q]];
                    part.push_back(next);
                }
            }
            if (part.size() > largest.size()) largest = std::move(part);
        }
        // Flip a member while more of its weight lies on its own side; each
        // flip cuts more, so this ends.
        for (bool flipped = true; flipped;) {
            flipped = false;
            for (const std::size_t v : largest) {
                std::uint64_t same = 0, other = 0;
                for (const auto& [next, n] : adjacent[v]) (colour[next] == colour[v] ? same : other) += n;
                if (same > other) {
                    colour[v] = 1 - colour[v];
                    flipped = true;
                }
            }
        }
        ClassSplit split;
        split.class_index = c;
        split.weight = weight[c];
        std::sort(largest.begin(), largest.end());
        for (const std::size_t v : largest) split.sides[colour[v]].push_back(members[v]);
        if (split.sides[0].empty() || split.sides[1].empty()) continue;
        out.push_back(std::move(split));
    }
    return out;
}

}  // namespace corvanta
