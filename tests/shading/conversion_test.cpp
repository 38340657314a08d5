// Hit conversion, the orthonormal basis rule and the pass thread data.
#include "shadingtest.h"

#include "shading/orthonormalbasis.h"

#include <cstring>

namespace {

using namespace shadingtest;

TEST(OrthonormalBasis, FirstAxisInsideTheBand)
{
    Vec3<float> t, b;
    buildOrthonormalBasis(Vec3<float>(0.0f, 0.0f, 1.0f), t, b);
    // x is 0 and inside the band, so the x axis is used. The expected t is the x axis crossed with
    // the normal, (0, -1, 0), and b is the normal crossed with t, (1, 0, 0). Swapping either cross
    // product would flip a sign here.
    EXPECT_EQ(t, Vec3<float>(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(b, Vec3<float>(1.0f, 0.0f, 0.0f));
    // x = 0.8 lies outside (-0.6, 0.6): the y axis is used.
    buildOrthonormalBasis(Vec3<float>(0.8f, 0.0f, 0.6f), t, b);
    EXPECT_NEAR(vecops::dot(t, Vec3<float>(0.8f, 0.0f, 0.6f)), 0.0f, 1e-6f);
    // The y axis crossed with (0.8, 0, 0.6) gives (0.6, 0, -0.8), which already has length 1.
    EXPECT_NEAR(t.x, 0.6f, 1e-6f);
    EXPECT_NEAR(t.z, -0.8f, 1e-6f);
    // A vector with no component inside the band gives zero vectors.
    buildOrthonormalBasis(Vec3<float>(1.0f, 1.0f, 1.0f), t, b);
    // A unit vector cannot end up here: three components of at least 0.6 would have a squared
    // length of 1.08 or more. Zero vectors thus point to an input that was not normalized.
    EXPECT_EQ(t, Vec3<float>(0.0f, 0.0f, 0.0f));
}

TEST(IntersectionConverter, TriangleHitsFromBothSides)
{
    TestScene world;
    MaterialInterface* m = world.material("m", grey(0.5f), grey(0.0f), true);
    world.addSheet("sheet", 1.0f, 2.0f, m);
    world.build();
    Ray down = makeRay(Vec3<float>(0.5f, 0.25f, 3.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
    ShadingIntersection record;
    ASSERT_TRUE(world.hitRecord(down, record));
    EXPECT_EQ(record.flags, ShadingIntersection::FLAG_SURFACE);
    EXPECT_EQ(record.material, m);
    EXPECT_EQ(record.opaque, 1);
    // The ray starts at z = 3 and the sheet lies at z = 1, so the distance is 2.
    EXPECT_FLOAT_EQ(record.t, 2.0f);
    EXPECT_NEAR(record.position.x, 0.5f, 1e-6f);
    EXPECT_NEAR(record.position.z, 1.0f, 1e-6f);
    EXPECT_EQ(record.normal, Vec3<float>(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(record.renderFlags, DEFAULT_FLAGS);
    // The barycentric coordinates give the position back.
    const MotionHit motion = record.motionHit();
    EXPECT_EQ(motion.instance, record.instance);
    EXPECT_EQ(motion.barycentric, record.uv2);

    Ray up = makeRay(Vec3<float>(0.5f, 0.25f, -3.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
    // The same record is filled again, so everything compared below has to be overwritten by the
    // second hit. Seen from below, both normals turn towards the ray, and FLAG_FLIPPED keeps the
    // fact that they were turned.
    ASSERT_TRUE(world.hitRecord(up, record));
    EXPECT_EQ(record.normal, Vec3<float>(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(record.geometricNormal, Vec3<float>(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(record.flags, ShadingIntersection::FLAG_SURFACE | ShadingIntersection::FLAG_FLIPPED);
}

TEST(IntersectionConverter, ExtraUVSetsGoToTheExtraData)
{
    TestScene world;
    VertexList* list = new VertexList(3, 3, 0, false);
    const Vec3<float> n(0.0f, 0.0f, 1.0f);
    list->setVertex(0, Vec3<float>(0.0f, 0.0f, 0.0f), n);
    list->setVertex(1, Vec3<float>(1.0f, 0.0f, 0.0f), n);
    list->setVertex(2, Vec3<float>(0.0f, 1.0f, 0.0f), n);
    for (uint32_t set = 0; set < 3; ++set) {
        for (uint64_t v = 0; v < 3; ++v) {
            // The u value carries the set in its tens and the vertex in its ones, for example 12
            // for vertex 2 in set 1, so a mixed-up set or corner shows in the interpolated number.
            list->setUVFrame(v, set, Vec2<float>(float(set * 10 + v), float(v)), Vec3<float>(1.0f, 0.0f, 0.0f),
                Vec3<float>(0.0f, 1.0f, 0.0f));
        }
    }
    MaterialInterface* m = world.material("m", grey(0.5f));
    Shape* shape = createTriangleShape("tri", list, {0, 1, 2}, {m});
    world.scene.addShape(shape);
    world.scene.addInstance(new Instance("tri", Mtx4<float>::identity(), shape, nullptr, RenderStats(DEFAULT_FLAGS)),
        {}, LIGHT_LINK_NONE);
    world.build();
    // Opens a level of extra data before the hit is converted; the block is read before the
    // matching pop() at the end of the test.
    world.extraData->push();
    Ray down = makeRay(Vec3<float>(0.25f, 0.25f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
    ShadingIntersection record;
    ASSERT_TRUE(world.hitRecord(down, record));
    // Corner weights 0.5, 0.25, 0.25: uv = 0.25 x 1 + 0.25 x 2 in set 0.
    EXPECT_NEAR(record.uv.x, 0.75f, 1e-6f);
    ASSERT_NE(record.extraData, nullptr);
    Vec2<float> uv1, uv2;
    std::memcpy(&uv1, record.extraData->getBlock(), sizeof(uv1));
    // Set 0 goes into the record itself, so the block begins with set 1. Set 2 follows 8 bytes
    // later, the size of two floats.
    std::memcpy(&uv2, record.extraData->getBlock() + 8, sizeof(uv2));
    // Set 1: 0.5 x 10 + 0.25 x 11 + 0.25 x 12 = 10.75. Set 2 is the same with 10 added to each
    // corner.
    EXPECT_NEAR(uv1.x, 10.75f, 1e-5f);
    EXPECT_NEAR(uv2.x, 20.75f, 1e-5f);
    world.extraData->pop();
}

TEST(PassThreadData, CachesAndGenerators)
{
    TestScene world;
    world.build(true);
    EXPECT_EQ(world.pass->shadowRayCache, nullptr);
    EXPECT_EQ(world.pass->sampleSets, nullptr);
    EXPECT_EQ(world.pass->scratch, nullptr);
    // The last argument is false here, and this record has a shadow cache and sample sets, while
    // the one made by build(true) has neither.
    PassThreadData other(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    ASSERT_NE(other.shadowRayCache, nullptr);
    EXPECT_EQ(other.shadowRayCache->getSize(), 1024u);
    ASSERT_NE(other.sampleSets, nullptr);
    // Records at different addresses start different sequences, also when
    // the low 32 bits of an address have their top bit set; an override
    // replaces the own generator.
    EXPECT_NE(world.pass->getRandom().nextFloat(), other.getRandom().nextFloat());
    // The top bit is dropped, which leaves a seed that is not negative.
    EXPECT_EQ(PassThreadData::addressSeed(reinterpret_cast<const void*>(uintptr_t(0x9234567Cu))), 0x1234567C);
    // Both addresses have their top bit set; a seed that mapped all such addresses to one value
    // would give equal results here.
    EXPECT_NE(PassThreadData::addressSeed(reinterpret_cast<const void*>(uintptr_t(0x80000010u))),
        PassThreadData::addressSeed(reinterpret_cast<const void*>(uintptr_t(0x80000020u))));
    RandomGenerator fixed(5);
    other.randomOverride = &fixed;
    EXPECT_EQ(&other.getRandom(), &fixed);
}

} // namespace
