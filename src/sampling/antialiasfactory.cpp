/*
 * Picks the sampler class for a sampling mode and limits the filter size in the settings, with one
 * predicate deciding in both places whether the grid sampler is meant, so the two cannot disagree
 * about a mode.
 */
#include "sampling/adaptiveedgesupersampling.h"
#include "sampling/adaptiveedgetexturebakesampling.h"
#include "sampling/adaptiveldaa.h"
#include "sampling/antialiasinterface.h"
#include "sampling/samplerlimits.h"
#include "sampling/temporaladaptiveedgeaa.h"
#include "schema/aasettings.h"

namespace zr {

namespace {

// 1, and every value without a sampler of its own (7 included: the tile
// renderer makes the distance field sampler itself).
bool makesAdaptiveLDAA(uint32_t samplingMode)
{
    return samplingMode != 2 && samplingMode != 4 && samplingMode != 5;
}

} // namespace

AntialiasInterface* createAntialiasSampler(const AASettingsBase& settings, uint32_t channelCount, bool depthChannel,
    bool motionChannel)
{
    if (makesAdaptiveLDAA(settings.samplingMode.getValue())) {
        return new AdaptiveLDAA(channelCount, depthChannel, motionChannel, settings);
    }
    switch (settings.samplingMode.getValue()) {
    case 2:
        return new AdaptiveEdgeSuperSampling(channelCount, depthChannel, motionChannel, settings);
    case 4:
        return new AdaptiveEdgeTextureBakeSampling(channelCount, depthChannel, motionChannel, settings);
    // Only mode 5 arrives here: the test above has already taken every value other than 2, 4 and
    // 5, so an unknown mode such as 9 never becomes this sampler.
    default:
        return new TemporalAdaptiveEdgeAA(channelCount, depthChannel, motionChannel, settings);
    }
}

void settleSamplerSettings(AASettingsBase& settings)
{
    if (makesAdaptiveLDAA(settings.samplingMode.getValue())) {
        settings.filterSize.value = limitFilterSize(settings.filterSize.value, true);
    }
}

} // namespace zr
