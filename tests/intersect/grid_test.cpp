#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersecttest.h"
#include "platform/log.h"
#include "platform/raycounter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <regex>

using namespace zr;
using namespace intersecttest;

namespace {

class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flushDenormals();
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_BENCH | LOG_ERROR | LOG_WARNING, true);
    }

    // A store of `tris` as plain triangles of `inst`.
    static IntersectableStore* storeOf(const std::vector<Tri>& tris, const Instance* inst)
    {
        IntersectableStore* store = new IntersectableStore(0, int32_t(tris.size()), 0, 0, 0, 0, false);
        for (const Tri& t : tris) {
            store->addTriangle(IntersectTriangle(t[0], t[1], t[2], nullptr, inst));
        }
        return store;
    }

    static std::vector<Tri> smallTriangles(int n, float lo, float hi, float z0, float z1, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> x(lo, hi), z(z0, z1);
        std::vector<Tri> tris;
        for (int i = 0; i < n; ++i) {
            const Vec3<float> p(x(rng), x(rng), z(rng));
            tris.push_back(Tri{p, Vec3<float>(p.x + 0.01f, p.y, p.z), Vec3<float>(p.x, p.y + 0.01f, p.z)});
        }
        return tris;
    }

    // A few specks in a fine grid, built at `depth` (the root grid keeps
    // ahead distances, nested ones plain distances): empty stretches both
    // shorter and longer than the cap along every axis. `occupied` gets the
    // voxels that hold something.
    std::unique_ptr<Grid> specksGrid(uint8_t depth, std::vector<std::array<int32_t, 3>>& occupied)
    {
        std::unique_ptr<Grid> grid(
            new Grid(storeOf(smallTriangles(5, 0.5f, 9.5f, 0.5f, 9.5f, 7), &dummy), 5000.0f, 25, depth, depth, true));
        grid->build();
        occupied.clear();
        for (int32_t z = 0; z < grid->nz; ++z)
            for (int32_t y = 0; y < grid->ny; ++y)
                for (int32_t x = 0; x < grid->nx; ++x)
                    if (grid->voxelElementCount(grid->voxelIndex(x, y, z))) occupied.push_back({x, y, z});
        return grid;
    }

    Instance dummy{"dummy", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(ALL_VISIBLE)};
};

} // namespace

TEST_F(GridTest, ResolutionOfAFlatBoxAndOfOneElement)
{
    std::vector<Tri> tris = smallTriangles(998, 0.5f, 9.5f, 0.0f, 0.0f, 1);
    tris.push_back(Tri{Vec3<float>(0, 0, 0), Vec3<float>(0.1f, 0, 0), Vec3<float>(0, 0.1f, 0)});
    tris.push_back(Tri{Vec3<float>(10, 10, 0), Vec3<float>(9.9f, 10, 0), Vec3<float>(10, 9.9f, 0)});
    Grid flat(storeOf(tris, &dummy), 1.0f, 25, 0, 4, true);
    EXPECT_EQ(flat.nx, 32);
    EXPECT_EQ(flat.ny, 32);
    EXPECT_EQ(flat.nz, 1);
    EXPECT_EQ(flat.voxelCount, 1024u);
    EXPECT_NEAR(flat.box.max.z - flat.box.min.z, 0.003f, 1e-6f);

    Grid one(storeOf({Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 1), Vec3<float>(0, 1, 1)}}, &dummy), 1.0f, 25, 0,
        4, true);
    EXPECT_EQ(one.voxelCount, 1u);
}

// At x = 2e7 floats lie 2 apart: the widening of a box flat in x is lost
// there. The resolution stays that of the same box near the origin, not the
// cap of voxels, in the nested grids as well.
TEST_F(GridTest, AFlatAxisFarFromTheOriginKeepsTheResolutionOfANearOne)
{
    std::vector<uint32_t> counts;
    for (const float x : {0.0f, 2e7f}) {
        SCOPED_TRACE(x);
        std::vector<Tri> tris;
        for (const Tri& t : smallTriangles(400, 0.0f, 2.0f, 0.0f, 2.0f, 3)) {
            // Into the plane at x, the triangles' own x extent as the y one.
            tris.push_back(Tri{Vec3<float>(x, t[0].y, t[0].z), Vec3<float>(x, t[1].y, t[1].x - t[0].x + t[1].z),
                Vec3<float>(x, t[2].y, t[2].z)});
        }
        Grid grid(storeOf(tris, &dummy), 1.0f, 2, 0, 4, false);
        EXPECT_NEAR(grid.box.max.x - grid.box.min.x, x == 0.0f ? 0.003f : 0.0f, 1e-5f);
        grid.build();
        EXPECT_EQ(grid.nx, 1);
        counts.push_back(grid.voxelCount);
    }
    EXPECT_LE(counts[1], 2 * counts[0]);
}

TEST_F(GridTest, PackingKeepsOrderRecordsFirst)
{
    std::vector<IntersectTriangle> tris;
    for (int i = 0; i < 5; ++i) {
        const float x = float(i);
        tris.emplace_back(Vec3<float>(x, 0, 0), Vec3<float>(x + 1, 0, 0), Vec3<float>(x, 1, 0), nullptr, &dummy);
    }
    IntersectCylinder cylinder(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1), 0.1f, 0.1f, 0, 1, nullptr, &dummy);
    DynamicVoxel voxel;
    voxel.add(&tris[0]);
    voxel.add(&tris[1]);
    voxel.add(&cylinder);
    for (int i = 2; i < 5; ++i) {
        voxel.add(&tris[size_t(i)]);
    }
    EXPECT_EQ(Grid::countSSERecords(voxel), 2u);
    BlockPool<IntersectSSETriangle> pool(2);
    Grid::packSSETriangles(voxel, pool);
    ASSERT_EQ(voxel.elements.size(), 3u);
    EXPECT_EQ(voxel.elements[0]->getType(), uint32_t(KIND_SSE_TRIANGLE));
    EXPECT_EQ(voxel.elements[1]->getType(), uint32_t(KIND_SSE_TRIANGLE));
    EXPECT_EQ(voxel.elements[2], &cylinder);
    EXPECT_EQ(static_cast<IntersectSSETriangle*>(voxel.elements[0])->count, 4);
    EXPECT_EQ(static_cast<IntersectSSETriangle*>(voxel.elements[1])->count, 1);
    voxel.elements.clear(); // the voxel does not own primitives

    // A full pool refuses with an error instead of writing past its blocks.
    BlockPool<IntersectSSETriangle> tiny(1);
    IntersectSSETriangle r;
    EXPECT_NE(tiny.add(r), nullptr);
    zrtest::StdoutCapture out;
    EXPECT_EQ(tiny.add(r), nullptr);
    EXPECT_NE(out.text().find("[ERROR]"), std::string::npos);
    EXPECT_EQ(tiny.size(), 1);

    // A grid keeps the same grouping in place: five triangles and a
    // cylinder in one voxel are tested as four, one, then the cylinder.
    IntersectableStore* store = new IntersectableStore(0, 5, 0, 1, 0, 0, false);
    for (const IntersectTriangle& t : tris) {
        store->addTriangle(t);
    }
    store->addCylinder(cylinder);
    Grid grid(store, 0.001f, 25, 0, 4, true);
    ASSERT_EQ(grid.voxelCount, 1u);
    grid.finalize();
    ASSERT_EQ(grid.voxelElementCount(0), 6u);
    EXPECT_EQ(grid.voxelGroupedTriangles(0), 5u);
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(grid.voxelElement(0, k), &store->triangles[int32_t(k)]);
    }
    EXPECT_EQ(grid.voxelElement(0, 5), &store->cylinders[0]);
}

TEST_F(GridTest, SkipDistanceIsTheNearestOccupiedVoxelWithinTheCap)
{
    for (uint8_t depth : {0, 1}) {
        std::vector<std::array<int32_t, 3>> occupied;
        const std::unique_ptr<Grid> grid = specksGrid(depth, occupied);
        ASSERT_GT(grid->nz, Grid::SKIP_CAP);
        ASSERT_FALSE(occupied.empty());
        int wrong = 0, largest = 0;
        for (int32_t z = 0; z < grid->nz; ++z) {
            for (int32_t y = 0; y < grid->ny; ++y) {
                for (int32_t x = 0; x < grid->nx; ++x) {
                    int expected = Grid::SKIP_CAP;
                    for (const auto& o : occupied) {
                        expected = std::min(expected,
                            std::max({std::abs(o[0] - x), std::abs(o[1] - y), std::abs(o[2] - z)}));
                    }
                    const int d = grid->voxelSkipDistance(grid->voxelIndex(x, y, z));
                    wrong += d != expected;
                    largest = std::max(largest, d);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "depth " << int(depth);
        EXPECT_EQ(largest, Grid::SKIP_CAP) << "depth " << int(depth);
    }
}

namespace {

// The ahead distance of cell v (of `scale` voxels a side) in the octant,
// from every occupied voxel: the smallest box reach that takes in an occupied
// cell lying ahead on every axis, at most the cap.
int bruteAheadDistance(const int32_t* v, const std::vector<std::array<int32_t, 3>>& occupied, int octant,
    int32_t scale)
{
    int expected = Grid::SKIP_CAP;
    for (const auto& o : occupied) {
        int farthest = 0;
        bool ahead = true;
        for (int a = 0; a < 3; ++a) {
            const int32_t d = (octant >> a & 1) ? v[a] - o[a] / scale : o[a] / scale - v[a];
            ahead = ahead && d >= 0;
            farthest = std::max(farthest, d);
        }
        if (ahead) {
            expected = std::min(expected, farthest);
        }
    }
    return expected;
}

} // namespace

TEST_F(GridTest, AheadDistanceCountsOnlyOccupiedVoxelsAheadOfTheWalk)
{
    std::vector<std::array<int32_t, 3>> occupied;
    const std::unique_ptr<Grid> owned = specksGrid(0, occupied);
    const Grid& grid = *owned;
    ASSERT_GT(grid.nz, Grid::SKIP_CAP);
    ASSERT_FALSE(occupied.empty());
    int wrong = 0, largerThanDistance = 0;
    for (int octant = 0; octant < 8; ++octant) {
        for (int32_t z = 0; z < grid.nz; ++z) {
            for (int32_t y = 0; y < grid.ny; ++y) {
                for (int32_t x = 0; x < grid.nx; ++x) {
                    const int32_t v[3] = {x, y, z};
                    const int expected = bruteAheadDistance(v, occupied, octant, 1);
                    const int64_t index = grid.voxelIndex(x, y, z);
                    const int d = grid.voxelAheadDistance(index, octant);
                    wrong += d != expected;
                    largerThanDistance += d > grid.voxelSkipDistance(index);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Looking ahead only is what lets the walk jump farther.
    EXPECT_GT(largerThanDistance, 0);
}

TEST_F(GridTest, BlockAheadDistanceCountsOnlyOccupiedBlocksAheadOfTheWalk)
{
    // A few specks in a grid of more blocks per axis than the cap.
    const std::unique_ptr<Grid> owned(
        new Grid(storeOf(smallTriangles(5, 0.5f, 9.5f, 0.5f, 9.5f, 7), &dummy), 70000.0f, 25, 0, 0, true));
    Grid& grid = *owned;
    grid.build();
    std::vector<std::array<int32_t, 3>> occupied;
    for (int32_t z = 0; z < grid.nz; ++z)
        for (int32_t y = 0; y < grid.ny; ++y)
            for (int32_t x = 0; x < grid.nx; ++x)
                if (grid.voxelElementCount(grid.voxelIndex(x, y, z))) occupied.push_back({x, y, z});
    ASSERT_FALSE(occupied.empty());
    const int b = Grid::BLOCK;
    ASSERT_EQ(grid.blocksX(), (grid.nx + b - 1) / b);
    ASSERT_EQ(grid.blocksY(), (grid.ny + b - 1) / b);
    ASSERT_EQ(grid.blocksZ(), (grid.nz + b - 1) / b);
    ASSERT_GT(grid.blocksZ(), Grid::SKIP_CAP);
    int wrong = 0, largest = 0;
    for (int octant = 0; octant < 8; ++octant) {
        for (int32_t z = 0; z < grid.blocksZ(); ++z) {
            for (int32_t y = 0; y < grid.blocksY(); ++y) {
                for (int32_t x = 0; x < grid.blocksX(); ++x) {
                    const int32_t v[3] = {x, y, z};
                    const int expected = bruteAheadDistance(v, occupied, octant, b);
                    const int d = grid.blockAheadDistance(x, y, z, octant);
                    wrong += d != expected;
                    largest = std::max(largest, d);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(largest, Grid::SKIP_CAP);
    // Nested grids keep no blocks.
    const std::unique_ptr<Grid> nested = specksGrid(1, occupied);
    EXPECT_EQ(nested->blockAheadDistance(0, 0, 0, 0), -1);
}

TEST_F(GridTest, SubdivisionThresholdDependsOnPacking)
{
    const std::vector<Tri> tris = smallTriangles(100, 0.0f, 1.0f, 0.0f, 1.0f, 2);
    // Density 0.005 puts all 100 elements into one voxel.
    Grid packed(storeOf(tris, &dummy), 0.005f, 25, 0, 4, true);
    ASSERT_EQ(packed.voxelCount, 1u);
    packed.build();
    EXPECT_EQ(packed.voxelExamined(0), false);
    EXPECT_EQ(packed.voxelElementCount(0), 100u);

    Grid plain(storeOf(tris, &dummy), 0.005f, 25, 0, 4, false);
    plain.build();
    // Examined; at this density the nested grid would be one voxel as
    // crowded, so the voxel keeps its elements.
    EXPECT_EQ(plain.voxelExamined(0), true);
    EXPECT_EQ(plain.voxelElementCount(0), 100u);

    // At density 1 the nested grid spreads them and replaces the list.
    Grid nested(storeOf(tris, &dummy), 0.005f, 25, 0, 4, false);
    nested.density = 1.0f;
    nested.build();
    ASSERT_EQ(nested.voxelElementCount(0), 1u);
    EXPECT_EQ(nested.voxelElement(0, 0)->getType(), uint32_t(KIND_GRID));

    // Depth limit 0 disables nesting.
    Grid flatOnly(storeOf(tris, &dummy), 0.005f, 25, 0, 0, false);
    flatOnly.build();
    EXPECT_EQ(flatOnly.voxelElementCount(0), 100u);
}

namespace {

struct SceneFixture {
    Scene scene;
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    RayCounter counter;

    ~SceneFixture() { counter.reset(); }

    Shape* shape(const std::vector<Tri>& tris, const char* name = "s")
    {
        Shape* s = makeShape(name, tris);
        scene.addShape(s);
        return s;
    }

    std::unique_ptr<ADSInterface> build(uint8_t wantSecondary = 0, const std::set<std::string>* include = nullptr,
        const std::set<std::string>* exclude = nullptr)
    {
        return std::unique_ptr<ADSInterface>(createCompleteGrid(scene, settings, nullptr, wantSecondary, include, exclude));
    }
};

} // namespace

TEST_F(GridTest, EnvironmentRaysAndMissesKeepOrClearTheRecord)
{
    SceneFixture f;
    addInstance(f.scene, "cube", f.shape(cubeTris(Vec3<float>(0, 0, 0), 1.0f)), Mtx4<float>::identity(),
        ALL_VISIBLE | 0x100);
    auto ads = f.build();
    const Primitive* marker = reinterpret_cast<const Primitive*>(&f);

    // From inside the closed cube an environment ray still answers no hit.
    Ray env = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0.1f, 0.2f), RAY_ENVIRONMENT);
    Intersection hit;
    hit.primitive = marker;
    EXPECT_FALSE(ads->intersect(env, hit, 100.0f, f.counter));
    EXPECT_EQ(hit.t, -1.0f);
    EXPECT_EQ(hit.primitive, marker);
    EXPECT_FALSE(ads->intersectUnbounded(env, hit, f.counter));
    EXPECT_EQ(hit.primitive, marker);
    EXPECT_EQ(f.counter.getRayCount(RAY_ENVIRONMENT), 2u);
    // The secondary query traverses it: nothing is visible to it, and the
    // full traversal clears the record.
    EXPECT_FALSE(ads->intersectSecondary(env, hit, 100.0f, f.counter));
    EXPECT_EQ(hit.primitive, nullptr);
    EXPECT_EQ(f.counter.getRayCount(RAY_ENVIRONMENT), 3u);

    // A primary ray from inside hits the wall at x = 1.
    Ray primary = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0.1f, 0.2f));
    ASSERT_TRUE(ads->intersect(primary, hit, 100.0f, f.counter));
    EXPECT_NEAR(hit.t, 1.0f, 1e-5f);
    EXPECT_EQ(primary.simdData, nullptr); // the block died with the query
    EXPECT_EQ(hit.instance, f.scene.getInstance(0));

    // A miss outside the grid's box leaves the pointers; a miss after a
    // traversal clears them.
    Ray away = makeRay(Vec3<float>(5, 5, 5), Vec3<float>(1, 0, 0));
    EXPECT_FALSE(ads->intersect(away, hit, 100.0f, f.counter));
    EXPECT_EQ(hit.t, -1.0f);
    EXPECT_NE(hit.primitive, nullptr);
    Ray shortRay = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0));
    EXPECT_FALSE(ads->intersect(shortRay, hit, 0.5f, f.counter));
    EXPECT_EQ(hit.primitive, nullptr);
    EXPECT_EQ(hit.instance, nullptr);
    EXPECT_EQ(hit.intersectable, nullptr);
    EXPECT_EQ(hit.t, -1.0f);

    // Types beyond the counter's slots are neither counted nor see anything.
    Ray odd = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), 200);
    EXPECT_FALSE(ads->intersect(odd, hit, 100.0f, f.counter));
    Ray eleven = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), 11);
    EXPECT_FALSE(ads->intersect(eleven, hit, 100.0f, f.counter));
    EXPECT_EQ(f.counter.getRayCount(11), 1u);
}

TEST_F(GridTest, AutoDetectInstancingAndItsLog)
{
    struct Case {
        int triangles;
        uint32_t mode;
        size_t shapeGrids;
        int32_t instanceGrids;
        int primitives;
    };
    const Case cases[] = {
        {600, InstancingType::AutoDetect, 1, 3, 600},
        {400, InstancingType::AutoDetect, 0, 0, 1200},
        {400, InstancingType::Always, 1, 3, 400},
        {600, InstancingType::Never, 0, 0, 1800},
    };
    for (const Case& c : cases) {
        SceneFixture f;
        f.settings.useInstancing.setValue(c.mode);
        Shape* s = f.shape(smallTriangles(c.triangles, 0, 1, 0, 1, 3));
        for (int i = 0; i < 3; ++i) {
            addInstance(f.scene, "i" + std::to_string(i), s, translation(float(2 * i), 0, 0), ALL_VISIBLE);
        }
        std::string text;
        {
            zrtest::StdoutCapture out;
            auto ads = f.build();
            text = out.text();
            const CompleteGrid& grid = static_cast<const CompleteGrid&>(*ads);
            EXPECT_EQ(grid.shapeGrids.size(), c.shapeGrids) << c.triangles;
            EXPECT_EQ(grid.root->store->instanceGrids.size(), c.instanceGrids) << c.triangles;
            EXPECT_GT(grid.memorySize(), 0u);
        }
        EXPECT_NE(text.find("[INFO]     Built CompleteGrid with " + std::to_string(c.primitives) + " primitives\n"),
            std::string::npos)
            << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[BENCH\]    Building ADS: \d\d:\d\d:\d\d\.\d\d\n)")))
            << text;
    }
}

TEST_F(GridTest, InstancedHitNamesItsInstanceInWorldUnits)
{
    SceneFixture f;
    f.settings.useInstancing.setValue(InstancingType::Always);
    Shape* s = f.shape(cubeTris(Vec3<float>(0, 0, 0), 0.5f));
    Mtx4<float> scaled = translation(10, 0, 0);
    scaled.m[0] = scaled.m[5] = scaled.m[10] = 2.0f;
    addInstance(f.scene, "near", s, translation(0, 0, 0), ALL_VISIBLE);
    Instance* far = addInstance(f.scene, "far", s, scaled, ALL_VISIBLE);
    auto ads = f.build();
    // The far cube spans x 9 to 11; from x = 5 along +x the hit is at 4.
    Ray r = makeRay(Vec3<float>(5, 0.1f, 0.1f), Vec3<float>(2, 0, 0));
    Intersection hit;
    ASSERT_TRUE(ads->intersect(r, hit, 100.0f, f.counter));
    EXPECT_EQ(hit.instance, far);
    EXPECT_NEAR(hit.t, 2.0f, 1e-5f); // in units of the direction's length 2
    // Limited below the hit distance: no hit.
    EXPECT_FALSE(ads->intersect(r, hit, 1.9f, f.counter));

    // Excluded by name, or not included: absent.
    const std::set<std::string> names{"far"};
    auto without = f.build(0, nullptr, &names);
    EXPECT_FALSE(without->intersect(r, hit, 100.0f, f.counter));
    const std::set<std::string> onlyNear{"near"};
    auto nearOnly = f.build(0, &onlyNear, nullptr);
    EXPECT_FALSE(nearOnly->intersect(r, hit, 100.0f, f.counter));
    auto farOnly = f.build(0, &names, nullptr);
    EXPECT_TRUE(farOnly->intersect(r, hit, 100.0f, f.counter));
}

TEST_F(GridTest, BrokenBoxesAndBadDensity)
{
    // A vertex at +infinity: the error line, an empty line, and misses.
    {
        SceneFixture f;
        std::vector<Tri> tris = cubeTris(Vec3<float>(0, 0, 0), 1.0f);
        tris.push_back(Tri{Vec3<float>(0, 0, 0), Vec3<float>(INFINITY, 0, 0), Vec3<float>(0, 1, 0)});
        addInstance(f.scene, "broken", f.shape(tris), Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        std::string text;
        std::unique_ptr<ADSInterface> ads;
        {
            zrtest::StdoutCapture out;
            ads = f.build();
            text = out.text();
        }
        EXPECT_NE(text.find("[ERROR]    Scene Bounding Box is broken, not rendering ([(-1, -1, -1) - (inf, 1, 1)])\n\n"),
            std::string::npos)
            << text;
        Ray r = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0));
        Intersection hit;
        EXPECT_FALSE(ads->intersect(r, hit, 100.0f, f.counter));
        EXPECT_EQ(hit.t, -1.0f);
        BoundingBox b;
        ads->getBounds(b);
        EXPECT_EQ(b.max.x, 0.0f);
        // The render must not go on with every ray missing.
        EXPECT_FALSE(ads->isUsable());
    }
    // 0, -1 and NaN warn and use 1.0.
    struct Case {
        float density;
        bool hits;
        const char* message;
    };
    const Case cases[] = {
        {0.0f, true, "[WARNING]  gridDensity 0 is not a usable density, using 1.0\n"},
        {-1.0f, true, "[WARNING]  gridDensity -1 "},
        {NAN, true, "[WARNING]  gridDensity nan "},
        {1.0f, true, nullptr},
    };
    uint32_t voxelsAtOne = 0;
    for (const Case& c : cases) {
        SceneFixture f;
        f.settings.gridDensity.value = c.density;
        addInstance(f.scene, "cube", f.shape(cubeTris(Vec3<float>(0, 0, 0), 1.0f)), Mtx4<float>::identity(),
            ALL_VISIBLE | 0x100);
        std::string text;
        std::unique_ptr<ADSInterface> ads;
        {
            zrtest::StdoutCapture out;
            ads = f.build();
            text = out.text();
        }
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("Scene Bounding Box is broken"), std::string::npos) << text;
        EXPECT_TRUE(ads->isUsable());
        Ray r = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0.2f, 0.1f));
        Intersection hit;
        EXPECT_EQ(ads->intersect(r, hit, 100.0f, f.counter), c.hits) << c.density;
        const uint32_t voxels = static_cast<CompleteGrid&>(*ads).root->voxelCount;
        if (c.density == 1.0f) {
            voxelsAtOne = voxels;
        } else if (c.hits) {
            EXPECT_EQ(voxels, 12u) << c.density; // as at density 1
        }
    }
    EXPECT_EQ(voxelsAtOne, 12u);
}

TEST_F(GridTest, OnlyABrokenRootGridMakesTheStructureUnusable)
{
    const std::vector<Tri> broken = {
        Tri{Vec3<float>(0, 0, 0), Vec3<float>(INFINITY, 0, 0), Vec3<float>(0, 1, 0)},
        Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0)},
    };
    struct Case {
        const char* label;
        bool withCube;
        bool withBroken;
        uint32_t instancing;
        bool usable;
    };
    const Case cases[] = {
        {"empty scene", false, false, InstancingType::Never, true},
        {"a sound cube", true, false, InstancingType::Never, true},
        {"an infinite vertex in the root grid", true, true, InstancingType::Never, false},
        // The broken shape's own grid fails; the root grid over the
        // instances is laid out.
        {"an infinite vertex in a shape grid", true, true, InstancingType::Always, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SceneFixture f;
        f.settings.useInstancing.setValue(c.instancing);
        if (c.withCube) {
            addInstance(f.scene, "cube", f.shape(cubeTris(Vec3<float>(0, 0, 0), 1.0f), "cube"),
                Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        }
        if (c.withBroken) {
            addInstance(f.scene, "broken", f.shape(broken, "broken"), Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        }
        std::string text;
        std::unique_ptr<ADSInterface> ads;
        {
            zrtest::StdoutCapture out;
            ads = f.build();
            text = out.text();
        }
        EXPECT_EQ(ads->isUsable(), c.usable) << text;
        EXPECT_EQ(text.find("[ERROR]    Scene Bounding Box is broken, not rendering (") != std::string::npos,
            c.withBroken)
            << text;
    }
}

TEST_F(GridTest, HugeCoordinatesAndDensityStayWithinTheCap)
{
    std::vector<Tri> tris = smallTriangles(200, 0, 10, 0, 10, 4);
    tris.push_back(Tri{Vec3<float>(0, 0, 0), Vec3<float>(1e20f, 1e20f, 1e20f), Vec3<float>(0, 1, 0)});
    Grid far(storeOf(tris, &dummy), 1.0f, 25, 0, 4, true);
    EXPECT_GT(far.voxelCount, 0u);
    EXPECT_LE(far.voxelCount, 1000u);

    // The resolution alone, for settings that would ask for more voxels
    // than memory holds: every axis at least 1, the product within the cap.
    struct Case {
        uint32_t elements;
        float density;
        float extent[3];
    };
    const Case cases[] = {
        {50, 1e30f, {10, 10, 10}},
        {4000000000u, 1e6f, {1, 1, 1}},
        {1000, 1.0f, {3e38f, 3e38f, 0.003f}},
        {1000, 1.0f, {0.003f, 0.003f, 3e38f}},
        {1000, 1.0f, {3e38f, 0.003f, 0.003f}},
    };
    for (const Case& c : cases) {
        int32_t n[3] = {0, 0, 0};
        ASSERT_TRUE(Grid::chooseResolution(c.elements, c.density, c.extent, n));
        const uint64_t product = uint64_t(n[0]) * uint64_t(n[1]) * uint64_t(n[2]);
        EXPECT_GE(n[0], 1);
        EXPECT_GE(n[1], 1);
        EXPECT_GE(n[2], 1);
        EXPECT_LE(product, Grid::MAX_VOXELS) << c.density;
    }
    // The float formula as written: 27 elements in a unit cube give 3 x 3 x 3.
    int32_t n[3];
    const float unit[3] = {1, 1, 1};
    ASSERT_TRUE(Grid::chooseResolution(27, 1.0f, unit, n));
    EXPECT_EQ(n[0] * 100 + n[1] * 10 + n[2], 333);
    EXPECT_FALSE(Grid::chooseResolution(27, 0.0f, unit, n));
}

// A box far longer along one axis than the others (an instance stretched
// by a scale) gets about the voxels its elements ask for, laid along that
// axis, not the cap of voxels along it that each long element would span.
TEST_F(GridTest, AStretchedBoxGetsTheVoxelsItsElementsAskFor)
{
    struct Case {
        uint32_t elements;
        float extent[3];
    };
    const Case cases[] = {
        {30, {2, 2e13f, 2}},
        {30, {2, 2e15f, 2}},
        {30, {2, 3e38f, 2}},
        {30, {2e15f, 2, 2}},
        {30, {2, 2, 2e15f}},
        {1000, {0.003f, 0.003f, 3e38f}},
        {2000, {1, 1e6f, 1}},
        {2000, {1e6f, 1e6f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.elements << " in " << c.extent[0] << " x " << c.extent[1] << " x "
                                          << c.extent[2]);
        int32_t n[3] = {0, 0, 0};
        ASSERT_TRUE(Grid::chooseResolution(c.elements, 1.0f, c.extent, n));
        EXPECT_GE(std::min({n[0], n[1], n[2]}), 1);
        EXPECT_LE(uint64_t(n[0]) * uint64_t(n[1]) * uint64_t(n[2]), 8u * c.elements);
        // The long axis has most of them.
        const int longest = int(std::max_element(c.extent, c.extent + 3) - c.extent);
        EXPECT_EQ(*std::max_element(n, n + 3), n[longest]);
    }

    // A cube stretched a million times along y beside 18 small triangles:
    // its sides span every voxel along y, which stay few.
    std::vector<Tri> tris = smallTriangles(18, -0.9f, 0.9f, -0.9f, 0.9f, 3);
    for (Tri t : cubeTris(Vec3<float>(0, 0, 0), 1.0f)) {
        for (Vec3<float>& p : t) {
            p.y *= 1e6f;
        }
        tris.push_back(t);
    }
    Grid stretched(storeOf(tris, &dummy), 1.0f, 25, 0, 4, true);
    EXPECT_LE(stretched.voxelCount, 8u * 30u);
    stretched.build();
    RayCounter counter;
    for (const float y : {-9e5f, 0.0f, 5e5f}) {
        Ray r = makeRay(Vec3<float>(-5, y, 0.25f), Vec3<float>(1, 0, 0));
        Intersection hit;
        ASSERT_TRUE(stretched.intersect(r, &counter, hit, 100.0f, nullptr)) << y;
        EXPECT_NEAR(hit.t, 4.0f, 1e-4f) << y;
    }
}

// Elements whose boxes span many voxels each (slivers across the whole box)
// list no more than 16 (voxel, element) pairs each, or 2^20 in all, however
// fine the density asks the voxels to be: the voxels are made larger.
TEST_F(GridTest, VoxelEntriesStayInProportionToTheElements)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(0.0f, 10.0f);
    std::vector<Tri> slivers;
    for (int i = 0; i < 40000; ++i) {
        const float x = at(rng), z = at(rng);
        slivers.push_back(Tri{Vec3<float>(x, 0, z), Vec3<float>(x + 0.001f, 0, z), Vec3<float>(x, 10, z)});
    }
    // One thread lists the pairs of the elements one by one, four find
    // them in chunks at once: the same layout either way.
    uint32_t voxelsOnOne = 0;
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Grid grid(storeOf(slivers, &dummy), 1.0f, 25, 0, 4, true, threads);
        uint64_t entries = 0;
        for (int64_t v = 0; v < int64_t(grid.voxelCount); ++v) {
            entries += grid.voxelElementCount(v);
        }
        EXPECT_GE(entries, slivers.size());
        EXPECT_LE(entries, std::max<uint64_t>(16u * slivers.size(), uint64_t(1) << 20));
        EXPECT_GT(grid.voxelCount, 1u);
        if (threads == 1) {
            voxelsOnOne = grid.voxelCount;
        }
        EXPECT_EQ(grid.voxelCount, voxelsOnOne);
        // Still found where they are.
        grid.build();
        RayCounter counter;
        const Tri& t = slivers[123];
        Ray r = makeRay(Vec3<float>(t[0].x + 0.0002f, 5, 11), Vec3<float>(0, 0, -1));
        Intersection hit;
        ASSERT_TRUE(grid.intersect(r, &counter, hit, 100.0f, nullptr));
        EXPECT_LE(hit.t, 11.0f - t[0].z + 1e-3f);
    }
}

// A crowded voxel's nested grid keeps the same bound: 20,000 upright
// slivers filling one voxel of a wide box, at a density that asks
// each nested grid for over a million voxels, which the slivers would cross
// from bottom to top. The nested grid is laid out again, within the bound,
// the same on one thread and four, and still finds them.
TEST_F(GridTest, NestedGridsKeepTheBoundOnVoxelEntries)
{
    std::mt19937 rng(17);
    // The root grid's voxel of the cluster spans about 499.9 to 509.2
    // along x, 495.4 to 504.6 along y and z.
    std::uniform_real_distribution<float> atX(500.5f, 508.5f), atZ(496.0f, 504.0f);
    std::vector<Tri> tris;
    for (int i = 0; i < 20000; ++i) {
        const float x = atX(rng), z = atZ(rng);
        tris.push_back(Tri{Vec3<float>(x, 496.0f, z), Vec3<float>(x + 0.001f, 496.0f, z), Vec3<float>(x, 504.0f, z)});
    }
    // Specks at the corners make the box wide.
    for (const float c : {0.0f, 1000.0f}) {
        tris.push_back(Tri{Vec3<float>(c, c, c), Vec3<float>(c + 0.01f, c, c), Vec3<float>(c, c + 0.01f, c)});
    }
    constexpr float DENSITY = 64.0f;
    std::vector<std::array<int32_t, 3>> layouts;
    for (const uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        Grid grid(storeOf(tris, &dummy), DENSITY, 25, 0, 1, false, threads);
        grid.build();
        int relaid = 0;
        for (int64_t v = 0; v < int64_t(grid.voxelCount); ++v) {
            if (grid.voxelElementCount(v) != 1 || grid.voxelElement(v, 0)->getType() != uint32_t(KIND_GRID)) {
                continue;
            }
            const Grid& child = *static_cast<const Grid*>(grid.voxelElement(v, 0));
            uint64_t entries = 0, elements = 0;
            for (int64_t w = 0; w < int64_t(child.voxelCount); ++w) {
                entries += child.voxelElementCount(w);
            }
            // Every sliver in the child lies in one of its voxels at least.
            for (const Tri& t : tris) {
                const BoundingBox& b = child.box;
                elements += t[0].x >= b.min.x && t[0].x <= b.max.x && t[0].z >= b.min.z && t[0].z <= b.max.z &&
                            t[2].y >= b.min.y && t[0].y <= b.max.y;
            }
            EXPECT_LE(entries, std::max<uint64_t>(16 * elements, uint64_t(1) << 20));
            // Not the cubes the density asks for: cells long along y.
            const float d[3] = {child.box.max.x - child.box.min.x, child.box.max.y - child.box.min.y,
                child.box.max.z - child.box.min.z};
            int32_t asked[3];
            ASSERT_TRUE(Grid::chooseResolution(uint32_t(elements), DENSITY, d, asked));
            if (child.ny < asked[1] / 2) {
                ++relaid;
            }
            layouts.push_back({child.nx, child.ny, child.nz});
        }
        EXPECT_GT(relaid, 0);
        RayCounter counter;
        const Tri& t = tris[321];
        Ray r = makeRay(Vec3<float>(t[0].x + 0.0002f, 502.0f, 510.0f), Vec3<float>(0, 0, -1));
        Intersection hit;
        ASSERT_TRUE(grid.intersect(r, &counter, hit, 100.0f, nullptr));
        EXPECT_LE(hit.t, 510.0f - t[0].z + 1e-3f);
    }
    // The same nested layouts on four threads as on one.
    ASSERT_EQ(layouts.size() % 2, 0u);
    const size_t half = layouts.size() / 2;
    for (size_t i = 0; i < half; ++i) {
        EXPECT_EQ(layouts[i], layouts[half + i]);
    }
}

TEST_F(GridTest, EmptySceneAndEmptyStore)
{
    SceneFixture f;
    auto ads = f.build();
    Ray r = makeRay(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0));
    Intersection hit;
    EXPECT_FALSE(ads->intersectUnbounded(r, hit, f.counter));
    EXPECT_FALSE(ads->intersectSecondary(r, hit, 10.0f, f.counter));
    IntersectableStore store(0, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(store.triangles.getBlockCount(), 0);
    EXPECT_FALSE(store.primaryBounds.isValid());
}

TEST_F(GridTest, DegenerateRaysMissWithoutHanging)
{
    for (uint32_t mode : {InstancingType::Never, InstancingType::Always}) {
        SceneFixture f;
        f.settings.useInstancing.setValue(mode);
        Shape* s = f.shape(cubeTris(Vec3<float>(0, 0, 0), 1.0f));
        addInstance(f.scene, "a", s, Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        addInstance(f.scene, "b", s, translation(3, 0, 0), ALL_VISIBLE | 0x100);
        // Zero-area triangles beside them.
        addInstance(f.scene, "flat",
            f.shape({Tri{Vec3<float>(0, 5, 0), Vec3<float>(1, 5, 0), Vec3<float>(2, 5, 0)},
                        Tri{Vec3<float>(0, 6, 0), Vec3<float>(0, 6, 0), Vec3<float>(0, 6, 0)}},
                "flat"),
            Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        auto ads = f.build();
        const Vec3<float> origins[] = {{0, 0, 0}, {NAN, 0, 0}, {-5, 0, 0}, {INFINITY, 0, 0}};
        const Vec3<float> dirs[] = {{0, 0, 0}, {NAN, 1, 0}, {INFINITY, 0, 0}, {1e-30f, 0, 0}};
        for (const auto& o : origins) {
            for (const auto& d : dirs) {
                Ray r = makeRay(o, d);
                Intersection hit;
                EXPECT_FALSE(ads->intersectUnbounded(r, hit, f.counter));
                EXPECT_FALSE(ads->intersect(r, hit, NAN, f.counter));
            }
        }
        // A ray along the line of the zero-area triangle misses it.
        Ray along = makeRay(Vec3<float>(-1, 5, 0), Vec3<float>(1, 0, 0));
        Intersection hit;
        EXPECT_FALSE(ads->intersectUnbounded(along, hit, f.counter));
    }
}

namespace {

// Every voxel of `a` and `b` alike: the same elements in the same order,
// the same grouping, bits and distances, and nested grids alike in turn.
void expectSameGrid(const Grid& a, const Grid& b, int& nested)
{
    ASSERT_EQ(a.nx, b.nx);
    ASSERT_EQ(a.ny, b.ny);
    ASSERT_EQ(a.nz, b.nz);
    ASSERT_EQ(a.voxelCount, b.voxelCount);
    ASSERT_EQ(a.hasVoxels(), b.hasVoxels());
    EXPECT_EQ(a.memorySize(), b.memorySize());
    if (!a.hasVoxels()) {
        return;
    }
    int wrong = 0;
    for (int64_t v = 0; v < int64_t(a.voxelCount) && wrong < 5; ++v) {
        bool same = a.voxelElementCount(v) == b.voxelElementCount(v) &&
                    a.voxelGroupedTriangles(v) == b.voxelGroupedTriangles(v) &&
                    a.voxelExamined(v) == b.voxelExamined(v) && a.voxelHasMotion(v) == b.voxelHasMotion(v) &&
                    a.voxelSkipDistance(v) == b.voxelSkipDistance(v);
        for (int octant = 0; same && octant < 8; ++octant) {
            same = a.voxelAheadDistance(v, octant) == b.voxelAheadDistance(v, octant);
        }
        const int32_t x = int32_t(v % a.nx), y = int32_t(v / a.nx % a.ny), z = int32_t(v / a.nx / a.ny);
        for (int octant = 0; same && octant < 8; ++octant) {
            same = a.blockAheadDistance(x / Grid::BLOCK, y / Grid::BLOCK, z / Grid::BLOCK, octant) ==
                   b.blockAheadDistance(x / Grid::BLOCK, y / Grid::BLOCK, z / Grid::BLOCK, octant);
        }
        for (uint32_t k = 0; same && k < a.voxelElementCount(v); ++k) {
            const Intersectable* ea = a.voxelElement(v, k);
            const Intersectable* eb = b.voxelElement(v, k);
            if (ea->getType() == uint32_t(KIND_GRID) && eb->getType() == uint32_t(KIND_GRID)) {
                ++nested;
                expectSameGrid(*static_cast<const Grid*>(ea), *static_cast<const Grid*>(eb), nested);
            } else {
                same = ea == eb;
            }
        }
        if (!same) {
            ADD_FAILURE() << "voxel " << v << " differs";
            ++wrong;
        }
    }
}

} // namespace

TEST_F(GridTest, BuildOnSeveralThreadsGivesTheOneThreadGrid)
{
    // Scattered specks, a dense cluster that needs nested grids (and
    // nested grids within those), and long triangles across many voxels:
    // enough elements and voxels for every step of the build to be shared
    // out.
    std::vector<Tri> tris = smallTriangles(3000, 0.0f, 10.0f, 0.0f, 10.0f, 11);
    const std::vector<Tri> cluster = smallTriangles(2500, 4.0f, 4.3f, 4.0f, 4.3f, 12);
    tris.insert(tris.end(), cluster.begin(), cluster.end());
    // Copies and near-copies in the cluster: grouped when their nested
    // grids are judged and laid out.
    const Tri copy{Vec3<float>(4.0f, 4.0f, 4.1f), Vec3<float>(4.3f, 4.05f, 4.2f), Vec3<float>(4.1f, 4.3f, 4.15f)};
    for (int i = 0; i < 300; ++i) {
        Tri t = copy;
        if (i % 3 == 1) {
            t[1].x = std::nextafter(t[1].x, 5.0f);
        }
        tris.push_back(t);
    }
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> u(0.0f, 7.0f), v(0.0f, 3.0f);
    for (int i = 0; i < 40; ++i) {
        const Vec3<float> p(u(rng), u(rng), u(rng));
        tris.push_back(Tri{p, Vec3<float>(p.x + v(rng), p.y + v(rng), p.z), Vec3<float>(p.x, p.y + v(rng), p.z + v(rng))});
    }
    // The denser grid has voxels and nested grids enough for the passes
    // over them (the nested grids' too) to go in parts as well.
    for (const float density : {4.0f, 48.0f}) {
        for (const bool sse : {true, false}) {
            SCOPED_TRACE(std::string(sse ? "four-wide" : "plain") + " at density " + std::to_string(density));
            // One store under every grid, so that they list the same pointers;
            // the first grid owns it.
            IntersectableStore* store = storeOf(tris, &dummy);
            std::vector<std::unique_ptr<Grid>> grids, secondaries;
            std::string firstStatistics;
            for (const uint32_t threads : {1u, 2u, 3u, 8u}) {
                grids.emplace_back(new Grid(store, density, 4, 0, 3, sse, threads));
                grids.back()->build();
                grids.back()->finalize();
                secondaries.emplace_back(grids.back()->createSecondary());
                secondaries.back()->build();
                secondaries.back()->finalize();
                const bool verbose = Logger::instance().isEnabled(LOG_VERBOSE, 0);
                Logger::instance().setLevelEnabled(LOG_VERBOSE, true);
                std::string statistics;
                {
                    zrtest::StdoutCapture out;
                    grids.back()->printStatistics();
                    statistics = out.text();
                }
                Logger::instance().setLevelEnabled(LOG_VERBOSE, verbose);
                EXPECT_NE(statistics.find("Number of occupied voxels"), std::string::npos);
                if (grids.size() == 1) {
                    firstStatistics = statistics;
                } else {
                    SCOPED_TRACE(threads);
                    EXPECT_EQ(statistics, firstStatistics);
                    int nested = 0;
                    expectSameGrid(*grids[0], *grids.back(), nested);
                    EXPECT_GT(nested, 0);
                    nested = 0;
                    expectSameGrid(*secondaries[0], *secondaries.back(), nested);
                    EXPECT_GT(nested, 0);
                    grids.back()->store = nullptr;
                }
            }
        }
    }
}

TEST_F(GridTest, TriangleBeyondEarlierVoxelsIsFoundWhereTheRayMeetsIt)
{
    // One large triangle in the plane z = 0 over a flat grid of one layer,
    // among specks that make the grid about 10 x 11 voxels. A ray gliding
    // down onto the plane passes through several voxels that list the
    // large triangle before the one where it meets it: there its test
    // fails only for the voxel's limit, and must be made again.
    SceneFixture f;
    std::vector<Tri> tris{Tri{Vec3<float>(0, 0, 0), Vec3<float>(10, 0, 0), Vec3<float>(0, 10, 0)}};
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 10; ++i) {
            const Vec3<float> p(float(i) + 0.2f, float(j) + 0.2f, 0.0f);
            tris.push_back(Tri{p, Vec3<float>(p.x + 0.1f, p.y, 0.0f), Vec3<float>(p.x, p.y + 0.1f, 0.0f)});
        }
    }
    Shape* s = f.shape(tris);
    addInstance(f.scene, "plane", s, Mtx4<float>::identity(), ALL_VISIBLE);
    auto ads = f.build();
    // Slopes that meet the plane at x = 3, 4.5, 5.5 and 6.75 (y = 2.05).
    for (const float slope : {0.0004f, 0.00025f, 0.0002f, 0.00016f}) {
        SCOPED_TRACE(slope);
        Ray r = makeRay(Vec3<float>(0.5f, 2.05f, 0.001f), Vec3<float>(1.0f, 0.0f, -slope));
        Intersection hit;
        ASSERT_TRUE(ads->intersect(r, hit, 100.0f, f.counter));
        EXPECT_EQ(hit.primitive, &s->triangles[0]);
        EXPECT_NEAR(hit.t, 0.001f / slope, 1e-3f);
    }
}

// A box across 2^20, where floats below lie 0.0625 apart and above 0.125:
// its widening, rounded about its rounded centre, would end a spacing inside
// the triangle on the near side, and a ray meeting the triangle there would
// miss. On either side of the origin.
TEST_F(GridTest, ABoxAcrossAPowerOfTwoHoldsItsElementsWhole)
{
    const float p = 1048576.0f;
    for (const float side : {1.0f, -1.0f}) {
        SCOPED_TRACE(side);
        // From 2^20 - 0.125 to 2^20 + 0.5 along x (mirrored for -1).
        const float a = side * (p - 0.125f), b = side * (p + 0.5f);
        SceneFixture f;
        Shape* s = f.shape({Tri{Vec3<float>(a, 0, 0), Vec3<float>(b, 0, 0), Vec3<float>(a, 1, 0)}});
        addInstance(f.scene, "across", s, Mtx4<float>::identity(), ALL_VISIBLE | 0x100);
        auto ads = f.build();
        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
        EXPECT_LE(root.box.min.x, std::min(a, b));
        EXPECT_GE(root.box.max.x, std::max(a, b));
        // Down onto the plane z = 0 at 0.03 from the corner's x, inside the
        // triangle, where the box would have begun a spacing further in.
        Ray r = makeRay(Vec3<float>(a, 0.25f, 1.0f), Vec3<float>(side * 0.03f, 0.0f, -1.0f));
        Intersection hit;
        if (!ads->intersect(r, hit, 100.0f, f.counter)) {
            ADD_FAILURE() << "missed";
            continue;
        }
        EXPECT_EQ(hit.primitive, &s->triangles[0]);
        EXPECT_NEAR(hit.t, 1.0f, 1e-5f);
    }
}

TEST_F(GridTest, CopiesOfOneTriangleAreNotNestedAgainAndAgain)
{
    // However a nested grid lays out its cell, copies of one triangle share
    // every voxel it has: none can be kept, and trying one may cost only
    // what its distinct triangles list, not a layout of every copy.
    constexpr int COPIES = 2000;
    const Tri a{Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.2f, 0.3f), Vec3<float>(0.1f, 1.0f, 0.6f)};
    const Tri b{Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 0.9f, 0.2f), Vec3<float>(0.8f, 1.0f, 0.7f)};
    struct Case {
        const char* name;
        // Copies of `a` only, or `a` and `b` in turn.
        bool two;
        // Each copy an instance of its own one-triangle shape.
        bool instances;
    };
    const Case cases[] = {
        {"one shape of copies", false, false},
        {"an instance per copy", false, true},
        {"two triangles in turn", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        std::vector<Tri> tris;
        for (int i = 0; i < COPIES; ++i) {
            tris.push_back(c.two && i % 2 ? b : a);
        }
        if (c.instances) {
            Shape* one = makeShape("one", {a});
            scene.addShape(one);
            for (int i = 0; i < COPIES; ++i) {
                addInstance(scene, "copy" + std::to_string(i), one, Mtx4<float>::identity(), ALL_VISIBLE);
            }
        } else {
            Shape* s = makeShape("copies", tris);
            scene.addShape(s);
            addInstance(scene, "copies", s, Mtx4<float>::identity(), ALL_VISIBLE);
        }
        ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
        std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
        uint64_t crowded = 0, entries = 0;
        for (int64_t v = 0; v < int64_t(root.voxelCount); ++v) {
            entries += root.voxelElementCount(v);
            crowded += root.voxelElementCount(v) > 4 * settings.gridThreshold.value;
            if (root.voxelElementCount(v)) {
                EXPECT_NE(root.voxelElement(v, 0)->getType(), uint32_t(KIND_GRID));
            }
        }
        EXPECT_GT(crowded, 0u);
        // Less than the root grid's one layout of the copies (each row
        // tried 40 to 62 million pairs before).
        EXPECT_LT(root.nestedLayoutPairs(), entries);
        // Every copy is still there: a ray through a finds one of them.
        RayCounter counter;
        Ray r = makeRay(Vec3<float>(0.3f, 0.35f, 5.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        Intersection hit;
        ASSERT_TRUE(ads->intersect(r, hit, 100.0f, counter));
        counter.reset();
    }
}

namespace {

// A closed sphere of 60 triangles about the origin.
std::vector<Tri> ballTris()
{
    constexpr int RINGS = 4, SEGMENTS = 10;
    auto at = [](int i, int j) {
        const float theta = 3.14159265f * float(i) / RINGS, phi = 6.2831853f * float(j % SEGMENTS) / SEGMENTS;
        return Vec3<float>(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    };
    std::vector<Tri> tris;
    for (int i = 0; i < RINGS; ++i) {
        for (int j = 0; j < SEGMENTS; ++j) {
            if (i > 0) {
                tris.push_back(Tri{at(i, j), at(i, j + 1), at(i + 1, j)});
            }
            if (i < RINGS - 1) {
                tris.push_back(Tri{at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
            }
        }
    }
    return tris;
}

} // namespace

TEST_F(GridTest, CopiesAndNearCopiesCostAboutTheirFlatBuild)
{
    // Copies and near-copies share the voxels of any layout: the nested
    // grids of the voxels they crowd may list pairs and make overlap tests
    // of an element against a cell only a few times over per element, not
    // once per copy, voxel and depth.
    const Tri a{Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.2f, 0.3f), Vec3<float>(0.1f, 1.0f, 0.6f)};
    enum Kind { AMONG_OTHERS, MOVED, ULPS, MOVED_INSTANCES, COINCIDENT_ALWAYS, COINCIDENT_AUTO };
    struct Case {
        const char* name;
        Kind kind;
        int copies;
    };
    const Case cases[] = {
        {"copies among small triangles", AMONG_OTHERS, 4000},
        {"copies moved by up to 1e-7", MOVED, 2000},
        {"copies 0 to 3 ulps apart", ULPS, 2000},
        {"instances moved by up to 1e-6, copied", MOVED_INSTANCES, 200},
        {"instances at one place under Always", COINCIDENT_ALWAYS, 100},
        {"instances at one place, copied", COINCIDENT_AUTO, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        Scene scene;
        std::vector<Tri> tris;
        uint64_t elements = 0;
        ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
        if (c.kind == MOVED_INSTANCES || c.kind == COINCIDENT_ALWAYS || c.kind == COINCIDENT_AUTO) {
            Shape* ball = makeShape("ball", ballTris());
            scene.addShape(ball);
            for (int i = 0; i < c.copies; ++i) {
                const float d = c.kind == MOVED_INSTANCES ? 1e-6f : 0.0f;
                addInstance(scene, "ball" + std::to_string(i), ball, translation(d * uni(rng), d * uni(rng), d * uni(rng)),
                    ALL_VISIBLE);
            }
            if (c.kind == COINCIDENT_ALWAYS) {
                settings.useInstancing.setValue(InstancingType::Always);
                elements = uint64_t(c.copies);
            } else {
                elements = uint64_t(c.copies) * ball->triangles.size();
            }
        } else {
            for (int i = 0; i < c.copies; ++i) {
                Tri t = a;
                for (Vec3<float>& p : t) {
                    if (c.kind == MOVED) {
                        p = Vec3<float>(p.x + 1e-7f * uni(rng), p.y + 1e-7f * uni(rng), p.z + 1e-7f * uni(rng));
                    } else if (c.kind == ULPS) {
                        float* v[3] = {&p.x, &p.y, &p.z};
                        for (float* x : v) {
                            for (int k = int(uni(rng) * 3.999f); k > 0; --k) {
                                *x = std::nextafter(*x, 2.0f);
                            }
                        }
                    }
                }
                tris.push_back(t);
            }
            if (c.kind == AMONG_OTHERS) {
                for (int i = 0; i < c.copies / 10; ++i) {
                    const Vec3<float> p(uni(rng), uni(rng), uni(rng));
                    tris.push_back(Tri{p, Vec3<float>(p.x + 0.02f, p.y, p.z), Vec3<float>(p.x, p.y + 0.02f, p.z + 0.01f)});
                }
            }
            Shape* s = makeShape("copies", tris);
            scene.addShape(s);
            addInstance(scene, "copies", s, Mtx4<float>::identity(), ALL_VISIBLE);
            elements = tris.size();
        }
        std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
        EXPECT_LE(root.nestedLayoutPairs(), 16 * elements);
        EXPECT_LE(root.nestedOverlapTests(), 16 * elements);
        // Every copy is still there: a ray through them finds one.
        RayCounter counter;
        Ray r = makeRay(Vec3<float>(0.3f, 0.35f, 5.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
        Intersection hit;
        EXPECT_TRUE(ads->intersect(r, hit, 100.0f, counter));
        counter.reset();
    }
}

TEST_F(GridTest, NearCopiesAtAnyOffsetCostLessThanTheirFlatListing)
{
    // Copies of one triangle of extent about 1, each moved by up to an
    // offset on every axis, alone or among small triangles, and a face in
    // eight layers an offset apart: at every offset from far below the
    // walk's eps to a hundredth of the extent, the nested grids that the
    // build tries over the voxels they crowd list fewer pairs and make
    // fewer overlap tests than the same triangles list in one flat grid.
    // (Near-copies too far apart to be grouped and too near to be
    // separated were laid out in full in every crowded voxel: hundreds of
    // times the flat listing.) Likewise with each corner moved on its own,
    // by up to 3e-2 (a doubled face exported again), also beside a
    // triangle of side 10 that sizes the root grid's cells like theirs.
    const Tri a{Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.2f, 0.3f), Vec3<float>(0.1f, 1.0f, 0.6f)};
    enum Kind {
        ALONE,
        AMONG_OTHERS,
        FACE_LAYERS,
        CORNERS_ALONE,
        CORNERS_AMONG_OTHERS,
        CORNERS_BESIDE_LARGE,
        BALL_TURNED,
        BALL_TURNED_BESIDE_LARGE
    };
    struct Case {
        const char* name;
        Kind kind;
        float offset;
        int copies = 2000;
    };
    const Case cases[] = {
        {"moved by up to 1e-5", ALONE, 1e-5f},
        {"moved by up to 1e-4", ALONE, 1e-4f},
        {"moved by up to 1e-3", ALONE, 1e-3f},
        {"moved by up to 1e-2", ALONE, 1e-2f},
        {"moved by up to 1e-3 among small triangles", AMONG_OTHERS, 1e-3f},
        {"moved by up to 1e-2 among small triangles", AMONG_OTHERS, 1e-2f},
        {"eight layers of a face 1e-3 apart", FACE_LAYERS, 1e-3f},
        {"corners moved on their own by up to 1e-2", CORNERS_ALONE, 1e-2f},
        {"corners moved on their own by up to 3e-2", CORNERS_ALONE, 3e-2f},
        {"corners moved on their own by up to 1e-2 among small triangles", CORNERS_AMONG_OTHERS, 1e-2f},
        {"corners moved on their own by up to 3e-2 among small triangles", CORNERS_AMONG_OTHERS, 3e-2f},
        {"1,000 with corners moved on their own by up to 3e-2 beside a large triangle", CORNERS_BESIDE_LARGE, 3e-2f,
            1000},
        // A whole mesh copied, each triangle listing its corners from a
        // corner picked at random.
        {"a ball copied 200 times, its corners listed from another corner", BALL_TURNED, 0.0f, 200},
        {"a ball copied 200 times, its corners listed from another corner and moved by up to 1e-3", BALL_TURNED, 1e-3f,
            200},
        {"a ball copied 200 times beside a large triangle, its corners listed from another corner",
            BALL_TURNED_BESIDE_LARGE, 0.0f, 200},
        {"a ball copied 200 times beside a large triangle, its corners listed from another corner and moved by up to "
         "1e-3",
            BALL_TURNED_BESIDE_LARGE, 1e-3f, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        std::vector<Tri> tris;
        if (c.kind == BALL_TURNED || c.kind == BALL_TURNED_BESIDE_LARGE) {
            const std::vector<Tri> ball = ballTris();
            for (int i = 0; i < c.copies; ++i) {
                for (const Tri& t : ball) {
                    const int from = int(uni(rng) * 2.999f);
                    Tri copy;
                    for (int k = 0; k < 3; ++k) {
                        const Vec3<float>& p = t[size_t((from + k) % 3)];
                        copy[size_t(k)] = Vec3<float>(p.x + c.offset * uni(rng), p.y + c.offset * uni(rng),
                            p.z + c.offset * uni(rng));
                    }
                    tris.push_back(copy);
                }
            }
            if (c.kind == BALL_TURNED_BESIDE_LARGE) {
                tris.push_back(Tri{
                    Vec3<float>(-5.0f, 0.0f, -5.0f), Vec3<float>(-5.0f, 10.0f, 5.0f), Vec3<float>(5.0f, 5.0f, -5.0f)});
            }
        } else if (c.kind == FACE_LAYERS) {
            // The unit square in 2 x 22 x 22 triangles, eight times.
            constexpr int SIDE = 22;
            for (int layer = 0; layer < 8; ++layer) {
                const float z = float(layer) * c.offset;
                for (int i = 0; i < SIDE; ++i) {
                    for (int j = 0; j < SIDE; ++j) {
                        const float x0 = float(i) / SIDE, x1 = float(i + 1) / SIDE;
                        const float y0 = float(j) / SIDE, y1 = float(j + 1) / SIDE;
                        tris.push_back(Tri{Vec3<float>(x0, y0, z), Vec3<float>(x1, y0, z), Vec3<float>(x0, y1, z)});
                        tris.push_back(Tri{Vec3<float>(x1, y0, z), Vec3<float>(x1, y1, z), Vec3<float>(x0, y1, z)});
                    }
                }
            }
        } else {
            const bool ownCorners = c.kind == CORNERS_ALONE || c.kind == CORNERS_AMONG_OTHERS ||
                                    c.kind == CORNERS_BESIDE_LARGE;
            for (int i = 0; i < c.copies; ++i) {
                const Vec3<float> d(c.offset * uni(rng), c.offset * uni(rng), c.offset * uni(rng));
                Tri t = a;
                for (Vec3<float>& p : t) {
                    const Vec3<float> own = ownCorners ? Vec3<float>(c.offset * uni(rng), c.offset * uni(rng),
                                                             c.offset * uni(rng))
                                                       : d;
                    p = Vec3<float>(p.x + own.x, p.y + own.y, p.z + own.z);
                }
                tris.push_back(t);
            }
            if (c.kind == CORNERS_BESIDE_LARGE) {
                tris.push_back(
                    Tri{Vec3<float>(-5.0f, 0.0f, -5.0f), Vec3<float>(-5.0f, 10.0f, 5.0f), Vec3<float>(5.0f, 5.0f, -5.0f)});
            }
            if (c.kind == AMONG_OTHERS || c.kind == CORNERS_AMONG_OTHERS) {
                for (int i = 0; i < 400; ++i) {
                    const Vec3<float> p(uni(rng), uni(rng), uni(rng));
                    tris.push_back(Tri{p, Vec3<float>(p.x + 0.02f, p.y, p.z), Vec3<float>(p.x, p.y + 0.02f, p.z + 0.01f)});
                }
            }
        }
        Scene scene;
        Shape* s = makeShape("near", tris);
        scene.addShape(s);
        addInstance(scene, "near", s, Mtx4<float>::identity(), ALL_VISIBLE);
        ZRCComplexTypeInstantiator<ADSSettingsBase> nested, flat;
        flat.gridMaxDepth.value = 0;
        std::unique_ptr<ADSInterface> flatAds(createCompleteGrid(scene, flat, nullptr, 0, nullptr, nullptr));
        const Grid& flatRoot = *static_cast<CompleteGrid&>(*flatAds).root;
        uint64_t entries = 0;
        for (int64_t v = 0; v < int64_t(flatRoot.voxelCount); ++v) {
            entries += flatRoot.voxelElementCount(v);
        }
        std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, nested, nullptr, 0, nullptr, nullptr));
        const Grid& root = *static_cast<CompleteGrid&>(*ads).root;
        EXPECT_LE(root.nestedLayoutPairs(), entries);
        EXPECT_LE(root.nestedOverlapTests(), entries);
        // A ray down through them meets the nearest in both.
        RayCounter counter;
        for (ADSInterface* structure : {flatAds.get(), ads.get()}) {
            Ray r = makeRay(Vec3<float>(0.3f, 0.35f, 5.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
            Intersection hit;
            EXPECT_TRUE(structure->intersect(r, hit, 100.0f, counter));
        }
        counter.reset();
    }
}
