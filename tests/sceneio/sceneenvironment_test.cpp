/*
 * Exercises how environment settings become eleven shader slots and twelve weights, and how the
 * light part of those settings is digested. EnvironmentCase bundles the settings with the
 * converter they need, so a test sets a few values, calls run and reads the result from the
 * environment member. Shaders are compared by pointer, which works because the converter hands
 * back the same constant shader when asked again for the same colour. The digest test works on
 * real files in a temporary directory and compares digests only for equality.
 */
#include "config/instantiator.h"
#include "scene/camera.h"
#include "schema/aosettings.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "sceneio/materialconverter.h"
#include "sceneio/sceneenvironment.h"
#include "testsupport.h"
#include "texture/texturefactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

using namespace zr;

// Member order matters: converter is built from ao and the address of textures, so both must be
// declared before it. Each case has its own converter, so shader pointers from one case must not
// be compared with those of another.
struct EnvironmentCase {
    ZRCComplexTypeInstantiator<AOSettingsBase> ao;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    ZRCComplexTypeInstantiator<EnvironmentSettingsBase> settings;
    TextureFactory textures;
    QMXMaterialConverter converter{BoundingBox(), ao, nullptr, &textures, 1.0f};
    CameraEnvironment environment;

    bool run() { return createSceneEnvironment(settings, frame, converter, environment); }
};

TEST(SceneEnvironment, DefaultsAndSkyLight)
{
    EnvironmentCase none;
    ASSERT_TRUE(none.run());
    EnvironmentShaderInterface* black = none.converter.getConstantEnvironmentShader(Color::BLACK);
    EXPECT_EQ(none.environment.color, Color::BLACK);
    // With untouched settings all eleven slots share the one black shader, and the twelve weights
    // are 1.
    EXPECT_EQ(none.environment.shaders, std::vector<EnvironmentShaderInterface*>(11, black));
    EXPECT_EQ(none.environment.weights, std::vector<float>(12, 1.0f));

    EnvironmentCase refl;
    refl.settings.rtEnvironment.setValue(EnvironmentType::SkyLight);
    // Only the reflection flag stays on, so the loop below can tell the slots it governs from
    // those of the eye and refraction flags.
    refl.settings.rtEnvironmentEye.value = false;
    refl.settings.rtEnvironmentRefl.value = true;
    refl.settings.rtEnvironmentRefr.value = false;
    refl.settings.rtEnvironmentIntensity.value = 0.5f;
    refl.settings.skyLightColor.value = Color(0.2f, 0.4f, 0.8f, 1);
    ASSERT_TRUE(refl.run());
    EnvironmentShaderInterface* sky = refl.converter.getConstantEnvironmentShader(Color(0.2f, 0.4f, 0.8f, 1));
    EnvironmentShaderInterface* reflBlack = refl.converter.getConstantEnvironmentShader(Color::BLACK);
    for (size_t entry = 0; entry < 11; ++entry) {
        // Slots 1, 6 and 7 are the ones the reflection flag fills; they get the sky shader and the
        // 0.5 intensity, while the others keep black and weight 1.
        const bool taken = entry == 1 || entry == 6 || entry == 7;
        EXPECT_EQ(refl.environment.shaders[entry], taken ? sky : reflBlack) << entry;
        EXPECT_EQ(refl.environment.weights[entry], taken ? 0.5f : 1.0f) << entry;
    }

    EnvironmentCase gi;
    gi.settings.giEnvironment.setValue(EnvironmentType::SkyLight);
    gi.settings.giEnvironmentIntensity.value = 2.0f;
    gi.settings.giPrimaryScale.value = 0.5f;
    gi.settings.giSecondaryScale.value = 0.25f;
    gi.settings.skyLightColor.value = Color(1, 1, 1, 1);
    ASSERT_TRUE(gi.run());
    // Slot 5 takes the intensity times the primary scale, 2.0 * 0.5 = 1.0. Weight 11, which has no
    // shader slot beside it, takes the secondary scale, 2.0 * 0.25 = 0.5.
    EXPECT_EQ(gi.environment.weights[5], 1.0f);
    EXPECT_EQ(gi.environment.weights[11], 0.5f);
    EXPECT_NE(gi.environment.shaders[5], gi.environment.shaders[0]);

    // A named sky shader the converter lacks replaces nothing; the weights
    // are still set.
    EnvironmentCase named;
    named.settings.giEnvironment.setValue(EnvironmentType::SkyLight);
    named.settings.skyLightShader.value = "mySky";
    named.settings.giEnvironmentIntensity.value = 3.0f;
    named.settings.giPrimaryScale.value = 1.0f;
    ASSERT_TRUE(named.run());
    // Slot 5 still equals slot 0, which global illumination does not touch, while the weight
    // becomes 3.0 * 1.0.
    EXPECT_EQ(named.environment.shaders[5], named.environment.shaders[0]);
    EXPECT_EQ(named.environment.weights[5], 3.0f);
}

TEST(SceneEnvironment, ImageEnvironmentOnlyWhenUsed)
{
    // The image does not exist, so success here shows that it is not loaded when no ray kind asks
    // for it.
    EnvironmentCase unused;
    unused.settings.rtEnvironment.setValue(EnvironmentType::IBL);
    unused.settings.rtEnvironmentEye.value = false;
    unused.settings.rtEnvironmentRefl.value = false;
    unused.settings.rtEnvironmentRefr.value = false;
    unused.settings.iblImageFile.value = "/nonexistent/probe.hdr";
    EXPECT_TRUE(unused.run());

    // Here global illumination does ask for the image, so the failed load makes the whole call
    // return false.
    EnvironmentCase missing;
    missing.settings.giEnvironment.setValue(EnvironmentType::IBL);
    missing.settings.iblImageFile.value = "/nonexistent/probe.hdr";
    zrtest::StdoutCapture quiet;
    EXPECT_FALSE(missing.run());
}

// The image of an image environment is known by its bytes: the same image
// by another name, or written again with the same bytes, gives the same
// digest, another image another; settings the gathers read not change
// nothing.
TEST(SceneEnvironment, TheDigestKnowsTheImageByItsBytes)
{
    zrtest::TempDir dir;
    // Declared after dir so that it is destroyed first, before the directory itself goes away. The
    // relative image names below resolve against this directory.
    const zrtest::ScopedCwd here(dir.path());
    // The content need not be a real picture, since only digests of it are compared.
    const std::string image(64, 'x');
    dir.write("sky.tga", image);
    ZRCComplexTypeInstantiator<FrameSettingsBase> frame;
    // Builds fresh settings on each call, so one row's edit cannot leak into the next. The edit
    // runs last and can therefore override the image name set here.
    const auto digestOf = [&](const std::function<void(EnvironmentSettingsBase&)>& edit) {
        ZRCComplexTypeInstantiator<EnvironmentSettingsBase> settings;
        settings.giEnvironment.setValue(EnvironmentType::IBL);
        settings.iblImageFile.value = "sky.tga";
        edit(settings);
        return environmentLightDigest(settings, frame);
    };
    const uint64_t base = digestOf([](EnvironmentSettingsBase&) {});
    const struct {
        const char* name;
        std::function<void(EnvironmentSettingsBase&)> edit;
        std::function<void()> files;
        bool same;
    } rows[] = {
        {"named ./sky.tga", [](EnvironmentSettingsBase& s) { s.iblImageFile.value = "./sky.tga"; }, [] {}, true},
        {"named by a copy elsewhere", [](EnvironmentSettingsBase& s) { s.iblImageFile.value = "copy/sky.tga"; },
            [&] {
                std::filesystem::create_directory(dir.file("copy"));
                dir.write("copy/sky.tga", image);
            },
            true},
        {"copied over itself, a day later", [](EnvironmentSettingsBase&) {},
            [&] {
                // Same bytes, but a modification time moved 24 hours ahead: a digest that used the
                // file time would change here.
                dir.write("sky.tga", image);
                std::filesystem::last_write_time(dir.file("sky.tga"),
                    std::filesystem::last_write_time(dir.file("sky.tga")) + std::chrono::hours(24));
            },
            true},
        {"a sky colour gathers see not", [](EnvironmentSettingsBase& s) { s.skyLightColor.value = Color(1, 0, 0, 1); },
            [] {}, true},
        {"another image", [](EnvironmentSettingsBase&) {}, [&] { dir.write("sky.tga", std::string(64, 'y')); },
            false},
        {"another intensity", [](EnvironmentSettingsBase& s) { s.iblIntensity.value = 2.0f; }, [] {}, false},
    };
    for (const auto& row : rows) {
        // Puts the original image back before each row. Without this, the row that writes 'y'
        // bytes would leave them for the intensity row, which would then differ for the wrong
        // reason.
        dir.write("sky.tga", image);
        row.files();
        // The row's files step has already run, so a copy it makes exists by the time the digest
        // reads it.
        EXPECT_EQ(digestOf(row.edit) == base, row.same) << row.name;
    }
}

} // namespace
