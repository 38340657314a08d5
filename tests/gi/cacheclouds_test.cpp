// The cache clouds and the irradiance cache lookups.
#include "gi/cacheclouds.h"
#include "gitest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace zr;
using gitest::ShadingPoint;

// A cache built without a box has no octree, while one built with a box has it from the start,
// before any sample is added. The flag passed beside the box is the one that switches the minimum
// radius off.
TEST(CacheClouds, FactoriesOctreesAndFlags)
{
    IrradianceCacheOld plain;
    EXPECT_FALSE(plain.disableMinRadius);
    EXPECT_EQ(plain.octree, nullptr);
    EXPECT_EQ(plain.getFactory().getTypeId(), POINT_SAMPLE_IRRADIANCE);

    const BoundingBox box(Vec3<float>(-1.0f, -1.0f, -1.0f), Vec3<float>(1.0f, 1.0f, 1.0f));
    IrradianceCacheOld bounded(box, true);
    EXPECT_TRUE(bounded.disableMinRadius);
    EXPECT_NE(bounded.octree, nullptr);
    IrradianceCache irradiance(box);
    RadianceCache radiance(box);
    EXPECT_EQ(irradiance.getFactory().getTypeId(), POINT_SAMPLE_IRRADIANCE);
    EXPECT_EQ(radiance.getFactory().getTypeId(), 10);
    EXPECT_NE(irradiance.octree, nullptr);
    // Asked through two base types, the radiance cache must still answer with its own factory.
    // Code that holds only a base pointer relies on this to create samples of the right type.
    const SampleCacheBase* base = &radiance;
    EXPECT_EQ(static_cast<const PointCloud*>(base)->getFactory().getTypeId(), 10);
}

// A cache over [-4, 4]^3 queried at the origin with normals (0, 0, 1).
class IrradianceLookup : public ::testing::Test {
protected:
    IrradianceLookup()
        : cache(BoundingBox(Vec3<float>(-4.0f, -4.0f, -4.0f), Vec3<float>(4.0f, 4.0f, 4.0f)), false),
          point(nullptr)
    {
    }

    // Takes the sample from the target's own factory, fills it and hands it over. The returned
    // pointer is the stored sample itself, not a copy: the gradient test sets tgrad and rgrad
    // through it after insertion and expects the lookup to use them. A null `into` means the
    // fixture's cache.
    IrradianceSample* add(const Vec3<float>& position, float value, float radius = 100.0f,
        const Vec3<float>& normal = Vec3<float>(0.0f, 0.0f, 1.0f), IrradianceCacheOld* into = nullptr)
    {
        IrradianceCacheOld& target = into ? *into : cache;
        auto* s = static_cast<IrradianceSample*>(target.getFactory().createSample());
        s->position = position;
        s->normal = normal;
        // The face normal stays up even when the caller passes a tilted normal, so such a sample
        // differs from the others in its shading normal alone.
        s->facenormal = Vec3<float>(0.0f, 0.0f, 1.0f);
        s->irradiance = Vec3<float>(value, value, value);
        // Occlusion is tied to the value, so a result shows which sample it came from in both
        // fields: 2 gives 0.2.
        s->occlusion = value / 10.0f;
        s->radius = radius;
        target.addSample(s);
        return s;
    }

    IrradianceCacheOld cache;
    ShadingPoint point;
    // w = 0.1: radii from 0.150001 to 1; S = 1 for the first-valid query,
    // 2 for the others at accuracy and smoothing 1.
    static constexpr float FOOTPRINT = 0.01f;
};

TEST_F(IrradianceLookup, EmptyCacheAndLeafRootAnswerFalseUntouched)
{
    IrradianceSample result;
    // 7 is a marker no sample here carries. If it is still there after three failed lookups, none
    // of them wrote to the result.
    result.irradiance = Vec3<float>(7.0f, 7.0f, 7.0f);
    EXPECT_FALSE(cache.findValidSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_FALSE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_FALSE(cache.findNearestSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_EQ(result.irradiance.x, 7.0f);

    add(Vec3<float>(0.05f, 0.0f, 0.0f), 2.0f);
    EXPECT_TRUE(cache.findValidSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_EQ(result.irradiance.x, 2.0f);
}

// Each row puts one sample in a cache of its own and asks all three lookups about it, so a row's
// answer depends on that sample only.
TEST_F(IrradianceLookup, PerSampleTestsTable)
{
    struct Case {
        const char* name;
        Vec3<float> position;
        float radius;
        Vec3<float> normal;
        float normalThreshold;
        bool disableMinRadius;
        bool valid;       // findValidSample
        bool interpolated; // interpolate
    };
    const Vec3<float> up(0.0f, 0.0f, 1.0f);
    // The x part keeps the normal at unit length. Since 0.25 is 0.5 squared, a threshold of 0.5
    // gives an error of exactly 1, which is rejected, and 0.5001 gives about 0.9998, which passes.
    const Vec3<float> tilted(std::sqrt(1.0f - 0.75f * 0.75f), 0.0f, 0.75f); // 1 - n.N = 0.25
    // The distance limit is S times the clamped radius, and reaching it already fails. A radius of
    // 100 becomes 1, so a sample 1.5 away fails the first-valid limit of 1 but passes the
    // interpolation limit of 2. A radius of 0.3 gives limits of 0.3 and 0.6, so 0.5 away splits
    // the same way. A radius of 1e-6 is raised to 0.150001 and reaches 0.1, unless the minimum is
    // disabled.
    const Case cases[] = {
        {"just inside S of interpolate", Vec3<float>(1.999f, 0.0f, 0.0f), 100.0f, up, 0.5f, false, false, true},
        {"exactly at S of interpolate", Vec3<float>(2.0f, 0.0f, 0.0f), 100.0f, up, 0.5f, false, false, false},
        {"just inside S of first valid", Vec3<float>(0.999f, 0.0f, 0.0f), 100.0f, up, 0.5f, false, true, true},
        {"normal error exactly 1", Vec3<float>(0.01f, 0.0f, 0.0f), 100.0f, tilted, 0.5f, false, false, false},
        {"normal error below 1", Vec3<float>(0.01f, 0.0f, 0.0f), 100.0f, tilted, 0.5001f, false, true, true},
        {"tiny radius taken as the minimum", Vec3<float>(0.1f, 0.0f, 0.0f), 1e-6f, up, 0.5f, false, true, true},
        {"tiny radius kept without minimum", Vec3<float>(0.1f, 0.0f, 0.0f), 1e-6f, up, 0.5f, true, false, false},
        {"radius above the maximum clamped", Vec3<float>(1.5f, 0.0f, 0.0f), 100.0f, up, 0.5f, false, false, true},
        {"small radius limits", Vec3<float>(0.5f, 0.0f, 0.0f), 0.3f, up, 0.5f, false, false, true},
        {"in front rejected", Vec3<float>(0.0f, 0.0f, 0.02f), 100.0f, up, 0.5f, false, false, false},
        {"beside passes", Vec3<float>(0.02f, 0.0f, 0.0f), 100.0f, up, 0.5f, false, true, true},
        {"behind passes", Vec3<float>(0.0f, 0.0f, -0.02f), 100.0f, up, 0.5f, false, true, true},
        {"threshold 0, equal normals", Vec3<float>(0.1f, 0.0f, 0.0f), 100.0f, up, 0.0f, false, true, true},
        {"threshold 0, differing normals", Vec3<float>(0.1f, 0.0f, 0.0f), 100.0f, tilted, 0.0f, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IrradianceCacheOld one(BoundingBox(Vec3<float>(-4.0f, -4.0f, -4.0f), Vec3<float>(4.0f, 4.0f, 4.0f)),
            c.disableMinRadius);
        add(c.position, 3.0f, c.radius, c.normal, &one);
        IrradianceSample result;
        EXPECT_EQ(one.findValidSample(*point.context, 1.0f, 1.0f, c.normalThreshold, FOOTPRINT, &result), c.valid);
        EXPECT_EQ(one.interpolate(*point.context, 1.0f, 1.0f, c.normalThreshold, FOOTPRINT, &result),
            c.interpolated);
        // A true answer alone would not reveal a bad weight. With threshold 0 and equal normals, a
        // plain division would be 0 / 0, and the NaN would show only in the blended values.
        if (c.interpolated) {
            EXPECT_TRUE(std::isfinite(result.irradiance.x) && std::isfinite(result.occlusion));
        }
        // The nearest lookup accepts by the same limits as interpolation, not by the tighter ones
        // of the first-valid query, hence the shared column.
        EXPECT_EQ(one.findNearestSample(*point.context, 1.0f, 1.0f, c.normalThreshold, FOOTPRINT, &result),
            c.interpolated);
    }
}

TEST_F(IrradianceLookup, FirstValidWritesOnlyWithAResult)
{
    add(Vec3<float>(0.05f, 0.0f, 0.0f), 2.0f);
    // A null result is allowed and turns the call into a plain yes or no question.
    EXPECT_TRUE(cache.findValidSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, nullptr));
    IrradianceSample result;
    ASSERT_TRUE(cache.findValidSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_EQ(result.irradiance.x, 2.0f);
    // Exact equality holds because the first valid sample is handed over as it is, with no
    // weighting.
    EXPECT_EQ(result.occlusion, 0.2f);
}

TEST_F(IrradianceLookup, InterpolationAppliesGradientsToIrradianceOnly)
{
    // D = (-0.1, 0, 0): translation term 0.8, held to 0.5; facenormal x Nr
    // = (-0.6, 0, 0) with rgrad (-0.5, 0, 0): rotation term 0.3.
    IrradianceSample* s = add(Vec3<float>(0.1f, 0.0f, 0.0f), 1.0f);
    // With a single sample the weighted mean is the sample itself, so the expected value can be
    // summed directly: 1 + 0.5 + 0.3 = 1.8.
    s->tgrad = Vec3<float>(-8.0f, 0.0f, 0.0f);
    s->rgrad = Vec3<float>(-0.5f, 0.0f, 0.0f);
    // Against this normal 1 - n.N is 0.2, still under the 0.25 at which a threshold of 0.5
    // rejects, so the sample stays accepted while the rotation term becomes non-zero.
    const Vec3<float> override(0.0f, 0.6f, 0.8f);
    // The context keeps only the address, so the vector must live until the last lookup that uses
    // it.
    point.context->overrideNormal = &override;
    IrradianceSample result;
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    EXPECT_NEAR(result.irradiance.x, 1.8f, 1e-6f);
    EXPECT_NEAR(result.occlusion, 0.1f, 1e-7f);
    // The stored sample is unchanged.
    EXPECT_EQ(s->irradiance.x, 1.0f);
}

TEST_F(IrradianceLookup, NearestIsTheNearestAcceptedSample)
{
    const Vec3<float> away(1.0f, 0.0f, 0.0f);
    add(Vec3<float>(0.01f, 0.0f, 0.0f), 1.0f, 100.0f, away); // nearer, fails the normal test
    add(Vec3<float>(0.3f, 0.0f, 0.0f), 2.0f);
    add(Vec3<float>(-0.2f, 0.0f, 0.0f), 3.0f);
    add(Vec3<float>(0.0f, 0.2f, 0.0f), 4.0f); // as near as the one before: the first found stays
    IrradianceSample result;
    ASSERT_TRUE(cache.findNearestSample(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    // Both candidates lie 0.2 away, and the test does not depend on which one the cache meets
    // first. A 1 would mean the normal test was skipped, a 2 that distance was ignored.
    EXPECT_TRUE(result.irradiance.x == 3.0f || result.irradiance.x == 4.0f);
    ASSERT_TRUE(cache.interpolate(*point.context, 1.0f, 1.0f, 0.5f, FOOTPRINT, &result));
    // A weighted mean of 2, 3 and 4 lies above 2, whatever the positive weights.
    EXPECT_GT(result.irradiance.x, 2.0f);
}

TEST_F(IrradianceLookup, CoincidingVisibilityEndsNeedNoRay)
{
    // Without an acceleration structure a traced ray would crash: the
    // coinciding ends must answer alone.
    point.hit.position = Vec3<float>(0.0f, 0.0f, 0.0f);
    // With no offset, only the 1e-6 between the two positions separates the ends.
    point.hit.shadowOffset = 0.0f;
    EXPECT_TRUE(isSampleVisible(*point.context, Vec3<float>(0.0f, 0.0f, -1e-6f), Vec3<float>(0.0f, 0.0f, 1.0f),
        1e-6f));
}

// A record on a floor 20 x 20 drawn `scale` times as large, with the bias
// its size would choose, seen from a point on the floor across a wall 0.3
// high halfway between them: hidden at any scale. At 2^-13 the scene is
// 0.0024 across; a record within 1e-5 of the point, whatever the scene's
// size, counted as seen without a ray (0.06 apart), and one lifted 1e-4
// off its surface rose over the wall (0.2 apart, where the lifted line
// crossed the wall at 0.41).
TEST(SampleVisibility, AWallHidesARecordAtAnyScale)
{
    for (const double apart : {0.06, 0.2}) {
        for (const int power : {0, -10, -13}) {
            // Scaling by a power of two changes only the exponent of a float, so the scaled scene
            // has the same proportions to the last bit and any change in the answer comes from an
            // absolute tolerance.
            const float s = std::ldexp(1.0f, power);
            SCOPED_TRACE(testing::Message() << apart << " apart at 2^" << power);
            shadingtest::TestScene world;
            world.renderSettings.bias.value = 1e-5f * s;
            MaterialInterface* grey = world.material("grey", Color(0.5f, 0.5f, 0.5f, 1.0f));
            world.addSheet("floor", 0.0f, 10.0f * s, grey);
            world.addQuad("wall", Vec3<float>(0.0f, -10.0f * s, 0.0f), Vec3<float>(0.0f, 20.0f * s, 0.0f),
                Vec3<float>(0.0f, 0.0f, 0.3f * s), grey);
            world.build();
            // The ray falls straight down beside the wall, at x = -0.03 for 0.06 apart in the
            // unscaled scene. The record sits at +0.03, its mirror image across the wall.
            Ray ray = shadingtest::makeRay(
                Vec3<float>(-0.5f * float(apart) * s, 0.5f * s, 0.5f * s), Vec3<float>(0.0f, 0.0f, -1.0f));
            ShadingIntersection hit;
            ASSERT_TRUE(world.hitRecord(ray, hit));
            // The starting point must really be on the floor, or a hidden record would prove
            // nothing.
            ASSERT_EQ(hit.instance->getName(), "floor");
            ShaderContext context(&hit, &ray, world.pass.get());
            EXPECT_FALSE(isSampleVisible(context, Vec3<float>(0.5f * float(apart) * s, 0.5f * s, 0.0f),
                Vec3<float>(0.0f, 0.0f, 1.0f), 1.0f * s));
        }
    }
}

} // namespace

namespace {

// Eight threads cover a plane, each looking up before it inserts, on one
// irradiance cache and one radiance cache: every insertion stays and no
// lookup sees a half-made sample (run under ThreadSanitizer).
TEST(CacheConcurrency, EightThreadsQueryAndInsertOnOneCache)
{
    // Positions are drawn from [-3, 3) in x and y at z = 0, so every insertion falls inside the
    // octree's box.
    const BoundingBox box(Vec3<float>(-4.0f, -4.0f, -1.0f), Vec3<float>(4.0f, 4.0f, 1.0f));
    IrradianceCacheOld irradiance(box, false);
    RadianceCache radiance(box);
    std::atomic<uint32_t> irradianceAdded{0}, radianceAdded{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads start. The caches
        // and counters are captured by reference and are the only things shared; the point, the
        // results and the random state belong to each thread.
        threads.emplace_back([&, t] {
            ShadingPoint point(nullptr);
            IrradianceSample found;
            RadianceSample blended;
            uint32_t state = 12345u + t * 7919u;
            auto next = [&state] {
                // The unsigned product wraps modulo 2^32, which is well defined. The seed differs
                // by thread, so the threads do not all visit the same positions.
                state = state * 1664525u + 1013904223u;
                // Dropping 8 bits leaves 24, which a float holds exactly, so the quotient is at
                // least 0 and never reaches 1.
                return float(state >> 8) / float(1u << 24);
            };
            for (int i = 0; i < 400; ++i) {
                point.hit.position = Vec3<float>(next() * 6.0f - 3.0f, next() * 6.0f - 3.0f, 0.0f);
                if (!irradiance.findValidSample(*point.context, 1.0f, 1.0f, 0.5f, 0.01f, &found)) {
                    // The blended result is not used. The call is there to walk the octree while
                    // other threads insert.
                    irradiance.interpolate(*point.context, 1.0f, 1.0f, 0.5f, 0.01f, &found);
                    auto* s = static_cast<IrradianceSample*>(irradiance.getFactory().createSample());
                    s->position = point.hit.position;
                    s->normal = s->facenormal = point.hit.normal;
                    s->irradiance = Vec3<float>(1.0f, 1.0f, 1.0f);
                    s->radius = 0.2f;
                    // The sample goes in only once its fields are set, since another thread may
                    // read it as soon as it is in the cache.
                    irradiance.addSample(s);
                    ++irradianceAdded;
                }
                if (!radiance.tryInterpolate(*point.context, 0.3f, 4, 0.5f, 0.1f, nullptr)) {
                    radiance.interpolate(*point.context, 0.3f, 4, 0.5f, 0.1f, 1.0f, &blended);
                    auto* s = static_cast<RadianceSample*>(radiance.getFactory().createSample());
                    s->position = point.hit.position;
                    s->normal = s->facenormal = point.hit.normal;
                    s->ugrad = Vec3<float>(1.0f, 0.0f, 0.0f);
                    s->vgrad = Vec3<float>(0.0f, 1.0f, 0.0f);
                    s->rvalues[0] = s->gvalues[0] = s->bvalues[0] = 1.0f;
                    radiance.addSample(s);
                    ++radianceAdded;
                }
            }
        });
    }
    // Joining must come before the counts are compared, and before the caches the threads refer to
    // go out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // An insertion lost to a race would leave the cache's count below the counter.
    EXPECT_EQ(irradiance.sampleCount(), irradianceAdded.load());
    EXPECT_EQ(radiance.sampleCount(), radianceAdded.load());
    EXPECT_GT(irradianceAdded.load(), 8u);
    // 3200 is 8 threads times 400 rounds, reached only if no lookup ever found a sample. Staying
    // below it shows that inserted samples are being reused.
    EXPECT_LT(irradianceAdded.load(), 3200u);
}

} // namespace
