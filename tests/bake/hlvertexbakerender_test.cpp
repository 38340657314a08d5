/*
 * Tests the bake of a list of instances into one point cloud per pass, on small scenes of quads. A
 * test fills a PointBakeScene and a pass map, makes the render from the scene, hands it the map in
 * init, steps to a pass and then to a target, and takes over the cloud from renderTarget.
 * bakeFirst bundles the steps from init onwards for tests that need a single bake. Results are
 * read from the status, the cloud's samples, the commands run and the captured log. Settings go in
 * before the render is made, since making it already settles the camera.
 */
#include "bake/hlvertexbakerender.h"

#include "pointbakescene.h"
#include "testsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;
using ::testing::HasSubstr;

namespace {

// Steps the render to its first pass and target and bakes it.
uint32_t bakeFirst(HLVertexRender& render, RenderPassMap& passes, std::unique_ptr<PointCloud>& cloud)
{
    std::string name;
    // 99 and 98 stand apart from the statuses 0, 1 and 2 that the tests expect, so a mismatch
    // shows whether init, the stepping or the bake itself went wrong.
    if (render.init(&passes) != 0)
        return 99;
    render.beginPasses();
    if (!render.nextPass() || !render.nextTarget(name) || name != "targets")
        return 98;
    PointCloud* result = nullptr;
    const uint32_t status = render.renderTarget(result);
    // The caller's pointer takes the cloud over whatever the status is, because a failed bake can
    // hand one back too.
    cloud.reset(result);
    return status;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after a hit, so overlapping hits count as well: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(HLVertexBakeRender, ValuesPerSampleAndCommandsFollowThePassAndSettings)
{
    struct Case {
        const char* pass;
        uint32_t mapperSize; // 0: no wide output
        bool monochrome;
        bool filter;
        // Floats expected per sample, which is not always the width of the pass: 12 shrinks to 8
        // when the RNM reduction applies.
        uint32_t values;
        std::vector<std::string> commands;
    };
    const std::vector<std::string> bake = {"Vertex Bake"};
    const std::vector<std::string> rnm = {"Vertex Bake", "RNM Average/Max Vertex Filter"};
    // The reduction needs monochrome and the exact pass name: tpRnm goes from 12 to 8, while tpRNM
    // under the same settings stays at 12 and runs Vertex Bake alone. The vertex filter is
    // independent of it and comes between the bake and the reduction.
    const std::vector<Case> cases = {
        {"beauty", 0, false, false, 4, bake},
        {"wide", 3, false, false, 3, bake},
        {"beauty", 0, false, true, 4, {"Vertex Bake", "Vertex Filter"}},
        {"tpRnm", 12, true, false, 8, rnm},
        {"tpRnm", 12, true, true, 8, {"Vertex Bake", "Vertex Filter", "RNM Average/Max Vertex Filter"}},
        {"tpRnm", 12, false, false, 12, bake},
        {"tpRNM", 12, true, false, 12, bake},
        // Too narrow for the reduction: the cloud keeps the buffers' four
        // values rather than claiming eight.
        {"tpRnm", 0, true, false, 4, rnm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pass) + " " + std::to_string(c.mapperSize));
        PointBakeScene s;
        s.addVertexQuad("quad");
        s.addVertexQuad("other", 2.0f);
        s.addVertexTarget("quad");
        s.addVertexTarget("other");
        s.vertexBake.vertexBakeComponents.rnmSettings.monochrome.value = c.monochrome;
        s.vertexBake.filter.value = c.filter;
        RenderPassMap passes;
        if (c.mapperSize)
            passes[c.pass] = new SizedPass(c.pass, c.mapperSize, s.registry);
        else
            passes[c.pass] = new NullRenderPass();
        passes[c.pass]->name = c.pass;
        std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
        std::unique_ptr<PointCloud> cloud;
        EXPECT_EQ(bakeFirst(*render, passes, cloud), 0u);
        ASSERT_NE(cloud, nullptr);
        const std::vector<std::vector<float>> values = cloudValues(*cloud);
        // Two quads with four vertices each make 8 samples in the one cloud.
        ASSERT_EQ(values.size(), 8u);
        EXPECT_EQ(values[0].size(), c.values);
        // This picks the two beauty rows, so the same flat grey must come out with the vertex
        // filter off and on.
        if (!c.mapperSize && !c.monochrome) {
            EXPECT_EQ(values[5], (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
        }
        EXPECT_EQ(commandsRun(s.statistics, c.pass, "targets"), c.commands);
        // All instances share the single target, so nothing is left to step to after it.
        std::string name;
        EXPECT_FALSE(render->nextTarget(name));
        // The render was given the address of the map in init, so it is destroyed while the passes
        // still exist.
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLVertexBakeRender, EveryPassBakesTheOneTargetOnce)
{
    PointBakeScene s;
    s.addVertexQuad("quad");
    s.addVertexTarget("quad");
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    passes["second"] = new NullRenderPass();
    passes["second"]->name = "second";
    std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
    ASSERT_EQ(render->init(&passes), 0u);
    EXPECT_EQ(render->getNumTargets(), 1u);
    EXPECT_EQ(render->getNumPasses(), 2u);
    render->beginPasses();
    std::vector<std::string> seen;
    while (RenderPass* pass = render->nextPass()) {
        // A call that returns false must not touch the name. After the inner loop it still reads
        // "targets" from the last successful call; it would read "left alone" if the pass had
        // offered no target.
        std::string name = "left alone";
        while (render->nextTarget(name))
            seen.push_back(pass->name + "/" + name);
        EXPECT_EQ(name, "targets");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"beauty/targets", "second/targets"}));
    render.reset();
    clearRenderPasses(passes);
}

TEST(HLVertexBakeRender, MissingInstancesAreLoggedEachCallAndNoneLeftFails)
{
    struct Case {
        std::vector<std::string> targets;
        uint32_t result;
        size_t samples;
    };
    // A list without any instance fails (exit status 1), not success
    // with an empty cloud.
    const Case cases[] = {{{"quad", "missing"}, 0, 4}, {{"missing"}, 2, 0}};
    for (const Case& c : cases) {
        PointBakeScene s;
        s.addVertexQuad("quad");
        for (const std::string& t : c.targets)
            s.addVertexTarget(t);
        // With the filter on, the failing row also proves that the bake's failure stops the
        // commands after it: only Vertex Bake is listed there.
        s.vertexBake.filter.value = true;
        RenderPassMap passes;
        getOrCreateRenderPass(passes, "beauty");
        std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
        zrtest::StdoutCapture capture;
        std::unique_ptr<PointCloud> cloud;
        EXPECT_EQ(bakeFirst(*render, passes, cloud), c.result);
        // The prepass looks the instances up again and logs the absent one a second time, hence
        // the count of 2 below. It returns 0 even when no instance is left, unlike renderTarget.
        EXPECT_EQ(render->renderPrepassTarget(), 0u);
        const std::string text = capture.text();
        EXPECT_EQ(count(text, "[ERROR]    Instance missing not found, make sure it exists in the scene"), 2u);
        // A cloud comes back in the failing row too, with no samples in it, so callers have to go
        // by the status and not by the pointer.
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->sampleCount(), c.samples);
        if (c.result == 2) {
            EXPECT_THAT(text, HasSubstr("No instances to bake, aborting"));
            EXPECT_EQ(commandsRun(s.statistics, "beauty", "targets"), (std::vector<std::string>{"Vertex Bake"}));
        }
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLVertexBakeRender, RefusesARunWithoutShapesOrOutputs)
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
        s.addVertexQuad("quad");
        if (c.target)
            s.addVertexTarget("quad");
        RenderPassMap passes;
        if (c.pass)
            getOrCreateRenderPass(passes, "beauty");
        std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
        // The count is 1 even for an empty list, so it cannot tell whether there is anything to
        // bake; init does that.
        EXPECT_EQ(render->getNumTargets(), 1u);
        zrtest::StdoutCapture capture;
        EXPECT_EQ(render->init(&passes), 2u);
        EXPECT_THAT(capture.text(), HasSubstr(c.warning));
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLVertexBakeRender, AMissingCameraIsReplacedAndWarnedAboutUnlessOrthoRefl)
{
    for (bool orthoRefl : {false, true}) {
        PointBakeScene s;
        s.frameSettings.cameraName.value = "persp";
        s.vertexBake.orthoRefl.value = orthoRefl;
        // The capture starts before the render is made, because the camera is replaced and the
        // warning logged at that point. orthoRefl only silences the warning; the name becomes
        // camera1 either way.
        zrtest::StdoutCapture capture;
        std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
        EXPECT_EQ(count(capture.text(), "[WARNING]  Camera persp not found, using camera camera1 instead!"),
            orthoRefl ? 0u : 1u);
        EXPECT_EQ(render->getFrameSettings().cameraName.value, "camera1");
    }
}

TEST(HLVertexBakeRender, AnAbortedBakeReportsTheAbort)
{
    PointBakeScene s;
    s.addVertexQuad("quad");
    s.addVertexTarget("quad");
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    std::unique_ptr<HLVertexBakeRender> render = s.makeVertexRender();
    // The abort is raised before init, yet init and the stepping still succeed: the status is 1
    // from renderTarget, not 99 or 98.
    s.io.aborted = true;
    std::unique_ptr<PointCloud> cloud;
    EXPECT_EQ(bakeFirst(*render, passes, cloud), 1u);
    render.reset();
    clearRenderPasses(passes);
}
