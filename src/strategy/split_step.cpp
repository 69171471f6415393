// The splits of an assignment's classes by co-occurrence.
#include "strategy/split_step.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace corvanta {

// Finds classes whose members are read together in scansets and cuts each into two groups of
// tables that are seldom read together. One pass over the scansets builds, per class, a total
// weight and a graph of member pairs. That weight ranks the classes and picks those within
// `limit`, while the pair counts alone decide where a class is cut. For each picked class the
// largest connected part is two-coloured, improved by single flips, and written out as table ids.
// The result is empty when no scanset reads two members of one class.
std::vector<ClassSplit> class_splits(const Problem& problem, const TableClasses& classes, std::size_t limit) {
    const std::size_t k = classes.members.size();
    std::vector<std::size_t> class_of(problem.n_redset_tables + 1, k);  // k: in no class
    for (std::size_t c = 0; c < k; ++c) {
        for (const std::uint64_t r : classes.members[c]) class_of[r] = c;
    }
    // Per class: the scansets' weight, and the edges between members (by
    // table ids, smaller first) with the number of scansets reading both.
    std::vector<double> weight(k, 0.0);
    // A class gets an entry only once a pair is found, so the keys are exactly the classes that
    // can be split.
    std::map<std::size_t, std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> edges;
    std::vector<std::pair<std::size_t, std::uint64_t>> read;  // (class, table) of one scanset
    for (std::size_t s = 0; s < problem.redset_scanset_list.size(); ++s) {
        read.clear();
        for (const std::uint64_t r : problem.redset_scanset_list[s].tables) {
            if (r >= 1 && r <= problem.n_redset_tables && class_of[r] < k) read.emplace_back(class_of[r], r);
        }
        // Sorting puts a class's tables side by side in ascending order, and dropping repeats
        // keeps a table from pairing with itself: class 0 reading 5, 2, 5 leaves the single edge
        // {2, 5}.
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        for (std::size_t i = 0; i < read.size();) {
            std::size_t j = i + 1;
            while (j < read.size() && read[j].first == read[i].first) ++j;
            if (j - i >= 2) {
                // The counter goes to the class weight only: a scanset with counter 50 reading
                // three members adds 50 here but 1 to each of three edges.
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
    // Keys come out of the map ascending, so the stable sort leaves equal weights in class order.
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
            // `part` is both queue and result; it grows inside the loop, hence the index instead
            // of iterators.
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
                // Strict, since flipping on a tie could repeat forever. With edges 0-1 and 0-2 of
                // 1 and 1-2 of 5, colours 0, 1, 1 cut 2; member 1 has same 5, other 1, and its
                // flip raises the cut to 6.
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
        // `split_step` calls front() on each side, which needs a non-empty vector.
        if (split.sides[0].empty() || split.sides[1].empty()) continue;
        out.push_back(std::move(split));
    }
    return out;
}

}  // namespace corvanta
