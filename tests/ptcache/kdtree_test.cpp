/*
 * Checks the KD tree over path tracer points: its node structure first, then its four walks (box,
 * triangle, gauss and nearest) against a plain loop over the same arrays. The walks and the loop
 * share one acceptance test, PathTracerQuery::accepts, so a difference points at the traversal or
 * the weights; the limits of that test get a table of their own. A query is filled with position,
 * normal, threshold and squared radius, and the walk leaves its results in it, so each walk starts
 * from a fresh copy. The octree search used for deposits is held to the same nearest point.
 */
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracerkdtree.h"
#include "ptcache/pathtracerquery.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zr;

// The sample comes from the cloud's own factory, which is what makes the cast valid. Its fields
// are set before addSample because the octree sorts it in by position. Points at the same place
// are kept apart, not merged, as the test with 500 coincident points relies on.
PathTracerSample* addPoint(PathTracerPointCloud& cloud, const Vec3<float>& p, const Vec3<float>& n,
    const Vec3<float>& e, int32_t count)
{
    auto* s = static_cast<PathTracerSample*>(cloud.getFactory().createSample());
    s->position = p;
    s->normal = n;
    s->irradiance = e;
    s->numSamples = count;
    cloud.addSample(s);
    return s;
}

BoundingBox unitBox()
{
    return BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 1.0f, 1.0f));
}

// The structure every walk and the cache file rely on.
void expectWellFormed(const PathTracerKdTree& tree, uint64_t n)
{
    // Points claimed by the leaves met so far; the next leaf has to start exactly here, which
    // rules out both gaps and overlaps.
    uint64_t covered = 0;
    for (uint64_t i = 0; i < tree.nodes.size(); ++i) {
        const KdNode& node = tree.nodes[i];
        if (node.axis() == 3) {
            EXPECT_EQ(node.word0, KD_LEAF_WORD);
            EXPECT_EQ(node.first, covered) << "leaves cover the points in node order";
            covered += node.count;
            continue;
        }
        EXPECT_TRUE(node.hasRight()) << "every split node has a right child";
        // Children come after their parent, so a walk moves forward through the array and must
        // end.
        EXPECT_GT(node.right(), i);
        EXPECT_LT(node.right(), tree.nodes.size());
        EXPECT_EQ(node.count, 0u);
        // A left child has no index of its own, as it is the node right after its parent; the
        // right child must therefore lie beyond i + 1.
        if (node.hasLeft()) {
            EXPECT_LT(i + 1, node.right());
        }
    }
    EXPECT_EQ(covered, n);
    ASSERT_EQ(tree.order.size(), n);
    // With n entries, each below n and none seen twice, `order` is a permutation of the points.
    std::vector<bool> seen(n, false);
    for (uint64_t index : tree.order) {
        ASSERT_LT(index, n);
        EXPECT_FALSE(seen[index]);
        seen[index] = true;
    }
}

TEST(PathTracerKdTree, TwentySevenSamplesMakeOneLeafSortedByX)
{
    PathTracerPointCloud cloud(unitBox());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 27; ++i) {
        addPoint(cloud, Vec3<float>(u(rng), u(rng), u(rng)), Vec3<float>(0, 0, 1), Vec3<float>(1, 1, 1), 1);
    }
    PathTracerKdTree tree(cloud.samples);
    ASSERT_EQ(tree.nodes.size(), 1u);
    // The low two bits are 11, axis 3 for a leaf, and bit 2 is clear, so there is no left child;
    // the index bits are all ones for no right child.
    EXPECT_EQ(tree.nodes[0].word0, 0xFFFFFFFBu);
    EXPECT_EQ(tree.nodes[0].first, 0u);
    EXPECT_EQ(tree.nodes[0].count, 27u);
    EXPECT_EQ(tree.maxDepth, 0u);
    ASSERT_EQ(tree.order.size(), 27u);
    for (size_t i = 1; i < tree.order.size(); ++i) {
        EXPECT_LE(cloud.samples[tree.order[i - 1]]->position.x, cloud.samples[tree.order[i]]->position.x);
    }
    // The tree's point array is already in `order` sequence, so leaves index it directly and
    // `order` leads back to the cloud.
    for (size_t i = 0; i < tree.points.size(); ++i) {
        EXPECT_EQ(tree.points[i].position[0], cloud.samples[tree.order[i]]->position.x);
    }
}

TEST(PathTracerKdTree, CoincidentPointsAndNoPointsMakeNoSplit)
{
    PathTracerPointCloud cloud(unitBox());
    for (int i = 0; i < 500; ++i) {
        addPoint(cloud, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), Vec3<float>(1, 1, 1), 1);
    }
    PathTracerKdTree tree(cloud.samples);
    // 500 points are far more than the 27 that fit one leaf above, but with no extent on any axis
    // a split could not separate them.
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].count, 500u);

    // The braces matter: with parentheses in their place this line would declare a function.
    PathTracerKdTree empty(std::vector<PointSample*>{});
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_TRUE(empty.order.empty());
    EXPECT_TRUE(empty.points.empty());
    EXPECT_EQ(empty.maxDepth, 0u);
}

// Brute force over the tree's own arrays with the same acceptance test.
struct BruteForce {
    // Reference sums for the three weighted gathers, kept side by side so that one pass over the
    // points serves them all.
    float box[3] = {0, 0, 0};
    int32_t count = 0;
    float triangle[3] = {0, 0, 0};
    float triangleCount = 0;
    float gauss[3] = {0, 0, 0};
    float gaussCount = 0;
    float nearest = FLT_MAX;
    // Stays at UINT64_MAX when no point was accepted, which the test uses as its mark for an empty
    // result.
    uint64_t nearestIndex = UINT64_MAX;
};

// Tests each point in array order without using the nodes. The query is taken by value, so the
// caller's copy stays as it was for the walks.
BruteForce bruteForce(const PathTracerKdTree& tree, PathTracerQuery query)
{
    BruteForce b;
    for (uint64_t i = 0; i < tree.points.size(); ++i) {
        float d2;
        if (!query.accepts(tree.points[i].position, tree.points[i].normal, 0.001f, true, d2)) {
            continue;
        }
        const KdValue& v = tree.values[i];
        // Weights fall with the squared distance relative to the squared radius. At half the
        // radius the ratio is 0.25, which gives a triangle weight of 0.75 and a gauss weight of
        // exp(-1.25), about 0.287.
        const float wt = 1.0f - d2 / query.radiusSquared;
        const float wg = expf(-5.0f * d2 / query.radiusSquared);
        for (int c = 0; c < 3; ++c) {
            b.box[c] += v.irradiance[c];
            b.triangle[c] += wt * v.irradiance[c];
            b.gauss[c] += wg * v.irradiance[c];
        }
        b.count += v.numSamples;
        b.triangleCount += wt * float(v.numSamples);
        b.gaussCount += wg * float(v.numSamples);
        // Strictly less, so of two points at the same distance the one earlier in the array is
        // kept.
        if (d2 < b.nearest) {
            b.nearest = d2;
            b.nearestIndex = i;
        }
    }
    return b;
}

// Float sums depend on the order of adding, and a walk may meet the points in another order than
// the loop. The tolerance is 1e-5 up to a magnitude of 1 and grows with the value beyond that:
// 0.002 for a sum of 200.
void expectClose(float walk, float brute)
{
    EXPECT_NEAR(walk, brute, 1e-5f * std::max(1.0f, std::fabs(brute)));
}

TEST(PathTracerKdTree, EveryWalkAcceptsWhatBruteForceAccepts)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const auto direction = [&]() {
        // Normals within about 40 degrees of +z, so the normal test both
        // passes and fails.
        const Vec3<float> d(u(rng) - 0.5f, u(rng) - 0.5f, 1.0f);
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return Vec3<float>(d.x / l, d.y / l, d.z / l);
    };
    PathTracerPointCloud cloud(unitBox());
    // A slab just 0.1 thick keeps the points dense, so that radii of 0.01 to 0.06 find neighbours
    // while many points still fail the normal or the plane test.
    for (int i = 0; i < 10000; ++i) {
        addPoint(cloud, Vec3<float>(u(rng), u(rng), 0.1f * u(rng)), direction(),
            Vec3<float>(u(rng), u(rng), u(rng)), 1 + int32_t(u(rng) * 4.0f));
    }
    PathTracerKdTree tree(cloud.samples);
    expectWellFormed(tree, 10000);
    EXPECT_GT(tree.nodes.size(), 100u);

    int accepted = 0;
    for (int q = 0; q < 300; ++q) {
        const float p[3] = {u(rng), u(rng), 0.1f * u(rng)};
        const Vec3<float> nv = direction();
        const float n[3] = {nv.x, nv.y, nv.z};
        const float r = 0.01f + 0.05f * u(rng);
        PathTracerQuery base;
        base.position = p;
        base.normal = n;
        // A cosine of 0.95 is about 18 degrees, well within the spread of the normals.
        base.normalThreshold = 0.95f;
        base.radiusSquared = r * r;
        const BruteForce b = bruteForce(tree, base);
        accepted += b.count > 0;

        PathTracerQuery box = base;
        PathTracerKdTree::gatherBox(tree, p, r, box, 0);
        // Counts are integers and must agree exactly; the irradiance sums below get the tolerance.
        EXPECT_EQ(box.countSum, b.count);
        PathTracerQuery tri = base;
        // The divisor scales the squared distance in the weight and is set apart from the radius
        // of acceptance. Here both are r * r, to match the loop.
        tri.divisor = r * r;
        PathTracerKdTree::gatherTriangle(tree, p, r, tri, 0);
        expectClose(tri.weightedCount, b.triangleCount);
        PathTracerQuery gauss = base;
        gauss.divisor = r * r;
        // The same 5 as in the loop's exponent.
        gauss.falloff = 5.0f;
        PathTracerKdTree::gatherGauss(tree, p, r, gauss, 0);
        expectClose(gauss.weightedCount, b.gaussCount);
        for (int c = 0; c < 3; ++c) {
            expectClose(box.irradiance[c], b.box[c]);
            expectClose(tri.irradiance[c], b.triangle[c]);
            expectClose(gauss.irradiance[c], b.gauss[c]);
        }

        PathTracerQuery nearest = base;
        // The search distance starts unlimited and shrinks as points are found; acceptance is
        // still bounded by `radiusSquared`.
        float m = FLT_MAX;
        PathTracerKdTree::findNearest(tree, p, &m, nearest, 0);
        if (b.nearestIndex == UINT64_MAX) {
            // Nothing accepted leaves the query's result fields at their starting values.
            EXPECT_EQ(nearest.bestSamples, 0);
            EXPECT_EQ(nearest.bestDistance, FLT_MAX);
        } else {
            // Exact equality is right here: nothing is summed, and both sides get the squared
            // distance from the same acceptance test.
            EXPECT_EQ(nearest.bestDistance, b.nearest);
            EXPECT_EQ(nearest.bestSamples, tree.values[b.nearestIndex].numSamples);
            EXPECT_EQ(nearest.irradiance[0], tree.values[b.nearestIndex].irradiance[0]);
        }

        // The octree walk of the deposits finds the same point.
        PathTracerQuery octree = base;
        // This walk takes a plain distance, not a squared one, starting at r. On success it holds
        // the distance found, hence the square root in the check below.
        float radius = r;
        findNearestOctreeSample(*cloud.octree, cloud.octree->root, p, &radius, octree);
        if (b.nearestIndex == UINT64_MAX) {
            EXPECT_EQ(octree.bestSample, nullptr);
        } else {
            ASSERT_NE(octree.bestSample, nullptr);
            // The octree returns a sample and not an index into the tree's arrays, so the two are
            // matched by position.
            EXPECT_EQ(octree.bestSample->position.x, tree.points[b.nearestIndex].position[0]);
            EXPECT_EQ(octree.bestSample->position.y, tree.points[b.nearestIndex].position[1]);
            EXPECT_EQ(radius, std::sqrt(b.nearest));
        }
    }
    // Counts the queries that accepted something. If nearly all came back empty, the comparisons
    // above would pass without testing much.
    EXPECT_GT(accepted, 100) << "the queries must exercise the walks";
}

TEST(PathTracerKdTree, AcceptanceBoundaries)
{
    const float up[3] = {0.0f, 0.0f, 1.0f};
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    struct Case {
        const char* what;
        float q[3];
        float nq[3];
        float threshold;
        float radiusSquared;
        bool accepted;
    };
    // The cosine of 0.5 radians, about 0.878. The tilted normal in the table has this as its z, so
    // its dot product with `up` equals the threshold exactly.
    const float c30 = std::cos(0.5f);
    // Radius and normal limits are exclusive, the plane limit is inclusive. At 0.5 the squared
    // distance is exactly 0.25 and the point is refused; at 0.49 it is 0.2401 and accepted.
    // Offsets of 0.01 to either side of the plane pass, 0.011 does not, even though these points
    // are far inside the radius.
    const Case cases[] = {
        {"exactly at the radius", {0.5f, 0.0f, 0.0f}, {0, 0, 1}, 0.5f, 0.25f, false},
        {"just inside the radius", {0.49f, 0.0f, 0.0f}, {0, 0, 1}, 0.5f, 0.25f, true},
        {"exactly at the normal threshold", {0.1f, 0.0f, 0.0f}, {0, std::sin(0.5f), c30}, c30, 1.0f, false},
        {"leak value exactly -0.01", {0.0f, 0.0f, 0.01f}, {0, 0, 1}, 0.5f, 1.0f, true},
        {"more than 0.01 in front", {0.0f, 0.0f, 0.011f}, {0, 0, 1}, 0.5f, 1.0f, false},
        // A point as far behind the query surface lies on another surface
        // beside it (a ceiling 0.02 over a panel's underside), whose light
        // the query does not get.
        {"leak value exactly 0.01 behind", {0.0f, 0.0f, -0.01f}, {0, 0, 1}, 0.5f, 1.0f, true},
        {"more than 0.01 behind", {0.0f, 0.0f, -0.011f}, {0, 0, 1}, 0.5f, 1.0f, false},
        {"a surface 0.02 behind", {0.05f, 0.0f, -0.02f}, {0, 0, 1}, 0.5f, 1.0f, false},
        {"far behind the surface", {0.0f, 0.0f, -0.2f}, {0, 0, 1}, 0.5f, 1.0f, false},
    };
    for (const Case& c : cases) {
        PathTracerQuery query;
        query.position = origin;
        query.normal = up;
        query.normalThreshold = c.threshold;
        query.radiusSquared = c.radiusSquared;
        float d2 = -1.0f;
        EXPECT_EQ(query.accepts(c.q, c.nq, 0.001f, true, d2), c.accepted) << c.what;
    }
}

TEST(PathTracerKdTree, TriangleWeightAndNearestTies)
{
    PathTracerPointCloud cloud(unitBox());
    const Vec3<float> up(0, 0, 1);
    addPoint(cloud, Vec3<float>(0.5f, 0.5f, 0.5f), up, Vec3<float>(2, 2, 2), 1);
    addPoint(cloud, Vec3<float>(0.6f, 0.5f, 0.5f), up, Vec3<float>(3, 3, 3), 7);
    addPoint(cloud, Vec3<float>(0.4f, 0.5f, 0.5f), up, Vec3<float>(5, 5, 5), 9);
    PathTracerKdTree tree(cloud.samples);
    const float p[3] = {0.5f, 0.5f, 0.5f};
    const float n[3] = {0.0f, 0.0f, 1.0f};
    PathTracerQuery query;
    query.position = p;
    query.normal = n;
    query.normalThreshold = 0.5f;
    // A radius of 0.01, squared. The two neighbours are 0.1 away, a squared distance of 0.01, so
    // they are refused and the middle point alone adds its 2.
    query.radiusSquared = 0.0001f;
    query.divisor = 0.0001f;
    PathTracerKdTree::gatherTriangle(tree, p, 0.01f, query, 0);
    EXPECT_EQ(query.weightedCount, 1.0f) << "a point at distance 0 weighs 1";
    EXPECT_EQ(query.irradiance[0], 2.0f);

    // Two points at one distance (exact in binary): the walk keeps the one
    // it meets first, the first in the leaf's x order.
    PathTracerPointCloud pair(unitBox());
    // Added in falling x on purpose: the leaf sorts them as 0.25, 0.75, so the point added second
    // is met first. Both lie 0.25 from the query, which squares to 0.0625, and the winner with 9
    // samples shows that insertion order does not decide.
    addPoint(pair, Vec3<float>(0.75f, 0.5f, 0.5f), up, Vec3<float>(3, 3, 3), 7);
    addPoint(pair, Vec3<float>(0.25f, 0.5f, 0.5f), up, Vec3<float>(5, 5, 5), 9);
    PathTracerKdTree twoTree(pair.samples);
    PathTracerQuery tie;
    tie.position = p;
    tie.normal = n;
    tie.normalThreshold = 0.5f;
    tie.radiusSquared = 1.0f;
    float m = FLT_MAX;
    PathTracerKdTree::findNearest(twoTree, p, &m, tie, 0);
    EXPECT_EQ(tie.bestDistance, 0.0625f);
    EXPECT_EQ(tie.bestSamples, 9) << "a tie keeps the first point found";
    // The search distance ends at the squared distance of the point kept.
    EXPECT_EQ(m, 0.0625f);
}

} // namespace
