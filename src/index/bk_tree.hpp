// BK-tree over scansets by Manhattan distance; answers the distance from a
// query to its nearest stored scanset. Filled from one thread, then queried
// concurrently and read-only.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "index/scanset.hpp"

namespace corvanta {

// Answer of nearest() on an empty tree: the largest finite double.
inline constexpr double empty_tree_distance = 1.7976931348623157e308;

struct BKTree {
    struct Node {
        Scanset scanset;
        std::unordered_map<double, std::unique_ptr<Node>> children;  // key: distance to this node
    };

    std::unique_ptr<Node> root;

    BKTree() = default;
    BKTree(const BKTree&) = delete;
    BKTree& operator=(const BKTree&) = delete;
    BKTree(BKTree&&) noexcept = default;
    BKTree& operator=(BKTree&&) noexcept;
    // Releases the nodes with an explicit stack: the tree may be far taller
    // than a worker thread's stack allows to recurse.
    ~BKTree();

    void insert(const Scanset& s);
    // Smallest distance from q to any stored scanset; empty_tree_distance when empty.
    double nearest(const Scanset& q) const;
};

// Calls visit(scanset) for every scanset the tree holds, in an order that
// depends on the tree's layout, with an explicit stack (the tree may be
// taller than a thread's stack allows to recurse).
template <typename Visit>
void for_each_tree_scanset(const BKTree& tree, Visit visit) {
    std::vector<const BKTree::Node*> pending;
    if (tree.root) pending.push_back(tree.root.get());
    while (!pending.empty()) {
        const BKTree::Node* node = pending.back();
        pending.pop_back();
        visit(node->scanset);
        for (const auto& entry : node->children) pending.push_back(entry.second.get());
    }
}

}  // namespace corvanta
