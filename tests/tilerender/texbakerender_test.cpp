#include "schema/texturebakesettings.h"
#include "tilerender/texbakesamplegenerator.h"
#include "tilerendertest.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tilerendertest;

// A 32 x 32 texture over two overlapping triangles of the preferred
// winding, one at z = 0 and one at z = 1: which one a texel of the overlap
// shows depends on the thread's cached triangle, so equal images need the
// cache cleared before every tile.
TEST(TexBakeRender, OverlappingTrianglesGiveTheSameBitsOnOneAndFourThreads)
{
    for (uint32_t scheme : {uint32_t(TileSchemeType::Hilbert), uint32_t(TileSchemeType::Random)}) {
        SCOPED_TRACE(scheme);
        RenderFixture f(32, 32);
        ProbePass pass;
        f.build(pass);
        f.frameSettings.tileScheme.setValue(scheme);
        f.frameSettings.tileSize.value = Vec2<int>(4, 4);
        f.frameSettings.inputGamma.value = 0.5f;
        ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
        textureBake.bgColor.value = Color(0.5f, 0.25f, 1.0f, 0.5f);
        textureBake.normalDirection.setValue(NormalDirectionType::Front);
        uvtest::UVMeshes meshes;
        using V = Vec2<float>;
        // The renderer shades only surfaces with a shader.
        MaterialInterface* material = f.scene.material("m", grey(0.5f));
        Instance* low =
            meshes.instance("low", meshes.shape("low", {V(0, 0), V(0, 1), V(1, 0)}, {0, 1, 2}, 1, material));
        Mtx4<float> up = Mtx4<float>::identity();
        up.m[14] = 1.0f;
        Instance* high = meshes.instance("high",
            meshes.shape("high", {V(0.05f, 0.05f), V(0.05f, 1.9f), V(1.9f, 0.05f)}, {0, 1, 2}, 1, material), up);
        TexBakeSampleGenerator generator(&f.camera, textureBake, f.scene.renderSettings, f.frameSettings,
            Vec2<int>(32, 32), {meshes.entry(low), meshes.entry(high)}, WindingOrder::Clockwise, UVRange(),
            UVRange(), f.registry);
        TileRenderer renderer(f.aaSettings, &f.registry, nullptr);

        f.newFrame();
        renderer.render(*f.frame, *f.master, &generator, &f.io);
        const std::vector<Color> one = f.pixels();
        f.frameSettings.renderThreads.value = 4;
        f.newFrame();
        renderer.render(*f.frame, *f.master, &generator, &f.io);
        const std::vector<Color> four = f.pixels();
        ASSERT_EQ(one.size(), four.size());
        EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(Color)), 0);

        // Both triangles show up in the overlap, and the texel beyond both
        // shows the background through the bake's gamma.
        int lowTexels = 0, highTexels = 0;
        for (const Color& c : one) {
            lowTexels += c.a == 1.0f && c.b == 0.0f;
            highTexels += c.a == 1.0f && c.b == 1.0f;
        }
        EXPECT_GT(lowTexels, 0);
        EXPECT_GT(highTexels, 0);
        const Color& empty = one[31 * 32 + 31];
        EXPECT_FLOAT_EQ(empty.r, 0.25f);
        EXPECT_FLOAT_EQ(empty.g, 0.0625f);
        EXPECT_FLOAT_EQ(empty.b, 1.0f);
        EXPECT_FLOAT_EQ(empty.a, 0.5f);
    }
}

} // namespace
