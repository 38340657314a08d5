// Bake targets whose surfaces have no usable uvs bake nothing, and surfaces
// without the configured UV set bake their first one: the bake says so once
// per target.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::Plate;
using apptest::ProgramRun;
using apptest::runProgram;

using zrtest::occurrences;

Plate plate(const std::string& name, float x, std::vector<std::string> sets, std::vector<float> uvs)
{
    Plate p;
    p.name = name;
    p.x = x;
    p.uvSetNames = std::move(sets);
    p.uvs = std::move(uvs);
    return p;
}

// The texels of the 16 x 16 image `path` that a surface covers (its Z above
// 0); none when the image cannot be read, which the test then fails on.
size_t coveredTexels(const std::string& path)
{
    const std::unique_ptr<Frame> image = apptest::readExrLayers(path);
    EXPECT_TRUE(image) << path;
    LayerT<float>* z = image ? image->getFloatLayer("Z") : nullptr;
    EXPECT_NE(z, nullptr) << path;
    if (!z) {
        return 0;
    }
    std::vector<float> depth(16 * 16);
    z->readRegion(Region(Resolution(16, 16)), depth.data(), -1);
    size_t covered = 0;
    for (float d : depth) {
        covered += d > 0.0f ? 1 : 0;
    }
    return covered;
}

TEST(TargetUVs, ATargetWithoutUsableUVsOrWithoutTheSetIsNamedOnce)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> square = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
    const std::vector<float> nans(8, nan);
    const std::string line = "[WARNING]  Target lightmap: no surface has a usable UV in set map1\n";
    const struct {
        const char* name;
        std::vector<Plate> plates;
        bool region; // baked as a corner without any chart
        bool warns;
        // How many surfaces lack "map1" and bake their first set instead.
        int withoutSet;
    } cases[] = {
        {"usable uvs", {plate("a", 0, {"map1"}, square)}, false, false, 0},
        // Without any set there is no first set to bake with.
        {"no uv set", {plate("a", 0, {}, {})}, false, true, 0},
        // Loading puts NaN uvs at 0.
        {"every uv NaN", {plate("a", 0, {"map1"}, nans)}, false, true, 0},
        {"every triangle without area", {plate("a", 0, {"map1"}, std::vector<float>(8, 0.5f))}, false, true, 0},
        {"another set, used in its place", {plate("a", 0, {"other"}, square)}, false, false, 1},
        {"one surface of two without the set", {plate("a", 0, {"map1"}, square), plate("b", 2, {"other"}, square)},
            false, false, 1},
        {"two surfaces without the set, neither usable",
            {plate("a", 0, {"other"}, nans), plate("b", 2, {"other", "more"}, std::vector<float>(16, nan))}, false,
            true, 2},
        // The first set without area, the second usable.
        {"the set second of two",
            {plate("a", 0, {"other", "map1"},
                {0.5f, 0.5f, 0.1f, 0.1f, 0.5f, 0.5f, 0.9f, 0.1f, 0.5f, 0.5f, 0.9f, 0.9f, 0.5f, 0.5f, 0.1f, 0.9f})},
            false, false, 0},
        {"one surface of two usable", {plate("a", 0, {"map1"}, nans), plate("b", 2, {"map1"}, square)}, false,
            false, 0},
        {"a region without a chart", {plate("a", 0, {"map1"}, square)}, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = apptest::writePlateScene(dir, c.plates, "bake.xml", 16, [&](ZRConfigBase& cfg) {
            // Two passes over the one target.
            cfg.textureBakeSettings.renderComponents.normals.value = true;
            if (c.region) {
                cfg.frameSettings.regionRender.value = true;
                cfg.frameSettings.regionLowerLeft.value = Vec2<int>(0, 0);
                cfg.frameSettings.regionTopRight.value = Vec2<int>(1, 1);
                cfg.textureBakeSettings.edgeDilation.value = 0;
            }
        });
        args.insert(args.end(), {"-b", "-x", "bake.xml", "-od", "out", "-o", "p", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(occurrences(run.output, line), c.warns ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, "no surface has a usable UV"), c.warns ? 1u : 0u) << run.output;
        const std::string fallback = "[WARNING]  Target lightmap: " + std::to_string(c.withoutSet)
            + " surfaces have no UV set map1, baking them with their first set\n";
        EXPECT_EQ(occurrences(run.output, fallback), c.withoutSet > 0 ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, "have no UV set"), c.withoutSet > 0 ? 1u : 0u) << run.output;
        // The fallback is said before what it leads to.
        if (c.withoutSet > 0 && c.warns) {
            EXPECT_LT(run.output.find(fallback), run.output.find(line)) << run.output;
        }
    }
}

// UVs that single precision cannot carry through the bake, or that span no
// area, as the target sees them after its UV scale, count as no usable UV:
// the image stays empty instead of holding covered texels without light.
TEST(TargetUVs, UVsBeyondSinglePrecisionOrWithoutAreaBakeNothing)
{
    const std::vector<float> square = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
    const std::vector<float> huge = {0, 0, 1e20f, 0, 1e20f, 1e20f, 0, 1e20f};
    const std::string line = "[WARNING]  Target lightmap: no surface has a usable UV in set map1\n";
    const struct {
        const char* name;
        std::vector<float> uvs;
        Vec2<float> scale; // the surface's UV scale
        bool empty;
        // The line that says the scale cannot be inverted, naming the
        // target and its instance, once.
        std::string singular;
    } cases[] = {
        {"usable uvs", square, {1.0f, 1.0f}, false, ""},
        {"uvs reaching 1e20", huge, {1.0f, 1.0f}, true, ""},
        {"uvs scaled beyond the float range", {0, 0, 1e10f, 0, 1e10f, 1e10f, 0, 1e10f}, {1e30f, 1e30f}, true, ""},
        {"usable uvs scaled to 1e20", square, {1e20f, 1e20f}, true, ""},
        {"a UV scale of 0", square, {0.0f, 0.0f}, true,
            "[ERROR]    Target lightmap with instance a has a non-invertible UV-matrix!\n"},
        {"a UV scale of 0 in v", square, {1.0f, 0.0f}, true,
            "[ERROR]    Target lightmap with instance a has a non-invertible UV-matrix!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = apptest::writePlateScene(dir, {plate("a", 0, {"map1"}, c.uvs)}, "bake.xml", 16,
            [&](ZRConfigBase& cfg) {
                auto& target = *static_cast<BakeTextureTargetBase*>(cfg.textureBakeSettings.targets.at(0));
                static_cast<BakeShapeBase*>(target.targetSurfaces.at(0))->UVScale.value = c.scale;
            });
        args.insert(args.end(), {"-b", "-me", "-x", "bake.xml", "-od", "out", "-o", "p", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(occurrences(run.output, line), c.empty ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, "Degenerated tangent"), 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, "non-invertible"), c.singular.empty() ? 0u : 1u) << run.output;
        if (!c.singular.empty()) {
            EXPECT_EQ(occurrences(run.output, c.singular), 1u) << run.output;
            // Said before what it leads to.
            EXPECT_LT(run.output.find(c.singular), run.output.find(line)) << run.output;
        }
        EXPECT_EQ(occurrences(run.output, "[ERROR]"), c.singular.empty() ? 0u : 1u) << run.output;
        const size_t covered = coveredTexels(dir.file("out/p_lightmap.exr"));
        if (c.empty) {
            EXPECT_EQ(covered, 0u);
        } else {
            EXPECT_GT(covered, 0u);
        }
    }
}


// A UV placement that is no finite number (read from the configuration as
// written: "nan", "inf", a number past the float range) cannot be inverted
// and leaves no usable UV, as the target says; a placement so small that the surfaces cover no
// texel centre bakes an empty image too, and the target says that once.
TEST(TargetUVs, APlacementWithoutUsableUVsOrCoveringNoTexelIsSaid)
{
    const std::vector<float> square = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
    const std::string unusable = "[WARNING]  Target lightmap: no surface has a usable UV in set map1\n";
    const std::string uncovered = "[WARNING]  Target lightmap: its surfaces cover no texel of its 16 x 16 image\n";
    const struct {
        const char* name;
        Vec2<float> scale;
        const char* biasText; // the bias's u as the configuration gives it
        std::string line;     // empty: the texels are covered
    } cases[] = {
        {"usable", {1.0f, 1.0f}, "0", ""},
        {"scaled to a quarter", {0.25f, 0.25f}, "0.5", ""},
        {"bias nan", {1.0f, 1.0f}, "nan", unusable},
        {"bias inf", {1.0f, 1.0f}, "inf", unusable},
        {"bias -inf", {1.0f, 1.0f}, "-inf", unusable},
        {"bias 1e39", {1.0f, 1.0f}, "1e39", unusable},
        {"scale nan", {std::numeric_limits<float>::quiet_NaN(), 1.0f}, "0", unusable},
        {"scale 1e-3 x 1e-3", {1e-3f, 1e-3f}, "0", uncovered},
        {"scale 1e-7", {1e-7f, 1e-7f}, "0", uncovered},
        {"scale 1e-30 x 1", {1e-30f, 1.0f}, "0", uncovered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = apptest::writePlateScene(dir, {plate("a", 0, {"map1"}, square)}, "bake.xml", 16,
            [&](ZRConfigBase& cfg) {
                // Two passes over the one target.
                cfg.textureBakeSettings.renderComponents.normals.value = true;
                auto& target = *static_cast<BakeTextureTargetBase*>(cfg.textureBakeSettings.targets.at(0));
                auto& surface = *static_cast<BakeShapeBase*>(target.targetSurfaces.at(0));
                surface.UVScale.value = c.scale;
                surface.UVBias.value = Vec2<float>(24680.0f, 0.0f);
            });
        std::string config = zrtest::readFile(dir.file("bake.xml"));
        const size_t at = config.find("24680");
        ASSERT_NE(at, std::string::npos) << config;
        dir.write("bake.xml", config.replace(at, 5, c.biasText));
        args.insert(args.end(), {"-b", "-me", "-x", "bake.xml", "-od", "out", "-o", "p", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(occurrences(run.output, unusable), c.line == unusable ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, uncovered), c.line == uncovered ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, "cover no texel"), c.line == uncovered ? 1u : 0u) << run.output;
        // A placement that is no finite number cannot be inverted either,
        // which is said first.
        const std::string singular = "[ERROR]    Target lightmap with instance a has a non-invertible UV-matrix!\n";
        EXPECT_EQ(occurrences(run.output, "[ERROR]"), c.line == unusable ? 1u : 0u) << run.output;
        EXPECT_EQ(occurrences(run.output, singular), c.line == unusable ? 1u : 0u) << run.output;
        if (c.line == unusable) {
            EXPECT_LT(run.output.find(singular), run.output.find(unusable)) << run.output;
        }
        const size_t covered = coveredTexels(dir.file("out/p_lightmap.exr"));
        if (c.line.empty()) {
            EXPECT_GT(covered, 0u);
        } else {
            EXPECT_EQ(covered, 0u);
        }
    }
}

} // namespace
} // namespace zr
