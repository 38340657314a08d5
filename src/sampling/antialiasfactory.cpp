#include "sampling/adaptiveedgesupersampling.h"
#include "sampling/adaptiveedgetexturebakesampling.h"
#include "sampling/adaptiveldaa.h"
#include "sampling/antialiasinterface.h"
#include "sampling/temporaladaptiveedgeaa.h"
#include "schema/aasettings.h"

namespace zr {

AntialiasInterface* createAntialiasSampler(const AASettingsBase& settings, uint32_t channelCount, bool depthChannel,
    bool motionChannel)
{
    switch (settings.samplingMode.getValue()) {
    case 2:
        return new AdaptiveEdgeSuperSampling(channelCount, depthChannel, motionChannel, settings);
    case 4:
        return new AdaptiveEdgeTextureBakeSampling(channelCount, depthChannel, motionChannel, settings);
    case 5:
        return new TemporalAdaptiveEdgeAA(channelCount, depthChannel, motionChannel, settings);
    default:
        // 1, and every value without a sampler of its own (7 included: the
        // tile renderer makes the distance field sampler itself).
        return new AdaptiveLDAA(channelCount, depthChannel, motionChannel, settings);
    }
}

} // namespace zr
