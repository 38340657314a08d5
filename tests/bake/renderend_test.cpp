// The end of a render, where the GI integrators write the cache files they
// keep for later runs: only an end called after prepasses that ran to their
// end fires it, and only once; a render destroyed, as when a failed run
// unwinds, writes nothing.
#include "pointbakescene.h"
#include "shading/gathereventhandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zr;
using namespace baketest;

namespace {

// Counts the end events fired into a handler.
class EndCounter : public GatherEventHandler::EventCallback {
public:
    void onEvent(int32_t event) override
    {
        if (event == RenderEnd)
            ++ends;
    }
    int ends = 0;
};

TEST(RenderEnd, OnlyAnEndAfterFinishedPrepassesWritesTheCaches)
{
    const struct {
        const char* name;
        // The prepass protocol is stepped through to finishPrepasses.
        bool prepasses;
        int endCalls;
        int ends;
    } cases[] = {
        {"destroyed after its prepasses without an end", true, 0, 0},
        {"ended after its prepasses", true, 1, 1},
        {"ended twice", true, 2, 1},
        // A merge runs no prepass; a failed one never finishes them.
        {"ended without finished prepasses", false, 1, 0},
    };
    using Make = std::function<std::unique_ptr<HLRenderInterface>(PointBakeScene&)>;
    const struct {
        const char* name;
        Make make;
    } renders[] = {
        {"texture bake", [](PointBakeScene& s) -> std::unique_ptr<HLRenderInterface> { return s.makeRender(); }},
        {"camera render",
            [](PointBakeScene& s) -> std::unique_ptr<HLRenderInterface> { return s.makeCameraRender(); }},
        {"vertex bake",
            [](PointBakeScene& s) -> std::unique_ptr<HLRenderInterface> { return s.makeVertexRender(); }},
        {"point cloud bake",
            [](PointBakeScene& s) -> std::unique_ptr<HLRenderInterface> { return s.makePointCloudRender(); }},
    };
    for (const auto& r : renders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            PointBakeScene s;
            s.addQuad("floor", 0.0f, 0.0f, 1.0f, 1.0f);
            EndCounter counter;
            s.events.registerEventCallback(&counter, RenderEnd);
            {
                std::unique_ptr<HLRenderInterface> render = r.make(s);
                if (c.prepasses) {
                    render->resetPrepasses();
                    while (render->nextPrepass()) {
                    }
                    EXPECT_EQ(render->finishPrepasses(), 0u);
                }
                for (int i = 0; i < c.endCalls; ++i)
                    render->endRender();
            }
            EXPECT_EQ(counter.ends, c.ends);
            s.events.unregister(&counter);
        }
    }
}

} // namespace
