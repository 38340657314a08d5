/*
 * Renders through a camera instead of into a texture, and checks the order of passes, the commands
 * that ran and the messages on failure. Each pass is run over a single target named shape,
 * whatever surfaces the scene holds. The results are read from the statistics, where the run has
 * one child per pass and the commands are found by pass and target name.
 */
#include "bake/hlrenderrender.h"

#include "bakescene.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;

namespace {

// Does nothing but succeed; its presence on the camera is what makes an Output Shader command
// appear.
class NamedOutputShader : public OutputShader {
public:
    bool evaluate(Frame&, const Region&, const std::string&, std::vector<LayerObserver*>&, RenderIOInterface&) override
    {
        return true;
    }
};

TEST(HLRenderRenderTest, EveryPassHasTheOneTargetShapeInNameOrder)
{
    for (bool premultiply : {true, false}) {
        SCOPED_TRACE(premultiply);
        BakeScene s;
        s.addQuad("floor1", 0.0f, 0.0f, 1.0f, 1.0f);
        s.frameSettings.premultiply.value = premultiply;
        s.scene.getCamera(0)->outputShaders.push_back(new NamedOutputShader());
        RenderPassMap passes;
        // Created out of alphabetical order, so the sorted order found in the statistics cannot
        // simply be the order of creation.
        for (const char* name : {"tpSpecular", "beauty", "tpAlbedo"})
            getOrCreateRenderPass(passes, name);
        std::unique_ptr<HLRenderRender> render = s.makeCameraRender();
        std::vector<std::string> targets;
        ASSERT_EQ(runBake(*render, passes, s.io,
                      [&](const std::string& target, Frame& frame) {
                          targets.push_back(target);
                          EXPECT_EQ(frame.getResolution().width, 32u);
                      }),
            0u);
        EXPECT_EQ(render->getNumTargets(), 1u);
        EXPECT_EQ(targets, (std::vector<std::string>{"shape", "shape", "shape"}));
        std::vector<std::string> order;
        for (const StatisticsNode* pass : s.statistics.getRun().children)
            order.push_back(pass->name);
        EXPECT_EQ(order, (std::vector<std::string>{"beauty", "tpAlbedo", "tpSpecular"}));
        // Turning premultiply off adds a Post Filter between the render and the output shader.
        const std::vector<std::string> expected = premultiply
            ? std::vector<std::string>{"Camera Render", "Output Shader"}
            : std::vector<std::string>{"Camera Render", "Post Filter", "Output Shader"};
        EXPECT_EQ(commandsRun(s.statistics, "tpAlbedo", "shape"), expected);
        render.reset();
        clearRenderPasses(passes);
    }
}

TEST(HLRenderRenderTest, FailuresLogTheirReason)
{
    Logger::instance().setLevelEnabled(LOG_WARNING | LOG_ERROR, true);
    {
        BakeScene s;
        RenderPassMap none;
        std::unique_ptr<HLRenderRender> render = s.makeCameraRender();
        zrtest::StdoutCapture capture;
        EXPECT_EQ(render->init(&none), 2u);
        EXPECT_NE(capture.text().find("[WARNING]  No output specified, sorry"), std::string::npos);
    }
    // This scene has no camera to fall back on, so the unknown name ends in an error instead of a
    // replacement.
    BakeScene s(false);
    s.frameSettings.cameraName.value = "persp";
    RenderPassMap passes;
    getOrCreateRenderPass(passes, "beauty");
    zrtest::StdoutCapture capture;
    std::unique_ptr<HLRenderRender> render = s.makeCameraRender();
    EXPECT_EQ(runBake(*render, passes, s.io), 2u);
    const std::string text = capture.text();
    const size_t failed = text.find("[ERROR]    Camera persp not found, Failed!");
    EXPECT_NE(failed, std::string::npos) << text;
    // Searching from the first message onwards checks that this one comes later: the first is
    // logged for the missing camera, the second when the render is attempted.
    EXPECT_NE(text.find("[ERROR]    camera persp not found in scene", failed), std::string::npos) << text;
    render.reset();
    clearRenderPasses(passes);
}

} // namespace
