// Global illumination settings.
#pragma once

#include "config/complextype.h"
#include "config/enum.h"
#include "config/type.h"
#include "platform/color.h"
#include "platform/vec.h"

#include <cstdint>
#include <map>
#include <string>

namespace zr {

// The GI solutions.
struct LightIntegratorType {
    // The enumeration sits inside a struct so that its unscoped names stay apart:
    // LightIntegratorType::None and ClampMaterials::None can share one namespace. The struct also
    // serves as the template argument of ZRCEnum and ZRCEnumBuilder.
    enum Value : uint32_t {
        None = 0,
        GlobalPhotonMap = 1,
        DynamicPhotonMap = 2,
        PathTracer = 3,
        FinalGather = 4,
        MonteCarlo = 5,
    };
};

// An explicit specialization has to be declared before anything instantiates the template for this
// type, so it stands ahead of GISettingsBase, which has ZRCEnum members of it.
template <>
struct ZRCEnumBuilder<LightIntegratorType> {
    static ZRCEnumValueTable build();
};

// Clamping of materials for GI.
struct ClampMaterials {
    enum Value : uint32_t {
        None = 0,
        Component = 1,
        Intensity = 2,
    };
};

template <>
struct ZRCEnumBuilder<ClampMaterials> {
    static ZRCEnumValueTable build();
};

// How a GI cache is written to and read from its file.
struct UseMapFileMode {
    // Five settings share this enumeration: the caustics, global and dynamic photon maps, final
    // gather and the path tracer each hold their own value of it. A changed number or meaning here
    // reaches all five.
    enum Value : uint32_t {
        Off = 0,
        Overwrite = 1,
        Reuse = 2,
        ReuseAndAppend = 3,
        PrecalcForAnimation = 4,
    };
};

template <>
struct ZRCEnumBuilder<UseMapFileMode> {
    static ZRCEnumValueTable build();
};

// Global photon map algorithms.
struct PhotonMapType {
    // Zero is a real algorithm here, Grid, whereas zero is None or Off in the other enumerations
    // of this header, so a zeroed value does not stand for "no choice".
    enum Value : uint32_t {
        Grid = 0,
        Standard = 1,
    };
};

template <>
struct ZRCEnumBuilder<PhotonMapType> {
    static ZRCEnumValueTable build();
};

// Final gather caches.
struct FinalGatherCacheType {
    enum Value : uint32_t {
        Off = 0,
        Irradiance = 1,
        RadianceSH = 2,
    };
};

template <>
struct ZRCEnumBuilder<FinalGatherCacheType> {
    static ZRCEnumValueTable build();
};

// Filters of path tracer cache lookups.
struct PathTracerFilterType {
    enum Value : uint32_t {
        None = 0,
        Box = 1,
        Triangle = 2,
        Gauss = 3,
    };
};

template <>
struct ZRCEnumBuilder<PathTracerFilterType> {
    static ZRCEnumValueTable build();
};

// The "GISettings" group.
class GISettingsBase : public ZRCComplexType {
public:
    // Members are constructed after the ZRCComplexType base and in the order declared below,
    // whatever order an initializer list uses, so moving a field moves its construction.
    GISettingsBase();

    std::map<std::string, std::string> documentation() const override;

    ZRCType<bool> enableGI;
    ZRCType<bool> enableCaustics;
    ZRCEnum<LightIntegratorType> primaryIntegrator;
    ZRCEnum<LightIntegratorType> secondaryIntegrator;
    // These four are plain integers rather than ZRCEnum<LightIntegratorType>, so their type does
    // not tie them to the integrator names; do not assume that a LightIntegratorType number means
    // the same here.
    ZRCType<int> eyeRayIntegrator;
    ZRCType<int> refrRayIntegrator;
    ZRCType<int> reflRayIntegrator;
    ZRCType<int> glossyRayIntegrator;
    ZRCType<float> frame;
    ZRCType<bool> renderGIPrepassOnly;
    ZRCType<int> prepassMinSampleRate;
    ZRCType<int> prepassMaxSampleRate;
    ZRCType<bool> ignoreNonDiffuse;
    ZRCType<float> primaryIntensity;
    ZRCType<float> primarySaturation;
    ZRCType<float> secondaryIntensity;
    ZRCType<float> secondarySaturation;
    ZRCType<float> causticsIntensity;
    ZRCType<float> causticsSaturation;
    ZRCType<float> diffuseBoost;
    ZRCType<float> specularScale;
    ZRCType<float> emissiveScale;
    ZRCEnum<ClampMaterials> clampMaterials;
    ZRCType<float> causticsPhotonMapAccuracy;
    ZRCType<int> causticsPhotonMapPhotons;
    ZRCType<float> causticsPhotonMapRadius;
    ZRCType<float> causticsPhotonMapFilterKernel;
    ZRCEnum<UseMapFileMode> causticsPhotonMapUseFile;
    ZRCType<std::string> causticsPhotonMapFile;
    ZRCType<bool> causticsPhotonMapVisualize;
    ZRCType<int> causticsPhotonMapMaxDepth;
    ZRCEnum<PhotonMapType> globalPhotonMapAlgorithm;
    ZRCType<float> globalPhotonMapAccuracy;
    ZRCType<int> globalPhotonMapPhotons;
    ZRCType<float> globalPhotonMapRadius;
    ZRCEnum<UseMapFileMode> globalPhotonMapUseFile;
    ZRCType<std::string> globalPhotonMapFile;
    ZRCType<bool> globalPhotonMapVisualize;
    ZRCType<int> globalPhotonMapMaxDepth;
    ZRCType<int> globalPhotonMapMinDepth;
    // The global map alone has this flag: the dynamic map has a minimum depth without an override,
    // and the caustics map has no minimum depth.
    ZRCType<bool> globalPhotonMapOverrideMinDepth;
    ZRCType<bool> globalPhotonMapPrecalcIrradiance;
    ZRCType<int> globalPhotonMapPrecalcStep;
    // Unsigned, while dynamicPhotonMapGridCells is a signed int. Comparing the two raw values
    // converts the signed one: with 32-bit integers, -1 becomes 4294967295.
    ZRCType<unsigned int> globalPhotonMapGridCells;
    ZRCType<bool> globalPhotonMapCacheDirectLight;
    ZRCType<Vec3<float>> dynamicPhotonMapPreviewLightDirection;
    ZRCType<int> dynamicPhotonMapTotalPhotons;
    ZRCType<float> dynamicPhotonMapAccuracy;
    ZRCType<int> dynamicPhotonMapPhotons;
    ZRCType<float> dynamicPhotonMapRadius;
    ZRCEnum<UseMapFileMode> dynamicPhotonMapUseFile;
    ZRCType<std::string> dynamicPhotonMapFile;
    ZRCType<int> dynamicPhotonMapMaxDepth;
    ZRCType<int> dynamicPhotonMapMinDepth;
    ZRCType<int> dynamicPhotonMapSHBands;
    ZRCType<int> dynamicPhotonMapSHGatherCells;
    ZRCType<int> dynamicPhotonMapGridCells;
    // The kind of cache and its file mode in fgUseFile are separate choices from separate
    // enumerations, each with its own Off, so setting one does not set the other.
    ZRCEnum<FinalGatherCacheType> fgUseCache;
    // Ray count and depth are unsigned here but signed in mcRays and mcDepth; subtracting 1 from
    // an unsigned 0 wraps to the largest value instead of giving -1.
    ZRCType<unsigned int> fgRays;
    ZRCType<unsigned int> fgDepth;
    ZRCType<bool> fgPreview;
    ZRCType<bool> fgUseLegacy;
    ZRCType<int> fgInterpolationPoints;
    ZRCType<float> fgContrastThreshold;
    ZRCType<float> fgEstimatePoints;
    ZRCType<float> fgNormalThreshold;
    ZRCType<float> fgGradientThreshold;
    ZRCType<bool> fgCheckVisibility;
    ZRCType<int> fgCheckVisibilityDepth;
    ZRCType<float> fgAccuracy;
    ZRCType<float> fgSmooth;
    ZRCType<bool> fgDisableMinRadius;
    ZRCEnum<UseMapFileMode> fgUseFile;
    ZRCType<std::string> fgFile;
    ZRCType<bool> fgVisualize;
    ZRCType<float> fgMaxRayLength;
    ZRCType<bool> fgClampRadiance;
    ZRCType<bool> fgLightLeakReduction;
    ZRCType<float> fgLightLeakRadius;
    ZRCType<bool> fgExploitFrameCoherence;
    ZRCType<float> fgMaxMovement;
    ZRCType<bool> fgCacheDirectLight;
    ZRCType<float> fgAttenuationStart;
    ZRCType<float> fgAttenuationStop;
    ZRCType<float> fgFalloffExponent;
    ZRCType<float> fgAOInfluence;
    ZRCType<float> fgAOScale;
    ZRCType<float> fgAOMaxDistance;
    ZRCType<float> fgAOContrast;
    ZRCType<bool> fgAOVisualize;
    ZRCType<bool> ptPreview;
    ZRCType<float> ptAccuracy;
    ZRCType<int> ptDepth;
    ZRCType<float> ptPointSize;
    ZRCType<float> ptNormalThreshold;
    ZRCType<bool> ptCheckVisibility;
    ZRCEnum<UseMapFileMode> ptUseFile;
    ZRCType<std::string> ptFile;
    ZRCType<bool> ptVisualize;
    ZRCEnum<PathTracerFilterType> ptFilterType;
    ZRCType<float> ptFilterSize;
    ZRCType<bool> ptDiffuseIllum;
    ZRCType<bool> ptSpecularIllum;
    ZRCType<bool> ptTransmissiveIllum;
    ZRCType<_RGB<float>> ptDefaultColor;
    ZRCType<bool> ptCacheDirectLight;
    ZRCType<float> ptConservativeEnergyLimit;
    ZRCType<bool> ptPrecalcIrradiance;
    // This group has no file mode or file name, unlike the photon map, final gather and path
    // tracer groups.
    ZRCType<int> mcRays;
    ZRCType<int> mcDepth;
    ZRCType<float> mcMaxRayLength;
};

} // namespace zr
