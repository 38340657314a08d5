/*
 * Checks that eight meshes needing the same UV-bound variant of a material, built as items on one
 * WorkServer, lead to a single registered variant. BindingShader supplies the override shader, the
 * shared TestConverter counts registrations, and the collector's shapes show which material each
 * mesh got. A ninth mesh without the "lightmap" set must keep the plain material.
 */
#include "meshfixture.h"
#include "platform/workserver.h"
#include "scene/shape.h"
#include "sceneio/tempshape.h"
#include "testconverter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;
using sceneiotest::MeshSpec;

// A shader that needs binding on meshes with a "lightmap" UV set: its
// variant is named after the material and the set's position.
class BindingShader : public sceneiotest::TestSurfaceShader {
public:
    explicit BindingShader(const std::string& name) : TestSurfaceShader(name) {}
    SurfaceShaderInterface* createUVOverride(const std::vector<std::string>& names) const override
    {
        // The position becomes part of the name: {"map1", "lightmap"} on the shader "wood" gives
        // "wood_1". Null means that no override is needed.
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "lightmap")
                return new TestSurfaceShader(getName() + "_" + std::to_string(i));
        }
        return nullptr;
    }
};

TEST(UVBoundMaterials, ManyMeshesRegisterOneVariant)
{
    sceneiotest::TestConverter converter;
    // Set up by hand because define would attach a plain TestSurfaceShader. The shader goes in
    // first, since the material takes it from the back of the list.
    converter.shaders.emplace_back(new BindingShader("wood"));
    MaterialInterface* wood = new MaterialInterface("wood", converter.shaders.back().get(), nullptr, nullptr);
    converter.materials["wood"].reset(wood);

    zrtest::TempDir dir;
    const int meshes = 8;
    for (int i = 0; i < meshes; ++i) {
        MeshSpec spec = sceneiotest::squareMesh();
        spec.name = "s" + std::to_string(i);
        spec.uvSetNames = {"map1", "lightmap"};
        // 4 vertices x 2 sets x 2 floats.
        spec.uvs.assign(4 * 2 * 2, 0.5f);
        spec.groups[0].material = "wood";
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file(spec.name + ".qtm"), spec));
    }
    MeshSpec plain = sceneiotest::squareMesh();
    plain.name = "plain";
    plain.groups[0].material = "wood";
    ASSERT_TRUE(sceneiotest::writeMesh(dir.file("plain.qtm"), plain));

    TempShapeCollector collector(&converter);
    {
        WorkServer server(8, false);
        for (int i = 0; i < meshes; ++i)
            server.addWork(new CreateTempShapeWork(dir.file("s" + std::to_string(i) + ".qtm"), collector));
        server.addWork(new CreateTempShapeWork(dir.file("plain.qtm"), collector));
        server.start();
        server.waitUntilDone();
        std::string error;
        EXPECT_FALSE(server.getError(error));
    }
    // Lookup and registration must act as one step across the items; otherwise two could both find
    // the variant absent and register it.
    EXPECT_EQ(converter.registrations, 1);
    MaterialInterface* variant = converter.findMaterial("wood_1");
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(variant->photonShader, nullptr);
    EXPECT_EQ(variant->photonShader->getName(), "wood_1_photon");
    ASSERT_EQ(collector.shapes.size(), size_t(meshes + 1));
    for (Shape* shape : collector.shapes) {
        ASSERT_FALSE(shape->triangles.empty());
        EXPECT_EQ(shape->triangles[0].getMaterial(), shape->getName() == "plain" ? wood : variant);
    }
}

} // namespace
