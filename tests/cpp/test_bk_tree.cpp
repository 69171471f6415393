// BK-tree: shape, nearest distances against a linear scan, tall trees on
// small thread stacks.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <random>

#include "index/bk_tree.hpp"

using corvanta::BKTree;
using corvanta::empty_tree_distance;
using corvanta::make_scanset;
using corvanta::manhattan_distance;
using corvanta::Scanset;
using Ids = std::vector<std::uint64_t>;

// With nothing stored there is no distance to return, so the answer is the largest finite double,
// checked both as a literal and as the shared constant.
TEST(BKTree, EmptyTreeAnswersTheLargestFiniteDouble) {
    const BKTree tree;
    const double d = tree.nearest(make_scanset({1, 2}, 4));
    EXPECT_EQ(d, 1.7976931348623157e308);
    EXPECT_EQ(d, empty_tree_distance);
}

// The first insert becomes the root, so the insertion order fixes the shape. {1,3} and {2,3} both
// lie at distance 2 from {1,2}. Key 2 under the root is already taken by {1,3}, so {2,3} goes down
// and hangs below it, again at distance 2. The repeated {1,2} is kept as a child under key 0.
TEST(BKTree, WorkedExampleShapeAndAnswers) {
    BKTree tree;
    for (const Ids& ids : {Ids{1, 2}, Ids{1, 3}, Ids{2, 3}, Ids{1, 2}}) tree.insert(make_scanset(ids, 4));

    ASSERT_TRUE(tree.root);
    EXPECT_EQ(tree.root->scanset.tables, (Ids{1, 2}));
    ASSERT_EQ(tree.root->children.size(), 2u);
    const auto& under_2 = tree.root->children.at(2.0);
    EXPECT_EQ(under_2->scanset.tables, (Ids{1, 3}));
    EXPECT_EQ(under_2->children.at(2.0)->scanset.tables, (Ids{2, 3}));
    EXPECT_EQ(tree.root->children.at(0.0)->scanset.tables, (Ids{1, 2}));

    // {3} differs from {1,3} and from {2,3} by one table and from {1,2} by three, so the nearest
    // is 1. A surplus of 2 on the query adds 2 to every distance, giving 3.
    Scanset q = make_scanset({3}, 4);
    EXPECT_EQ(tree.nearest(q), 1.0);
    q.surplus = 2;
    EXPECT_EQ(tree.nearest(q), 3.0);
}

// The listing order of the ids does not matter: {3,2,1} is at distance 0 from {1,2,3}, leaving
// just the surplus of 5. {4} would cost 4 + 5 = 9.
TEST(BKTree, QueryEqualToAStoredScansetAnswersItsOwnSurplus) {
    BKTree tree;
    tree.insert(make_scanset({1, 2, 3}, 8));
    tree.insert(make_scanset({4}, 8));
    Scanset q = make_scanset({3, 2, 1}, 8);
    q.surplus = 5;
    EXPECT_EQ(tree.nearest(q), 5.0);
}

// Random scansets: every query equals the minimum of a linear scan, whatever
// the insertion order.
TEST(BKTree, NearestEqualsLinearScanForAnyInsertionOrder) {
    std::mt19937_64 rng(7);
    // Ids run from 0 to 80 inclusive, so a single 64-bit word could not hold every scanset's bits.
    const std::uint64_t width = 80;
    auto random_ids = [&] {
        Ids ids;
        const int n = static_cast<int>(rng() % 7);
        for (int i = 0; i < n; ++i) ids.push_back(rng() % (width + 1));
        return ids;
    };
    std::vector<Scanset> stored;
    for (int i = 0; i < 60; ++i) stored.push_back(make_scanset(random_ids(), width));
    stored.push_back(stored[3]);  // a repeat

    std::vector<Scanset> shuffled = stored;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    BKTree a;
    BKTree b;
    for (const Scanset& s : stored) a.insert(s);
    for (const Scanset& s : shuffled) b.insert(s);

    for (int i = 0; i < 300; ++i) {
        Scanset q = make_scanset(random_ids(), width);
        q.surplus = rng() % 3;
        double expected = empty_tree_distance;
        for (const Scanset& s : stored) expected = std::min(expected, manhattan_distance(q, s));
        EXPECT_EQ(a.nearest(q), expected);
        EXPECT_EQ(b.nearest(q), expected);
    }
}

namespace {

struct TallTreeRun {
    double answer = -1;
    bool done = false;
};

void* build_query_destroy(void* arg) {
    auto* run = static_cast<TallTreeRun*>(arg);
    {
        // The chain that 20,000 inserts of one scanset build (key 0 under
        // key 0 ...), linked directly: inserting them one by one walks the
        // whole chain each time.
        BKTree tree;
        const Scanset s = make_scanset({1, 2, 3}, 64);
        tree.insert(s);
        // The raw pointer follows the deepest node while each node is owned by its parent's
        // children map. The pointer to the new node must be taken before the move empties the
        // unique_ptr.
        BKTree::Node* tail = tree.root.get();
        for (int i = 1; i < 20000; ++i) {
            auto node = std::make_unique<BKTree::Node>(BKTree::Node{s, {}});
            BKTree::Node* next = node.get();
            tail->children.emplace(0.0, std::move(node));
            tail = next;
        }
        tree.insert(make_scanset({9}, 64));  // walks the whole chain
        run->answer = tree.nearest(make_scanset({1, 2}, 64));
    }  // released here, on the small stack
    // Set after the inner scope ends, so true means that the tree was released too. A release
    // using one stack frame per level could not fit 20,000 levels in 64 KiB.
    run->done = true;
    return nullptr;
}

}  // namespace

TEST(BKTree, TallChainIsQueriedAndReleasedOnA64KiBStack) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    TallTreeRun run;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, build_query_destroy, &run), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.done);
    // The nearest stored scanset is {1,2,3}, one table away from {1,2}; {9} is three away. The
    // initial -1 can be no distance, so it cannot pass for an answer.
    EXPECT_EQ(run.answer, 1.0);
}
