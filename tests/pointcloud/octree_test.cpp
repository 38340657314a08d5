// The octree's cube, splitting and search rules, and the cloud operations
// built on it.
#include "pointcloud/pointcloud.h"
#include "pointcloud/samplekinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zr;

namespace {

// Adds a sample from the cloud's own factory. The position is set before addSample because bounds
// and octree are worked out from it at that moment.
PointSample* addAt(PointCloud& cloud, float x, float y, float z)
{
    PointSample* s = cloud.getFactory().createSample();
    s->position = Vec3<float>(x, y, z);
    cloud.addSample(s);
    return s;
}

// Counts the samples in the leaves below a node and checks on the way that a split node keeps none
// itself. A node has either no children or all eight.
size_t countSamples(const PointOctree::Node& node)
{
    if (!node.children) {
        return node.samples.size();
    }
    EXPECT_TRUE(node.samples.empty());
    size_t n = 0;
    for (int i = 0; i < 8; ++i) {
        n += countSamples(node.children[i]);
    }
    return n;
}

TEST(PointOctreeTest, CubeStartsAtTheMinimumWithTheLargestSide)
{
    PointOctree tree(BoundingBox(Vec3<float>(1, 2, 3), Vec3<float>(5, 3, 5)), 15, 50);
    EXPECT_EQ(tree.cube.min, Vec3<float>(1, 2, 3));
    // The sides are 4, 1 and 2, so the cube has side 4 from the minimum (1, 2, 3) and ends at (5,
    // 6, 7). Half the side is 2, which puts the centre at (3, 4, 5).
    EXPECT_EQ(tree.cube.max, Vec3<float>(5, 6, 7));
    EXPECT_EQ(tree.root.halfSize, 2.0f);
    EXPECT_EQ(tree.root.centre[0], 3.0f);
    EXPECT_EQ(tree.root.centre[1], 4.0f);
    EXPECT_EQ(tree.root.centre[2], 5.0f);
    EXPECT_FALSE(tree.root.children);
}

TEST(PointOctreeTest, The51stSampleSplitsTheRoot)
{
    PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(10, 10, 10)));
    std::vector<PointSample*> added;
    for (int i = 0; i < 50; ++i) {
        added.push_back(addAt(cloud, 0.1f + 0.19f * float(i), 0.2f * float(i % 7), 9.9f - 0.19f * float(i)));
    }
    EXPECT_FALSE(cloud.octree->root.children);
    // At exactly 50 samples the root is still a leaf and holds them in the order they were added.
    EXPECT_EQ(cloud.octree->root.samples, added);
    addAt(cloud, 5.5f, 5.5f, 5.5f);
    ASSERT_TRUE(cloud.octree->root.children);
    EXPECT_TRUE(cloud.octree->root.samples.empty());
    EXPECT_EQ(countSamples(cloud.octree->root), 51u);
    // Every sample went to the child its position names.
    for (int i = 0; i < 8; ++i) {
        const PointOctree::Node& child = cloud.octree->root.children[i];
        EXPECT_EQ(child.halfSize, 2.5f);
        // Bit 0 of the child index stands for the upper half in x, bit 1 in y and bit 2 in z. The
        // centres lie at 5 - 2.5 and 5 + 2.5.
        EXPECT_EQ(child.centre[0], (i & 1) ? 7.5f : 2.5f);
        EXPECT_EQ(child.centre[1], (i & 2) ? 7.5f : 2.5f);
        EXPECT_EQ(child.centre[2], (i & 4) ? 7.5f : 2.5f);
        for (PointSample* s : child.samples) {
            EXPECT_EQ(PointOctree::childIndex(cloud.octree->root, s->position), i);
        }
    }
}

TEST(PointOctreeTest, SixtyEqualPositionsEndInOneLeafAtDepth15)
{
    PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    // Equal positions cannot be separated: each split sends all of them to the same child. Only
    // the depth limit stops the splitting, so the last leaf may exceed its capacity of 50.
    for (int i = 0; i < 60; ++i) {
        addAt(cloud, 0.3f, 0.6f, 0.9f);
    }
    const PointOctree::Node* node = &cloud.octree->root;
    int depth = 0;
    while (node->children) {
        for (int i = 0; i < 8; ++i) {
            // The seven siblings along the path must be empty, which shows that no sample strayed
            // on the way down.
            if (i != PointOctree::childIndex(*node, Vec3<float>(0.3f, 0.6f, 0.9f))) {
                EXPECT_TRUE(node->children[i].samples.empty());
            }
        }
        node = &node->children[PointOctree::childIndex(*node, Vec3<float>(0.3f, 0.6f, 0.9f))];
        ++depth;
    }
    EXPECT_EQ(depth, 15);
    EXPECT_EQ(node->samples.size(), 60u);
}

TEST(PointOctreeTest, CentreTiesGoToTheLowerHalf)
{
    PointOctree tree(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(2, 2, 2)), 15, 50);
    // The test against the centre is strictly greater, so a coordinate equal to it counts as
    // lower. Building and walking the tree must agree on this, or samples would be looked for in
    // the wrong child.
    EXPECT_EQ(PointOctree::childIndex(tree.root, Vec3<float>(1, 1, 1)), 0);
    EXPECT_EQ(PointOctree::childIndex(tree.root, Vec3<float>(1.5f, 1, 1)), 1);
    EXPECT_EQ(PointOctree::childIndex(tree.root, Vec3<float>(1, 1.5f, 1)), 2);
    EXPECT_EQ(PointOctree::childIndex(tree.root, Vec3<float>(1, 1, 1.5f)), 4);
    EXPECT_EQ(PointOctree::childIndex(tree.root, Vec3<float>(1.5f, 1.5f, 1.5f)), 7);
}

TEST(PointOctreeTest, ExactlyRIsNoNeighbour)
{
    PointCloud b(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(4, 4, 4)));
    // Lies at a distance of exactly 3, the search radius, while the next sample at 2.5 is clearly
    // inside. The distance must be less than the radius to count.
    PointSample* atR = addAt(b, 3, 0, 0);
    PointSample* inside = addAt(b, 0, 2.5f, 0);
    PointCloud a;
    PointSample* query = addAt(a, 0, 0, 0);
    BoundarySearch search;
    search.query = query;
    b.octree->collectInRadius(b.octree->root, query->position, 3.0f, search);
    EXPECT_EQ(search.neighbours.count(atR), 0u);
    EXPECT_EQ(search.neighbours.count(inside), 1u);
    // The query is recorded along with its neighbour. This second set is what tells which samples
    // of the searching cloud lie near the other one.
    EXPECT_EQ(search.queries.count(query), 1u);
}

TEST(PointOctreeTest, PositionsOutsideTheCubeStillDescend)
{
    PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    for (int i = 0; i < 120; ++i) {
        // The cube spans 0 to 1, but the child is chosen by comparing with centres only, so points
        // far outside still find a leaf. All 120 must be kept.
        addAt(cloud, -5.0f - float(i), 7.0f, 0.5f);
    }
    EXPECT_EQ(countSamples(cloud.octree->root), 120u);
}

TEST(PointCloudOctreeTest, RebuildKeepsBoundsAndCopyPadsThem)
{
    PointCloud cloud;
    addAt(cloud, 0, 0, 0);
    addAt(cloud, 10, 2, 0);
    const BoundingBox before = cloud.bounds;
    cloud.rebuildOctree();
    ASSERT_NE(cloud.octree, nullptr);
    // Rebuilding pads the box for the octree only; the cloud's own bounds stay as they were.
    EXPECT_EQ(cloud.bounds.min, before.min);
    EXPECT_EQ(cloud.bounds.max, before.max);
    EXPECT_EQ(countSamples(cloud.octree->root), 2u);
    // The octree is built over the padded box.
    BoundingBox padded = before;
    padded.enlarge(0.0015f, 1.001f);
    EXPECT_EQ(cloud.octree->cube.min, padded.min);

    PointCloud source;
    addAt(source, 4, 1, 0);
    cloud.copySamplesFrom(source);
    EXPECT_EQ(cloud.samples.size(), 3u);
    EXPECT_EQ(countSamples(cloud.octree->root), 3u);
    // The copied point (4, 1, 0) already lies inside the old bounds, so this change comes from the
    // padding alone: with an octree present, copying stores the padded box in the cloud.
    EXPECT_EQ(cloud.bounds.min, padded.min);
    EXPECT_EQ(cloud.bounds.max, padded.max);
    // z had no extent: widened by 0.0015 on each side.
    EXPECT_FLOAT_EQ(cloud.bounds.max.z, 0.0015f);
    // The cloud holds a copy of its own, so the source may be cleared or destroyed later.
    EXPECT_NE(cloud.samples[2], source.samples[0]);
    EXPECT_EQ(cloud.samples[2]->position, Vec3<float>(4, 1, 0));

    cloud.dropOctree();
    EXPECT_EQ(cloud.octree, nullptr);
    const BoundingBox unpadded = cloud.bounds;
    cloud.copySamplesFrom(source);
    EXPECT_EQ(cloud.samples.size(), 4u);
    // Without an octree the bounds are not padded, and the copied point lies inside them, so they
    // stay exactly equal.
    EXPECT_EQ(cloud.bounds.min, unpadded.min);
    EXPECT_EQ(cloud.bounds.max, unpadded.max);
}

TEST(PointCloudOctreeTest, BoundarySearchCopiesEachSampleOnce)
{
    WexelPointCloud a, b;
    a.addSample(Vec3<float>(0, 0, 0), 1, Vec3<float>(0, 0, 1));
    a.addSample(Vec3<float>(0.2f, 0, 0), 2, Vec3<float>(0, 0, 1));
    a.addSample(Vec3<float>(50, 0, 0), 3, Vec3<float>(0, 0, 1));
    b.addSample(Vec3<float>(0.1f, 0, 0), 10, Vec3<float>(0, 1, 0));
    b.addSample(Vec3<float>(-20, 0, 0), 11, Vec3<float>(0, 1, 0));
    // Only the cloud that is searched gets an octree; the one whose samples serve as queries needs
    // none.
    b.rebuildOctree();
    std::vector<PointSample*> mine, theirs;
    a.findBoundarySamples(b, mine, theirs, 0.5f);
    ASSERT_EQ(mine.size(), 1u);
    // Sample 10 lies 0.1 from both samples 1 and 2 and so is found twice, but it is listed once.
    // Sample 11 at -20 is out of reach.
    EXPECT_EQ(static_cast<WexelPointSample*>(mine[0])->index, 10u);
    EXPECT_NE(mine[0], b.samples[0]);
    ASSERT_EQ(theirs.size(), 2u);
    uint32_t indices[2] = {static_cast<WexelPointSample*>(theirs[0])->index,
                           static_cast<WexelPointSample*>(theirs[1])->index};
    // The order of the results is not part of the contract, so the indices are sorted before
    // comparing.
    std::sort(indices, indices + 2);
    EXPECT_EQ(indices[0], 1u);
    EXPECT_EQ(indices[1], 2u);

    // Farther apart than r: both lists untouched.
    std::vector<PointSample*> none1, none2;
    // The nearest pair is 0.1 apart, twice this radius.
    a.findBoundarySamples(b, none1, none2, 0.05f);
    EXPECT_TRUE(none1.empty());
    EXPECT_TRUE(none2.empty());

    // Without an octree the other cloud's list is scanned.
    b.dropOctree();
    std::vector<PointSample*> scan1, scan2;
    a.findBoundarySamples(b, scan1, scan2, 0.5f);
    // The plain scan must give the same numbers as the search through the octree, one and two.
    EXPECT_EQ(scan1.size(), 1u);
    EXPECT_EQ(scan2.size(), 2u);
}

} // namespace
