/*
 * Looks up materials and shaders by name in a converter over a unit box and checks what comes
 * back: a built-in one for an exact name, a Phong default for an unknown one, the same object on
 * the next request. Constant environments are shared by their printed colour, and a probe image
 * that cannot be opened adds none. Each test builds its own fixture, so no registry entries carry
 * over.
 */
#include "platform/log.h"
#include "scene/materialinterface.h"
#include "sceneio/materialconverter.h"
#include "schema/aosettings.h"
#include "schema/environmentsettings.h"
#include "shading/dummysurfaceshader.h"
#include "shading/environmentshaders.h"
#include "shading/occlusionshader.h"
#include "shading/phongshader.h"
#include "shading/surfaceshaderinterface.h"
#include "testsupport.h"
#include "texture/texturefactory.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;

// Members are built in order and destroyed in reverse, so the settings and textures the converter
// is given must stand above it.
struct ConverterFixture {
    ZRCComplexTypeInstantiator<AOSettingsBase> ao;
    TextureFactory textures;
    QMXMaterialConverter converter{BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)), ao, nullptr, &textures,
        1.0f};
};

TEST(MaterialConverter, UndefinedNamesGetOneMagentaMaterial)
{
    ConverterFixture f;
    MaterialInterface* first = f.converter.getMaterial("undefined");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.converter.getMaterial("undefined"), first);
    EXPECT_EQ(f.converter.findMaterial("undefined"), first);
    EXPECT_NE(dynamic_cast<PhongShader*>(first->surfaceShader), nullptr);
    EXPECT_EQ(f.converter.getSurfaceShader("undefined"), first->surfaceShader);
    ASSERT_NE(first->photonShader, nullptr);
    EXPECT_EQ(first->photonShader->getName(), "undefined_photon");
    EXPECT_EQ(first->displacementShader, nullptr);
    // The photon shader hangs on the material alone; the registry's table has no entry under its
    // name.
    EXPECT_EQ(f.converter.registry.photonShaders.count("undefined_photon"), 0u);
}

TEST(MaterialConverter, BuiltInNames)
{
    ConverterFixture f;
    MaterialInterface* dummy = f.converter.getMaterial("ZRDUMMYMATERIAL");
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->surfaceShader->getName(), "dummySurfaceShader");
    EXPECT_NE(dynamic_cast<DummySurfaceShader*>(dummy->surfaceShader), nullptr);
    EXPECT_EQ(dummy->photonShader, nullptr);
    // Built-in names match by case and whole text: the lower-case one here and the one with an
    // added X below fall back to a Phong shader.
    MaterialInterface* lower = f.converter.getMaterial("zrdummymaterial");
    EXPECT_NE(dynamic_cast<PhongShader*>(lower->surfaceShader), nullptr);

    zrtest::StdoutCapture quiet; // the occlusion shader reports its missing integrator
    EXPECT_NE(dynamic_cast<OcclusionShader*>(f.converter.getSurfaceShader("ambientOcclusion")), nullptr);
    EXPECT_NE(dynamic_cast<PhongShader*>(f.converter.getSurfaceShader("ambientOcclusionX")), nullptr);
    EXPECT_EQ(f.converter.getNamedEnvironmentShader("sky"), nullptr);
}

TEST(MaterialConverter, ConstantEnvironmentsAreSharedByTheirText)
{
    ConverterFixture f;
    EnvironmentShaderInterface* black = f.converter.getConstantEnvironmentShader(Color::BLACK);
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->getName(), "ConstantEnvShader((0.0000, 0.0000, 0.0000, 0.0000))");
    EXPECT_NE(dynamic_cast<ConstantEnvironmentShader*>(black), nullptr);
    EnvironmentShaderInterface* a = f.converter.getConstantEnvironmentShader(Color(0.5f, 0.25f, 1, 1));
    // 0.50001 prints as 0.5000 with four decimals, so both colours have the same key and get one
    // shader.
    EXPECT_EQ(f.converter.getConstantEnvironmentShader(Color(0.50001f, 0.25f, 1, 1)), a);
    EXPECT_NE(a, black);
}

TEST(MaterialConverter, ImageEnvironments)
{
    ConverterFixture f;
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> settings;
    settings.iblImageFile.value = "/nonexistent/probe.hdr";
    EnvironmentShaderInterface* black = f.converter.getConstantEnvironmentShader(Color::BLACK);
    {
        zrtest::StdoutCapture quiet;
        EXPECT_EQ(createIBLEnvironment(f.converter, settings, black, 1.0f), nullptr);
    }
    // The one entry is the black shader: the failed probe left nothing behind.
    EXPECT_EQ(f.converter.registry.environmentShaders.size(), 1u);
}

} // namespace
