// The progressive renderers' shared fixture: the tile renderer's image
// fixture with progress titles recorded and the prepass sample rates set.
#pragma once

#include "tilerender/tilerendertest.h"

#include "gi/progressiverenderer.h"

#include <mutex>
#include <string>
#include <vector>

namespace progressivetest {

using namespace tilerendertest;

// Records the progress titles.
class TitleIO : public TestIO {
public:
    void setProgressTitle(const std::string& title) override
    {
        std::lock_guard<std::mutex> lock(guard);
        titles.push_back(title);
    }
    std::mutex guard;
    std::vector<std::string> titles;
};

// Remembers the block size of every pass it renders.
class StepRecorder : public ProgressiveRenderer {
public:
    StepRecorder(const AASettingsBase& aa, IntersectionExtraDataRegistry* registry)
        : ProgressiveRenderer(aa, registry, nullptr, "GI calculation")
    {
    }
    void passFinished() override { steps.push_back(step); }
    std::vector<int32_t> steps;
};

class ProgressiveTest : public ::testing::Test {
protected:
    explicit ProgressiveTest(int width = 40, int height = 24) : fixture(width, height) {}
    void build(int lo, int hi, uint32_t threads = 1)
    {
        fixture.frameSettings.renderThreads.value = threads;
        fixture.scene.gi.settings.prepassMinSampleRate.value = lo;
        fixture.scene.gi.settings.prepassMaxSampleRate.value = hi;
        if (!fixture.master) {
            fixture.build(pass);
        }
        fixture.newFrame();
    }

    RenderFixture fixture;
    ProbePass pass;
    TitleIO io;
};

} // namespace progressivetest
