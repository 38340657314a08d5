/*
 * Traces single paths through small scenes and checks the colour returned, the depth reached and
 * the samples left in the cache. Tracing builds the scene, prepares the cache and then makes the
 * renderer, in that order; each path starts at a point found by aiming a ray. One test also
 * finalizes the cache and reads the irradiance back. The direction and medium of transmitted rays
 * are checked on their own, without a scene.
 */
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "ptcache/finalizecommand.h"
#include "ptcache/pathtracerkdtree.h"
#include "ptcache/pathtracerprerenderer.h"
#include "schema/aasettings.h"
#include "schema/framesettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zr;
using namespace giscenes;

// A scene, its GI manager, a prepared cache and a pre-renderer over them.
struct Tracing {
    // Only stores the reference; the scene must outlive this object. Geometry, lights and settings
    // have to be in place before start, which builds the scene and prepares the cache from it.
    explicit Tracing(GIScene& s_) : s(s_) {}

    void start()
    {
        s.build();
        cache.reset(new PathTracerCache());
        cache->prepare(&s.scene, s.manager.get());
        const ZRCComplexTypeInstantiator<AASettingsBase> aa;
        renderer.reset(new PathTracerPreRenderer(aa, nullptr, nullptr, s.manager->settings, cache.get(),
            cache->prepassNeeded, false));
    }

    // One path from the point that a ray from `from` along `direction`
    // reaches; false when it reaches nothing.
    bool trace(const Vec3<float>& from, const Vec3<float>& direction, Color& out, uint32_t& depth)
    {
        GIScene::Point p;
        if (!s.aim(p, from, direction)) {
            return false;
        }
        // Has to be set between aim, which makes the context, and tracePath, which reads it.
        p.context->secondary = true;
        // depth goes in as the depth the path starts at and comes back as the depth it ended at,
        // so callers set it again before each path.
        renderer->tracePath(out, *p.context, depth);
        return true;
    }

    // Deposits close together merge into one record, so the number of records says little; the sum
    // of their numSamples counts the deposits.
    uint64_t cachedSamples() const
    {
        uint64_t n = 0;
        for (const PointSample* q : cache->pointCloud->samples) {
            n += uint64_t(static_cast<const PathTracerSample*>(q)->numSamples);
        }
        return n;
    }

    GIScene& s;
    std::unique_ptr<PathTracerCache> cache;
    std::unique_ptr<PathTracerPreRenderer> renderer;
};

const Vec3<float> DOWN(0.0f, 0.0f, -1.0f);

TEST(PathTracing, WhitePlaneUnderAGreySkyDepositsTheSky)
{
    // The lookups at the end must give the same answer whether or not the irradiance is
    // precalculated.
    for (bool precalculate : {false, true}) {
        GIScene s;
        s.setSky(grey(0.5f));
        s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        s.gi.ptPointSize.value = 0.5f;
        s.gi.ptPrecalcIrradiance.value = precalculate;
        s.gi.ptConservativeEnergyLimit.value = 1.0f;
        Tracing t(s);
        t.start();
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-8.0f, 8.0f);
        for (int i = 0; i < 400; ++i) {
            Color out;
            uint32_t depth = 0;
            ASSERT_TRUE(t.trace(Vec3<float>(u(rng), u(rng), 3.0f), DOWN, out, depth));
            // The plane reflects everything and the sky is 0.5 in every direction, so each path
            // returns 1 x 0.5 whichever way it bounces.
            EXPECT_EQ(depth, 1u) << "one diffuse bounce into the sky";
            EXPECT_FLOAT_EQ(out.r, 0.5f);
        }
        EXPECT_EQ(t.cachedSamples(), 400u);
        for (const PointSample* q : t.cache->pointCloud->samples) {
            const auto& p = *static_cast<const PathTracerSample*>(q);
            // Exact equality is possible because multiples of 0.5 this small add up in floats
            // without rounding, whatever the order of the merges. Three merged deposits hold
            // exactly 1.5.
            EXPECT_EQ(p.irradiance.x, 0.5f * float(p.numSamples));
            EXPECT_EQ(p.irradiance.y, p.irradiance.x);
            EXPECT_EQ(p.irradiance.z, p.irradiance.x);
        }
        pttest::TestIO io;
        // Comes after the checks on the raw sums and before the lookups, which read the finished
        // cache.
        ASSERT_TRUE(t.cache->buildAndSave(*s.passes[0], io));
        EXPECT_EQ(t.cache->precalculated, precalculate);
        for (int i = 0; i < 100; ++i) {
            GIScene::Point p;
            // The generator runs on, so these points differ from the ones traced and the lookup
            // has to answer between deposits too.
            ASSERT_TRUE(s.aim(p, Vec3<float>(u(rng), u(rng), 3.0f), DOWN));
            float r = 0, g = 0, b = 0;
            t.cache->getIrradiance(*p.context, &t.cache->samplingOptions, r, g, b);
            // The cache holds mean radiance but the lookup returns irradiance: a constant 0.5 over
            // the hemisphere integrates to 0.5 pi, about 1.5708. The tolerance is one millionth of
            // that.
            EXPECT_NEAR(r, 0.5f * 3.1415927f, 1e-6f * 0.5f * 3.1415927f);
            EXPECT_EQ(g, r);
        }
    }
}

TEST(PathTracing, PathEndings)
{
    // The furnace: a closed white-ish box that emits; no sky.
    struct Case {
        const char* what;
        bool castGI;
        uint32_t startDepth;
        int ptDepth;
        bool primaryPathTracer;
    };
    // Each case ends the path for a different reason: a flag on the surface, the depth on arrival,
    // or the depth setting.
    const Case cases[] = {
        {"a first surface without CastGI is black", false, 0, 5, false},
        {"a surface reached by the 40th ray traces nothing", true, 40, 5, false},
        {"ptDepth 0 stops every path past the roulette start", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        GIScene s;
        s.setSky(Color::BLACK);
        const uint32_t flags =
            c.castGI ? shadingtest::DEFAULT_FLAGS : (shadingtest::DEFAULT_FLAGS & ~uint32_t(RF_CAST_GI));
        MaterialInterface* wall = s.material("wall", grey(0.6f), grey(0.25f));
        const Vec3<float> X(2.0f, 0.0f, 0.0f), Y(0.0f, 2.0f, 0.0f), Z(0.0f, 0.0f, 2.0f);
        const Vec3<float> lo(-1.0f, -1.0f, -1.0f);
        // The order of the two edges differs from wall to wall so that their cross product points
        // into the box: X x Y is up for the bottom, Y x X is down for the top.
        s.addQuad("bottom", lo, X, Y, wall, flags);
        s.addQuad("top", Vec3<float>(-1.0f, -1.0f, 1.0f), Y, X, wall, flags);
        s.addQuad("west", lo, Y, Z, wall, flags);
        s.addQuad("east", Vec3<float>(1.0f, -1.0f, -1.0f), Z, Y, wall, flags);
        s.addQuad("south", lo, Z, X, wall, flags);
        s.addQuad("north", Vec3<float>(-1.0f, 1.0f, -1.0f), X, Z, wall, flags);
        s.gi.ptDepth.value = c.ptDepth;
        if (c.primaryPathTracer) {
            s.gi.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
        }
        Tracing t(s);
        t.start();
        for (int i = 0; i < 20; ++i) {
            Color out;
            // Set anew for each path, since tracePath writes to it.
            uint32_t depth = c.startDepth;
            ASSERT_TRUE(t.trace(Vec3<float>(0.1f * float(i - 10), 0.0f, 0.0f), DOWN, out, depth)) << c.what;
            if (!c.castGI) {
                EXPECT_EQ(out.r, 0.0f) << c.what;
                EXPECT_EQ(out.a, 0.0f) << c.what;
                EXPECT_EQ(depth, 0u) << c.what;
            } else if (c.startDepth == 40) {
                // No lights: L_direct x D + E is the emission.
                EXPECT_EQ(out.r, 0.25f) << c.what;
                EXPECT_EQ(depth, 40u) << c.what;
            } else {
                // Even with ptDepth 0 the first bounce is traced; the path stops at the surface
                // that bounce reaches.
                EXPECT_EQ(depth, 1u) << c.what;
            }
        }
        // Only the last case bounces, and each of its 20 paths deposits once. The other two end at
        // their first surface and must leave the cache empty.
        if (c.castGI && c.startDepth == 0) {
            EXPECT_EQ(t.cachedSamples(), 20u) << "the first bounce deposits";
        } else {
            EXPECT_EQ(t.cachedSamples(), 0u) << c.what;
        }
    }
}

TEST(PathTracing, TransmittedChildren)
{
    const Vec3<float> n(0.0f, 0.0f, 1.0f);
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* what;
        Vec3<float> d;
        Vec3<float> normal;
        float medium;
        float eta;
        float childMedium;
        float side;
    };
    // In the leaving cases the medium the ray travels in equals the material's index. Total
    // reflection follows from Snell's law: at 45 degrees the sine beyond the surface would be 1.5
    // x 0.7071 = 1.06 when leaving glass, and 2.0 / 1.2 x 0.7071 = 1.18 in the last case, both
    // above one. The child then stays in its old medium.
    const Case cases[] = {
        {"entering from the front", Vec3<float>(0.0f, 0.0f, -1.0f), n, 1.0f, 1.5f, 1.5f, -1.0f},
        {"leaving, refracted", Vec3<float>(0.0f, 0.0f, -1.0f), n, 1.5f, 1.5f, 1.0f, -1.0f},
        // 45 degrees inside glass of 1.5 is past the critical angle.
        {"leaving, totally reflected", Vec3<float>(s, 0.0f, -s), n, 1.5f, 1.5f, 1.5f, 1.0f},
        {"leaving through a flipped normal, totally reflected", Vec3<float>(s, 0.0f, -s), Vec3<float>(0, 0, -1),
            1.5f, 1.5f, 1.5f, -1.0f},
        // From a dense medium into a thinner material: a mirror, no entry.
        {"entering, totally reflected", Vec3<float>(s, 0.0f, -s), n, 2.0f, 1.2f, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const TransmittedChild child = transmitChild(c.d, c.normal, c.medium, c.eta);
        EXPECT_EQ(child.medium, c.childMedium) << c.what;
        // The side is relative to the normal given, not to the ray: the same upward reflection is
        // +1 for the upward normal and -1 for the flipped one.
        EXPECT_EQ(child.side, c.side) << c.what;
        // The origin side is where the direction goes.
        const float along = child.direction.x * c.normal.x + child.direction.y * c.normal.y +
            child.direction.z * c.normal.z;
        // A positive product means both signs agree. A child starting on the other side of the
        // surface would hit that surface again at once.
        EXPECT_GT(along * child.side, 0.0f) << c.what;
        EXPECT_NEAR(std::sqrt(child.direction.x * child.direction.x + child.direction.y * child.direction.y +
                        child.direction.z * child.direction.z),
            1.0f, 1e-6f)
            << c.what;
    }
}

// The first vertex's lights take the gather rays' scale; every other
// reader of the ray's type in that call still sees the ray that reached it.
TEST(PathTracing, LightsAtTheFirstVertexSeeTheArrivingRaysOwnType)
{
    // A light that notes the type of the ray in the context each time it is asked to illuminate.
    // It records -1 when there is no ray, so a missing one fails the comparison instead of being
    // dereferenced.
    struct Probe : shadingtest::FakeLight {
        using FakeLight::FakeLight;
        void illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& context, bool) override
        {
            seen.push_back(context.ray ? int(context.ray->type) : -1);
            out = colour;
        }
        std::vector<int> seen;
    };
    const uint8_t types[] = {RAY_PRIMARY, RAY_REFLECTION, RAY_REFRACTION, RAY_GLOSSY_REFLECTION};
    // Scene and probe are made anew for each type, so the first entry seen belongs to this type's
    // path.
    for (uint8_t type : types) {
        SCOPED_TRACE(int(type));
        GIScene s;
        s.setSky(grey(0.0f));
        s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
        Probe* probe = new Probe("probe", grey(1.0f));
        s.scene.addLight(probe, {}, LIGHT_LINK_NONE);
        Tracing t(s);
        t.start();
        GIScene::Point p;
        ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 3.0f), DOWN));
        // The type has to change after aim has filled the ray and before the path starts, which is
        // why this test calls tracePath itself and not through trace.
        p.ray.type = type;
        p.context->secondary = true;
        Color out;
        uint32_t depth = 0;
        t.renderer->tracePath(out, *p.context, depth);
        ASSERT_FALSE(probe->seen.empty());
        // Only the first entry is the first vertex's; vertices further along the path are reached
        // by other rays.
        EXPECT_EQ(probe->seen.front(), int(type));
        // Whatever the call does with the type while it gathers, the caller's ray must come back
        // unchanged.
        EXPECT_EQ(p.ray.type, type);
    }
}

} // namespace
