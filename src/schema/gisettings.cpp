/*
 * Supplies the value names of six GI enums and the names, defaults and help texts of the GI group.
 * After the integrator choices and overall scales, the settings form blocks by name prefix:
 * caustics, global and dynamic photon maps, final gather, path tracer and Monte Carlo.
 * primaryIntegrator and secondaryIntegrator select the solutions, while each block keeps its
 * values whether or not its solution is selected. GI and caustics both start switched off. The
 * names given in the constructor return as the keys of documentation(), so a rename has to change
 * both.
 */
#include "schema/gisettings.h"

namespace zr {

// Serves both primaryIntegrator, which starts at FinalGather, and secondaryIntegrator, which
// starts at PathTracer. The settings eyeRayIntegrator, refrRayIntegrator, reflRayIntegrator and
// glossyRayIntegrator do not use this table: they are plain integers where, by the help texts, 0
// means the primary and 1 the secondary integrator. At the defaults all four are 0, so eye rays go
// to FinalGather; with eyeRayIntegrator at 1 they would go to PathTracer. Changing
// primaryIntegrator therefore redirects each kind of ray whose setting is 0.
ZRCEnumValueTable ZRCEnumBuilder<LightIntegratorType>::build()
{
    // The table is a local returned by value, so each call starts from an empty one and no state
    // is kept between calls. The text repeats the enum's name by hand, and renaming the enum in
    // code does not change it.
    ZRCEnumValueTable table("LightIntegratorType", false);
    table.addValue("None", LightIntegratorType::None);
    // Tuned by the settings that start with globalPhotonMap. By its help text,
    // globalPhotonMapCacheDirectLight counts only when this is the secondary integrator, so its
    // default of true says nothing about a primary global photon map.
    table.addValue("GlobalPhotonMap", LightIntegratorType::GlobalPhotonMap);
    table.addValue("DynamicPhotonMap", LightIntegratorType::DynamicPhotonMap);
    // The default secondary choice, tuned by the settings that start with pt. ptCacheDirectLight
    // is likewise described as valid only for secondary GI, so at the default integrators it
    // applies.
    table.addValue("PathTracer", LightIntegratorType::PathTracer);
    // The default primary choice, tuned by the settings that start with fg. How its results are
    // cached is a further choice, made by fgUseCache from a table of its own.
    table.addValue("FinalGather", LightIntegratorType::FinalGather);
    // Tuned by mcRays, mcDepth and mcMaxRayLength. The first two are signed and name 0 as their
    // lowest value: a configured -1 for mcRays leaves the default of 16 in place, while 0 is
    // taken. mcMaxRayLength names no lowest value, so that rule does not cover it.
    table.addValue("MonteCarlo", LightIntegratorType::MonteCarlo);
    return table;
}

// Values for clampMaterials, which limits material colours for GI purposes only. It starts at
// None, so materials that reflect more than they receive are not held back until a configuration
// asks for it. diffuseBoost above 1 strengthens bounces further, which makes the two settings
// worth considering together.
ZRCEnumValueTable ZRCEnumBuilder<ClampMaterials>::build()
{
    ZRCEnumValueTable table("ClampMaterials", false);
    table.addValue("None", ClampMaterials::None);
    // Limits each channel on its own, which can shift the hue: held to 1, a colour of (2, 1, 0.5)
    // becomes (1, 1, 0.5), so red and green that stood at 2 to 1 end up equal.
    table.addValue("Component", ClampMaterials::Component);
    table.addValue("Intensity", ClampMaterials::Intensity);
    return table;
}

// Shared by five settings: causticsPhotonMapUseFile, globalPhotonMapUseFile,
// dynamicPhotonMapUseFile, fgUseFile and ptUseFile. A name changed here changes for all of them,
// and a new mode becomes a possible value of each, so the code behind every one has to cope with
// it. All five start at Off. Each is paired with a separate string setting that holds the file
// name, such as fgFile for fgUseFile, and setting one does not set the other.
ZRCEnumValueTable ZRCEnumBuilder<UseMapFileMode>::build()
{
    ZRCEnumValueTable table("UseMapFileMode", false);
    table.addValue("Off", UseMapFileMode::Off);
    table.addValue("Overwrite", UseMapFileMode::Overwrite);
    table.addValue("Reuse", UseMapFileMode::Reuse);
    // A mode of its own next to Reuse and Overwrite, so code that asks whether an existing map is
    // to be read has to consider more than the single value Reuse.
    table.addValue("ReuseAndAppend", UseMapFileMode::ReuseAndAppend);
    table.addValue("PrecalcForAnimation", UseMapFileMode::PrecalcForAnimation);
    return table;
}

// Values for globalPhotonMapAlgorithm, which decides what other settings of that map count. By the
// help texts, globalPhotonMapGridCells needs Grid, the default, while
// globalPhotonMapPrecalcIrradiance needs Standard, and globalPhotonMapPrecalcStep needs
// globalPhotonMapPrecalcIrradiance in turn. Starting from the defaults, the step of 4 therefore
// comes into play only after two changes: the algorithm to Standard and the precalculation to
// true. Changing the algorithm alone resets none of these values.
ZRCEnumValueTable ZRCEnumBuilder<PhotonMapType>::build()
{
    ZRCEnumValueTable table("PhotonMapType", false);
    table.addValue("Grid", PhotonMapType::Grid);
    table.addValue("Standard", PhotonMapType::Standard);
    return table;
}

// Values for fgUseCache, which starts at Irradiance. Off is a choice inside this enum, so turning
// the cache off leaves FinalGather selected as the integrator; the two are changed independently.
// The interpolation settings, such as fgInterpolationPoints at 15 and fgNormalThreshold at 0.2,
// are separate members as well and keep their values while the cache is off.
ZRCEnumValueTable ZRCEnumBuilder<FinalGatherCacheType>::build()
{
    ZRCEnumValueTable table("FinalGatherCacheType", false);
    table.addValue("Off", FinalGatherCacheType::Off);
    table.addValue("Irradiance", FinalGatherCacheType::Irradiance);
    table.addValue("RadianceSH", FinalGatherCacheType::RadianceSH);
    return table;
}

// Values for ptFilterType, used for path tracer lookups together with ptFilterSize. The pair
// starts as Box with a size of 3.0, and by the help text a size of 0 asks for an automatic one, so
// 0 does not switch filtering off; None is the value for that. ptFilterSize is a float with no
// lowest value named, unlike ptDepth, where a configured -1 leaves the default of 5 in place.
ZRCEnumValueTable ZRCEnumBuilder<PathTracerFilterType>::build()
{
    ZRCEnumValueTable table("PathTracerFilterType", false);
    table.addValue("None", PathTracerFilterType::None);
    table.addValue("Box", PathTracerFilterType::Box);
    table.addValue("Triangle", PathTracerFilterType::Triangle);
    table.addValue("Gauss", PathTracerFilterType::Gauss);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
GISettingsBase::GISettingsBase()
    : ZRCComplexType("GISettings"),
      enableGI("enableGI", false, this),
      enableCaustics("enableCaustics", false, this),
      primaryIntegrator("primaryIntegrator", LightIntegratorType::FinalGather, this),
      secondaryIntegrator("secondaryIntegrator", LightIntegratorType::PathTracer, this),
      eyeRayIntegrator("eyeRayIntegrator", 0, this),
      refrRayIntegrator("refrRayIntegrator", 0, this),
      reflRayIntegrator("reflRayIntegrator", 0, this),
      glossyRayIntegrator("glossyRayIntegrator", 0, this),
      frame("frame", 1.0f, this),
      renderGIPrepassOnly("renderGIPrepassOnly", false, this),
      prepassMinSampleRate("prepassMinSampleRate", -4, this),
      prepassMaxSampleRate("prepassMaxSampleRate", 0, this),
      ignoreNonDiffuse("ignoreNonDiffuse", true, this),
      primaryIntensity("primaryIntensity", 1.0f, this),
      primarySaturation("primarySaturation", 1.0f, this),
      secondaryIntensity("secondaryIntensity", 1.0f, this),
      secondarySaturation("secondarySaturation", 1.0f, this),
      causticsIntensity("causticsIntensity", 1.0f, this),
      causticsSaturation("causticsSaturation", 1.0f, this),
      diffuseBoost("diffuseBoost", 1.0f, this),
      specularScale("specularScale", 1.0f, this),
      emissiveScale("emissiveScale", 1.0f, this),
      clampMaterials("clampMaterials", ClampMaterials::None, this),
      causticsPhotonMapAccuracy("causticsPhotonMapAccuracy", 1.0f, this),
      causticsPhotonMapPhotons("causticsPhotonMapPhotons", 100, this, 0),
      causticsPhotonMapRadius("causticsPhotonMapRadius", 0.0f, this),
      causticsPhotonMapFilterKernel("causticsPhotonMapFilterKernel", 1.0f, this),
      causticsPhotonMapUseFile("causticsPhotonMapUseFile", UseMapFileMode::Off, this),
      causticsPhotonMapFile("causticsPhotonMapFile", std::string(), this),
      causticsPhotonMapVisualize("causticsPhotonMapVisualize", false, this),
      causticsPhotonMapMaxDepth("causticsPhotonMapMaxDepth", 5, this, 0),
      globalPhotonMapAlgorithm("globalPhotonMapAlgorithm", PhotonMapType::Grid, this),
      globalPhotonMapAccuracy("globalPhotonMapAccuracy", 1.0f, this),
      globalPhotonMapPhotons("globalPhotonMapPhotons", 300, this, 0),
      globalPhotonMapRadius("globalPhotonMapRadius", 0.0f, this),
      globalPhotonMapUseFile("globalPhotonMapUseFile", UseMapFileMode::Off, this),
      globalPhotonMapFile("globalPhotonMapFile", std::string(), this),
      globalPhotonMapVisualize("globalPhotonMapVisualize", false, this),
      globalPhotonMapMaxDepth("globalPhotonMapMaxDepth", 5, this, 0),
      globalPhotonMapMinDepth("globalPhotonMapMinDepth", 1, this, 0),
      globalPhotonMapOverrideMinDepth("globalPhotonMapOverrideMinDepth", false, this),
      globalPhotonMapPrecalcIrradiance("globalPhotonMapPrecalcIrradiance", false, this),
      globalPhotonMapPrecalcStep("globalPhotonMapPrecalcStep", 4, this, 0),
      globalPhotonMapGridCells("globalPhotonMapGridCells", 100000u, this),
      globalPhotonMapCacheDirectLight("globalPhotonMapCacheDirectLight", true, this),
      dynamicPhotonMapPreviewLightDirection("dynamicPhotonMapPreviewLightDirection", Vec3<float>(1.0f, 1.0f, 1.0f), this),
      dynamicPhotonMapTotalPhotons("dynamicPhotonMapTotalPhotons", 400000, this, 0),
      dynamicPhotonMapAccuracy("dynamicPhotonMapAccuracy", 1.0f, this),
      dynamicPhotonMapPhotons("dynamicPhotonMapPhotons", 300, this, 0),
      dynamicPhotonMapRadius("dynamicPhotonMapRadius", 0.0f, this),
      dynamicPhotonMapUseFile("dynamicPhotonMapUseFile", UseMapFileMode::Off, this),
      dynamicPhotonMapFile("dynamicPhotonMapFile", std::string(), this),
      dynamicPhotonMapMaxDepth("dynamicPhotonMapMaxDepth", 5, this, 0),
      dynamicPhotonMapMinDepth("dynamicPhotonMapMinDepth", 0, this, 0),
      dynamicPhotonMapSHBands("dynamicPhotonMapSHBands", 4, this, 0),
      dynamicPhotonMapSHGatherCells("dynamicPhotonMapSHGatherCells", 100, this, 0),
      dynamicPhotonMapGridCells("dynamicPhotonMapGridCells", 100000, this, 0),
      fgUseCache("fgUseCache", FinalGatherCacheType::Irradiance, this),
      fgRays("fgRays", 300u, this),
      fgDepth("fgDepth", 1u, this),
      fgPreview("fgPreview", true, this),
      fgUseLegacy("fgUseLegacy", false, this),
      fgInterpolationPoints("fgInterpolationPoints", 15, this, 0),
      fgContrastThreshold("fgContrastThreshold", 0.1f, this),
      fgEstimatePoints("fgEstimatePoints", 15.0f, this),
      fgNormalThreshold("fgNormalThreshold", 0.2f, this),
      fgGradientThreshold("fgGradientThreshold", 0.5f, this),
      fgCheckVisibility("fgCheckVisibility", false, this),
      fgCheckVisibilityDepth("fgCheckVisibilityDepth", 1, this, 0),
      fgAccuracy("fgAccuracy", 1.0f, this),
      fgSmooth("fgSmooth", 1.0f, this),
      fgDisableMinRadius("fgDisableMinRadius", false, this),
      fgUseFile("fgUseFile", UseMapFileMode::Off, this),
      fgFile("fgFile", std::string(), this),
      fgVisualize("fgVisualize", false, this),
      fgMaxRayLength("fgMaxRayLength", 0.0f, this),
      fgClampRadiance("fgClampRadiance", false, this),
      fgLightLeakReduction("fgLightLeakReduction", false, this),
      fgLightLeakRadius("fgLightLeakRadius", 0.0f, this),
      fgExploitFrameCoherence("fgExploitFrameCoherence", false, this),
      fgMaxMovement("fgMaxMovement", 1000000.0f, this),
      fgCacheDirectLight("fgCacheDirectLight", false, this),
      fgAttenuationStart("fgAttenuationStart", 0.0f, this),
      fgAttenuationStop("fgAttenuationStop", 0.0f, this),
      fgFalloffExponent("fgFalloffExponent", 0.0f, this),
      fgAOInfluence("fgAOInfluence", 0.0f, this),
      fgAOScale("fgAOScale", 1.0f, this),
      fgAOMaxDistance("fgAOMaxDistance", 0.0f, this),
      fgAOContrast("fgAOContrast", 1.0f, this),
      fgAOVisualize("fgAOVisualize", false, this),
      ptPreview("ptPreview", true, this),
      ptAccuracy("ptAccuracy", 1.0f, this),
      ptDepth("ptDepth", 5, this, 0),
      ptPointSize("ptPointSize", 0.0f, this),
      ptNormalThreshold("ptNormalThreshold", 0.707f, this),
      ptCheckVisibility("ptCheckVisibility", false, this),
      ptUseFile("ptUseFile", UseMapFileMode::Off, this),
      ptFile("ptFile", std::string(), this),
      ptVisualize("ptVisualize", false, this),
      ptFilterType("ptFilterType", PathTracerFilterType::Box, this),
      ptFilterSize("ptFilterSize", 3.0f, this),
      ptDiffuseIllum("ptDiffuseIllum", true, this),
      ptSpecularIllum("ptSpecularIllum", true, this),
      ptTransmissiveIllum("ptTransmissiveIllum", true, this),
      ptDefaultColor("ptDefaultColor", _RGB<float>{0.0f, 0.0f, 0.0f}, this),
      ptCacheDirectLight("ptCacheDirectLight", true, this),
      ptConservativeEnergyLimit("ptConservativeEnergyLimit", 0.95f, this),
      ptPrecalcIrradiance("ptPrecalcIrradiance", true, this),
      mcRays("mcRays", 16, this, 0),
      mcDepth("mcDepth", 2, this, 0),
      mcMaxRayLength("mcMaxRayLength", 0.0f, this)
{
}

// The texts are the only place here that states how settings depend on each other; nothing in the
// group enforces it. fgAccuracy, fgSmooth and fgDisableMinRadius are marked as legacy settings,
// and fgUseLegacy, which enables the old ones, starts as false. Lowest values are not part of the
// texts: ptDepth stops at 0, while prepassMinSampleRate starts at -4 and names no lowest value,
// because a bound of 0 like that of the counts would rule out its own default.
std::map<std::string, std::string> GISettingsBase::documentation() const
{
    // Each call builds the whole map with fresh copies of the strings, so code that looks up many
    // names does better to keep one result than to call again for each. Entries come out sorted by
    // key, for example causticsIntensity ahead of enableGI, whatever their order here. A key
    // written twice compiles, but only one of its texts survives, so a new entry needs a name not
    // yet in the list.
    return {
        {"enableGI", "Enables use of GI in the rendering"},
        {"enableCaustics", "Enables the use of caustics in the rendering"},
        {"primaryIntegrator", "What GI solution to use as primary GI contribution"},
        {"secondaryIntegrator", "What GI solution to use as secondary GI contribution"},
        {"eyeRayIntegrator", "Set what GI solution to use for eye rays, 0 for primary, 1 for secondary"},
        {"refrRayIntegrator", "Set what GI solution to use for refraction rays, 0 for primary, 1 for secondary"},
        {"reflRayIntegrator", "Set what GI solution to use for reflection rays, 0 for primary, 1 for secondary"},
        {"glossyRayIntegrator", "Set what GI solution to use for glossy rays, 0 for primary, 1 for secondary"},
        {"frame", "???"},
        {"renderGIPrepassOnly", "Render only prepasses of GI. Useful if you only want to generate GI map files."},
        {"prepassMinSampleRate", "Sets the initial sample rate during the progressive GI pre-pass."},
        {"prepassMaxSampleRate", "Sets the maximum sample rate during the progressive GI pre-pass."},
        {"ignoreNonDiffuse", "If this is true, materials that are non diffuse won't get GI"},
        {"primaryIntensity", "Intensity setting for primary GI contribution"},
        {"primarySaturation", "Saturation setting for primary GI contribution"},
        {"secondaryIntensity", "Intensity setting for secondary GI contribution"},
        {"secondarySaturation", "Saturation setting for secondary GI contribution"},
        {"causticsIntensity", "Intensity of the caustics contribution 1.0 is default"},
        {"causticsSaturation", "Scales the saturation of the caustics contributions"},
        {"diffuseBoost", "Boosts the diffuse color for all materials for GI purposes. A value larger than 1 will make light bounces off other surfaces stronger."},
        {"specularScale", "A global scale for specular materials"},
        {"emissiveScale", "A global scale for emissive materials"},
        {"clampMaterials", "Sets clamping for materials for GI purposes to avoid exploding intensities when using non physical materials. Valid values are None, Component (per component clamping), Value (keeps hue, but clamps the intensity of the color)"},
        {"causticsPhotonMapAccuracy", "Maximum number of photons to include in a caustics photon search"},
        {"causticsPhotonMapPhotons", "The maximum number of photons to consider for caustics."},
        {"causticsPhotonMapRadius", "The maximum search radius to consider for caustics."},
        {"causticsPhotonMapFilterKernel", "Size of filter kernel for caustics map."},
        {"causticsPhotonMapUseFile", "Enable of saving caustic photons to file."},
        {"causticsPhotonMapFile", "Name of the caustics photons file."},
        {"causticsPhotonMapVisualize", "Oruna only."},
        {"causticsPhotonMapMaxDepth", "Maximum depth for caustics photons"},
        {"globalPhotonMapAlgorithm", "Sets what photon map algorithm to use"},
        {"globalPhotonMapAccuracy", "Sets the maximum number of photons to include in a search"},
        {"globalPhotonMapPhotons", "The maximum number of photons to consider for GI."},
        {"globalPhotonMapRadius", "The maximum search radius to consider for GI."},
        {"globalPhotonMapUseFile", "Enable of saving GI photons to file. Oruna only."},
        {"globalPhotonMapFile", "Name of the GI photons file."},
        {"globalPhotonMapVisualize", "Oruna only."},
        {"globalPhotonMapMaxDepth", "Maximum GI photon depth to store."},
        {"globalPhotonMapMinDepth", "Minimum caustics photon depth to store. Only valid if globalPhotonMapOverrideMinDepth = true."},
        {"globalPhotonMapOverrideMinDepth", "Sets whether the GI minimum photon depth should be derived or manually set."},
        {"globalPhotonMapPrecalcIrradiance", "Enabling Precalculation of irradiance. Only valid if globalPhotonMapAlgorithm = Standard."},
        {"globalPhotonMapPrecalcStep", "Number of precalculation steps. Only valid if globalPhotonMapPrecalcIrradiance = true"},
        {"globalPhotonMapGridCells", "Number of grid cells in the photon map. Only valid if globalPhotonMapAlgorithm = Grid."},
        {"globalPhotonMapCacheDirectLight", "If enabled the photon map will include direct lighting (only valid when used as secondary GI)."},
        {"dynamicPhotonMapPreviewLightDirection", "Reserved"},
        {"dynamicPhotonMapTotalPhotons", "Reserved"},
        {"dynamicPhotonMapAccuracy", "Reserved"},
        {"dynamicPhotonMapPhotons", "Reserved"},
        {"dynamicPhotonMapRadius", "Reserved"},
        {"dynamicPhotonMapUseFile", "Reserved"},
        {"dynamicPhotonMapFile", "Reserved"},
        {"dynamicPhotonMapMaxDepth", "Reserved"},
        {"dynamicPhotonMapMinDepth", "Reserved"},
        {"dynamicPhotonMapSHBands", "Reserved"},
        {"dynamicPhotonMapSHGatherCells", "Reserved"},
        {"dynamicPhotonMapGridCells", "Reserved"},
        {"fgUseCache", "Sets what kind of final gather to use, Valid options Off, Irradiance Cache, Radiance Cache"},
        {"fgRays", "Number of gather rays per FG point"},
        {"fgDepth", "Number of indirect light bounces"},
        {"fgPreview", "Oruna Only."},
        {"fgUseLegacy", "Set this to enable the old GI settings"},
        {"fgInterpolationPoints", "The number of sample points used for each interpolation"},
        {"fgContrastThreshold", "The maximum allowed difference in color between points used for interpolation"},
        {"fgEstimatePoints", "The number of sample points used for each estimate during the calculation pass"},
        {"fgNormalThreshold", "Controls the maximum allowed normal deviation between points used for interpolation"},
        {"fgGradientThreshold", "Controls how the irradiance translation gradient is used in the interpolation"},
        {"fgCheckVisibility", "Rejects samples not visible from the interpolation points, which helps to reduce light leakage"},
        {"fgCheckVisibilityDepth", "Controls for how many bounces the visibility checks should be performed."},
        {"fgAccuracy", "Legacy Setting. Sets how accurate the irradiance cache is when it creates new points"},
        {"fgSmooth", "Legacy Setting. Scales the search radius in the irradiance cache. Gives less noise and details in the indirect light"},
        {"fgDisableMinRadius", "Legacy Setting. Allows creating of FG points really clos together. Can give a major perfomance hit, but can be important for high quality baking"},
        {"fgUseFile", "Enable of saving FG points to file. Oruna only."},
        {"fgFile", "Name of the FG points file. Oruna only."},
        {"fgVisualize", "Oruna Only."},
        {"fgMaxRayLength", "Max search range for FG rays"},
        {"fgClampRadiance", "Toggles clamping of radiance for FG rays"},
        {"fgLightLeakReduction", "Enable a method for eliminating light leakage during interpolation"},
        {"fgLightLeakRadius", "Sets the distance from the sample point where light leak reduction should be enabled"},
        {"fgExploitFrameCoherence", "Oruna Only."},
        {"fgMaxMovement", "Oruna Only."},
        {"fgCacheDirectLight", "If enabled the final gather cache will include direct lighting (only on secondary depths)"},
        {"fgAttenuationStart", "Start distance for final gather attenuation"},
        {"fgAttenuationStop", "Stop distance for final gather attenuation"},
        {"fgFalloffExponent", "Exponent for falloff attenuation function"},
        {"fgAOInfluence", "Sets how much AO should influence the lighting. If set to 0, AO is not used."},
        {"fgAOScale", "Scaling of the occlusion values. Can be used to increase or decrease the shadowing effect."},
        {"fgAOMaxDistance", "Max distance for occlusion, beyond this distance a ray is considered to be unoccluded. Can be used to avoid full occlusion for closed scenes."},
        {"fgAOContrast", "Can be used to adjust the contrast for ambient occlusion"},
        {"fgAOVisualize", "Visualize just the ambient occlusion values."},
        {"ptPreview", "Enables preview of path tracing"},
        {"ptAccuracy", "Number of paths to trace from each path start: a texel of a texture bake, more when a small model's texels must cover the scene; over a vertex bake's targets, one start a square of the cache's point spacing and no fewer than their vertices; each point of a point bake, more when few points must cover the scene"},
        {"ptDepth", "Average number of light bounces"},
        {"ptPointSize", "Maximum size for a point in the path tracer cache"},
        {"ptNormalThreshold", "Controls the maximum allowed normal deviation accepted when using the path tracer cache"},
        {"ptCheckVisibility", "Rejects points not visible from the intersection point, which helps to reduce light leakage"},
        {"ptUseFile", "Sets how writing of path tracer points to a file works"},
        {"ptFile", "The files to save path tracer points"},
        {"ptVisualize", "Enables visualization of path tracer cache. Vantor only"},
        {"ptFilterType", "What filter type to use for path tracer lookups"},
        {"ptFilterSize", "The filter size for the path tracer search. 0 means autosize"},
        {"ptDiffuseIllum", "Enables diffuse bounces in the scene"},
        {"ptSpecularIllum", "Enables specular bounces in the scene"},
        {"ptTransmissiveIllum", "Enables transmissive bounces in the scene"},
        {"ptDefaultColor", "Color to use for areas where no path tracer rays have reached. Set to a easily identified color to detect areas where light doesn't reach"},
        {"ptCacheDirectLight", "If enabled the path tracer will include direct lighting in it's cache (only valid when used as secondary GI). "},
        {"ptConservativeEnergyLimit", "Set how much energy may be transmitted in a shading point. The emissive contribution is not included."},
        {"ptPrecalcIrradiance", "Enabling Precalculation of irradiance to speed up look-up of the Path Tracer cache."},
        {"mcRays", "Number of rays per shading point"},
        {"mcDepth", "Number of indirect light bounces"},
        {"mcMaxRayLength", "Max search range for the rays"},
    };
}

} // namespace zr
