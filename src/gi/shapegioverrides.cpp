#include "gi/shapegioverrides.h"

namespace zr {

// The values start at the GI settings' defaults, with every switch off.
ShapeGIOverridesBase::ShapeGIOverridesBase()
    : ZRCComplexType("ShapeGIOverrides"),
      causticsOverride("causticsOverride", false, this),
      causticsPhotonMapAccuracy("causticsPhotonMapAccuracy", 1.0f, this),
      causticsPhotonMapRadius("causticsPhotonMapRadius", 0.0f, this),
      globalPhotonMapOverride("globalPhotonMapOverride", false, this),
      globalPhotonMapAccuracy("globalPhotonMapAccuracy", 1.0f, this),
      globalPhotonMapRadius("globalPhotonMapRadius", 0.0f, this),
      finalGatherOverride("finalGatherOverride", false, this),
      fgRays("fgRays", 300u, this),
      fgInterpolationPoints("fgInterpolationPoints", 15.0f, this),
      fgEstimatePoints("fgEstimatePoints", 15.0f, this),
      fgContrastThreshold("fgContrastThreshold", 0.1f, this),
      fgAccuracy("fgAccuracy", 1.0f, this),
      fgSmooth("fgSmooth", 1.0f, this),
      pathTracerOverride("pathTracerOverride", false, this),
      ptFilterType("ptFilterType", PathTracerFilterType::Box, this),
      ptFilterSize("ptFilterSize", 3.0f, this),
      monteCarloOverride("monteCarloOverride", false, this),
      mcRays("mcRays", 16, this)
{
}

} // namespace zr
