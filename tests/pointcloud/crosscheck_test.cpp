// The octree's radius search and the boundary search against a brute-force
// scan, on seeded random clouds, from one and from several threads; and
// concurrent additions through the clouds' locks and factories.
#include "pointcloud/arraysamples.h"
#include "pointcloud/samplekinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace zr;

namespace {

// The search's own distance test, so that the answers agree to the bit.
bool within(const Vec3<float>& q, const Vec3<float>& p, float r)
{
    const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    // The comparison is strict. A point at distance 5 is not within radius 5 (25 < 25 fails), and
    // a radius of 0 matches nothing, not even a sample at the query point itself.
    return dx * dx + dy * dy + dz * dz < r * r;
}

// All six faces count as inside, so a sample lying exactly on the cube's surface is expected in
// the search's answer.
bool inside(const BoundingBox& cube, const Vec3<float>& p)
{
    return p.x >= cube.min.x && p.x <= cube.max.x && p.y >= cube.min.y && p.y <= cube.max.y && p.z >= cube.min.z &&
           p.z <= cube.max.z;
}

// The samples within r; with `cubeOnly`, only those inside the octree's
// cube. Samples outside the cube are indexed in outer leaves, whose cube
// test may pass them by: the search finds every neighbour inside the cube
// and never a sample farther than r.
std::set<PointSample*> bruteForce(const PointCloud& cloud, const Vec3<float>& q, float r, bool cubeOnly)
{
    // A std::set keeps the pointers sorted, which std::includes in checkQueries needs.
    std::set<PointSample*> out;
    for (PointSample* s : cloud.samples) {
        if (within(q, s->position, r) && (!cubeOnly || inside(cloud.octree->cube, s->position))) {
            out.insert(s);
        }
    }
    return out;
}

// Uniform points, tight clusters, exact duplicates and points on grid
// planes (which fall on node centres), some outside the octree's box.
Vec3<float> randomPosition(std::mt19937& rng, int style)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Callers pass running numbers; the remainder maps them onto the four styles.
    switch (style % 4) {
    case 0: return Vec3<float>(unit(rng) * 16, unit(rng) * 16, unit(rng) * 16);
    case 1: return Vec3<float>(4 + unit(rng) * 0.01f, 4 + unit(rng) * 0.01f, 12 + unit(rng) * 0.01f);
    // x and y take nine values, 0 to 16 in steps of 2, and z is fixed. That leaves 81 possible
    // points, so large clouds hold many exact duplicates.
    case 2: return Vec3<float>(float(int(unit(rng) * 9)) * 2, float(int(unit(rng) * 9)) * 2, 8);
    // z starts at 17, so these points all lie outside a box that ends at 16, whatever x and y are.
    default: return Vec3<float>(-4 + unit(rng) * 24, unit(rng) * 16, 17 + unit(rng) * 3);
    }
}

void fill(PointCloud& cloud, std::mt19937& rng, int count)
{
    for (int i = 0; i < count; ++i) {
        PointSample* s = cloud.getFactory().createSample();
        // The quotient climbs from 0 to 6 as i grows, and the random bit mixes in the next style.
        // With count 3000, i = 1000 gives 7000 / 3000 = 2, so the sample has style 2 or 3. Styles
        // thus arrive in phases instead of evenly mixed.
        s->position = randomPosition(rng, i * 7 / count + int(rng() % 2));
        cloud.addSample(s);
    }
}

struct Query {
    Vec3<float> q;
    float r;
};

std::vector<Query> randomQueries(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Query> out;
    for (int i = 0; i < count; ++i) {
        // The factor from 0.5 to 1.5 varies the radius: 5 becomes 2.5 to 7.5, while 0 stays 0 and
        // must find nothing. Style follows i % 4 and radius i % 6, so the pairing repeats after 12
        // queries.
        const float radii[] = {0.0f, 0.005f, 0.3f, 1.0f, 2.0f, 5.0f};
        out.push_back({randomPosition(rng, i), radii[i % 6] * (0.5f + unit(rng))});
    }
    return out;
}

// Runs the queries against the octree and the scan; returns the number of
// disagreements.
int checkQueries(const PointCloud& cloud, const std::vector<Query>& queries, size_t begin, size_t step)
{
    int failures = 0;
    // Stands for the asking sample. Only its address matters, and it belongs to no cloud.
    PointSample dummy;
    // begin and step let several threads share one list without overlap.
    for (size_t i = begin; i < queries.size(); i += step) {
        BoundarySearch search;
        search.query = &dummy;
        // The shared lock covers only the tree search. The scans below read the sample list
        // without it, so no thread may add samples while queries run.
        cloud.lock->lockShared();
        cloud.octree->collectInRadius(cloud.octree->root, queries[i].q, queries[i].r, search);
        cloud.lock->unlockShared();
        const std::set<PointSample*> all = bruteForce(cloud, queries[i].q, queries[i].r, false);
        const std::set<PointSample*> inCube = bruteForce(cloud, queries[i].q, queries[i].r, true);
        // Two bounds instead of equality: nothing found may lie outside the radius, and nothing in
        // the radius and the cube may be missing.
        const bool subset = std::includes(all.begin(), all.end(), search.neighbours.begin(), search.neighbours.end());
        const bool superset =
            std::includes(search.neighbours.begin(), search.neighbours.end(), inCube.begin(), inCube.end());
        // The search must also have recorded the asking sample once if it found neighbours, and
        // not at all if it found none.
        if (!subset || !superset || search.queries.size() != (search.neighbours.empty() ? 0u : 1u)) {
            ++failures;
        }
    }
    return failures;
}

TEST(OctreeCrossCheckTest, RadiusSearchMatchesScanOnRandomClouds)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(16, 16, 16)));
        fill(cloud, rng, 3000);
        const std::vector<Query> queries = randomQueries(rng, 400);
        EXPECT_EQ(checkQueries(cloud, queries, 0, 1), 0) << "seed " << seed;
        // After a rebuild over the padded bounds every sample is inside the
        // cube, and the answers are exactly the scan's.
        cloud.rebuildOctree();
        // With no sample outside the cube both scans return the same set, so the two bounds in
        // checkQueries amount to equality.
        for (PointSample* s : cloud.samples) {
            ASSERT_TRUE(inside(cloud.octree->cube, s->position));
        }
        EXPECT_EQ(checkQueries(cloud, queries, 0, 1), 0) << "seed " << seed << " rebuilt";
    }
}

TEST(OctreeCrossCheckTest, SharedOctreeAnswersManyThreadsAlike)
{
    std::mt19937 rng(77);
    PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(16, 16, 16)));
    fill(cloud, rng, 5000);
    const std::vector<Query> queries = randomQueries(rng, 800);
    const int threadCount = 8;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop goes on changing it. Thread 3 takes queries 3,
        // 11, 19 and so on, 100 of the 800.
        threads.emplace_back([&, t] { failures[t] = checkQueries(cloud, queries, size_t(t), threadCount); });
    }
    // The counts may be read only after the joins.
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

TEST(OctreeCrossCheckTest, BoundarySearchMatchesScan)
{
    for (uint32_t seed = 11; seed <= 14; ++seed) {
        std::mt19937 rng(seed);
        WexelPointCloud a, b;
        for (int i = 0; i < 600; ++i) {
            // Indexes from 0 mark samples of a, those from 100000 samples of b, so a sample
            // reported for the wrong cloud shows up.
            a.addSample(randomPosition(rng, i), uint32_t(i), Vec3<float>(0, 0, 1));
            b.addSample(randomPosition(rng, i + 1), uint32_t(100000 + i), Vec3<float>(0, 1, 0));
        }
        // After the rebuild b's cube holds all its samples, so none can be passed over for lying
        // in an outer leaf.
        b.rebuildOctree();
        // Seeds 11 to 14 give radii of 0.25, 0.5, 0.75 and 1.
        const float r = 0.25f * float(seed - 10);
        std::vector<PointSample*> mine, theirs;
        a.findBoundarySamples(b, mine, theirs, r);
        std::set<uint32_t> expectedMine, expectedTheirs;
        for (PointSample* sa : a.samples) {
            for (PointSample* sb : b.samples) {
                if (within(sa->position, sb->position, r)) {
                    // Mind the direction: mine receives samples of b that lie near a, and theirs
                    // receives samples of a that lie near b.
                    expectedMine.insert(static_cast<WexelPointSample*>(sb)->index);
                    expectedTheirs.insert(static_cast<WexelPointSample*>(sa)->index);
                }
            }
        }
        // A multiset keeps repeats. A sample reported twice would vanish in a set, but here it
        // makes the size differ from the expected one.
        std::multiset<uint32_t> gotMine, gotTheirs;
        for (PointSample* s : mine) {
            gotMine.insert(static_cast<WexelPointSample*>(s)->index);
        }
        for (PointSample* s : theirs) {
            gotTheirs.insert(static_cast<WexelPointSample*>(s)->index);
        }
        EXPECT_EQ(std::set<uint32_t>(gotMine.begin(), gotMine.end()), expectedMine);
        EXPECT_EQ(gotMine.size(), expectedMine.size()) << "each sample once";
        EXPECT_EQ(std::set<uint32_t>(gotTheirs.begin(), gotTheirs.end()), expectedTheirs);
        EXPECT_EQ(gotTheirs.size(), expectedTheirs.size());
    }
}

// Walks the octree: every sample lies in the child its position names,
// leaves over capacity only at the depth limit; returns the samples seen.
void walk(const PointOctree& tree, const PointOctree::Node& node, uint64_t depth,
          std::vector<PointSample*>& seen, int& faults)
{
    if (!node.children) {
        // An overfull leaf is allowed at the depth limit because exact duplicates cannot be
        // separated by splitting.
        if (node.samples.size() > tree.leafCapacity && depth < tree.maxDepth) {
            ++faults;
        }
        seen.insert(seen.end(), node.samples.begin(), node.samples.end());
        return;
    }
    // Once a node has children, its own list must be empty.
    faults += node.samples.empty() ? 0 : 1;
    for (int i = 0; i < 8; ++i) {
        // Collected per child, so that this node can check the whole subtree. A sample is thus
        // tested against each of its ancestors, not just its leaf's parent.
        std::vector<PointSample*> below;
        walk(tree, node.children[i], depth + 1, below, faults);
        for (PointSample* s : below) {
            faults += PointOctree::childIndex(node, s->position) == i ? 0 : 1;
        }
        seen.insert(seen.end(), below.begin(), below.end());
    }
}

TEST(ConcurrentCloudTest, EightThreadsAddToOneWexelCloud)
{
    const int threadCount = 8;
    const int perThread = 100000;
    WexelPointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(16, 16, 16)));
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&cloud, t] {
            // A generator for each thread, since std::mt19937 must not be shared without a lock.
            // The different seeds also give different positions.
            std::mt19937 rng(1000 + t);
            for (int i = 0; i < perThread; ++i) {
                // The index is unique over all threads: thread 3 at i = 5 gives 300005.
                cloud.addSample(randomPosition(rng, i + t), uint32_t(t * perThread + i), Vec3<float>(0, 0, 1));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_EQ(cloud.samples.size(), size_t(threadCount * perThread));
    BoundingBox expected;
    std::vector<bool> seenIndex(threadCount * perThread, false);
    for (PointSample* s : cloud.samples) {
        expected.extend(s->position);
        const uint32_t index = static_cast<WexelPointSample*>(s)->index;
        // Must hold before the index is used on seenIndex. Together with the size check above, no
        // repeats within this range means that no addition was lost.
        ASSERT_LT(index, seenIndex.size());
        EXPECT_FALSE(seenIndex[index]);
        seenIndex[index] = true;
    }
    // The cloud's bounds start from the box it was built with, so the expectation is that box
    // joined with the samples' extent.
    BoundingBox withBox(Vec3<float>(0, 0, 0), Vec3<float>(16, 16, 16));
    withBox.extend(expected);
    EXPECT_EQ(cloud.bounds.min, withBox.min);
    EXPECT_EQ(cloud.bounds.max, withBox.max);
    std::vector<PointSample*> seen;
    int faults = 0;
    walk(*cloud.octree, cloud.octree->root, 0, seen, faults);
    EXPECT_EQ(faults, 0);
    // Tree order and insertion order differ, so both lists are sorted first. Equality then rules
    // out lost and doubled samples alike.
    std::sort(seen.begin(), seen.end());
    std::vector<PointSample*> all = cloud.samples;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(seen, all);
}

template <class Factory>
void sixteenThreadsOnOneFactory(Factory& factory)
{
    const int threadCount = 16;
    const int perThread = 5000;
    std::vector<std::vector<PointSample*>> made(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // The first copy comes at i = 2, when the thread's list already has two entries,
                // so back() is valid. Creating and copying are thereby mixed on one factory.
                PointSample* s = (i % 3 == 2) ? factory.copySample(*made[t].back()) : factory.createSample();
                // The position names the thread and the step. These small whole numbers are exact
                // in a float, so the later comparison can be exact too.
                s->position = Vec3<float>(float(t), float(i), 0);
                made[t].push_back(s);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<PointSample*> distinct;
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < perThread; ++i) {
            // Storage handed out twice shows up here as fewer than 80000 distinct pointers.
            distinct.insert(made[t][i]);
            // Nothing another thread made overwrote this sample.
            EXPECT_EQ(made[t][i]->position, Vec3<float>(float(t), float(i), 0));
        }
    }
    EXPECT_EQ(distinct.size(), size_t(threadCount * perThread));
}

TEST(ConcurrentCloudTest, SixteenThreadsGetDistinctSamplesFromOneFactory)
{
    WexelPointSampleFactory wexel;
    sixteenThreadsOnOneFactory(wexel);
    // Repeats the run with samples that carry arrays as well as fixed fields.
    FloatArrayPointSampleFactory floats(7);
    sixteenThreadsOnOneFactory(floats);
}

} // namespace
