// The Hilbert R-tree point index against a brute-force nearest search.
#include "platform/hilbert.h"
#include "platform/random.h"
#include "sampling/hilbertrtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace zr {
namespace {

// Every point entry below `node`, checking the structure on the way: keys
// ascend, a node's key is its largest child's and its box holds the boxes.
void collect(const HilbertRTreeNode& node, std::vector<std::pair<int32_t, int32_t>>& out, int capacity)
{
    // A fatal ASSERT_ macro returns from the function it stands in, which forces this helper to
    // return void. It ends only this level of the recursion; the calling level goes on with its
    // next child.
    ASSERT_LE(int(node.children.size()), capacity);
    for (const auto& child : node.children) {
        const HilbertRTreeNode& c = *child.second;
        EXPECT_EQ(child.first, c.key);
        EXPECT_LE(node.xMin, c.xMin);
        EXPECT_GE(node.xMax, c.xMax);
        EXPECT_LE(node.yMin, c.yMin);
        EXPECT_GE(node.yMax, c.yMax);
        if (node.isLeaf) {
            // The children of a leaf are the point entries themselves. An entry's box is a single
            // cell, so its minimum corner is the point.
            out.emplace_back(c.xMin, c.yMin);
        } else {
            collect(c, out, capacity);
        }
    }
    // The children are ordered by key, so the last one carries the largest. An empty root has no
    // last child, and calling rbegin on it would be undefined, hence the guard.
    if (!node.children.empty()) {
        EXPECT_EQ(node.key, node.children.rbegin()->first);
    }
}

TEST(HilbertRTree, GridPointsFindThemselves)
{
    // At most 4 entries per node on an 8 by 8 grid: 25 points need at least 7 leaves, more than
    // one root can hold, so the tree has three levels or more.
    HilbertRTree tree(4, 8);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            tree.insert(x, y);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> all;
    collect(tree.getRoot(), all, 4);
    EXPECT_EQ(all.size(), 25u);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            int32_t nx = -1, ny = -1;
            ASSERT_TRUE(tree.nearest(x, y, nx, ny));
            EXPECT_EQ(nx, x);
            EXPECT_EQ(ny, y);
        }
    }
    int32_t nx = -1, ny = -1;
    // The query lies off the stored 5 by 5 block. The corner (4, 4) is at squared distance 9 + 9 =
    // 18, while its neighbours (3, 4) and (4, 3) are at 25, so the answer is unique.
    ASSERT_TRUE(tree.nearest(7, 7, nx, ny));
    EXPECT_EQ(std::make_pair(nx, ny), std::make_pair(4, 4));
}

TEST(HilbertRTree, FifthInsertSplitsTheRootLeaf)
{
    HilbertRTree tree(4, 8);
    const int32_t points[5][2] = {{0, 0}, {3, 3}, {1, 0}, {6, 1}, {2, 5}};
    for (const auto& p : points) {
        tree.insert(p[0], p[1]);
    }
    std::vector<int32_t> keys;
    for (const auto& p : points) {
        // The order must be the tree's own, so the index is computed with the same grid size 8
        // that the tree was given.
        keys.push_back(int32_t(hilbertIndex2D(uint32_t(p[0]), uint32_t(p[1]), 8)));
    }
    std::sort(keys.begin(), keys.end());
    const HilbertRTreeNode& root = tree.getRoot();
    ASSERT_FALSE(root.isLeaf);
    ASSERT_EQ(root.children.size(), 2u);
    const HilbertRTreeNode& low = *root.children.begin()->second;
    const HilbertRTreeNode& high = *root.children.rbegin()->second;
    ASSERT_TRUE(low.isLeaf && high.isLeaf);
    std::vector<int32_t> lowKeys, highKeys;
    for (const auto& c : low.children) {
        lowKeys.push_back(c.first);
    }
    for (const auto& c : high.children) {
        highKeys.push_back(c.first);
    }
    // Five entries split into the three lowest keys and the two highest. Different cells have
    // different Hilbert indices, so no tie can blur the boundary.
    EXPECT_EQ(lowKeys, std::vector<int32_t>(keys.begin(), keys.begin() + 3));
    EXPECT_EQ(highKeys, std::vector<int32_t>(keys.begin() + 3, keys.end()));
    for (const auto& p : points) {
        int32_t nx = -1, ny = -1;
        ASSERT_TRUE(tree.nearest(p[0], p[1], nx, ny));
        EXPECT_EQ(nx, p[0]);
        EXPECT_EQ(ny, p[1]);
    }
}

TEST(HilbertRTree, EmptyTreeReportsNone)
{
    HilbertRTree tree(4, 16);
    // Recognisable start values show that a failed query leaves both outputs as they were.
    int32_t x = 123, y = 456;
    EXPECT_FALSE(tree.nearest(3, 3, x, y));
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 456);
    tree.insert(9, 2);
    EXPECT_TRUE(tree.nearest(0, 15, x, y));
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 2);
}

TEST(HilbertRTree, RandomSetsMatchBruteForce)
{
    RandomGenerator random(1234);
    for (int round = 0; round < 40; ++round) {
        // Grid size and capacity both follow round % 5, from 2 cells a side with capacity 2 up to
        // 32 with capacity 6. Each pairing comes up eight times with other points.
        const int32_t gridSize = 1 << (1 + round % 5);
        const int capacity = 2 + round % 5;
        HilbertRTree tree(capacity, gridSize);
        std::set<std::pair<int32_t, int32_t>> points;
        // The leading 1 keeps the tree from being empty, so nearest must succeed below. On the
        // smallest grid the count runs from 1 to 3, since 4 * 0.6 = 2.4 is cut to 2.
        const int wanted = 1 + int(random.nextFloat() * float(gridSize * gridSize) * 0.6f);
        for (int i = 0; i < wanted; ++i) {
            const int32_t x = std::min(gridSize - 1, int32_t(random.nextFloat() * float(gridSize)));
            const int32_t y = std::min(gridSize - 1, int32_t(random.nextFloat() * float(gridSize)));
            // A cell drawn twice is inserted once, so the set stays an exact reference for the
            // tree.
            if (points.insert({x, y}).second) {
                tree.insert(x, y);
            }
        }
        std::vector<std::pair<int32_t, int32_t>> stored;
        collect(tree.getRoot(), stored, capacity);
        const std::set<std::pair<int32_t, int32_t>> storedSet(stored.begin(), stored.end());
        ASSERT_EQ(storedSet, points) << round;
        // The queries reach one cell past each side of the grid, which also covers points outside
        // every box.
        for (int32_t qy = -1; qy <= gridSize; ++qy) {
            for (int32_t qx = -1; qx <= gridSize; ++qx) {
                int64_t best = INT64_MAX;
                for (const auto& p : points) {
                    const int64_t dx = p.first - qx, dy = p.second - qy;
                    best = std::min(best, dx * dx + dy * dy);
                }
                int32_t nx = 0, ny = 0;
                ASSERT_TRUE(tree.nearest(qx, qy, nx, ny));
                ASSERT_TRUE(points.count({nx, ny}));
                const int64_t dx = nx - qx, dy = ny - qy;
                // Distances are compared instead of points because ties are legal: with (0, 0) and
                // (2, 0) stored, a query at (1, 0) may return either.
                ASSERT_EQ(dx * dx + dy * dy, best) << "round " << round << " query " << qx << ", " << qy;
            }
        }
    }
}

} // namespace
} // namespace zr
