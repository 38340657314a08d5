// The KD-tree photon map against brute force, its batches, precomputation
// and files.
#include "photontest.h"
#include "scenetest.h"
#include "testsupport.h"

#include "photon/photonkdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace photontest;
using namespace zr;

// Checks the photon tree against plain loops over its own photon array, so that a wrong balance or
// a wrongly skipped branch shows as a difference. Photons are stored, optionally in scaled
// batches, then finalize sorts them into a tree and may precompute irradiance; lookups follow. The
// array counts from 1, and loops and expected positions here rely on that. Random inputs come from
// fixed seeds. The record below keeps a photon as it was handed over, for comparing with what a
// file gives back.
struct Stored {
    Vec3<float> position, normal, incoming;
    float power[3];
};

// Draws z evenly from -1 to 1 and the angle evenly around the axis, which spreads directions
// evenly over the sphere. Holding the root's argument at 0 or above keeps rounding from producing
// NaN.
Vec3<float> randomUnit(RandomGenerator& random)
{
    const float z = 2.0f * random.nextFloat() - 1.0f;
    const float phi = 6.2831853f * random.nextFloat();
    const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return Vec3<float>(r * std::cos(phi), r * std::sin(phi), z);
}

// A prepared map (capacity `capacity`) holding `n` random photons in the
// unit cube, balanced.
std::unique_ptr<PhotonKDTree> randomMap(int32_t n, RandomGenerator& random, std::vector<Stored>* stored = nullptr,
    int32_t capacity = -1)
{
    // A negative capacity stands for n. A smaller one, as with 12 photons for a capacity of 10,
    // lets the map turn the surplus away.
    std::unique_ptr<PhotonKDTree> map(new PhotonKDTree(PhotonRay::GLOBAL, capacity < 0 ? n : capacity));
    // Step 0 means that finalize balances the tree and precomputes nothing.
    map->reset(0, PhotonMap::SamplingOptions());
    map->beginLightBatch();
    for (int32_t i = 0; i < n; ++i) {
        Stored s;
        s.position = Vec3<float>(random.nextFloat(), random.nextFloat(), random.nextFloat());
        s.normal = randomUnit(random);
        s.incoming = randomUnit(random);
        for (float& p : s.power) {
            p = random.nextFloat();
        }
        map->storePhoton(s.power, s.position, s.normal, s.incoming, s.incoming);
        // Records every photon offered, including those a full map refuses, so this list can be
        // longer than the map's.
        if (stored) {
            stored->push_back(s);
        }
    }
    map->scaleBatchPower(1.0f);
    {
        scenetest::LogCapture quiet;
        map->finalize();
    }
    return map;
}

// Works in single precision on the stored floats. The tests compare these values for equality, so
// both sides of a comparison must go through this one function.
float distance2(const float a[3], const Vec3<float>& b)
{
    const float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The squared distances of the photons a k-nearest query must find.
std::vector<float> bruteForce(const PhotonKDTree& map, const Vec3<float>& q, float radius, int32_t k)
{
    std::vector<float> d;
    for (int32_t i = 1; i <= map.storedPhotons; ++i) {
        const float d2 = distance2(map.photons[size_t(i)].position, q);
        // The radius is exclusive: a photon at exactly that distance does not count. The tree's
        // search has to use the same strict comparison.
        if (d2 < radius * radius) {
            d.push_back(d2);
        }
    }
    std::sort(d.begin(), d.end());
    if (d.size() > size_t(k)) {
        d.resize(size_t(k));
    }
    return d;
}

// Compares sorted distances and not photons, because the tree returns its finds in its own order
// and photons at equal distance may be swapped. The normal passed in plays no part in this search.
void expectSameAsBruteForce(const PhotonKDTree& map, const Vec3<float>& q, float radius, int32_t k)
{
    std::unique_ptr<PhotonKDTree::NearestPhotons> np(new PhotonKDTree::NearestPhotons());
    map.findNearest(*np, q, Vec3<float>(0, 0, 1), radius, k);
    const std::vector<float> expected = bruteForce(map, q, radius, k);
    std::vector<float> found;
    for (int32_t i = 1; i <= np->found; ++i) {
        found.push_back(distance2(np->index[i]->position, q));
    }
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, expected) << "n " << map.storedPhotons << " k " << k;
    // The search bound shrinks to the farthest kept photon once a heap exists. With exactly k
    // photons inside the radius, none beyond the k-th arrives to start the heap, so the bound
    // stays at the squared radius although k were found.
    const bool more = int32_t(expected.size()) == k && np->gotHeap;
    EXPECT_EQ(np->dist2[0], more ? expected.back() : radius * radius) << "n " << map.storedPhotons << " k " << k;
}

// The sizes from 1 to 40 pass through the full trees of 1, 3, 7, 15 and 31 photons and the partly
// filled ones between them, where left and right halves differ. Queries reach 0.1 beyond the unit
// cube on each side. The largest map gets fewer queries, as brute force scans all 100000 photons
// for each.
TEST(PhotonKDTree, NearestPhotonsEqualBruteForce)
{
    RandomGenerator random(17);
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 40; ++n) {
        sizes.push_back(n);
    }
    sizes.push_back(1000);
    sizes.push_back(100000);
    for (int32_t n : sizes) {
        auto map = randomMap(n, random);
        const int queries = n >= 100000 ? 6 : 20;
        for (int q = 0; q < queries; ++q) {
            const Vec3<float> at(random.nextFloat() * 1.2f - 0.1f, random.nextFloat() * 1.2f - 0.1f,
                random.nextFloat() * 1.2f - 0.1f);
            const float radius = 0.05f + random.nextFloat() * (n > 1000 ? 0.3f : 1.5f);
            for (int32_t k : {8, 50, 4999}) {
                expectSameAsBruteForce(*map, at, radius, k);
            }
        }
    }
}

// Distance grows with the number of the photon, from 0 to about 0.9, so photon 8 is the one to
// leave out. Sixty shuffled storage orders vary when the search comes across it.
TEST(PhotonKDTree, TheCandidateBuildingTheHeapMayBeTheFarthest)
{
    // Nine photons inside the radius, eight wanted: whatever order the tree
    // visits them in, the eight nearest are found.
    for (int32_t seed = 1; seed <= 60; ++seed) {
        RandomGenerator random(seed);
        PhotonKDTree map(PhotonRay::GLOBAL, 9);
        map.reset(0, PhotonMap::SamplingOptions());
        std::vector<int> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        for (size_t i = order.size() - 1; i > 0; --i) {
            // One step of a Fisher-Yates shuffle. The remainder keeps the index within 0 to i even
            // if the product rounds up to i + 1.
            std::swap(order[i], order[size_t(random.nextFloat() * float(i + 1)) % (i + 1)]);
        }
        const float power[3] = {1, 1, 1};
        for (int i : order) {
            const float r = 0.1f * float(i + 1);
            const float a = 0.7f * float(i);
            map.storePhoton(power, Vec3<float>(r * std::cos(a), r * std::sin(a), 0.01f * float(i)),
                Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1), Vec3<float>(0, 0, -1));
        }
        scenetest::LogCapture quiet;
        map.finalize();
        expectSameAsBruteForce(map, Vec3<float>(0, 0, 0), 2.0f, 8);
    }
}

// The irradiance estimate over the k nearest, by brute force.
Color bruteIrradiance(const PhotonKDTree& map, const Vec3<float>& q, const Vec3<float>& n, float radius, int32_t k)
{
    // Pairs of squared distance and photon number. Sorting orders them by distance and settles
    // ties by number.
    std::vector<std::pair<float, int32_t>> d;
    for (int32_t i = 1; i <= map.storedPhotons; ++i) {
        const float d2 = distance2(map.photons[size_t(i)].position, q);
        if (d2 < radius * radius) {
            d.emplace_back(d2, i);
        }
    }
    std::sort(d.begin(), d.end());
    // An estimate from fewer than 8 photons is given up as black. The count is taken inside the
    // radius, before the list is cut to k.
    if (d.size() < 8) {
        return Color::BLACK;
    }
    // The disc has the full radius unless photons were cut off. Then it shrinks to the distance of
    // the k-th, so that the area matches the photons that are counted.
    float r2 = radius * radius;
    if (d.size() > size_t(k)) {
        d.resize(size_t(k));
        r2 = d.back().first;
    }
    float sum[3] = {0, 0, 0};
    for (const auto& e : d) {
        const Photon& p = map.photons[size_t(e.second)];
        // Directions are unpacked from the bytes in the map, not taken from the originals, so
        // packing errors are the same on both sides.
        const Vec3<float> in = map.unpack(p.theta, p.phi);
        const Vec3<float> pn = map.unpack(p.normalTheta, p.normalPhi);
        // A photon counts if it travels against the query's normal and its own surface faces the
        // same side. Its power is weighted by the cosine between the two normals.
        if (vecops::dot(n, in) < 0.0f && vecops::dot(n, pn) > 0.0f) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += p.power[c] * vecops::dot(n, pn);
            }
        }
    }
    const float s = float(1.0 / (3.141592653589793 * double(r2)));
    return Color(std::fabs(sum[0] * s), std::fabs(sum[1] * s), std::fabs(sum[2] * s), 0.0f);
}

// Runs one lookup through the public interface without a material. The outputs start at -1, so
// black in the result means that the map wrote 0.
Color irradiance(PhotonKDTree& map, const Vec3<float>& q, const Vec3<float>& n, float radius, int32_t k)
{
    ShadingIntersection hit;
    hit.position = q;
    hit.normal = n;
    Ray ray;
    ShaderContext context(&hit, &ray, nullptr);
    PhotonMap::SamplingOptions options;
    options.radius = radius;
    options.photons = k;
    float r = -1, g = -1, b = -1;
    map.getIrradiance(context, &options, r, g, b);
    return Color(r, g, b, 0.0f);
}

TEST(PhotonKDTree, IrradianceEqualsBruteForce)
{
    RandomGenerator random(5);
    for (int32_t n : {10, 11, 37, 1000}) {
        auto map = randomMap(n, random);
        for (int q = 0; q < 30; ++q) {
            const Vec3<float> at(random.nextFloat(), random.nextFloat(), random.nextFloat());
            const Vec3<float> normal = randomUnit(random);
            const float radius = 0.2f + random.nextFloat();
            for (int32_t k : {8, 50}) {
                const Color expected = bruteIrradiance(*map, at, normal, radius, k);
                const Color got = irradiance(*map, at, normal, radius, k);
                // The tree adds the photons in another order than the sorted loop, so the sums
                // differ in their last bits. The tolerance is absolute up to 1 and relative above
                // it.
                EXPECT_NEAR(got.r, expected.r, 1e-5f * std::max(1.0f, expected.r)) << n;
                EXPECT_NEAR(got.g, expected.g, 1e-5f * std::max(1.0f, expected.g)) << n;
                EXPECT_NEAR(got.b, expected.b, 1e-5f * std::max(1.0f, expected.b)) << n;
            }
        }
    }
}

// Ten photons lie on a circle of radius 0.1, about 36 degrees apart. From the centre all are
// within reach. From the point on the circle itself, neighbours are 0.062 and 0.118 away, so a
// radius of 0.1 finds 3, fewer than the 8 an estimate needs.
TEST(PhotonKDTree, TenPhotonsAroundAQueryLightIt)
{
    PhotonKDTree map(PhotonRay::GLOBAL, 10);
    map.reset(0, PhotonMap::SamplingOptions());
    const float power[3] = {1, 1, 1};
    for (int i = 0; i < 10; ++i) {
        const float a = 0.6283f * float(i);
        map.storePhoton(power, Vec3<float>(0.1f * std::cos(a), 0.1f * std::sin(a), 0), Vec3<float>(0, 0, 1),
            Vec3<float>(0, 0, -1), Vec3<float>(0, 0, -1));
    }
    scenetest::LogCapture quiet;
    map.finalize();
    EXPECT_GT(irradiance(map, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1), 1.0f, 50).r, 0.0f);
    // A surface facing away, or light arriving from below, adds nothing.
    EXPECT_EQ(irradiance(map, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, -1), 1.0f, 50).r, 0.0f);
    // Fewer than 8 inside the radius: nothing.
    EXPECT_EQ(irradiance(map, Vec3<float>(0.1f, 0, 0), Vec3<float>(0, 0, 1), 0.1f, 50).r, 0.0f);
}

// The radius of 10 covers all 6000 photons, so the cap alone decides the number found. Both a
// request above the cap and a negative one end at 4999.
TEST(PhotonKDTree, GathersAtMost4999)
{
    RandomGenerator random(8);
    auto map = randomMap(6000, random);
    std::unique_ptr<PhotonKDTree::NearestPhotons> np(new PhotonKDTree::NearestPhotons());
    for (int32_t k : {10000, -1}) {
        map->findNearest(*np, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>(0, 0, 1), 10.0f, k);
        EXPECT_EQ(np->found, 4999) << k;
    }
}

TEST(PhotonKDTree, StoringStopsAtCapacity)
{
    RandomGenerator random(2);
    std::vector<Stored> stored;
    auto map = randomMap(12, random, &stored, 10);
    EXPECT_EQ(map->storedPhotons, 10);
    EXPECT_EQ(map->maxPhotons, 10);
    // A copy of the last slot, which is number 10 because counting starts at 1. A store into a
    // full map must leave its bytes as they are.
    const Photon before = map->photons[10];
    const float power[3] = {9, 9, 9};
    map->storePhoton(power, Vec3<float>(5, 5, 5), Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1),
        Vec3<float>(0, 0, -1));
    EXPECT_EQ(map->storedPhotons, 10);
    EXPECT_EQ(std::memcmp(&before, &map->photons[10], sizeof(Photon)), 0);
    // The refused photon lies at 5 on every axis. The capacity check therefore has to come before
    // the bounds are widened, or the box would cover a photon that is not there.
    EXPECT_LT(map->boundsMax[0], 1.0f);
}

// Each angle becomes a byte. Theta is acos(z) / pi * 256 held to 255, so z = 0 gives 128 and z =
// -1 gives 255. Phi is atan2(y, x) / (2 pi) * 256, with negative values wrapped round: -pi/2 gives
// -64 and becomes 192. A z beyond 1 in size must be held first, since acos would return NaN.
TEST(PhotonKDTree, DirectionPacking)
{
    const float s = std::sqrt(0.5f);
    const struct {
        Vec3<float> d;
        int theta, phi;
    } rows[] = {
        {{0, -1, 0}, 128, 192},         // atan2 = -pi/2
        {{0, 0, -1}, 255, 0},           // acos = pi
        {{0, 0, 1}, 0, 0},
        {{0, 0, -1.5f}, 255, 0},        // held to [-1, 1]
        {{-1, 0, 0}, 128, 128},         // atan2 = pi
        {{s, -s, 0}, 128, 224},
        {{NAN, NAN, NAN}, 0, 0},
    };
    for (const auto& row : rows) {
        uint8_t theta, phi;
        packDirection(row.d, theta, phi);
        EXPECT_EQ(int(theta), row.theta) << row.d.x << " " << row.d.y << " " << row.d.z;
        EXPECT_EQ(int(phi), row.phi) << row.d.x << " " << row.d.y << " " << row.d.z;
    }
}

// Each power is twice the peak and scaled by 0.5, so the luminance must be taken after scaling. A
// peak of 0 gives a default radius of 0.
TEST(PhotonKDTree, BatchesKeepTheLargestLuminanceAndDefaultRadius)
{
    // Batches peaking at 0.004 and 0.001 leave 0.004 in either order.
    for (bool brightFirst : {true, false}) {
        PhotonKDTree map(PhotonRay::GLOBAL, 10);
        map.reset(0, PhotonMap::SamplingOptions());
        for (float peak : brightFirst ? std::vector<float>{0.004f, 0.001f} : std::vector<float>{0.001f, 0.004f}) {
            map.beginLightBatch();
            const float power[3] = {peak * 2, peak * 2, peak * 2};
            map.storePhoton(power, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 1), Vec3<float>(0, 0, -1),
                Vec3<float>(0, 0, -1));
            map.scaleBatchPower(0.5f);
        }
        EXPECT_FLOAT_EQ(map.maxPhotonLuminance, 0.004f);
    }
    EXPECT_NEAR(PhotonMapBase::defaultRadius(300, 0.0005f), 0.5513289f, 1e-7f);
    EXPECT_EQ(PhotonMapBase::defaultRadius(300, 0.0f), 0.0f);
}

// Twelve photons lie 0.2 from the query, four of them arriving from below. The eight from above
// each add their power times Y00, and with fewer than 50 found the area is that of the full radius
// 1: 8 * 0.2820948 / pi is about 0.718 for red, twice that for green and four times for blue.
TEST(PhotonKDTree, RadianceSHProjectsThePhotonsArrivingFromAbove)
{
    PhotonKDTree map(PhotonRay::GLOBAL, 12);
    map.reset(0, PhotonMap::SamplingOptions());
    for (int i = 0; i < 12; ++i) {
        const float a = 0.5236f * float(i);
        const float power[3] = {1.0f, 2.0f, 4.0f};
        // Every third photon arrives from below the query's surface.
        const Vec3<float> incoming(0, 0, i % 3 == 0 ? 1.0f : -1.0f);
        map.storePhoton(power, Vec3<float>(0.2f * std::cos(a), 0.2f * std::sin(a), 0), Vec3<float>(0, 0, 1),
            incoming, incoming);
    }
    {
        scenetest::LogCapture quiet;
        map.finalize();
    }
    ShadingIntersection hit;
    hit.position = Vec3<float>(0, 0, 0);
    hit.normal = Vec3<float>(0, 0, 1);
    Ray ray;
    ShaderContext context(&hit, &ray, nullptr);
    PhotonMap::SamplingOptions options;
    options.radius = 1.0f;
    options.photons = 50;
    // Set to 0 beforehand, because the call adds to what the arrays hold.
    float red[4] = {0, 0, 0, 0}, green[4] = {0, 0, 0, 0}, blue[4] = {0, 0, 0, 0};
    map.getRadianceSH(context, &options, red, green, blue, 2);
    // Eight photons from above, Y00 = 0.2820948, over pi r^2.
    const float expected = 8.0f * 0.2820948f / 3.14159265f;
    EXPECT_NEAR(red[0], expected, 1e-4f);
    EXPECT_NEAR(green[0], 2.0f * expected, 2e-4f);
    EXPECT_NEAR(blue[0], 4.0f * expected, 4e-4f);
    EXPECT_GT(std::fabs(red[2]), 0.0f); // the z band sees light from above
    // Fewer than 8 found: nothing is added.
    float none[1] = {0};
    options.radius = 0.1f;
    map.getRadianceSH(context, &options, none, none, none, 1);
    EXPECT_EQ(none[0], 0.0f);
}

// Finalize balances the tree, estimates irradiance and keeps the photons at tree positions 1, 1 +
// step, 1 + 2 * step and so on: step 4 keeps 1, 5 and 9 of ten, and step 20 keeps the first. A
// second map, balanced without precomputation, tells which photon sat at each position.
TEST(PhotonKDTree, PrecomputationKeepsEveryStepthPhoton)
{
    auto fill = [](PhotonKDTree& map, int32_t step) {
        PhotonMap::SamplingOptions options;
        options.radius = 1.0f;
        options.photons = 50;
        map.reset(step, options);
        const float power[3] = {1, 1, 1};
        for (int i = 1; i <= 10; ++i) {
            // The x coordinate differs for each photon and so serves as its name in the
            // comparisons below.
            map.storePhoton(power, Vec3<float>(float(i), 0.5f * float(i % 3), 0), Vec3<float>(0, 0, 1),
                Vec3<float>(0, 0, -1), Vec3<float>(0, 0, -1));
        }
    };
    // The tree order of the ten photons, balanced alone.
    PhotonKDTree plain(PhotonRay::GLOBAL, 10);
    fill(plain, 0);
    {
        scenetest::LogCapture quiet;
        plain.finalize();
    }
    const struct {
        int32_t step;
        std::vector<int32_t> kept; // tree positions
    } rows[] = {{4, {1, 5, 9}}, {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {20, {1}}};
    for (const auto& row : rows) {
        PhotonKDTree map(PhotonRay::GLOBAL, 10);
        fill(map, row.step);
        scenetest::LogCapture log;
        map.finalize();
        const std::string text = log.text();
        EXPECT_EQ(log.count("[PROGRESS] Sorting photons...\n"), 1);
        EXPECT_EQ(log.count("[PROGRESS] Precomputing photon irradiance...\n"), 1);
        EXPECT_EQ(log.count("[BENCH]    Time for precomputing photon irradiance : 00:00:"), 1);
        ASSERT_EQ(map.storedPhotons, int32_t(row.kept.size()));
        std::vector<float> kept, expected;
        for (int32_t i = 1; i <= map.storedPhotons; ++i) {
            kept.push_back(map.photons[size_t(i)].position[0]);
            expected.push_back(plain.photons[size_t(row.kept[size_t(i - 1)])].position[0]);
        }
        // Thinning can be followed by a second balancing, which moves the kept photons. The two
        // lists are therefore compared as sets.
        std::sort(kept.begin(), kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << row.step;
        EXPECT_TRUE(map.precomputed);
        // Step 1 keeps every photon in place: no second balancing.
        if (row.step == 1) {
            for (int32_t i = 1; i <= 10; ++i) {
                EXPECT_EQ(map.photons[size_t(i)].position[0], plain.photons[size_t(i)].position[0]);
            }
        }
    }
}

// The map was balanced by randomMap. Setting the step and finalizing again adds the
// precomputation, after which a photon's power field holds irradiance. The loop looks for the
// nearest photon inside the radius whose normal has a dot product above 0.707 with the query's,
// and the lookup must return that field unchanged.
TEST(PhotonKDTree, PrecomputedLookupIsTheNearestFacingPhoton)
{
    RandomGenerator random(21);
    std::vector<Stored> stored;
    auto map = randomMap(2000, random, &stored);
    // Precomputation over a copy that keeps every photon: the lookup then
    // answers the power field of the nearest photon facing the query.
    map->precalcStep = 1;
    map->precalcOptions.radius = 0.2f;
    map->precalcOptions.photons = 20;
    {
        scenetest::LogCapture quiet;
        map->finalize();
    }
    ASSERT_TRUE(map->precomputed);
    for (int q = 0; q < 200; ++q) {
        const Vec3<float> at(random.nextFloat(), random.nextFloat(), random.nextFloat());
        const Vec3<float> normal = randomUnit(random);
        const float radius = 0.05f + 0.2f * random.nextFloat();
        int32_t best = 0;
        float bestD = radius * radius;
        for (int32_t i = 1; i <= map->storedPhotons; ++i) {
            const Photon& p = map->photons[size_t(i)];
            const float d2 = distance2(p.position, at);
            if (d2 < bestD && vecops::dot(normal, map->unpack(p.normalTheta, p.normalPhi)) > 0.707f) {
                bestD = d2;
                best = i;
            }
        }
        const Color got = irradiance(*map, at, normal, radius, 20);
        // Index 0 holds no photon, so it can stand for nothing found, and black is expected then.
        const float expected = best ? map->photons[size_t(best)].power[0] : 0.0f;
        EXPECT_EQ(got.r, expected) << q;
    }
}

// Saves an unbalanced map and loads it into one of capacity 0, which must grow to 50 and balance
// what it read. Positions and powers are then matched with the originals, and nearest queries on
// the loaded tree show that the balancing worked.
TEST(PhotonKDTree, FilesKeepThePhotons)
{
    zrtest::TempDir dir;
    RandomGenerator random(4);
    std::vector<Stored> stored;
    std::unique_ptr<PhotonKDTree> map(new PhotonKDTree(PhotonRay::CAUSTIC, 50));
    map->reset(0, PhotonMap::SamplingOptions());
    map->beginLightBatch();
    for (int i = 0; i < 50; ++i) {
        Stored s;
        s.position = Vec3<float>(random.nextFloat(), random.nextFloat() * 3.0f, random.nextFloat());
        s.normal = randomUnit(random);
        s.incoming = randomUnit(random);
        for (float& p : s.power) {
            p = random.nextFloat() * 0.01f;
        }
        map->storePhoton(s.power, s.position, s.normal, s.incoming, s.incoming);
        stored.push_back(s);
    }
    map->scaleBatchPower(1.0f);
    // The binary form must return the exact floats. Six significant digits are off by at most 5e-6
    // of the value, as for numbers just above 1.00000, and the tolerance lies slightly above that.
    const struct {
        const char* name;
        float tolerance; // relative; six digits in XML
    } rows[] = {{"photons.pc", 0.0f}, {"photons.xml", 6e-6f}};
    for (const auto& row : rows) {
        const std::string path = dir.file(row.name);
        PhotonKDTree loaded(PhotonRay::CAUSTIC, 0);
        loaded.reset(0, PhotonMap::SamplingOptions());
        bool saved, read;
        std::string text;
        {
            scenetest::LogCapture log;
            saved = map->save(path);
            read = loaded.load(path);
            text = log.text();
        }
        ASSERT_TRUE(saved) << text;
        ASSERT_TRUE(read) << text;
        ASSERT_EQ(loaded.storedPhotons, 50);
        EXPECT_EQ(loaded.maxPhotons, 50);
        EXPECT_FALSE(loaded.needsEmission());
        EXPECT_FLOAT_EQ(loaded.maxPhotonLuminance, map->maxPhotonLuminance);
        // Balanced: every photon found again, each once.
        std::vector<bool> seen(stored.size(), false);
        for (int32_t i = 1; i <= 50; ++i) {
            const Photon& p = loaded.photons[size_t(i)];
            for (size_t k = 0; k < stored.size(); ++k) {
                const Stored& s = stored[k];
                auto close = [&](float a, float b) { return std::fabs(a - b) <= row.tolerance * std::fabs(b); };
                if (!seen[k] && close(p.position[0], s.position.x) && close(p.position[1], s.position.y) &&
                    close(p.position[2], s.position.z) && close(p.power[0], s.power[0]) &&
                    close(p.power[1], s.power[1]) && close(p.power[2], s.power[2])) {
                    seen[k] = true;
                    break;
                }
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 50) << row.name;
        for (int q = 0; q < 10; ++q) {
            const Vec3<float> at(random.nextFloat(), random.nextFloat() * 3.0f, random.nextFloat());
            expectSameAsBruteForce(loaded, at, 0.8f, 8);
        }
    }
    // Empty paths and a missing file must fail, and after the failed loads the map must still ask
    // for photons to be emitted.
    PhotonKDTree empty(PhotonRay::CAUSTIC, 5);
    empty.reset(0, PhotonMap::SamplingOptions());
    EXPECT_FALSE(empty.save(""));
    EXPECT_FALSE(empty.load(""));
    {
        scenetest::LogCapture log;
        EXPECT_FALSE(empty.load(dir.file("missing.pc")));
    }
    EXPECT_TRUE(empty.needsEmission());
}

} // namespace
