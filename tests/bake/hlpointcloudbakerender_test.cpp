/*
 * Bakes point clouds instead of textures and checks the samples that come out, the light links,
 * the order of targets and the log text. A PointBakeScene makes the render, which is taken through
 * init, beginPasses, nextPass and nextTarget before renderTarget reads an input cloud and fills an
 * output cloud. Most of the bakes use the same three points and the bakeFirst helper. The
 * light-link test adds a pass that turns links into colours, so that they can be read back as
 * sample values.
 */
#include "bake/hlpointcloudbakerender.h"

#include "gi/gimanagerimpl.h"
#include "pointbakescene.h"
#include "scene/lightset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "testsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;
using ::testing::HasSubstr;

namespace {

// Three points at x = 0, 1, 2 facing +z, numbered 7, 3, 9, placed 10 along x.
std::unique_ptr<WexelPointCloud> threePoints()
{
    // The numbers are deliberately out of order with the positions: sorting by number would put 3
    // first, while keeping the input order gives 7, 3, 9.
    std::unique_ptr<WexelPointCloud> cloud(new WexelPointCloud());
    const uint32_t numbers[3] = {7, 3, 9};
    for (uint32_t i = 0; i < 3; ++i)
        cloud->addSample(Vec3<float>(float(i), 0.0f, 0.0f), numbers[i], Vec3<float>(0.0f, 0.0f, 1.0f));
    cloud->objectToWorld = Mtx4<float>::identity();
    // Element 12 is the x part of the translation, so the point at x = 2 ends up at 12 in world
    // space. The points themselves stay in object space.
    cloud->objectToWorld.m[12] = 10.0f;
    return cloud;
}

// Writes whether the lights numbered 0 and 1 reach the sample's instance.
class LinkPass : public RenderPass {
public:
    LinkPass() : RenderPass("links") { evaluatesSamples = true; }
    // Red stands for light 0 and green for light 1. A point linked to the first light only comes
    // out as (1, 0, 0, 1); the shader argument is not used.
    void evaluate(ShaderContext& context, SurfaceShaderInterface*, Color& out) override
    {
        const LightSet& lights = *context.passData->lightSet;
        const uint32_t instance = context.hit->instance->getIndex();
        out = Color(lights.hasLink(instance, 0) ? 1.0f : 0.0f, lights.hasLink(instance, 1) ? 1.0f : 0.0f, 0.0f,
            1.0f);
    }
};

// Steps the render to the first target of its first pass and bakes it.
uint32_t bakeFirst(HLPointCloudBakeRender& render, RenderPassMap& passes, PointCloud& input, PointCloud& output)
{
    // The values 99 and 98 lie apart from the render's own results, so a failed comparison tells
    // whether init, the stepping or the bake itself went wrong.
    std::string name;
    if (render.init(&passes) != 0)
        return 99;
    render.beginPasses();
    if (!render.nextPass() || !render.nextTarget(name))
        return 98;
    return render.renderTarget(&input, &output);
}

} // namespace

TEST(HLPointCloudBakeRender, BakesOneSamplePerPointInOrderInWorldSpaceWithTheSourceNumbers)
{
    PointBakeScene s;
    s.addPointTarget("points.pc", "out.pc");
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
    std::unique_ptr<WexelPointCloud> input = threePoints();
    // Four floats per sample, enough for the red, green, blue and alpha that the beauty pass
    // delivers.
    FloatArrayPointCloud output(4);
    ASSERT_EQ(bakeFirst(*render, passes, *input, output), 0u);
    ASSERT_EQ(output.sampleCount(), 3u);
    const uint32_t numbers[3] = {7, 3, 9};
    for (size_t i = 0; i < 3; ++i) {
        // The cast is unchecked and relies on a FloatArrayPointCloud holding samples of this type.
        const auto& sample = static_cast<const FloatArrayPointSample&>(*output.samples[i]);
        EXPECT_FLOAT_EQ(sample.position.x, 10.0f + float(i));
        EXPECT_FLOAT_EQ(sample.normal.z, 1.0f);
        EXPECT_EQ(sample.index, numbers[i]);
        EXPECT_EQ(std::vector<float>(sample.values, sample.values + 4),
            (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    }
    std::string file;
    render->copyTargetString(file);
    EXPECT_EQ(file, "out.pc");

    // No points: nothing baked, nothing numbered.
    WexelPointCloud empty;
    FloatArrayPointCloud none(4);
    EXPECT_EQ(render->renderTarget(&empty, &none), 0u);
    EXPECT_EQ(none.sampleCount(), 0u);
    render.reset();
    clearRenderPasses(passes);
}

// Bakes with a pass that shows the links. An empty list links no light when including and all of
// them when excluding, and with links disabled the mode and the list do not matter.
TEST(HLPointCloudBakeRender, LightLinksOfATargetReachItsPointsOnly)
{
    struct Case {
        const char* label;
        bool enabled;
        uint32_t mode;
        std::vector<std::string> lights;
        float key;
        float fill;
        bool missing;
    };
    const Case cases[] = {
        {"disabled", false, LightLinkMode::Including, {"key"}, 1.0f, 1.0f, false},
        {"including none", true, LightLinkMode::Including, {}, 0.0f, 0.0f, false},
        {"excluding none", true, LightLinkMode::Excluding, {}, 1.0f, 1.0f, false},
        {"including key", true, LightLinkMode::Including, {"key"}, 1.0f, 0.0f, false},
        {"excluding key", true, LightLinkMode::Excluding, {"key"}, 0.0f, 1.0f, false},
        {"including key and a missing one", true, LightLinkMode::Including, {"key", "missing"}, 1.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PointBakeScene s;
        // The order of adding matters: key becomes light 0 and fill light 1, the two numbers
        // LinkPass asks for.
        s.scene.addLight(new shadingtest::FakeLight("key", Color::WHITE), {}, LIGHT_LINK_NONE);
        s.scene.addLight(new shadingtest::FakeLight("fill", Color::WHITE), {}, LIGHT_LINK_NONE);
        PCBakeTargetBase& target = s.addPointTarget("points.pc", "out.pc");
        target.lightLinks.enabled.value = c.enabled;
        target.lightLinks.mode.setValue(c.mode);
        for (const std::string& light : c.lights) {
            ZRCType<std::string> element("element", light);
            target.lightLinks.lights.add(&element);
        }
        RenderPassMap passes;
        passes["links"] = new LinkPass();
        std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
        std::unique_ptr<WexelPointCloud> input = threePoints();
        FloatArrayPointCloud output(4);
        const LightSet& lights = *render->getGIManager()->renderLightSet;
        // Taken after the render is made and before the bake, so that the comparison at the end
        // shows that the target's links leave the table at its old size.
        const size_t tableSize = lights.linkTable.size();
        zrtest::StdoutCapture capture;
        ASSERT_EQ(bakeFirst(*render, passes, *input, output), 0u);
        const std::vector<std::vector<float>> values = cloudValues(output);
        ASSERT_EQ(values.size(), 3u);
        // Looks at the last of the three points, so links that reached only the first would be
        // noticed.
        EXPECT_EQ(values[2], (std::vector<float>{c.key, c.fill, 0.0f, 1.0f}));
        // An unknown light is reported as an error but does not stop the bake, which has already
        // returned 0 above; the lights that were found are still linked.
        EXPECT_EQ(capture.text().find(
                      "[ERROR]    Light 'missing' could not be found when parsing light-links for 'points.pc'") !=
                std::string::npos,
            c.missing);
        EXPECT_EQ(lights.linkTable.size(), tableSize);
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLPointCloudBakeRender, WithoutThePlaceholderMaterialNothingIsBaked)
{
    PointBakeScene s;
    // Removed before the render is made. The bake then gets through init and the stepping, and it
    // is renderTarget that returns 2 and leaves the output empty.
    s.converter.placeholder = nullptr;
    s.addPointTarget("points.pc", "out.pc");
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
    std::unique_ptr<WexelPointCloud> input = threePoints();
    FloatArrayPointCloud output(4);
    zrtest::StdoutCapture capture;
    EXPECT_EQ(bakeFirst(*render, passes, *input, output), 2u);
    EXPECT_THAT(capture.text(), HasSubstr("[WARNING]  Failed to create dummy material in point cloud baking"));
    EXPECT_EQ(output.sampleCount(), 0u);
    // The prepass needs the same material and refuses in the same way.
    EXPECT_EQ(render->renderPrepassTarget(input.get()), 2u);
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLPointCloudBakeRender, EveryPassWalksTheTargetsFromTheFirst)
{
    PointBakeScene s;
    s.addPointTarget("a.pc", "a-out.pc");
    s.addPointTarget("b.pc", "b-out.pc");
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    // The pass gets its name by hand, because the list built below reads the name from the pass
    // and not from the key in the map.
    passes["second"] = new NullRenderPass();
    passes["second"]->name = "second";
    std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
    ASSERT_EQ(render->init(&passes), 0u);
    EXPECT_EQ(render->getNumTargets(), 2u);
    render->beginPasses();
    std::vector<std::string> seen;
    // Each step to a new pass must start the targets over. Without that the second pass would find
    // none left, and its two entries would be missing from the list.
    while (RenderPass* pass = render->nextPass()) {
        std::string name;
        while (render->nextTarget(name)) {
            std::string file;
            render->copyTargetString(file);
            seen.push_back(pass->name + "/" + name + "/" + file);
        }
        EXPECT_EQ(name, "");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"beauty/a.pc/a-out.pc", "beauty/b.pc/b-out.pc",
                        "second/a.pc/a-out.pc", "second/b.pc/b-out.pc"}));
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLPointCloudBakeRender, RefusesARunWithoutTargetsOrOutputsAndWarnsOfAMissingCamera)
{
    struct Case {
        bool target;
        bool pass;
        const char* warning;
    };
    const Case cases[] = {
        {false, true, "[WARNING]  No shapes to bake, aborting baking"},
        {true, false, "[WARNING]  No output specified, aborting baking"},
    };
    for (const Case& c : cases) {
        PointBakeScene s;
        if (c.target)
            s.addPointTarget("points.pc", "out.pc");
        RenderPassMap passes;
        if (c.pass)
            getOrCreateRenderPass(passes, "beauty");
        std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
        // These refusals come from init, so the capture can start after the render is made. The
        // camera warning further down is logged during the making and needs its capture earlier.
        zrtest::StdoutCapture capture;
        EXPECT_EQ(render->init(&passes), 2u);
        EXPECT_THAT(capture.text(), HasSubstr(c.warning));
        render.reset();
        clearRenderPasses(passes);
    }

    PointBakeScene s;
    s.frameSettings.cameraName.value = "persp";
    zrtest::StdoutCapture capture;
    std::unique_ptr<HLPointCloudBakeRender> render = s.makePointCloudRender();
    // Matching both lines as one string also checks that they follow each other directly.
    EXPECT_THAT(capture.text(), HasSubstr("[WARNING]  Camera persp not found\n[WARNING]  Using camera camera1 instead!"));
    EXPECT_EQ(render->getFrameSettings().cameraName.value, "camera1");
}
