// Per-shape GI options: a shape's meta data named "ShapeGIOverrides" may
// replace the sampling options of the integrators for that shape. Each
// group of values counts only when its switch is on.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "schema/gisettings.h"

#include <cstdint>

namespace zr {

// Keyed by member names; in no settings group.
class ShapeGIOverridesBase : public ZRCComplexType {
public:
    ShapeGIOverridesBase();

    ZRCType<bool> causticsOverride;
    ZRCType<float> causticsPhotonMapAccuracy;
    ZRCType<float> causticsPhotonMapRadius;
    ZRCType<bool> globalPhotonMapOverride;
    ZRCType<float> globalPhotonMapAccuracy;
    ZRCType<float> globalPhotonMapRadius;
    ZRCType<bool> finalGatherOverride;
    ZRCType<unsigned int> fgRays;
    ZRCType<float> fgInterpolationPoints;
    ZRCType<float> fgEstimatePoints;
    ZRCType<float> fgContrastThreshold;
    ZRCType<float> fgAccuracy;
    ZRCType<float> fgSmooth;
    ZRCType<bool> pathTracerOverride;
    ZRCEnum<PathTracerFilterType> ptFilterType;
    ZRCType<float> ptFilterSize;
    ZRCType<bool> monteCarloOverride;
    ZRCType<int> mcRays;
};

} // namespace zr
