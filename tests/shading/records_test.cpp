// The shading-point record, the shadow-ray cache and the shading sample's
// defaults.
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/shadowraycache.h"
#include "shading/surfaceshaderinterface.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zr;

TEST(ShadowRayCache, SizeIsNextPowerOfTwo)
{
    // An exact power of two is kept and 1025 goes up to the next one. A request for 0 still gives
    // one slot, so a key has somewhere to go.
    const uint32_t cases[][2] = {{1, 1}, {1000, 1024}, {1024, 1024}, {1025, 2048}, {0, 1}};
    for (const auto& c : cases) {
        ShadowRayCache cache(c[0]);
        EXPECT_EQ(cache.getSize(), c[1]) << c[0];
    }
}

// A unit triangle in the plane z = 0 facing +z, placed by an instance.
struct CachedTriangle {
    explicit CachedTriangle(uint32_t flags, MaterialInterface* material = nullptr)
    {
        // Three vertices in counter-clockwise order seen from +z, so the winding agrees with the
        // normals given to them.
        VertexList* list = new VertexList(3, 1, 0, false);
        const Vec3<float> n(0.0f, 0.0f, 1.0f);
        list->setVertex(0, Vec3<float>(0.0f, 0.0f, 0.0f), n);
        list->setVertex(1, Vec3<float>(1.0f, 0.0f, 0.0f), n);
        list->setVertex(2, Vec3<float>(0.0f, 1.0f, 0.0f), n);
        shape.reset(createTriangleShape("tri", list, {0, 1, 2}, {material}));
        // The instance refers to the shape by raw pointer. The shape is declared first and so
        // outlives it.
        instance.reset(new Instance("tri", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(flags)));
    }

    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
};

// The ray runs through (0.25, 0.25), inside the triangle as 0.25 + 0.25 is less than 1. With dz of
// 1 or -1 the hit distance is simply the size of z.
Ray shadowRay(float z, float dz)
{
    Ray r;
    r.origin = Vec3<float>(0.25f, 0.25f, z);
    r.direction = Vec3<float>(0.0f, 0.0f, dz);
    r.type = RAY_SHADOW;
    return r;
}

TEST(ShadowRayCache, TestCachedCases)
{
    struct Case {
        const char* name;
        uint32_t flags;
        float z, dz, maxDistance;
        bool hit;
    };
    const uint32_t cast = RF_CAST_SHADOWS;
    // Both ends of the distance range are exclusive: a hit at 1e-6 or at exactly the maximum does
    // not count. The opposite flag swaps which side blocks, and double-sided makes both block.
    const Case cases[] = {
        {"front", cast, 1.0f, -1.0f, 10.0f, true},
        {"back of one-sided", cast, -1.0f, 1.0f, 10.0f, false},
        {"double-sided front", cast | RF_DOUBLE_SIDED, 1.0f, -1.0f, 10.0f, true},
        {"double-sided back", cast | RF_DOUBLE_SIDED, -1.0f, 1.0f, 10.0f, true},
        {"opposite front", cast | RF_OPPOSITE, 1.0f, -1.0f, 10.0f, false},
        {"opposite back", cast | RF_OPPOSITE, -1.0f, 1.0f, 10.0f, true},
        {"not casting", RF_PRIMARY_VISIBILITY, 1.0f, -1.0f, 10.0f, false},
        {"at 1e-6", cast, 1e-6f, -1.0f, 10.0f, false},
        {"at max distance", cast, 2.0f, -1.0f, 2.0f, false},
        {"beyond max distance", cast, 3.0f, -1.0f, 2.0f, false},
        {"within max distance", cast, 1.5f, -1.0f, 2.0f, true},
    };
    for (const Case& c : cases) {
        // Triangle and cache are new for each case, so the counters below start at zero and no
        // earlier entry interferes.
        CachedTriangle tri(c.flags);
        ShadowRayCache cache(16);
        cache.store(5, tri.shape->triangles[0], *tri.instance);
        const Instance* occluder = nullptr;
        // The stored triangle is intersected again with the new ray; a matching key alone is not a
        // hit.
        EXPECT_EQ(cache.testCached(5, shadowRay(c.z, c.dz), c.maxDistance, &occluder), c.hit) << c.name;
        // A miss empties the slot; a hit keeps it.
        EXPECT_EQ(cache.entryFor(5).instance != nullptr, c.hit) << c.name;
        EXPECT_EQ(occluder, c.hit ? tri.instance.get() : nullptr) << c.name;
        // The lookup is counted whether or not it hits.
        EXPECT_EQ(cache.getLookups(), 1u);
        EXPECT_EQ(cache.getHits(), c.hit ? 1u : 0u);
    }
}

TEST(ShadowRayCache, AnotherKeyOnTheSameSlotMissesAndKeepsTheEntry)
{
    CachedTriangle tri(RF_CAST_SHADOWS);
    ShadowRayCache cache(1024);
    // Light 0, type 0, depth 0 and light 14, type 5, depth 1 share slot 0.
    const uint32_t a = 0, b = 14 * 971 + 5 * 79 + 1 * 347;
    ASSERT_EQ(b, 14336u);
    cache.store(a, tri.shape->triangles[0], *tri.instance);
    // The slot is occupied but belongs to key a, so b misses without a ray test. Unlike a ray that
    // misses the triangle, this must not empty the slot.
    EXPECT_FALSE(cache.testCached(b, shadowRay(1.0f, -1.0f), 10.0f));
    // Asked after b, so a hit also proves that the entry survived.
    EXPECT_TRUE(cache.testCached(a, shadowRay(1.0f, -1.0f), 10.0f));
}

class RenderTimeDisplacement : public DisplacementShaderInterface {
public:
    float displacementAt(const Vec2<float>&, const Vec2<float>&, const Vec2<float>&,
        const Vec3<float>&) const override
    {
        // The amount does not matter here: the cache decides by the mode, and the default mode
        // stands for displacement at render time.
        return 0.0f;
    }
};

TEST(ShadowRayCache, RenderTimeDisplacedMaterialIsNeverStored)
{
    RenderTimeDisplacement displaced;
    MaterialInterface material("m", nullptr, nullptr, &displaced);
    CachedTriangle plain(RF_CAST_SHADOWS);
    CachedTriangle bumpy(RF_CAST_SHADOWS, &material);
    ShadowRayCache cache(4);
    cache.store(1, plain.shape->triangles[0], *plain.instance);
    // The store is refused and the plain triangle stays, so a refused store does not clear the
    // slot either. The undisplaced triangle would not show where the displaced surface really
    // blocks light.
    cache.store(1, bumpy.shape->triangles[0], *bumpy.instance);
    EXPECT_EQ(cache.entryFor(1).instance, plain.instance.get());
    // Baked displacement is ordinary geometry.
    displaced.mode = 1;
    cache.store(1, bumpy.shape->triangles[0], *bumpy.instance);
    EXPECT_EQ(cache.entryFor(1).instance, bumpy.instance.get());
}

TEST(ShadingIntersection, FaceForward)
{
    ShadingIntersection hit;
    EXPECT_EQ(hit.renderFlags, 0x4EDFFu);
    EXPECT_EQ(hit.flags, 0);
    hit.normal = Vec3<float>(0.0f, 0.0f, 1.0f);
    hit.geometricNormal = Vec3<float>(0.0f, 0.0f, 1.0f);
    // Points the same way as the normal, so the surface is seen from behind and needs turning.
    const Vec3<float> along(0.0f, 0.0f, 1.0f);

    ShadingIntersection never = hit;
    // The flag overrides the test of direction: the normal stays as it is, and no flipped mark is
    // added.
    never.flags = ShadingIntersection::FLAG_NEVER_FLIP;
    never.faceForward(along);
    EXPECT_EQ(never.normal.z, 1.0f);
    EXPECT_EQ(never.flags, ShadingIntersection::FLAG_NEVER_FLIP);

    // Both normals turn together, so they stay on the same side of the surface, and the flag
    // records that the back was hit.
    hit.faceForward(along);
    EXPECT_EQ(hit.normal.z, -1.0f);
    EXPECT_EQ(hit.geometricNormal.z, -1.0f);
    EXPECT_EQ(hit.flags, ShadingIntersection::FLAG_FLIPPED);
    // The normal now opposes the direction, so a second call changes nothing. The flag stays set;
    // it is not toggled.
    hit.faceForward(along);
    EXPECT_EQ(hit.normal.z, -1.0f);
    EXPECT_EQ(hit.flags, ShadingIntersection::FLAG_FLIPPED);
}

TEST(ShadingSample, PlainDefaults)
{
    // The interface can be created by itself, so each getter has a default and a material
    // overrides only what it needs.
    ShadingSampleInterface sample;
    ShadingIntersection hit;
    hit.normal = Vec3<float>(0.0f, 1.0f, 0.0f);
    ShaderContext context(&hit, nullptr, nullptr);
    const Color opaqueBlack(0.0f, 0.0f, 0.0f, 1.0f);
    Color c;
    EXPECT_EQ(sample.getColor(c, context), opaqueBlack);
    EXPECT_EQ(sample.getDiffuse(c, context), opaqueBlack);
    EXPECT_EQ(sample.getIncandescence(c, context), opaqueBlack);
    EXPECT_EQ(sample.getSpecular(c, context), opaqueBlack);
    EXPECT_EQ(sample.getTransparency(c, context), Color::BLACK);
    EXPECT_EQ(sample.getAuxColor(c, context), Color::BLACK);
    EXPECT_EQ(sample.getReflection(c, context), Color::BLACK);
    EXPECT_EQ(sample.getShadowFacingWeight(context), 1.0f);
    EXPECT_EQ(sample.getShadowFadeDistance(context), 0.0f);
    EXPECT_EQ(sample.getRefractiveIndex(context), 1.0f);
    EXPECT_FALSE(sample.isRefractive());
    // The four factors are checked through their product, which is 1 when each is neutral.
    EXPECT_EQ(sample.getPrimaryGIIntensity() * sample.getPrimaryGISaturation() * sample.getSecondaryGIIntensity() *
            sample.getSecondaryGISaturation(),
        1.0f);
    Vec3<float> n;
    // The tangents passed in are ignored without bump mapping, and the hit's own normal comes back
    // unchanged.
    sample.getBumpedNormal(n, context, Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(n, hit.normal);
}

TEST(ShadingSample, OverridingDiffuseChangesItsDependents)
{
    // Only getDiffuse is overridden. The other three getters give red too, so their defaults go
    // through the virtual call, and a subclass that wants them to differ must override them as
    // well.
    class Red : public ShadingSampleInterface {
    public:
        Color& getDiffuse(Color& out, ShaderContext&) const override { return out = Color(1.0f, 0.0f, 0.0f, 1.0f); }
    };
    Red sample;
    // The shared default context is enough, since the override reads nothing from it.
    ShaderContext& context = defaultShaderContext;
    const Color red(1.0f, 0.0f, 0.0f, 1.0f);
    Color c;
    EXPECT_EQ(sample.getColor(c, context), red);
    EXPECT_EQ(sample.getColorAlt(c, context), red);
    EXPECT_EQ(sample.getDiffuseAlt(c, context), red);
}

} // namespace
