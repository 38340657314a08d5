// Projection maps and the photon emitters of the light kinds.
#include "photontest.h"

#include "photon/photonemitters.h"
#include "photon/photonhooks.h"
#include "photon/projectionmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace photontest;
using namespace zr;
using giscenes::GIScene;

// A started path and nothing else.
PhotonRayImpl startedPath(int32_t seed = 11)
{
    // The fixed default seed makes a run repeat the same draws, so the statistical bounds in the
    // tests below don't flicker between runs.
    return PhotonRayImpl(seed, 0.0f);
}

// Seen along -z, the box covers x and y from 0 to 1 and the far quad from 5 to 6, so the projected
// square has marked cells at two corners and gaps between them.
TEST(ProjectionMaps, OneBoxMarksARectangleInBothLists)
{
    GIScene s;
    s.addQuad("box", Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), s.material("m",
        giscenes::grey(1)));
    s.addQuad("far", Vec3<float>(5, 5, 5), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), s.material("n",
        giscenes::grey(1)));
    PlanarProjection map(Vec3<float>(0, 0, -1), 50, s.scene);
    // A resolution of 50 means 50 cells along each side, 50 * 50 = 2500 in all.
    EXPECT_EQ(map.cellCount(), 2500);
    // Comparing the vectors checks the order as well as the content: each cell must have entered
    // both lists at the same place.
    EXPECT_EQ(map.cells.occupiedCells, map.cells.specularCells);
    EXPECT_GT(map.cells.occupiedCells.size(), 1u);
    // A full list would mean that the empty space between the two quads was marked too and photons
    // were spent on it.
    EXPECT_LT(map.cells.occupiedCells.size(), 2500u);
    // Every drawn point projects into a marked cell.
    RandomGenerator random(3);
    // Odd and even rounds alternate between the two cell lists, so a fault in drawing from either
    // one shows up.
    for (int i = 0; i < 200; ++i) {
        Vec3<float> p;
        map.sample(p, random, i % 2 == 0);
        EXPECT_TRUE(map.contains(p));
    }
    // A point three radii from the centre along an axis of the plane is outside the square. It
    // must be refused, not clamped into an edge cell.
    EXPECT_FALSE(map.contains(vecops::add(map.origin, vecops::mul(map.axisU, 3.0f * map.radius))));
}

// The box and the far quad above drawn 2^-10 and 2^-13 times as large (the
// scene 0.01 and 0.0013 across) project as in metres: a radius that scales
// with them and the same cells of the square marked. A margin of 0.001
// past the box's corners, whatever the scene's size, made the square 2.6
// times as wide at 2^-13 and left the scene 18 of its 72 cells (50 at
// 2^-10).
TEST(ProjectionMaps, AScaledSceneMarksTheSameCells)
{
    float metresRadius = 0.0f;
    size_t metresCells = 0;
    // The 0 has to stay first: that round only records the radius and the cell count, then
    // continues, and the scaled rounds are compared with what it left.
    for (const int power : {0, -10, -13}) {
        // Powers of two scale the coordinates without rounding, so a differing cell count comes
        // from the projection and not from the input.
        const float k = std::ldexp(1.0f, power);
        SCOPED_TRACE(testing::Message() << "at 2^" << power);
        GIScene s;
        s.addQuad("box", Vec3<float>(0, 0, 0), Vec3<float>(k, 0, 0), Vec3<float>(0, k, 0),
            s.material("m", giscenes::grey(1)));
        s.addQuad("far", Vec3<float>(5 * k, 5 * k, 5 * k), Vec3<float>(k, 0, 0), Vec3<float>(0, k, 0),
            s.material("n", giscenes::grey(1)));
        PlanarProjection map(Vec3<float>(0, 0, -1), 50, s.scene);
        if (power == 0) {
            metresRadius = map.radius;
            metresCells = map.cells.occupiedCells.size();
            continue;
        }
        // Within the box's padding, which is a larger share of a scene
        // less than 1 across.
        EXPECT_NEAR(map.radius / k, metresRadius, 0.05f * metresRadius);
        // The count has to match exactly, unlike the radius: a margin of fixed size would widen
        // the square and leave the small scene fewer cells.
        EXPECT_EQ(map.cells.occupiedCells.size(), metresCells);
    }
}

TEST(ProjectionMaps, NothingPhotonVisibleGivesCellZeroAndAUnitBox)
{
    GIScene s;
    // The mask clears both the casting and the receiving GI flag. The quad stays in the scene, but
    // the photon bounds and both projections have to pass over it.
    s.addQuad("hidden", Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0),
        s.material("m", giscenes::grey(1)), shadingtest::ALL_VISIBLE & ~uint32_t(RF_CAST_GI | RF_RECEIVE_GI));
    const BoundingBox box = photonVisibleBounds(s.scene);
    // With nothing to enclose, the bounds fall back to 0..1 on each axis. An inverted empty box
    // would carry infinities or NaN into the radii and origins checked below.
    EXPECT_EQ(box.min, Vec3<float>(0, 0, 0));
    EXPECT_EQ(box.max, Vec3<float>(1, 1, 1));
    PlanarProjection planar(Vec3<float>(0, 0, -1), 50, s.scene);
    SphericalProjection spherical(Vec3<float>(0, 0, 0), 50, s.scene);
    for (const ProjectionCells* cells : {&planar.cells, &spherical.cells}) {
        // Cell 0 stands in when nothing was marked, so a draw from either list still has an entry
        // to return.
        EXPECT_EQ(cells->occupiedCells, std::vector<int32_t>{0});
        EXPECT_EQ(cells->specularCells, std::vector<int32_t>{0});
    }
    EXPECT_TRUE(std::isfinite(planar.radius));
    const float power[3] = {1, 1, 1};
    DirectionalPhotonEmitter directional(Vec3<float>(0, 0, -1), 10, 10, power);
    DynamicPhotonEmitter dynamic(10, 100);
    // The emitters are handed the scene only through init, so it has to run before emitPhoton,
    // which needs the radius taken from the bounds.
    directional.init(s.scene);
    dynamic.init(s.scene);
    PhotonRayImpl path = startedPath();
    directional.emitPhoton(path, PhotonRay::GLOBAL);
    EXPECT_TRUE(vecops::isFinite(path.ray.origin));
    EXPECT_TRUE(std::isfinite(path.power[0]));
    // The radius is half the diagonal of the unit box: sqrt(1 + 1 + 1) / 2, about 0.866.
    EXPECT_NEAR(directional.radius, std::sqrt(3.0f) / 2.0f, 1e-6f);
    dynamic.emitPhoton(path, PhotonRay::DYNAMIC);
    EXPECT_TRUE(vecops::isFinite(path.ray.origin));
    EXPECT_NEAR(dynamic.radius, std::sqrt(3.0f) / 2.0f, 1e-6f);
}

TEST(ProjectionMaps, SphereMarkingCases)
{
    GIScene s; // nothing in it: each case marks one sphere by hand
    const struct {
        const char* name;
        Vec3<float> centre;
        float radius;
        // Expects at least one row with all 100 columns marked, which happens when the sphere
        // covers every azimuth at some height.
        bool allColumnsOfARow;
        bool firstColumn, lastColumn;
        bool topRow;
    } rows[] = {
        // Behind the light (azimuth pi): the range crosses the seam.
        {"across the seam", {-10, 0.001f, 0}, 1.0f, false, true, true, false},
        // The light inside the sphere's xy circle: every azimuth.
        {"light inside", {0.5f, 0, 3}, 1.0f, true, true, true, true},
        // Straight above: the top rows all round.
        {"straight above", {0, 0, 10}, 1.0f, true, true, true, true},
        {"to the side", {10, 0, 0}, 1.0f, false, false, false, false},
    };
    for (const auto& row : rows) {
        SphericalProjection map(Vec3<float>(0, 0, 0), 50, s.scene);
        map.cells.reset(100, 50, 1.0f / 100.0f, 1.0f / 50.0f);
        // In the seam case a radius of 1 at distance 10 spans about 0.1 radians either side of
        // azimuth pi. A column is 2 pi / 100, about 0.063 radians, so the range reaches under two
        // columns each way: it must mark column 99 and column 0 without filling a row.
        map.markSphere(row.centre, row.radius, false);
        SCOPED_TRACE(row.name);
        int32_t fullRows = 0;
        bool first = false, last = false;
        for (int32_t r = 0; r < 50; ++r) {
            int32_t n = 0;
            for (int32_t c = 0; c < 100; ++c) {
                n += map.cells.cellFlag(c, r) != 0;
            }
            fullRows += n == 100;
            first = first || map.cells.cellFlag(0, r) != 0;
            last = last || map.cells.cellFlag(99, r) != 0;
        }
        EXPECT_EQ(fullRows > 0, row.allColumnsOfARow);
        EXPECT_EQ(first, row.firstColumn);
        EXPECT_EQ(last, row.lastColumn);
        // Row 49 holds the directions nearest +z, and column 37 is a column away from the seam.
        // The sphere at (0.5, 0, 3) reaches it because its centre is 0.5 off the z axis, less than
        // its radius of 1.
        EXPECT_EQ(map.cells.cellFlag(37, 49) != 0, row.topRow);
        // Every direction drawn lies in a marked cell and towards the sphere's side.
        map.cells.finish();
        RandomGenerator random(9);
        for (int i = 0; i < 100; ++i) {
            Vec3<float> d;
            map.sample(d, random, false);
            EXPECT_NEAR(vecops::lengthSquared(d), 1.0f, 1e-4f);
            EXPECT_TRUE(map.contains(d));
        }
    }
}

TEST(ProjectionMaps, MarkingFlagsAndLists)
{
    ProjectionCells cells;
    // Four columns by two rows. Cells are numbered row * 4 + column, so (1, 1) is 5 and (2, 0) is
    // 2.
    cells.reset(4, 2, 0.25f, 0.5f);
    cells.markCell(1, 1, false);
    // A cell already marked without the specular flag can gain it later: it joins the specular
    // list and is not listed a second time as occupied.
    cells.markCell(1, 1, true);
    // A specular mark alone also counts as occupied, so this cell enters both lists at once.
    // Repeating the mark must add nothing, or the cell would be drawn twice as often.
    cells.markCell(2, 0, true);
    cells.markCell(2, 0, true);
    EXPECT_EQ(cells.cellFlag(1, 1), 1 | 2 | 4);
    EXPECT_EQ(cells.cellFlag(2, 0), 1 | 4 | 2);
    EXPECT_EQ(cells.occupiedCells, (std::vector<int32_t>{5, 2}));
    EXPECT_EQ(cells.specularCells, (std::vector<int32_t>{5, 2}));
    // A list of one cell always gives that cell.
    ProjectionCells one;
    one.reset(4, 2, 0.25f, 0.5f);
    // Cell (3, 1) is 1 * 4 + 3 = 7. It is marked without the specular flag, so the specular list
    // is still empty when finish runs and receives cell 0.
    one.markCell(3, 1, false);
    one.finish();
    // 1.0 is the edge case: scaled by a list length of 1 it gives index 1, one past the end, so
    // pick has to hold it to the last entry.
    for (float u : {0.0f, 0.5f, 1.0f}) {
        EXPECT_EQ(one.pick(u, false), 7);
        EXPECT_EQ(one.pick(u, true), 0);
    }
}

TEST(PhotonEmitters, CreationHookMakesWhatEachRequestAsks)
{
    GIScene s;
    s.addQuad("floor", Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0),
        s.material("m", giscenes::grey(1)));
    const struct {
        PhotonObjectRequest::Kind kind;
        const char* made;
    } rows[] = {
        {PhotonObjectRequest::OMNI_EMITTER, "omni"},
        {PhotonObjectRequest::CONE_EMITTER, "cone"},
        {PhotonObjectRequest::DIRECTIONAL_EMITTER, "directional"},
        {PhotonObjectRequest::AREA_EMITTER, "area"},
        {PhotonObjectRequest::PLANAR_PROJECTION_MAP, "map"},
    };
    for (const auto& row : rows) {
        PhotonObjectRequest request;
        request.kind = row.kind;
        request.direction = Vec3<float>(0, 0, -1);
        request.diffuseCount = 7;
        request.specularCount = 3;
        request.resolution = 20;
        request.scene = &s.scene;
        PhotonObjects made = createPhotonObjects(request);
        // Both results come back as raw pointers that the caller must free. Taking them over at
        // once also covers the early return of a failed ASSERT.
        std::unique_ptr<PhotonEmitter> emitter(made.emitter);
        std::unique_ptr<PlanarProjectionMap> map(made.map);
        const std::string kind = row.made;
        EXPECT_EQ(emitter != nullptr, kind != "map") << kind;
        // Each cast is compared with the row's kind, so an emitter of the wrong type fails two
        // checks. For the map row the pointer is null, and a dynamic_cast of null gives null.
        EXPECT_EQ(dynamic_cast<OmniPhotonEmitter*>(emitter.get()) != nullptr, kind == "omni");
        EXPECT_EQ(dynamic_cast<ConePhotonEmitter*>(emitter.get()) != nullptr, kind == "cone");
        EXPECT_EQ(dynamic_cast<DirectionalPhotonEmitter*>(emitter.get()) != nullptr, kind == "directional");
        EXPECT_EQ(dynamic_cast<AreaPhotonEmitter*>(emitter.get()) != nullptr, kind == "area");
        if (emitter) {
            // The diffuse count answers for global photons and the specular count for caustic
            // ones; differing values reveal a swap.
            EXPECT_EQ(emitter->photonCount(PhotonRay::GLOBAL), 7);
            EXPECT_EQ(emitter->photonCount(PhotonRay::CAUSTIC), 3);
        } else {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->cellCount(), 400);
            // More than one marked cell shows that the floor was projected, since an empty scene
            // would list cell 0 alone.
            EXPECT_GT(map->markedCellCount(true), 1);
        }
    }
}

TEST(PhotonEmitters, CountsByKind)
{
    const float power[3] = {1, 1, 1};
    OmniPhotonEmitter omni(Vec3<float>(0, 0, 0), 20, 30, power);
    DynamicPhotonEmitter dynamic(40, 100);
    const struct {
        const PhotonEmitter* emitter;
        // Indexed by the numeric photon kind, so renumbering the kinds means reordering these
        // entries. An emitter answers 0 for a kind it does not emit.
        int32_t counts[3];
    } rows[] = {{&omni, {30, 20, 0}}, {&dynamic, {0, 0, 40}}};
    for (const auto& row : rows) {
        for (uint8_t kind = 0; kind < 3; ++kind) {
            EXPECT_EQ(row.emitter->photonCount(kind), row.counts[kind]) << int(kind);
        }
    }
}

TEST(PhotonEmitters, IdentityAreaEmitterShootsCosineWeightedDown)
{
    const float power[3] = {2, 3, 4};
    AreaPhotonEmitter area(Mtx4<float>::identity(), 1, 1, power);
    PhotonRayImpl path = startedPath();
    double sumCos = 0.0;
    const int n = 100000;
    // Four equal ranges of the squared cosine. A direction straight down gives 1 * 4 = 4, one past
    // the last bin, hence the clamp to 3 where they are filled.
    int bins[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        area.emitPhoton(path, PhotonRay::GLOBAL);
        const Vec3<float>& o = path.ray.origin;
        // The identity transform leaves the emitter's own square: x and y from -1 to 1, at z = 0.
        ASSERT_TRUE(o.x >= -1.0f && o.x <= 1.0f && o.y >= -1.0f && o.y <= 1.0f && o.z == 0.0f);
        const float c = -path.ray.direction.z;
        ASSERT_GE(c, -1e-6f);
        sumCos += c;
        // cos^2 is uniform for cosine-weighted directions
        bins[std::min(3, int(c * c * 4.0f))]++;
    }
    // Cosine weighting has density 2c, so the mean cosine is the integral of 2c * c over 0..1,
    // which is 2/3. Directions uniform over the hemisphere would average 1/2, far outside the
    // tolerance.
    EXPECT_NEAR(sumCos / n, 2.0 / 3.0, 0.01);
    double chi2 = 0.0;
    for (int b : bins) {
        // With 100000 photons each bin expects 25000. A bin holding 25250 adds 250 * 250 / 25000 =
        // 2.5 to the sum.
        chi2 += (b - n / 4.0) * (b - n / 4.0) / (n / 4.0);
    }
    EXPECT_LT(chi2, 16.3); // 3 degrees of freedom, p = 0.001
    EXPECT_EQ(path.power[2], 4.0f);
}

TEST(PhotonEmitters, ConeAngles)
{
    const float power[3] = {1, 1, 1};
    // A slanted axis makes the emitter turn its cone into place; an axis along z could hide a
    // mistake in that rotation.
    const Vec3<float> axis = vecops::normalized(Vec3<float>(0.2f, -0.4f, 1.0f));
    // A spot's full angle in degrees through the creation hook.
    const struct {
        float degrees;
        // Cosine of half the full angle, less a little for rounding: 90 degrees gives cos 45,
        // about 0.707, and 180 degrees gives cos 90, which is 0.
        float minCos;
    } rows[] = {{0.0f, 0.99999f}, {90.0f, std::cos(3.14159265f / 4.0f) - 1e-5f}, {180.0f, -1e-5f}};
    for (const auto& row : rows) {
        PhotonObjectRequest request;
        request.kind = PhotonObjectRequest::CONE_EMITTER;
        request.position = Vec3<float>(1, 2, 3);
        request.direction = axis;
        request.coneAngle = row.degrees;
        request.diffuseCount = 5;
        std::copy(power, power + 3, request.power);
        std::unique_ptr<PhotonEmitter> emitter(createPhotonObjects(request).emitter);
        PhotonRayImpl path = startedPath();
        // Starts above any possible cosine, so the first photon replaces it.
        float lowest = 2.0f;
        for (int i = 0; i < 5000; ++i) {
            emitter->emitPhoton(path, PhotonRay::GLOBAL);
            EXPECT_EQ(path.ray.origin, Vec3<float>(1, 2, 3));
            lowest = std::min(lowest, vecops::dot(vecops::normalized(path.ray.direction), axis));
        }
        EXPECT_GE(lowest, row.minCos) << row.degrees;
        // The widest photon must also come close to the edge, or a cone far too narrow would pass.
        // At 0 degrees this limit is above 1, so there the check before it decides.
        EXPECT_LT(lowest, row.minCos + 0.05f) << row.degrees;
        EXPECT_EQ(emitter->photonCount(PhotonRay::GLOBAL), 5);
    }
}

TEST(PhotonEmitters, DynamicOriginsOnTheFarSideOfTheSphere)
{
    GIScene s;
    // The floor runs from -1 to 2 in x and from -2 to 2 in y, so the sphere's centre is off the
    // world origin and the offsets below must be taken from dynamic.centre.
    s.addQuad("floor", Vec3<float>(-1, -2, 0), Vec3<float>(3, 0, 0), Vec3<float>(0, 4, 0), s.material("m",
        giscenes::grey(1)));
    DynamicPhotonEmitter dynamic(100, 7);
    dynamic.init(s.scene);
    PhotonRayImpl path = startedPath();
    for (int i = 0; i < 20000; ++i) {
        // Global photons are asked for on purpose: the emitter has to stamp the path as dynamic
        // whatever kind it is given.
        dynamic.emitPhoton(path, PhotonRay::GLOBAL);
        ASSERT_EQ(path.kind, PhotonRay::DYNAMIC);
        const Vec3<float> d = vecops::sub(path.ray.origin, dynamic.centre);
        ASSERT_NEAR(std::sqrt(vecops::lengthSquared(d)), dynamic.radius, 1e-4f);
        // The offset from the centre must not point along the direction of travel, so each photon
        // enters the sphere instead of leaving it at once.
        ASSERT_LE(vecops::dot(d, path.ray.direction), 1e-4f);
        // The same path is reused 20000 times, so the exact value also shows that the power is set
        // anew and does not build up.
        ASSERT_EQ(path.power[0], 7000.0f);
    }
}

TEST(PhotonEmitters, DirectionalPowerFollowsTheOccupiedShare)
{
    GIScene s;
    s.addQuad("floor", Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0), s.material("m",
        giscenes::grey(1)));
    const float power[3] = {8, 4, 2};
    DirectionalPhotonEmitter emitter(Vec3<float>(0, 0, -1), 10, 10, power);
    emitter.init(s.scene);
    // 625 of the 2500 cells occupied, a quarter.
    ProjectionCells& cells = emitter.projectionMap->cells;
    // Replaces the cells that init projected from the floor but keeps their sizes. Init must come
    // first, since it sets up the projection map and the radius used below.
    cells.reset(50, 50, cells.cellSizeX, cells.cellSizeY);
    for (int32_t r = 0; r < 25; ++r) {
        for (int32_t c = 0; c < 25; ++c) {
            cells.markCell(c, r, false);
        }
    }
    // No cell was marked specular, so finish puts cell 0 into that list, which the caustic photon
    // at the end relies on.
    cells.finish();
    PhotonRayImpl path = startedPath();
    emitter.emitPhoton(path, PhotonRay::GLOBAL);
    const float r2 = emitter.radius * emitter.radius;
    // The power scales with the marked share of the square: 625 / 2500 = 0.25, so the first
    // channel is 8 * 0.25 = 2 times r2 / 100.
    EXPECT_FLOAT_EQ(path.power[0], 8.0f * 0.25f * r2 / 100.0f);
    EXPECT_FLOAT_EQ(path.power[2], 2.0f * 0.25f * r2 / 100.0f);
    EXPECT_EQ(path.ray.direction, Vec3<float>(0, 0, -1));
    // Caustic photons draw from the specular list: cell 0 alone.
    emitter.emitPhoton(path, PhotonRay::CAUSTIC);
    // One cell of 2500 gives 8 / 2500 = 0.0032 in place of 2: the share follows the list that was
    // drawn from, not the occupied one.
    EXPECT_FLOAT_EQ(path.power[0], 8.0f / 2500.0f * r2 / 100.0f);
}

} // namespace
