/*
 * Checks how a GatherEventHandler registers, calls and removes its listeners, without a scene or a
 * render pass. Event listeners are kept per event number and record what reaches them. Gather
 * callbacks are either global or tied to a name, which is matched against the surface shader of
 * the material at the request's hit; the handler adds their colours into the caller's sum.
 * FakeRequest supplies just enough of a hit for that match. Whether a named registration counts as
 * global is settled when it is registered, so the order of mode changes and registrations matters.
 */
#include "shading/gathereventhandler.h"

#include "scene/materialinterface.h"
#include "shading/dummysurfaceshader.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zr;

namespace {

// A request at a hit whose material's surface shader has the given name.
struct FakeRequest {
    // Members are built in declaration order: the shader before the material that points at it,
    // the hit before the context. These pointers lead back into the same object, so a copied
    // request would still refer to the original's members.
    explicit FakeRequest(const std::string& shaderName)
        : shader(shaderName, nullptr), material(shaderName, &shader, nullptr, nullptr), context(&hit, nullptr, nullptr)
    {
        hit.material = &material;
    }

    DummySurfaceShader shader;
    MaterialInterface material;
    ShadingIntersection hit;
    ShaderContext context;
};

ShaderContext& asContext(FakeRequest& request)
{
    return request.context;
}

struct Recorder : GatherEventHandler::EventCallback {
    void onEvent(int32_t event) override { events.push_back(event); }
    std::vector<int32_t> events;
};

// Overwrites the colour it is handed instead of adding to it. The sums expected below therefore
// hold only if the handler gives callbacks a buffer of their own and does the adding itself.
struct Constant : GatherEventHandler::GatherCallback {
    Constant(float r, float g, float b) : colour{r, g, b} {}
    bool onGather(ShaderContext&, float* out) override
    {
        ++calls;
        nullColour = out == nullptr;
        if (out) {
            out[0] = colour[0];
            out[1] = colour[1];
            out[2] = colour[2];
        }
        return true;
    }
    float colour[3];
    int calls = 0;
    bool nullColour = false;
};

} // namespace

TEST(GatherEventHandler, Events)
{
    GatherEventHandler handler;
    handler.fireEvent(RenderBegin); // no listeners: nothing happens
    Recorder a, b;
    handler.registerEventCallback(&a, GatherPassBegin);
    // Registering the same listener twice for one event still gives one call: a records a single 2
    // for GatherPassBegin, then 4 for GatherPassEnd.
    handler.registerEventCallback(&a, GatherPassBegin);
    handler.registerEventCallback(&a, GatherPassEnd);
    handler.registerEventCallback(&b, GatherPassEnd);
    handler.registerEventCallback(&b, 9); // no such event
    handler.fireEvent(GatherPassBegin);
    handler.fireEvent(GatherPassEnd);
    handler.fireEvent(-1);
    EXPECT_EQ(a.events, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(b.events, (std::vector<int32_t>{4}));
    EXPECT_FALSE(handler.hasGatherCallbacks());
    EXPECT_FALSE(handler.gatherCallbacksRegistered());
}

TEST(GatherEventHandler, GlobalAndNamedCallbacks)
{
    GatherEventHandler handler;
    Constant global(0.1f, 0.2f, 0.3f), named(1, 1, 1), replaced(5, 5, 5);
    handler.registerGatherCallback(&global);
    handler.registerNamed(&replaced, "occlusion1");
    handler.registerNamed(&named, "occlusion1"); // the second replaces the first
    EXPECT_TRUE(handler.hasGatherCallbacks());
    EXPECT_TRUE(handler.gatherCallbacksRegistered());

    struct Case {
        const char* shader;
        float expected[3];
    };
    // The matching name gets both colours, 0.1 + 1 = 1.1 in red; phong1 has no named callback and
    // gets the global colour alone.
    const Case cases[] = {{"occlusion1", {1.1f, 1.2f, 1.3f}}, {"phong1", {0.1f, 0.2f, 0.3f}}};
    for (const Case& c : cases) {
        FakeRequest request{c.shader};
        float sum[3] = {0, 0, 0};
        handler.runGatherCallbacks(asContext(request), sum);
        EXPECT_FLOAT_EQ(sum[0], c.expected[0]) << c.shader;
        EXPECT_FLOAT_EQ(sum[1], c.expected[1]) << c.shader;
        EXPECT_FLOAT_EQ(sum[2], c.expected[2]) << c.shader;
    }
    EXPECT_EQ(replaced.calls, 0);

    // A null sum still calls every callback, each with a null colour.
    FakeRequest request{"occlusion1"};
    handler.runGatherCallbacks(asContext(request), nullptr);
    // One call came from the occlusion1 case above and one from the null run; the phong1 case did
    // not reach it.
    EXPECT_EQ(named.calls, 2);
    EXPECT_TRUE(named.nullColour);
    EXPECT_TRUE(global.nullColour);
}

// While the global mode is set a named registration runs for every request;
// clearing it keeps later registrations named.
TEST(GatherEventHandler, GlobalGatherMode)
{
    GatherEventHandler handler;
    Constant pass(1, 0, 0), shader(0, 1, 0);
    handler.setGlobalGatherMode(true);
    handler.registerNamed(&pass, "AOPass");
    handler.setGlobalGatherMode(false);
    handler.registerNamed(&shader, "occlusion1");
    FakeRequest request{"phong1"};
    float sum[3] = {0, 0, 0};
    // The mode is already off here, yet AOPass runs for phong1 because it was registered while the
    // mode was on. The sum is its (1, 0, 0) alone.
    handler.runGatherCallbacks(asContext(request), sum);
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(shader.calls, 0);
    EXPECT_FLOAT_EQ(sum[0], 1.0f);
    EXPECT_FLOAT_EQ(sum[1], 0.0f);
}

// A removed callback is called by no event, no gather run and no name; the
// others stay.
TEST(GatherEventHandler, UnregisterRemovesEveryRegistration)
{
    GatherEventHandler handler;
    Recorder gone, kept;
    for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
        handler.registerEventCallback(&gone, event);
        handler.registerEventCallback(&kept, event);
    }
    Constant globalGone(1, 0, 0), namedGone(0, 1, 0), other(0, 0, 1);
    handler.registerGatherCallback(&globalGone);
    handler.registerNamed(&namedGone, "a");
    // The same callback ends up under two names and, through the global mode below, in the global
    // list, so one unregister call has three places to clear.
    handler.registerNamed(&namedGone, "b");
    handler.registerNamed(&other, "c");
    handler.setGlobalGatherMode(true);
    handler.registerNamed(&namedGone, "d");
    handler.setGlobalGatherMode(false);

    handler.unregister(&gone);
    handler.unregister(&globalGone);
    handler.unregister(&namedGone);
    for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
        handler.fireEvent(event);
    }
    EXPECT_TRUE(gone.events.empty());
    EXPECT_EQ(kept.events.size(), size_t(GatherEventHandler::EVENT_COUNT));
    // The names of the removed callbacks are requested too, so a leftover entry would show up as a
    // call. Only c still has a callback, which is why other is called once.
    for (const char* name : {"a", "b", "c"}) {
        FakeRequest request{name};
        handler.runGatherCallbacks(asContext(request), nullptr);
    }
    EXPECT_EQ(globalGone.calls, 0);
    EXPECT_EQ(namedGone.calls, 0);
    EXPECT_EQ(other.calls, 1);
    EXPECT_TRUE(handler.hasGatherCallbacks());
}
