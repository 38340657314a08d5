/*
 * Holds the global illumination settings record and its six enums to hand-written tables, then
 * checks which strings the enum members accept. The record table describes a newly built
 * GISettingsBase, while the enum tables list each value name with its number. Enum members are
 * also looked up by name and tied back to the value table of their type, which matters here
 * because several members share one enum. The last test changes members through setFromString()
 * and reads them back, showing that the names in the enum tables decide what is accepted, whatever
 * wording the help texts use.
 */
#include "conformance.h"

#include "schema/gisettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace zr;
using namespace zrtest;

namespace {

// Columns are member name, kind, enum type name, default as text and help text. An enum default is
// written as name=number and must agree with the enum tables further down, as FinalGather=4 does
// with kLightIntegratorTypeNames. Kinds have to be read row by row, because similar members
// differ: globalPhotonMapGridCells is UInt while dynamicPhotonMapGridCells is Int, both with
// 100000, and fgEstimatePoints is Float although its default is the whole number 15.
// ptDefaultColor is Kind::RGB and is written with three components.
const MemberSpec kGISettings[] = {
    {"enableGI", Kind::Bool, "", "false",
     "Enables use of GI in the rendering"},
    {"enableCaustics", Kind::Bool, "", "false",
     "Enables the use of caustics in the rendering"},
    {"primaryIntegrator", Kind::Enum, "LightIntegratorType", "FinalGather=4",
     "What GI solution to use as primary GI contribution"},
    {"secondaryIntegrator", Kind::Enum, "LightIntegratorType", "PathTracer=3",
     "What GI solution to use as secondary GI contribution"},
    {"eyeRayIntegrator", Kind::Int, "", "0",
     "Set what GI solution to use for eye rays, 0 for primary, 1 for secondary"},
    {"refrRayIntegrator", Kind::Int, "", "0",
     "Set what GI solution to use for refraction rays, 0 for primary, 1 for secondary"},
    {"reflRayIntegrator", Kind::Int, "", "0",
     "Set what GI solution to use for reflection rays, 0 for primary, 1 for secondary"},
    {"glossyRayIntegrator", Kind::Int, "", "0",
     "Set what GI solution to use for glossy rays, 0 for primary, 1 for secondary"},
    {"frame", Kind::Float, "", "1",
     "???"},
    {"renderGIPrepassOnly", Kind::Bool, "", "false",
     "Render only prepasses of GI. Useful if you only want to generate GI map files."},
    {"prepassMinSampleRate", Kind::Int, "", "-4",
     "Sets the initial sample rate during the progressive GI pre-pass."},
    {"prepassMaxSampleRate", Kind::Int, "", "0",
     "Sets the maximum sample rate during the progressive GI pre-pass."},
    {"ignoreNonDiffuse", Kind::Bool, "", "true",
     "If this is true, materials that are non diffuse won't get GI"},
    {"primaryIntensity", Kind::Float, "", "1",
     "Intensity setting for primary GI contribution"},
    {"primarySaturation", Kind::Float, "", "1",
     "Saturation setting for primary GI contribution"},
    {"secondaryIntensity", Kind::Float, "", "1",
     "Intensity setting for secondary GI contribution"},
    {"secondarySaturation", Kind::Float, "", "1",
     "Saturation setting for secondary GI contribution"},
    {"causticsIntensity", Kind::Float, "", "1",
     "Intensity of the caustics contribution 1.0 is default"},
    {"causticsSaturation", Kind::Float, "", "1",
     "Scales the saturation of the caustics contributions"},
    {"diffuseBoost", Kind::Float, "", "1",
     "Boosts the diffuse color for all materials for GI purposes. A value larger than 1 will make light bounces off other surfaces stronger."},
    {"specularScale", Kind::Float, "", "1",
     "A global scale for specular materials"},
    {"emissiveScale", Kind::Float, "", "1",
     "A global scale for emissive materials"},
    {"clampMaterials", Kind::Enum, "ClampMaterials", "None=0",
     "Sets clamping for materials for GI purposes to avoid exploding intensities when using non physical materials. Valid values are None, Component (per component clamping), Value (keeps hue, but clamps the intensity of the color)"},
    {"causticsPhotonMapAccuracy", Kind::Float, "", "1",
     "Maximum number of photons to include in a caustics photon search"},
    {"causticsPhotonMapPhotons", Kind::Int, "", "100",
     "The maximum number of photons to consider for caustics."},
    {"causticsPhotonMapRadius", Kind::Float, "", "0",
     "The maximum search radius to consider for caustics."},
    {"causticsPhotonMapFilterKernel", Kind::Float, "", "1",
     "Size of filter kernel for caustics map."},
    {"causticsPhotonMapUseFile", Kind::Enum, "UseMapFileMode", "Off=0",
     "Enable of saving caustic photons to file."},
    {"causticsPhotonMapFile", Kind::String, "", "",
     "Name of the caustics photons file."},
    {"causticsPhotonMapVisualize", Kind::Bool, "", "false",
     "Oruna only."},
    {"causticsPhotonMapMaxDepth", Kind::Int, "", "5",
     "Maximum depth for caustics photons"},
    {"globalPhotonMapAlgorithm", Kind::Enum, "PhotonMapType", "Grid=0",
     "Sets what photon map algorithm to use"},
    {"globalPhotonMapAccuracy", Kind::Float, "", "1",
     "Sets the maximum number of photons to include in a search"},
    {"globalPhotonMapPhotons", Kind::Int, "", "300",
     "The maximum number of photons to consider for GI."},
    {"globalPhotonMapRadius", Kind::Float, "", "0",
     "The maximum search radius to consider for GI."},
    {"globalPhotonMapUseFile", Kind::Enum, "UseMapFileMode", "Off=0",
     "Enable of saving GI photons to file. Oruna only."},
    {"globalPhotonMapFile", Kind::String, "", "",
     "Name of the GI photons file."},
    {"globalPhotonMapVisualize", Kind::Bool, "", "false",
     "Oruna only."},
    {"globalPhotonMapMaxDepth", Kind::Int, "", "5",
     "Maximum GI photon depth to store."},
    {"globalPhotonMapMinDepth", Kind::Int, "", "1",
     "Minimum caustics photon depth to store. Only valid if globalPhotonMapOverrideMinDepth = true."},
    {"globalPhotonMapOverrideMinDepth", Kind::Bool, "", "false",
     "Sets whether the GI minimum photon depth should be derived or manually set."},
    {"globalPhotonMapPrecalcIrradiance", Kind::Bool, "", "false",
     "Enabling Precalculation of irradiance. Only valid if globalPhotonMapAlgorithm = Standard."},
    {"globalPhotonMapPrecalcStep", Kind::Int, "", "4",
     "Number of precalculation steps. Only valid if globalPhotonMapPrecalcIrradiance = true"},
    {"globalPhotonMapGridCells", Kind::UInt, "", "100000",
     "Number of grid cells in the photon map. Only valid if globalPhotonMapAlgorithm = Grid."},
    {"globalPhotonMapCacheDirectLight", Kind::Bool, "", "true",
     "If enabled the photon map will include direct lighting (only valid when used as secondary GI)."},
    {"dynamicPhotonMapPreviewLightDirection", Kind::Vec3f, "", "(1, 1, 1)",
     "Reserved"},
    {"dynamicPhotonMapTotalPhotons", Kind::Int, "", "400000",
     "Reserved"},
    {"dynamicPhotonMapAccuracy", Kind::Float, "", "1",
     "Reserved"},
    {"dynamicPhotonMapPhotons", Kind::Int, "", "300",
     "Reserved"},
    {"dynamicPhotonMapRadius", Kind::Float, "", "0",
     "Reserved"},
    {"dynamicPhotonMapUseFile", Kind::Enum, "UseMapFileMode", "Off=0",
     "Reserved"},
    {"dynamicPhotonMapFile", Kind::String, "", "",
     "Reserved"},
    {"dynamicPhotonMapMaxDepth", Kind::Int, "", "5",
     "Reserved"},
    {"dynamicPhotonMapMinDepth", Kind::Int, "", "0",
     "Reserved"},
    {"dynamicPhotonMapSHBands", Kind::Int, "", "4",
     "Reserved"},
    {"dynamicPhotonMapSHGatherCells", Kind::Int, "", "100",
     "Reserved"},
    {"dynamicPhotonMapGridCells", Kind::Int, "", "100000",
     "Reserved"},
    {"fgUseCache", Kind::Enum, "FinalGatherCacheType", "Irradiance=1",
     "Sets what kind of final gather to use, Valid options Off, Irradiance Cache, Radiance Cache"},
    {"fgRays", Kind::UInt, "", "300",
     "Number of gather rays per FG point"},
    {"fgDepth", Kind::UInt, "", "1",
     "Number of indirect light bounces"},
    {"fgPreview", Kind::Bool, "", "true",
     "Oruna Only."},
    {"fgUseLegacy", Kind::Bool, "", "false",
     "Set this to enable the old GI settings"},
    {"fgInterpolationPoints", Kind::Int, "", "15",
     "The number of sample points used for each interpolation"},
    {"fgContrastThreshold", Kind::Float, "", "0.1",
     "The maximum allowed difference in color between points used for interpolation"},
    {"fgEstimatePoints", Kind::Float, "", "15",
     "The number of sample points used for each estimate during the calculation pass"},
    {"fgNormalThreshold", Kind::Float, "", "0.2",
     "Controls the maximum allowed normal deviation between points used for interpolation"},
    {"fgGradientThreshold", Kind::Float, "", "0.5",
     "Controls how the irradiance translation gradient is used in the interpolation"},
    {"fgCheckVisibility", Kind::Bool, "", "false",
     "Rejects samples not visible from the interpolation points, which helps to reduce light leakage"},
    {"fgCheckVisibilityDepth", Kind::Int, "", "1",
     "Controls for how many bounces the visibility checks should be performed."},
    {"fgAccuracy", Kind::Float, "", "1",
     "Legacy Setting. Sets how accurate the irradiance cache is when it creates new points"},
    {"fgSmooth", Kind::Float, "", "1",
     "Legacy Setting. Scales the search radius in the irradiance cache. Gives less noise and details in the indirect light"},
    {"fgDisableMinRadius", Kind::Bool, "", "false",
     "Legacy Setting. Allows creating of FG points really clos together. Can give a major perfomance hit, but can be important for high quality baking"},
    {"fgUseFile", Kind::Enum, "UseMapFileMode", "Off=0",
     "Enable of saving FG points to file. Oruna only."},
    {"fgFile", Kind::String, "", "",
     "Name of the FG points file. Oruna only."},
    {"fgVisualize", Kind::Bool, "", "false",
     "Oruna Only."},
    {"fgMaxRayLength", Kind::Float, "", "0",
     "Max search range for FG rays"},
    {"fgClampRadiance", Kind::Bool, "", "false",
     "Toggles clamping of radiance for FG rays"},
    {"fgLightLeakReduction", Kind::Bool, "", "false",
     "Enable a method for eliminating light leakage during interpolation"},
    {"fgLightLeakRadius", Kind::Float, "", "0",
     "Sets the distance from the sample point where light leak reduction should be enabled"},
    {"fgExploitFrameCoherence", Kind::Bool, "", "false",
     "Oruna Only."},
    {"fgMaxMovement", Kind::Float, "", "1000000",
     "Oruna Only."},
    {"fgCacheDirectLight", Kind::Bool, "", "false",
     "If enabled the final gather cache will include direct lighting (only on secondary depths)"},
    {"fgAttenuationStart", Kind::Float, "", "0",
     "Start distance for final gather attenuation"},
    {"fgAttenuationStop", Kind::Float, "", "0",
     "Stop distance for final gather attenuation"},
    {"fgFalloffExponent", Kind::Float, "", "0",
     "Exponent for falloff attenuation function"},
    {"fgAOInfluence", Kind::Float, "", "0",
     "Sets how much AO should influence the lighting. If set to 0, AO is not used."},
    {"fgAOScale", Kind::Float, "", "1",
     "Scaling of the occlusion values. Can be used to increase or decrease the shadowing effect."},
    {"fgAOMaxDistance", Kind::Float, "", "0",
     "Max distance for occlusion, beyond this distance a ray is considered to be unoccluded. Can be used to avoid full occlusion for closed scenes."},
    {"fgAOContrast", Kind::Float, "", "1",
     "Can be used to adjust the contrast for ambient occlusion"},
    {"fgAOVisualize", Kind::Bool, "", "false",
     "Visualize just the ambient occlusion values."},
    {"ptPreview", Kind::Bool, "", "true",
     "Enables preview of path tracing"},
    {"ptAccuracy", Kind::Float, "", "1",
     "Number of paths to trace from each path start: a texel of a texture bake, more when a small model's texels must cover the scene; over a vertex bake's targets, one start a square of the cache's point spacing and no fewer than their vertices; each point of a point bake, more when few points must cover the scene"},
    {"ptDepth", Kind::Int, "", "5",
     "Average number of light bounces"},
    {"ptPointSize", Kind::Float, "", "0",
     "Maximum size for a point in the path tracer cache"},
    {"ptNormalThreshold", Kind::Float, "", "0.707",
     "Controls the maximum allowed normal deviation accepted when using the path tracer cache"},
    {"ptCheckVisibility", Kind::Bool, "", "false",
     "Rejects points not visible from the intersection point, which helps to reduce light leakage"},
    {"ptUseFile", Kind::Enum, "UseMapFileMode", "Off=0",
     "Sets how writing of path tracer points to a file works"},
    {"ptFile", Kind::String, "", "",
     "The files to save path tracer points"},
    {"ptVisualize", Kind::Bool, "", "false",
     "Enables visualization of path tracer cache. Vantor only"},
    {"ptFilterType", Kind::Enum, "PathTracerFilterType", "Box=1",
     "What filter type to use for path tracer lookups"},
    {"ptFilterSize", Kind::Float, "", "3",
     "The filter size for the path tracer search. 0 means autosize"},
    {"ptDiffuseIllum", Kind::Bool, "", "true",
     "Enables diffuse bounces in the scene"},
    {"ptSpecularIllum", Kind::Bool, "", "true",
     "Enables specular bounces in the scene"},
    {"ptTransmissiveIllum", Kind::Bool, "", "true",
     "Enables transmissive bounces in the scene"},
    {"ptDefaultColor", Kind::RGB, "", "(0, 0, 0)",
     "Color to use for areas where no path tracer rays have reached. Set to a easily identified color to detect areas where light doesn't reach"},
    {"ptCacheDirectLight", Kind::Bool, "", "true",
     "If enabled the path tracer will include direct lighting in it's cache (only valid when used as secondary GI). "},
    {"ptConservativeEnergyLimit", Kind::Float, "", "0.95",
     "Set how much energy may be transmitted in a shading point. The emissive contribution is not included."},
    {"ptPrecalcIrradiance", Kind::Bool, "", "true",
     "Enabling Precalculation of irradiance to speed up look-up of the Path Tracer cache."},
    {"mcRays", Kind::Int, "", "16",
     "Number of rays per shading point"},
    {"mcDepth", Kind::Int, "", "2",
     "Number of indirect light bounces"},
    {"mcMaxRayLength", Kind::Float, "", "0",
     "Max search range for the rays"},
};

// Used by both primaryIntegrator and secondaryIntegrator, which start at different values:
// FinalGather=4 and PathTracer=3. The per-ray members such as eyeRayIntegrator do not use these
// numbers. They are plain Int members in which 0 picks the primary solution and 1 the secondary
// one, so a 1 there does not mean GlobalPhotonMap.
const EnumSpec kLightIntegratorTypeNames = {"LightIntegratorType", {{"None", 0}, {"GlobalPhotonMap", 1}, {"DynamicPhotonMap", 2}, {"PathTracer", 3}, {"FinalGather", 4}, {"MonteCarlo", 5}}};

// The third name is Intensity, whereas the help text of clampMaterials calls that choice Value.
// Strings passed to setFromString() have to use the name given here.
const EnumSpec kClampMaterialsNames = {"ClampMaterials", {{"None", 0}, {"Component", 1}, {"Intensity", 2}}};

// Shared by five members: the UseFile settings of the caustics, global and dynamic photon maps, of
// final gather and of the path tracer. All five default to Off=0, so renaming or renumbering a
// value here touches five rows of kGISettings and every one of those members.
const EnumSpec kUseMapFileModeNames = {"UseMapFileMode", {{"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"ReuseAndAppend", 3}, {"PrecalcForAnimation", 4}}};

// Grid is 0 and the default of globalPhotonMapAlgorithm. The help texts in kGISettings refer to
// both names when they say which dependent settings apply: globalPhotonMapGridCells goes with
// Grid, and globalPhotonMapPrecalcIrradiance goes with Standard.
const EnumSpec kPhotonMapTypeNames = {"PhotonMapType", {{"Grid", 0}, {"Standard", 1}}};

// Off is 0, but fgUseCache starts at Irradiance=1, so zero is not the default for this enum. The
// third name is RadianceSH, which is also the string that setFromString() takes for it.
const EnumSpec kFinalGatherCacheTypeNames = {"FinalGatherCacheType", {{"Off", 0}, {"Irradiance", 1}, {"RadianceSH", 2}}};

// None is 0, yet ptFilterType starts at Box=1. Inserting a name before Box would shift the number
// in that default as well.
const EnumSpec kPathTracerFilterTypeNames = {"PathTracerFilterType", {{"None", 0}, {"Box", 1}, {"Triangle", 2}, {"Gauss", 3}}};

} // namespace

TEST(GISettingsTest, FreshRecordMatchesItsTable)
{
    // The record must stay untouched until the check, since the table gives the values present
    // right after construction. Assigning any member first would make its row disagree with the
    // record.
    ZRCComplexTypeInstantiator<GISettingsBase> record;
    // The string is the type name expected of the record, which here is the class name without its
    // Base ending.
    expectRecordConforms(record, "GISettings", kGISettings);
}

TEST(GISettingsTest, EnumTablesHoldTheirNamesAsWritten)
{
    // Checks the six enums on their own, without a record. A wrong name or number is thus reported
    // against the enum that holds it, apart from the eleven members that use these enums.
    expectEnumTable(ZRCEnum<LightIntegratorType>::valueTable(), kLightIntegratorTypeNames);
    expectEnumTable(ZRCEnum<ClampMaterials>::valueTable(), kClampMaterialsNames);
    expectEnumTable(ZRCEnum<UseMapFileMode>::valueTable(), kUseMapFileModeNames);
    expectEnumTable(ZRCEnum<PhotonMapType>::valueTable(), kPhotonMapTypeNames);
    expectEnumTable(ZRCEnum<FinalGatherCacheType>::valueTable(), kFinalGatherCacheTypeNames);
    expectEnumTable(ZRCEnum<PathTracerFilterType>::valueTable(), kPathTracerFilterTypeNames);
}

TEST(GISettingsTest, EnumMembersShareTheirTypeTable)
{
    // One record is enough for all the lookups below, because they only read from it.
    ZRCComplexTypeInstantiator<GISettingsBase> recGISettings;
    // Covers every Kind::Enum row of kGISettings, eleven in all, in table order. The list is kept
    // by hand, so an enum member added to the table is not checked for its type until a line is
    // added here as well.
    EXPECT_EQ(enumTableOf(recGISettings, "primaryIntegrator"), ZRCEnum<LightIntegratorType>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "secondaryIntegrator"), ZRCEnum<LightIntegratorType>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "clampMaterials"), ZRCEnum<ClampMaterials>::valueTable());
    // The UseFile members are each checked separately even though they share an enum: binding one
    // of them to another enum that also has Off as 0, such as FinalGatherCacheType, could leave
    // its default looking right.
    EXPECT_EQ(enumTableOf(recGISettings, "causticsPhotonMapUseFile"), ZRCEnum<UseMapFileMode>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "globalPhotonMapAlgorithm"), ZRCEnum<PhotonMapType>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "globalPhotonMapUseFile"), ZRCEnum<UseMapFileMode>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "dynamicPhotonMapUseFile"), ZRCEnum<UseMapFileMode>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "fgUseCache"), ZRCEnum<FinalGatherCacheType>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "fgUseFile"), ZRCEnum<UseMapFileMode>::valueTable());
    EXPECT_EQ(enumTableOf(recGISettings, "ptUseFile"), ZRCEnum<UseMapFileMode>::valueTable());
    // PathTracerFilterType and FinalGatherCacheType both have a value numbered 1 as the default of
    // their member, so the number alone would not tell the two types apart; comparing the tables
    // does.
    EXPECT_EQ(enumTableOf(recGISettings, "ptFilterType"), ZRCEnum<PathTracerFilterType>::valueTable());
}

TEST(GISettingsTest, ValueNamesAreThoseOfTheTablesNotOfTheTexts)
{
    // The steps below run in order on this one record, and the value left by an accepted string is
    // what the following refusal is measured against.
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    // The starting value is None=0, so reading back 2 shows that the name was found and its number
    // stored.
    EXPECT_TRUE(gi.clampMaterials.setFromString("Intensity"));
    EXPECT_EQ(gi.clampMaterials.getValue(), 2u);
    // Value is the word used by the help text but is not in kClampMaterialsNames, so the call
    // returns false. The member must still read 2 afterwards: a refused string leaves the earlier
    // choice alone and does not fall back to the default None, which would read 0.
    EXPECT_FALSE(gi.clampMaterials.setFromString("Value"));
    EXPECT_EQ(gi.clampMaterials.getValue(), 2u);
    // Radiance Cache is again wording from a help text, and it differs from the listed name
    // RadianceSH in more than case, so it is refused.
    EXPECT_FALSE(gi.fgUseCache.setFromString("Radiance Cache"));
    // The same member then takes the listed name, moving from its default Irradiance, 1, to
    // RadianceSH, 2. A refusal therefore does not stop later strings from being accepted.
    EXPECT_TRUE(gi.fgUseCache.setFromString("RadianceSH"));
    EXPECT_EQ(gi.fgUseCache.getValue(), FinalGatherCacheType::RadianceSH);
    // primaryIntegrator already starts at FinalGather, so only the return value says anything
    // here: naming the current value again still counts as success.
    EXPECT_TRUE(gi.primaryIntegrator.setFromString("FinalGather"));
    // The same word in lower case is refused even though the member currently holds that very
    // value, so matching is by exact spelling. Settings text coming from elsewhere has to keep the
    // capitals of the enum tables, and callers need to look at the returned bool to notice a name
    // that was not taken.
    EXPECT_FALSE(gi.primaryIntegrator.setFromString("finalgather"));
}
