// BK-tree insertion, nearest-distance walk and release, all without recursion.
#include "index/bk_tree.hpp"

#include <cmath>
#include <vector>

namespace corvanta {

namespace {

void release(std::unique_ptr<BKTree::Node> root) {
    std::vector<std::unique_ptr<BKTree::Node>> pending;
    if (root) pending.push_back(std::move(root));
    while (!pending.empty()) {
        std::unique_ptr<BKTree::Node> node = std::move(pending.back());
        pending.pop_back();
        for (auto& entry : node->children) pending.push_back(std::move(entry.second));
        // `node` now owns no children; it is destroyed here without recursing.
    }
}

}  // namespace

BKTree& BKTree::operator=(BKTree&& other) noexcept {
    if (this != &other) {
        release(std::move(root));
        root = std::move(other.root);
    }
    return *this;
}

BKTree::~BKTree() { release(std::move(root)); }

void BKTree::insert(const Scanset& s) {
    if (!root) {
        root = std::make_unique<Node>(Node{s, {}});
        return;
    }
    Node* node = root.get();
    for (;;) {
        const double d = manhattan_distance(s, node->scanset);
        auto found = node->children.find(d);
        if (found != node->children.end()) {
            node = found->second.get();
            continue;
        }
        node->children.emplace(d, std::make_unique<Node>(Node{s, {}}));
        return;
    }
}

double BKTree::nearest(const Scanset& q) const {
    double best = empty_tree_distance;
    if (!root) return best;

    // Depth-first walk; each frame is a visited node, its distance to q, and
    // the next of its children to consider.
    struct Frame {
        const Node* node;
        double d;
        std::unordered_map<double, std::unique_ptr<Node>>::const_iterator next;
    };
    std::vector<Frame> stack;

    auto visit = [&](const Node* node) {
        const double d = manhattan_distance(q, node->scanset);
        if (d < best) best = d;
        stack.push_back(Frame{node, d, node->children.cbegin()});
    };

    visit(root.get());
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->children.cend()) {
            stack.pop_back();
            continue;
        }
        const double k = top.next->first;
        const Node* child = top.next->second.get();
        const double d = top.d;
        ++top.next;
        // Inclusive window; best may have been lowered by earlier siblings.
        if (std::fabs(d - best) <= k && k <= d + best) visit(child);
    }
    return best;
}

}  // namespace corvanta
