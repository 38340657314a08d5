// The coverage protocol of the cache integrators' gather callbacks, and the
// operator that runs them over vertex and point-cloud bake samples.
#include "gi/gimanagerimpl.h"
#include "gi/samplecacheli.h"
#include "gi/vertexbakegatheroperator.h"
#include "gitest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace zr;
using gitest::ShadingPoint;

// A cache that holds the x positions it gathered; a lookup finds a sample
// within 0.5.
class LineCache : public SampleCacheLi {
public:
    LineCache() : SampleCacheLi("Line") {}
    // The test drives only lookupSample() and newSample(), so prepare() and getIrradiance() are
    // stubs.
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 0.0f;
    }
    bool lookupSample(ShaderContext& context, float* colour) override
    {
        // Counted before the search, so misses count as well as hits.
        ++lookups;
        for (float x : samples) {
            // The bound is exclusive: a sample at 0 covers 0.3 but not 0.5.
            if (std::fabs(x - context.hit->position.x) < 0.5f) {
                // The caller passes null when it only wants the point covered. A hit writes 1 and
                // a new sample 2, so the colour tells which path was taken.
                if (colour) {
                    colour[0] = colour[1] = colour[2] = 1.0f;
                }
                return true;
            }
        }
        return false;
    }
    void newSample(ShaderContext& context, float* colour) override
    {
        samples.push_back(context.hit->position.x);
        if (colour) {
            colour[0] = colour[1] = colour[2] = 2.0f;
        }
    }

    std::vector<float> samples;
    int lookups = 0;
};

TEST(SampleCacheCoverage, GatherCallbackCoversReceivingPointsOnce)
{
    ZRCComplexTypeInstantiator<GISettingsBase> settings;
    struct Case {
        const char* name;
        uint32_t flags;
        bool ignoreNonDiffuse;
        bool shaderDiffuse;
        size_t samples; // after two visits at x 0 and one at x 0.3
        float firstColour;
    };
    // Drops the one flag and leaves the other defaults, so a refusal can come only from not
    // receiving GI.
    const uint32_t withoutReceive = shadingtest::DEFAULT_FLAGS & ~uint32_t(RF_RECEIVE_GI);
    const Case cases[] = {
        {"receiving", shadingtest::DEFAULT_FLAGS, false, false, 1, 2.0f},
        {"not receiving", withoutReceive, false, true, 0, 0.0f},
        {"non-diffuse ignored", shadingtest::DEFAULT_FLAGS, true, false, 0, 0.0f},
        {"diffuse with ignoring on", shadingtest::DEFAULT_FLAGS, true, true, 1, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.ignoreNonDiffuse.value = c.ignoreNonDiffuse;
        // Made anew for each case, after the setting has changed.
        GIManagerImpl gi(nullptr, settings, nullptr, false);
        LineCache cache;
        FinalGatherCallback callback(&cache);
        GatherEventHandler handler;
        handler.registerGatherCallback(&callback);
        ShadingPoint point(&gi, RAY_PRIMARY, c.flags);
        point.shader.giEnabled = c.shaderDiffuse;
        float sum[3] = {0.0f, 0.0f, 0.0f};
        // In a receiving case the cache is empty, so the lookup misses and newSample() gives 2. A
        // refused point leaves the sum at 0.
        handler.runGatherCallbacks(*point.context, sum);
        EXPECT_EQ(sum[0], c.firstColour);
        // The second visit has no colour to fill, but must still look up and find the sample at 0.
        handler.runGatherCallbacks(*point.context, nullptr);
        // 0.3 lies within 0.5 of the stored sample, so the third visit stores nothing: one sample
        // after three lookups.
        point.hit.position.x = 0.3f;
        handler.runGatherCallbacks(*point.context, sum);
        EXPECT_EQ(cache.samples.size(), c.samples);
        // A refused point is turned away before the cache is asked, hence no lookups at all.
        EXPECT_EQ(cache.lookups, c.samples ? 3 : 0);
    }
}

// Records the events and gather requests that reach it.
class Recorder : public GatherEventHandler::EventCallback, public GatherEventHandler::GatherCallback {
public:
    void onEvent(int32_t event) override { events.push_back(event); }
    bool onGather(ShaderContext&, float* colour) override
    {
        ++gathers;
        // Stays set once a colour has been seen, so one check at the end covers every gather.
        sawColour = sawColour || colour != nullptr;
        return true;
    }
    std::vector<int32_t> events;
    int gathers = 0;
    bool sawColour = false;
};

TEST(VertexBakeGatherOperator, BracketsTheBakeWithPrepassEventsAndGathersEverySample)
{
    GatherEventHandler handler;
    Recorder recorder;
    // Registered for every event, so that an extra one would show up in the list.
    for (int32_t event = 0; event < GatherEventHandler::EVENT_COUNT; ++event) {
        handler.registerEventCallback(&recorder, event);
    }
    handler.registerGatherCallback(&recorder);
    VertexBakeGatherOperator op(&handler);
    ShadingPoint point(nullptr);
    // The 100 announced here is not the number evaluated; the gathers follow the two calls of
    // evaluate().
    op.begin(100);
    float values[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    op.evaluate(*point.context, values);
    op.evaluate(*point.context, values);
    op.end();
    EXPECT_EQ(recorder.events, (std::vector<int32_t>{GatherPassBegin, GatherPassEnd}));
    EXPECT_EQ(recorder.gathers, 2);
    // The operator asks for no colour: the bake serves to fill the cache, not to produce values.
    EXPECT_FALSE(recorder.sawColour);
    // The bake's own values stay.
    EXPECT_EQ(values[0], 0.1f);
    EXPECT_EQ(values[3], 0.4f);
}

} // namespace
