// Every render refuses at init to render a scene over which its root grid
// could lay out no voxels, instead of rendering with every ray missing.
#include "pointbakescene.h"

#include <gmock/gmock.h>

#include <cmath>

namespace {

using namespace baketest;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RenderGridFailure, ARootGridWithoutVoxelsFailsInit)
{
    using Make = std::function<std::unique_ptr<HLRenderInterface>(PointBakeScene&)>;
    // Each entry adds the target its kind of render needs and returns the render through the
    // common interface, so one loop can drive all six.
    const struct {
        const char* label;
        Make make;
    } renders[] = {
        {"texture bake",
         [](PointBakeScene& s) {
             s.addTarget("tex", {"quad"});
             return std::unique_ptr<HLRenderInterface>(s.makeRender());
         }},
        {"surface transfer",
         [](PointBakeScene& s) {
             // The surface is listed with no sources and no envelopes.
             s.addTexture("tex", {{"quad", {}, {}}});
             return std::unique_ptr<HLRenderInterface>(s.makeTransferRender());
         }},
        {"camera render", [](PointBakeScene& s) { return std::unique_ptr<HLRenderInterface>(s.makeCameraRender()); }},
        {"vertex bake",
         [](PointBakeScene& s) {
             s.addVertexTarget("quad");
             return std::unique_ptr<HLRenderInterface>(s.makeVertexRender());
         }},
        {"vertex transfer",
         [](PointBakeScene& s) {
             s.addTexture("tex", {{"quad", {}, {}}});
             return std::unique_ptr<HLRenderInterface>(s.makeVertexTransferRender());
         }},
        {"point cloud bake",
         [](PointBakeScene& s) {
             s.addPointTarget("points.pc", "out.pc");
             return std::unique_ptr<HLRenderInterface>(s.makePointCloudRender());
         }},
    };
    for (const auto& r : renders) {
        // The sound scene goes first as a control: it shows that init succeeds with the same
        // setup, so the failure comes from the added quad.
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::string(r.label) + (broken ? ", a quad at infinity" : ", a sound scene"));
            // Built anew for each case, so no target or infinite quad carries over to the next.
            PointBakeScene s;
            s.addVertexQuad("quad");
            if (broken) {
                // The finite quad stays in place; this second one alone spoils the bounds.
                s.addVertexQuad("far", INFINITY);
            }
            RenderPassMap passes;
            getOrCreateRenderPass(passes, "beauty");
            // Capturing has to start before init, which is where the message is printed.
            zrtest::StdoutCapture capture;
            std::unique_ptr<HLRenderInterface> render = r.make(s);
            EXPECT_EQ(render->init(&passes), broken ? uint32_t(RENDER_FAILED) : uint32_t(RENDER_OK));
            const std::string text = capture.text();
            if (broken) {
                // Matches only up to the first coordinate of the printed box, leaving the rest of
                // its text open.
                EXPECT_THAT(text, HasSubstr("[ERROR]    Scene Bounding Box is broken, not rendering ([(0, "));
            } else {
                EXPECT_THAT(text, Not(HasSubstr("Scene Bounding Box is broken")));
            }
            // The render was given a pointer to the pass map, so it is destroyed before the passes
            // are cleared.
            render.reset();
            clearRenderPasses(passes);
        }
    }
}

} // namespace
