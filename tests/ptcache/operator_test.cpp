/*
 * Evaluates the operator 100,000 times at one point, for a fractional, a vanishing and a whole
 * number of paths per sample. Each case checks two results: the paths traced, read back from the
 * cache's record, and the value the last call wrote.
 */
#include "giscenes.h"
#include "ptcachetest.h"

#include "config/instantiator.h"
#include "ptcache/pathtraceoperator.h"
#include "ptcache/pathtracerprerenderer.h"
#include "schema/aasettings.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;
using namespace giscenes;

// Paths per sample of 1.5 on a white plane under a grey sky: every path
// deposits once, so the deposits count the paths.
TEST(VertexBakePathTraceOperator, FractionalPathsPerSample)
{
    GIScene s;
    s.setSky(grey(0.5f));
    s.addQuad("plane", Vec3<float>(-10.0f, -10.0f, 0.0f), Vec3<float>(20.0f, 0.0f, 0.0f),
        Vec3<float>(0.0f, 20.0f, 0.0f), s.material("white", grey(1.0f)));
    s.gi.ptConservativeEnergyLimit.value = 1.0f;
    // So coarse a spacing merges all deposits on the 20 x 20 plane into one record, whose
    // numSamples is then the whole count.
    s.gi.ptPointSize.value = 100.0f;
    s.build();
    PathTracerCache cache;
    cache.prepare(&s.scene, s.manager.get());
    const ZRCComplexTypeInstantiator<AASettingsBase> aa;
    PathTracerPreRenderer renderer(aa, nullptr, nullptr, s.manager->settings, &cache, true, false);
    GIScene::Point p;
    ASSERT_TRUE(s.aim(p, Vec3<float>(0.0f, 0.0f, 3.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));

    struct Case {
        float paths;
        float value; // of one sample
        int64_t minPaths;
        int64_t maxPaths;
    };
    const int samples = 100000;
    const Case cases[] = {
        {1.5f, 0.0f, int64_t(samples * 1.49), int64_t(samples * 1.51)},
        {0.000005f, 0.0f, 0, 0},
        {2.0f, 0.5f, 2 * samples, 2 * samples},
    };
    for (const Case& c : cases) {
        // A fresh cloud for each case, or the count would include the paths of the cases before.
        cache.createPointCloud(BoundingBox(Vec3<float>(-20, -20, -20), Vec3<float>(20, 20, 20)), 100.0f, 0.5f, false);
        VertexBakePathTraceOperator op(&renderer, c.paths);
        float values[4];
        float last = -1.0f;
        for (int i = 0; i < samples; ++i) {
            op.evaluate(*p.context, values);
            last = values[0];
        }
        // Without a deposit there is no record to index, as the second case expects: 100,000 times
        // 0.000005 is only half a path.
        const int64_t traced = cache.pointCloud->samples.empty()
            ? 0
            : static_cast<const PathTracerSample*>(cache.pointCloud->samples[0])->numSamples;
        EXPECT_GE(traced, c.minPaths) << c.paths;
        EXPECT_LE(traced, c.maxPaths) << c.paths;
        // The sum is divided by 1.5, not by the paths traced, so a call gives 1/3 or 2/3; an even
        // mix averages to the sky's 0.5.
        if (c.paths == 1.5f) {
            // One path gives 0.5 / 1.5, two give 1 / 1.5.
            EXPECT_TRUE(last == 0.5f / 1.5f || last == 1.0f / 1.5f) << last;
        } else {
            EXPECT_FLOAT_EQ(last, c.value) << c.paths;
        }
    }
}

} // namespace
