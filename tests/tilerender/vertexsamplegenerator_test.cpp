/*
 * Checks how a point on a target triangle becomes a primary ray and a shading hit for a vertex
 * bake. The fixture prepares a fresh ray and hit, lets a generator fill them and keeps both as
 * members, so a test can inspect the ray, the hit and the copy of the target in the extra-data
 * block. Settings live in the shared records and are changed between calls. The last test covers
 * the transfer generator, which either keeps the target or replaces it by a background
 * environment.
 */
#include "tilerender/vertexsamplegenerator.h"

#include "schema/surfacetransfersettings.h"
#include "shading/environmentshaders.h"
#include "tilerender/samplegenerator.h"
#include "tilerender/texbakesamplegenerator.h"
#include "vertexbaketest.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace vertexbaketest;

namespace {

using P3 = Vec3<float>;

void expectNear(const P3& a, const P3& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The unit quad facing +z, seen from a camera at (0.5, 0.5, 5) unless
// moved; every sample gets an extra-data block carrying
// "targetIntersection".
class Generate : public ::testing::Test {
protected:
    // The order matters. The pass's name set and the camera are in place before the records are
    // remade, and the manager is attached to the thread data afterwards. The push opens the block
    // that the samples write to, and the destructor's pop balances it.
    Generate() : camera(P3(0.5f, 0.5f, 5.0f))
    {
        pass.extraDataNames.insert(TexBakeSampleGenerator::TARGET_INTERSECTION);
        quad = meshes.instance(meshes.add(unitQuad()));
        records.pass = &pass;
        records.camera = &camera;
        records.remake();
        manager.reset(new IntersectionExtraDataManager(&records.registry, &pass.extraDataNames));
        records.threadData->extraDataManager = manager.get();
        manager->push();
    }
    ~Generate() override { manager->pop(); }

    void generate(const VertexSampleGenerator& generator, float u, float v, int triangle = 0)
    {
        Intersection unused;
        preparePrimarySample(ray, hit, unused);
        // The 0.5 is the footprint size, which the first test finds again as the length of dPdx.
        generator.generate(*records.threadData, *quad, quad->shape->triangles[size_t(triangle)], Vec2<float>(u, v),
            0.5f, hit, ray);
    }

    ShadingIntersection targetRecord() const
    {
        int32_t index = -1, size = 0;
        EXPECT_TRUE(records.registry.find(TexBakeSampleGenerator::TARGET_INTERSECTION, index, size));
        ShadingIntersection record;
        if (hit.extraData && hit.extraData->getEntry(index)) {
            // The entry is raw bytes, so the record is copied out rather than read in place. The
            // cast to void pointer avoids the compiler warning about a byte copy into a class
            // type. If there is no entry, a default record is returned.
            std::memcpy(static_cast<void*>(&record), hit.extraData->getEntry(index), sizeof(record));
        }
        return record;
    }

    Meshes meshes;
    Instance* quad;
    EyeCamera camera;
    RenderPass pass;
    BakeRecords records;
    // Declared after `pass` and `records`, so it is destroyed before the name set and registry it
    // points to.
    std::unique_ptr<IntersectionExtraDataManager> manager;
    Ray ray;
    ShadingIntersection hit;
};

} // namespace

TEST_F(Generate, PutsThePointOnItsTriangleAndLooksAtItFromTheCamera)
{
    struct Case {
        float u, v, bias;
        P3 expected;
    };
    // The corners carry the weights 1 - u - v, u and v, so (0, 1) lands on the third corner (1, 1,
    // 0). A bias of 1 pulls the point to the centroid whatever u and v are: x = (0 + 1 + 1) / 3 =
    // 2/3 and y = (0 + 0 + 1) / 3 = 1/3.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, {0, 0, 0}},
        {1.0f, 0.0f, 0.0f, {1, 0, 0}},
        {0.0f, 1.0f, 0.0f, {1, 1, 0}},
        {0.0f, 0.0f, 1.0f, {2.0f / 3.0f, 1.0f / 3.0f, 0}},
        {1.0f, 0.0f, 1.0f, {2.0f / 3.0f, 1.0f / 3.0f, 0}},
    };
    for (const Case& c : cases) {
        records.vertexBake.vertexBias.value = c.bias;
        VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
        generate(generator, c.u, c.v);
        ASSERT_TRUE(hit.isSurface());
        expectNear(hit.position, c.expected);
        expectNear(hit.normal, P3(0, 0, 1));
        expectNear(ray.origin, P3(0.5f, 0.5f, 5.0f));
        const P3 toPoint = vecops::normalized(vecops::sub(c.expected, ray.origin));
        expectNear(ray.direction, toPoint);
        // The footprint vectors span the plane across the ray.
        EXPECT_NEAR(vecops::dot(ray.differential.dPdx, ray.direction), 0.0f, 1e-4f);
        EXPECT_NEAR(std::sqrt(vecops::lengthSquared(ray.differential.dPdx)), 0.5f, 1e-4f);
        // The passes find the target under "targetIntersection".
        expectNear(targetRecord().position, c.expected);
    }
}

TEST_F(Generate, OrthogonalRaysComeStraightDownFromTwiceTheBias)
{
    records.vertexBake.orthoRefl.value = true;
    records.renderSettings.bias.value = 0.25f;
    VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
    generate(generator, 1.0f, 0.0f);
    // The origin sits 2 * 0.25 = 0.5 above the point along its normal, and the camera at (0.5,
    // 0.5, 5) plays no part.
    expectNear(ray.origin, P3(1.0f, 0.0f, 0.5f));
    expectNear(ray.direction, P3(0, 0, -1));
}

TEST_F(Generate, SeedWordsFollowTheDefaultLight)
{
    VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
    for (int i = 0; i < 50; ++i) {
        generate(generator, 0.2f, 0.2f);
        EXPECT_LE(ray.seedWord, 1024u);
    }
    // Switched on after the generator was built, so the flag has to be read during generation and
    // not stored at construction.
    records.renderSettings.defaultLight.value = true;
    generate(generator, 0.2f, 0.2f);
    EXPECT_EQ(ray.seedWord, 0xFFFFFFFFu);
}

TEST_F(Generate, ViewDependenceRejectsPointsFacingAwayAfterTheNormalDirection)
{
    struct Case {
        NormalDirectionType::Value direction;
        float cameraZ;
        bool surface;
        float normalZ;
    };
    // The normal direction is applied before the view test, so the test sees the turned normal.
    // With Back and the camera at z = 5, the normal becomes -1 and points away, so the sample is
    // rejected. A rejected hit has its normals cleared, hence the 0 in those rows.
    const Case cases[] = {
        {NormalDirectionType::Front, 5.0f, true, 1.0f},
        {NormalDirectionType::Front, -5.0f, false, 0.0f},
        // Turned toward the camera first: never rejected.
        {NormalDirectionType::Camera, -5.0f, true, -1.0f},
        {NormalDirectionType::Camera, 5.0f, true, 1.0f},
        // Reversed: the front that faces the camera is rejected.
        {NormalDirectionType::Back, 5.0f, false, 0.0f},
        {NormalDirectionType::Back, -5.0f, true, -1.0f},
    };
    records.vertexBake.viewDependent.value = true;
    for (const Case& c : cases) {
        camera.eye[2] = c.cameraZ;
        records.vertexBake.normalDirection.setValue(c.direction);
        VertexBakeSampleGenerator generator(records.vertexBake, records.registry);
        generate(generator, 0.2f, 0.2f);
        EXPECT_EQ(hit.isSurface(), c.surface) << c.direction << " " << c.cameraZ;
        EXPECT_FLOAT_EQ(hit.normal.z, c.normalZ);
        // The geometric normal follows the shading normal's side.
        EXPECT_FLOAT_EQ(hit.geometricNormal.z, c.normalZ);
    }
}

TEST_F(Generate, TransferKeepsATargetWithoutSourcesAndShowsTheBackgroundOtherwise)
{
    using SurfaceTransferSettings = ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase>;
    SurfaceTransferSettings transfer;
    transfer.mismatchMode.setValue(SurfTransMismatchMode::Background);
    transfer.stencilBake.value = false;
    records.vertexBake.bgColor.value = Color(0.2f, 0.3f, 0.4f, 0.5f);
    Meshes others;
    // Lies at z = 100, behind the camera at z = 5 that looks down at the target, so the transfer
    // finds no source surface there.
    const Instance* far = others.instance(others.add(unitQuad()), translation(0, 0, 100));
    const TransferInstanceMap none;
    const TransferInstanceMap sources = {{quad, {far}}};
    const TransferInstanceMap envelopes = {{quad, {far}}};

    // The target has no entry in the empty map, which means nothing is transferred to it. It stays
    // a surface even though the mismatch mode asks for the background.
    VertexTransferSampleGenerator keep(&none, nullptr, records.renderSettings, records.vertexBake, transfer,
        records.registry);
    generate(keep, 1.0f, 0.0f);
    EXPECT_TRUE(hit.isSurface());
    EXPECT_EQ(ray.environmentShader, nullptr);
    expectNear(targetRecord().position, P3(1, 0, 0));

    // With sources listed but out of reach, the result must be the background both by the camera
    // ray and by envelopes.
    for (bool usingEnvelopes : {false, true}) {
        transfer.usingEnvelopes.value = usingEnvelopes;
        VertexTransferSampleGenerator background(&sources, &envelopes, records.renderSettings, records.vertexBake,
            transfer, records.registry);
        generate(background, 1.0f, 0.0f);
        EXPECT_FALSE(hit.isSurface());
        // The ray points at the environment owned by `background`, so that generator must outlive
        // the use of the ray's shader pointer.
        ASSERT_EQ(ray.environmentShader, background.getBakeEnvironment());
        const Color colour = background.getBakeEnvironment()->colour;
        EXPECT_FLOAT_EQ(colour.r, 0.2f);
        EXPECT_FLOAT_EQ(colour.b, 0.4f);
    }
}
