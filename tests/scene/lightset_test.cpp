// The light set's KD tree, its queries against a brute-force answer, its
// copies and the links of lights added to a copy.
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "scene/instance.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "scenetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using namespace zr;

namespace {

// A light of a sphere of influence whose box is the sphere's cube; with
// `everywhere` it affects every point whatever its box.
class BoxLight : public LightSource {
public:
    BoxLight(const std::string& name, const Vec3<float>& c, float r, bool everywhere_ = false)
        : LightSource(name), centre(c), radius(r), everywhere(everywhere_)
    {
        // The tree sorts lights by this cube, while affectsPoint tests the sphere inside it. With
        // radius 1, the offset (0.9, 0.9, 0.9) is in the cube but not in the sphere, as 2.43
        // exceeds 1.
        bounds = BoundingBox(Vec3<float>(c.x - r, c.y - r, c.z - r), Vec3<float>(c.x + r, c.y + r, c.z + r));
    }
    // The default box of +-1e12 and an influence everywhere.
    explicit BoxLight(const std::string& name) : LightSource(name), everywhere(true) {}

    void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) override
    {
        // The shading methods give fixed answers; these tests look at which lights a query
        // returns, not at the light they shed.
        out = Color::WHITE;
    }
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0, 1, 0);
    }
    Color& getColor(Color& out) override { return out = Color::BLACK; }
    bool affectsPoint(const Vec3<float>& p) override
    {
        if (everywhere) {
            return true;
        }
        const float dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
        // The comparison is strict, so a point exactly on the sphere is not lit.
        return dx * dx + dy * dy + dz * dz < radius * radius;
    }

    Vec3<float> centre{0, 0, 0};
    float radius = 0.0f;
    bool everywhere = false;
};

std::vector<LightSource*> collect(LightSetIterator& it)
{
    std::vector<LightSource*> out;
    while (LightSource* light = it.next()) {
        out.push_back(light);
    }
    EXPECT_EQ(it.next(), nullptr); // stays exhausted
    return out;
}

std::vector<LightSource*> queryAt(const LightSet& set, uint32_t instance, const Vec3<float>& p)
{
    // The iterator has to be started with beginAt or beginAll before collect drains it. The
    // instance number selects the entry of the link table.
    LightSetIterator it;
    it.beginAt(set, instance, p);
    return collect(it);
}

std::vector<LightSource*> queryAll(const LightSet& set)
{
    LightSetIterator it;
    it.beginAll(set);
    return collect(it);
}

int treeDepth(const LightKDTree& tree, int32_t index)
{
    const LightKDTree::Node& node = *tree.nodeAt(index);
    if (node.isLeaf()) {
        return 0;
    }
    // The lower child directly follows its parent in the node array, and the index of the upper
    // one is stored in the node. A leaf counts 0, so the result is the number of steps from the
    // root to the deepest leaf.
    return 1 + std::max(treeDepth(tree, index + 1), treeDepth(tree, node.aboveChild));
}

const BoundingBox WORLD(Vec3<float>(-100, -100, -100), Vec3<float>(100, 100, 100));

// Lights on a line along x, spaced 10 apart, reach 1.
void addRow(LightSet& set, int count)
{
    for (int i = 0; i < count; ++i) {
        // The first light is at x = -80, and even the 17th, at x = 80, is still inside WORLD. With
        // a reach of 1 and a spacing of 10 no two of them light the same point.
        set.addLight(new BoxLight("row" + std::to_string(i), Vec3<float>(-80.0f + 10.0f * i, 0, 0), 1.0f));
    }
}

} // namespace

TEST(LightSet, EmptySetAnswersNothing)
{
    LightSet set(true);
    EXPECT_TRUE(queryAll(set).empty());
    // Queries are allowed before the tree is built and then find nothing.
    EXPECT_TRUE(queryAt(set, 0, Vec3<float>(0, 0, 0)).empty());
    EXPECT_TRUE(set.buildTree(WORLD));
    EXPECT_EQ(set.tree.nodeCount, 1);
    EXPECT_TRUE(set.tree.rootNode()->isLeaf());
    EXPECT_EQ(set.tree.lightCount, 0u);
    EXPECT_TRUE(queryAt(set, 0, Vec3<float>(0, 0, 0)).empty());
}

TEST(LightSet, EightLightsStayInTheRootLeaf)
{
    LightSet set(true);
    addRow(set, 8);
    set.buildTree(WORLD);
    EXPECT_TRUE(set.tree.rootNode()->isLeaf());
    // Eight lights do not make the root split, and a leaf keeps them in the order they were added;
    // the comparison includes that order.
    EXPECT_EQ(set.tree.rootNode()->lights, set.lights);
    EXPECT_EQ(queryAt(set, 0, Vec3<float>(-80, 0, 0)), std::vector<LightSource*>{set.lights[0]});
    EXPECT_EQ(queryAll(set), set.lights);
}

TEST(LightSet, LightsOfTheDefaultBoxNeverLeaveTheRoot)
{
    LightSet set(true);
    addRow(set, 12);
    for (int i = 0; i < 5; ++i) {
        set.addLight(new BoxLight("everywhere" + std::to_string(i)));
    }
    set.buildTree(WORLD);
    const LightKDTree::Node& root = *set.tree.rootNode();
    ASSERT_FALSE(root.isLeaf());
    // Inner nodes can hold lights too. The twelve row lights go down into the children, while the
    // five with huge boxes stay in the root's own list.
    EXPECT_EQ(root.lights.size(), 5u);
    for (LightSource* light : root.lights) {
        EXPECT_EQ(light->name.rfind("everywhere", 0), 0u);
    }
    // The point is outside WORLD and far from every row light, but the root's list is still
    // searched.
    EXPECT_EQ(queryAt(set, 0, Vec3<float>(1000, 1000, 1000)).size(), 5u);
}

TEST(LightSet, CostRuleLeavesFewerThanSixteenLightsUnsplit)
{
    // An expensive traversal makes every split cost more than four times
    // the leaf; below 16 lights the node then stays a leaf.
    const struct {
        int count;
        bool split;
    } cases[] = {{9, false}, {15, false}, {16, true}};
    for (const auto& c : cases) {
        LightSet set(true);
        // The cost has to be set before buildTree, which reads it when it weighs a split against a
        // leaf.
        set.tree.traversalCost = 1000.0f;
        addRow(set, c.count);
        set.buildTree(WORLD);
        EXPECT_EQ(!set.tree.rootNode()->isLeaf(), c.split) << c.count << " lights";
    }
    // The same counts do split at the default cost, so the leaves above come from the cost and not
    // from the number of lights.
    for (int count : {9, 15}) {
        LightSet set(true);
        addRow(set, count);
        set.buildTree(WORLD);
        EXPECT_FALSE(set.tree.rootNode()->isLeaf()) << count << " lights at the usual costs";
    }
}

TEST(LightSet, DepthStopsAtTwenty)
{
    // Nested boxes, each half the size of the last, make the tree peel one
    // light off per few levels; the walk must stop at depth 20.
    LightSet set(true);
    float r = 1e9f;
    // The radius falls from 1e9 to about 0.002 over 40 halvings. All the spheres share one centre,
    // so no plane can part them into separate groups.
    for (int i = 0; i < 40; ++i, r *= 0.5f) {
        set.addLight(new BoxLight("nested" + std::to_string(i), Vec3<float>(0, 0, 0), r));
    }
    set.buildTree(BoundingBox(Vec3<float>(-1e10f, -1e10f, -1e10f), Vec3<float>(1e10f, 1e10f, 1e10f)));
    EXPECT_EQ(treeDepth(set.tree, set.tree.root), 20);
    // Every sphere contains the origin, so the depth limit must not lose a single light.
    EXPECT_EQ(queryAt(set, 0, Vec3<float>(0, 0, 0)).size(), 40u);
}

TEST(LightSet, APointOnThePlaneWalksUpwards)
{
    LightSet set(true);
    addRow(set, 16);
    set.buildTree(WORLD);
    // The first build only serves to learn where the root splits, so that a probe can be put 5
    // units to either side of the plane.
    const LightKDTree::Node& root = *set.tree.rootNode();
    ASSERT_FALSE(root.isLeaf());
    ASSERT_EQ(root.axis, 0);
    // Probes that answer everywhere, one placed in each child.
    BoxLight* lowProbe = new BoxLight("low", Vec3<float>(root.split - 5.0f, 0, 0), 0.5f, true);
    BoxLight* highProbe = new BoxLight("high", Vec3<float>(root.split + 5.0f, 0, 0), 0.5f, true);
    set.addLight(lowProbe);
    set.addLight(highProbe);
    // Lights added to a built tree stay at the root, so the probes reach the children only through
    // a rebuild. The root is then fetched anew, because the earlier reference describes the old
    // tree.
    set.buildTree(WORLD);
    const LightKDTree::Node& rebuilt = *set.tree.rootNode();
    ASSERT_FALSE(rebuilt.isLeaf());
    Vec3<float> onPlane(0, 0, 0);
    onPlane.x = rebuilt.axis == 0 ? rebuilt.split : 0.0f;
    ASSERT_EQ(rebuilt.axis, 0);
    const std::vector<LightSource*> found = queryAt(set, 0, onPlane);
    // Both probes accept any point, so the choice between them comes from the descent alone: a
    // coordinate equal to the split goes to the upper child.
    EXPECT_NE(std::find(found.begin(), found.end(), highProbe), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), lowProbe), found.end());
}

TEST(LightSet, BuildingTwiceKeepsTheLights)
{
    LightSet set(true);
    addRow(set, 17);
    set.buildTree(WORLD);
    const std::vector<LightSource*> once = queryAll(set);
    set.buildTree(WORLD);
    // A rebuild starts again from the set's own list; adding to the old tree would give 34 here.
    EXPECT_EQ(set.tree.lightCount, 17u);
    EXPECT_EQ(queryAll(set), once);
    std::multiset<LightSource*> all(once.begin(), once.end());
    // A multiset also notices a light that is returned twice, which a plain set would hide.
    EXPECT_EQ(all, std::multiset<LightSource*>(set.lights.begin(), set.lights.end()));
}

TEST(LightSet, LightsAddedAfterTheBuildStayAtTheRoot)
{
    LightSet set(true);
    addRow(set, 16);
    set.buildTree(WORLD);
    BoxLight* late = new BoxLight("late", Vec3<float>(-80, 0, 0), 1.0f);
    set.addLight(late);
    EXPECT_EQ(set.tree.rootNode()->lights.back(), late);
    EXPECT_EQ(set.tree.lightCount, 17u);
    // The first light of the row sits at the same place and is found as well. The late one comes
    // first because the root's list is read before the walk goes down.
    EXPECT_EQ(queryAt(set, 0, Vec3<float>(-80, 0, 0)).front(), late);
}

namespace {

struct RandomLights {
    explicit RandomLights(uint32_t seed, int count, int late) : set(true), rng(int32_t(seed))
    {
        for (int i = 0; i < count; ++i) {
            addOne(i);
        }
        set.buildTree(WORLD);
        // These lights come after the build, so the queries cover lights held at the root as well
        // as those sorted into the tree.
        for (int i = 0; i < late; ++i) {
            addOne(count + i);
        }
        // Random links for four instances, some vectors shorter than the
        // light count.
        set.linkTable.resize(4);
        for (auto& bits : set.linkTable) {
            // Each entry gets a random length below the light count. With 640 lights, a draw of
            // 0.25 leaves 160 bits and 480 lights without one.
            bits.resize(size_t(float(set.lights.size()) * rng.nextFloat()));
            for (size_t k = 0; k < bits.size(); ++k) {
                bits[k] = rng.nextFloat() < 0.7f;
            }
        }
    }
    void addOne(int i)
    {
        // About one light in twenty has the default box and reaches everywhere, which gives the
        // root lights that cannot be sorted down.
        if (rng.nextFloat() < 0.05f) {
            set.addLight(new BoxLight("sky" + std::to_string(i)));
            return;
        }
        // With centres up to 90 and radii up to 25, some boxes stick out of WORLD. The order in
        // which the three arguments are drawn is up to the compiler, so one seed may give other
        // scenes elsewhere; the tests compare against bruteForce and not against stored results.
        const Vec3<float> c(uniform(-90, 90), uniform(-90, 90), uniform(-90, 90));
        set.addLight(new BoxLight("l" + std::to_string(i), c, uniform(0.5f, 25.0f)));
    }
    float uniform(float lo, float hi) { return lo + (hi - lo) * rng.nextFloat(); }
    Vec3<float> point() { return Vec3<float>(uniform(-100, 100), uniform(-100, 100), uniform(-100, 100)); }

    std::vector<LightSource*> bruteForce(uint32_t instance, const Vec3<float>& p) const
    {
        std::vector<LightSource*> out;
        for (LightSource* light : set.lights) {
            // Linking and reach are both decided by isLinked, asked of every light without the
            // tree. That makes this the reference for queryAt.
            if (set.isLinked(instance, *light, p)) {
                out.push_back(light);
            }
        }
        // Tree order differs from list order, so both sides are sorted by address before they are
        // compared.
        std::sort(out.begin(), out.end());
        return out;
    }

    LightSet set;
    RandomGenerator rng;
};

std::vector<LightSource*> sorted(std::vector<LightSource*> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(LightSet, QueriesMatchBruteForce)
{
    for (uint32_t seed : {1u, 7u, 42u}) {
        RandomLights scene(seed, 600, 40);
        EXPECT_GT(scene.set.tree.nodeCount, 30); // a real tree, not one leaf
        for (int q = 0; q < 400; ++q) {
            const Vec3<float> p = scene.point();
            // The remainder cycles through 0 to 5, while the link table has four entries.
            const uint32_t instance = uint32_t(q % 6); // 4 and 5 lie beyond the table
            ASSERT_EQ(sorted(queryAt(scene.set, instance, p)), scene.bruteForce(instance, p))
                << "seed " << seed << " query " << q;
        }
        EXPECT_EQ(sorted(queryAll(scene.set)), sorted(scene.set.lights));
    }
}

namespace {

class QueryThread : public ZRThread {
public:
    QueryThread(RandomLights& scene_, int32_t seed) : ZRThread(nullptr), scene(scene_), rng(seed) {}
    // The join belongs in this destructor: the generator and the counter are destroyed before the
    // base class destructor runs, and a thread still in run would use them. After the test's own
    // join this is a second one.
    ~QueryThread() override { join(); }
    void run() override
    {
        for (int q = 0; q < 300; ++q) {
            // Points come from the thread's own generator. Calling scene.point() would advance the
            // generator shared by all threads and make them race.
            const Vec3<float> p(-100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat(), -100 + 200 * rng.nextFloat());
            if (sorted(queryAt(scene.set, 1, p)) != scene.bruteForce(1, p)) {
                // Mismatches are counted here and checked by the main thread after the join, when
                // nothing writes the counter any more.
                ++mismatches;
            }
        }
    }
    RandomLights& scene;
    RandomGenerator rng;
    int mismatches = 0;
};

} // namespace

TEST(LightSet, ThreadsQueryOneSetAtOnce)
{
    RandomLights scene(99, 400, 10);
    std::vector<std::unique_ptr<QueryThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(new QueryThread(scene, 1000 + i));
    }
    for (auto& t : threads) {
        t->start();
    }
    for (auto& t : threads) {
        t->join();
        EXPECT_EQ(t->mismatches, 0);
    }
}

TEST(LightSet, CopyHoldsTheSameLightsWithoutOwningThem)
{
    RandomLights scene(5, 50, 3);
    {
        // The inner block destroys the copy before the loop below reads the lights through the
        // source.
        LightSet copy(scene.set);
        EXPECT_FALSE(copy.ownsLights);
        EXPECT_TRUE(copy.name.empty());
        EXPECT_EQ(copy.tree.lightCount, 53u);
        EXPECT_EQ(sorted(queryAll(copy)), sorted(scene.set.lights));
        for (int q = 0; q < 100; ++q) {
            const Vec3<float> p = scene.point();
            // Instance 2 has random links, so equal answers show that the link table was copied
            // along with the tree.
            EXPECT_EQ(sorted(queryAt(copy, 2, p)), scene.bruteForce(2, p));
        }
    }
    // The copy deleted none of them (a sanitizer build would see a reuse).
    for (LightSource* light : scene.set.lights) {
        EXPECT_FALSE(light->name.empty());
    }
}

TEST(LightSet, ALightAddedToACopyPassesWhereLightZeroIsUnlinked)
{
    Scene scene;
    scene.addInstance(new Instance("wall", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(0x4EDFF)), {},
        LIGHT_LINK_NONE);
    scene.addInstance(new Instance("floor", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(0x4EDFF)), {},
        LIGHT_LINK_NONE);
    // Light 0 lights only the floor, light 1 everything.
    scene.addLight(new BoxLight("key", Vec3<float>(0, 0, 0), 50.0f), {"floor"}, LIGHT_LINK_INCLUSIVE);
    scene.addLight(new BoxLight("fill", Vec3<float>(0, 0, 0), 50.0f), {}, LIGHT_LINK_NONE);
    // Links are given by name and resolved once both instances and both lights are in the scene.
    // The wall is instance 0 and the floor instance 1.
    scene.resolveLightLinks();
    LightSet& source = *scene.getLightSet();
    source.buildTree(WORLD);
    const Vec3<float> p(1, 1, 1);
    ASSERT_EQ(queryAt(source, 0, p).size(), 1u); // the wall misses the key light

    LightSet copy(source);
    BoxLight indirect("indirect");
    indirect.setIndirect(true);
    // The added light lives on the stack and is destroyed before the copy. That works because a
    // copy does not own its lights and so will not delete this one.
    copy.addLight(&indirect);
    EXPECT_EQ(indirect.index, 2u);
    std::vector<LightSource*> atWall = queryAt(copy, 0, p);
    EXPECT_NE(std::find(atWall.begin(), atWall.end(), &indirect), atWall.end());
    // The wall gets the fill light and the indirect one. The key light stays unlinked, so adding a
    // light does not loosen the copied links.
    EXPECT_EQ(atWall.size(), 2u);

    // An entry sized after the copy over all three lights, every bit clear:
    // the indirect light still passes, the copied lights do not.
    copy.linkTable.resize(3);
    copy.linkTable[2].assign(copy.lights.size(), false);
    EXPECT_EQ(queryAt(copy, 2, p), std::vector<LightSource*>{&indirect});
    EXPECT_TRUE(copy.isLinked(2, indirect, p));
    EXPECT_FALSE(copy.isLinked(2, *copy.lights[1], p));
}

TEST(LightSet, FindLightIsExact)
{
    LightSet set(true);
    set.addLight(new BoxLight("Key"));
    set.addLight(new BoxLight("key"));
    set.addLight(new BoxLight("key"));
    // Two lights may share a name, and the one added first is returned. Case and trailing spaces
    // count in the comparison.
    EXPECT_EQ(set.findLight("key"), set.lights[1]);
    EXPECT_EQ(set.findLight("KEY"), nullptr);
    EXPECT_EQ(set.findLight("key "), nullptr);
}
