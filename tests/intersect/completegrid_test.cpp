// The structure's store is filled on several threads: the plain instances'
// triangles in parts, at the slots that adding them one by one gives them,
// and the bounds of the parts taken in in the instances' order.
#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersecttest.h"
#include "platform/log.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace zr;
using namespace intersecttest;

namespace {

// The seed fixes the triangles. They extend at most 0.02 beyond hi and never below lo, so a
// triangle planted below lo is sure to set the minimum.
std::vector<Tri> scattered(int n, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(lo, hi);
    std::vector<Tri> tris;
    for (int i = 0; i < n; ++i) {
        const Vec3<float> p(x(rng), x(rng), x(rng));
        tris.push_back(Tri{p, Vec3<float>(p.x + 0.02f, p.y, p.z), Vec3<float>(p.x, p.y + 0.02f, p.z + 0.01f)});
    }
    return tris;
}

// Compares bytes because == takes 0.0 and -0.0 for equal. Which of the two ends up as a minimum
// can depend on the order in which parts are merged.
bool sameBits(const BoundingBox& a, const BoundingBox& b)
{
    return std::memcmp(&a, &b, sizeof(BoundingBox)) == 0;
}

// Plain instances large enough to be cut into parts, a shape instanced
// twice between them, and the minimum reached in two parts of one
// instance; the bounds are compared bit for bit.
TEST(CompleteGrid, FillsTheSameStoreOnAnyNumberOfThreads)
{
    flushDenormals();
    Scene scene;
    std::vector<Tri> big = scattered(40000, 0.5f, 10.0f, 1);
    // The rest of big starts at 0.5, so this triangle and the next alone give its minimum in x and
    // y, once as 0.0 and once as -0.0. Indices 10000 and 35000 lie in different halves of the
    // shape.
    big[10000] = Tri{Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(1.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 1.0f, 1.0f)};
    big[35000] = Tri{Vec3<float>(-0.0f, -0.0f, 1.0f), Vec3<float>(1.0f, -0.0f, 1.0f), Vec3<float>(-0.0f, 1.0f, 1.0f)};
    std::vector<Tri> other = scattered(20000, 1.0f, 6.0f, 2);
    // Brings -0.0 in x from another instance, so the sign of the overall minimum also hangs on the
    // order of the instances.
    other[5] = Tri{Vec3<float>(-0.0f, 2.0f, -0.0f), Vec3<float>(1.0f, 2.0f, -0.0f), Vec3<float>(-0.0f, 3.0f, 1.0f)};
    Shape* bigShape = makeShape("big", big);
    Shape* otherShape = makeShape("other", other);
    Shape* thirdShape = makeShape("third", scattered(30000, 0.0f, 8.0f, 4));
    Shape* shared = makeShape("shared", scattered(600, 0.0f, 1.0f, 3));
    for (Shape* s : {bigShape, otherShape, thirdShape, shared}) {
        scene.addShape(s);
    }
    // Added one by one in this order, other takes slots 0 to 19999, big 20000 to 59999 and third
    // 60000 to 89999.
    addInstance(scene, "other", otherShape, Mtx4<float>::identity(), ALL_VISIBLE);
    addInstance(scene, "shared1", shared, translation(12.0f, 5.0f, 5.0f), ALL_VISIBLE);
    addInstance(scene, "big", bigShape, Mtx4<float>::identity(), ALL_VISIBLE);
    addInstance(scene, "shared2", shared, translation(15.0f, 5.0f, 5.0f), ALL_VISIBLE);
    addInstance(scene, "third", thirdShape, translation(0.0f, 0.0f, 20.0f), ALL_VISIBLE);
    ZRCComplexTypeInstantiator<ADSSettingsBase> settings;
    settings.useInstancing.setValue(InstancingType::AutoDetect);
    // shared has 600 triangles and is placed twice, so it becomes instanced. The other shapes are
    // larger but placed once and stay plain.
    settings.instancingThreshold.value = 500;

    Logger::instance().setLevelEnabled(LOG_INFO | LOG_BENCH | LOG_VERBOSE, true);
    std::unique_ptr<ADSInterface> first;
    std::string firstText;
    // One thread has to come first, because its structure and log are the reference for the later
    // rounds.
    for (uint32_t threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        zrtest::StdoutCapture out;
        std::unique_ptr<ADSInterface> ads(createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr, threads));
        std::string text = out.text();
        // Only the time may differ, and the timer's calibration is logged
        // once.
        const size_t at = text.find("Building ADS: ");
        // Erasing from npos would throw, so the test stops here if the line is missing.
        ASSERT_NE(at, std::string::npos);
        text.erase(at, text.find('\n', at) - at);
        const size_t calibrated = text.find("[VERBOSE]  Calibrated");
        if (calibrated != std::string::npos) {
            // The + 1 takes the line break as well, so that a run with this line matches runs
            // without it.
            text.erase(calibrated, text.find('\n', calibrated) + 1 - calibrated);
        }
        const IntersectableStore& store = *static_cast<const CompleteGrid&>(*ads).root->store;
        if (threads == 1) {
            // Plain triangles only: the two placements of shared appear as instance grids instead.
            EXPECT_EQ(store.triangles.size(), 40000 + 20000 + 30000);
            EXPECT_EQ(store.instanceGrids.size(), 2);
            // True for either sign of zero; it shows that the planted triangles do set the
            // minimum.
            EXPECT_EQ(store.primaryBounds.min.y, 0.0f);
            // Keeps the structure alive for the later rounds, which read its store.
            first = std::move(ads);
            firstText = text;
            continue;
        }
        EXPECT_EQ(text, firstText);
        const IntersectableStore& one = *static_cast<const CompleteGrid&>(*first).root->store;
        EXPECT_TRUE(sameBits(store.primaryBounds, one.primaryBounds));
        EXPECT_TRUE(sameBits(store.secondaryBounds, one.secondaryBounds));
        ASSERT_EQ(store.triangles.size(), one.triangles.size());
        ASSERT_EQ(store.triangles.getLast(), &store.triangles[store.triangles.size() - 1]);
        int wrong = 0;
        // A shift by one slot could make nearly all 90000 triangles differ, so reporting stops
        // after five.
        for (int32_t i = 0; i < store.triangles.size() && wrong < 5; ++i) {
            const IntersectTriangle& a = store.triangles[i];
            const IntersectTriangle& b = one.triangles[i];
            // Both structures come from the same scene, so triangle and instance must be
            // identical. The coordinates are compared as bytes, which makes the sign of a zero
            // count.
            if (a.triangle != b.triangle || a.instance != b.instance || std::memcmp(a.p0, b.p0, sizeof(a.p0)) != 0 ||
                std::memcmp(a.e1, b.e1, sizeof(a.e1)) != 0 || std::memcmp(a.e2, b.e2, sizeof(a.e2)) != 0) {
                ADD_FAILURE() << "triangle " << i << " differs";
                ++wrong;
            }
        }
        ASSERT_EQ(store.instanceGrids.size(), one.instanceGrids.size());
        for (int32_t i = 0; i < store.instanceGrids.size(); ++i) {
            EXPECT_EQ(store.instanceGrids[i].instance, one.instanceGrids[i].instance);
        }
    }
}

} // namespace
