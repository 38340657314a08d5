/*
 * Supplies the names of the environment kinds and the defaults and help texts of the group that
 * says what rays find outside the scene. The same enum is selected twice: rtEnvironment for rays
 * that miss geometry and giEnvironment for GI, each with its own intensity and both starting at
 * Camera. The sky light and IBL settings exist once, so both selections refer to the same ones.
 * The names given in the constructor return as the keys of documentation(), and the two sets have
 * to change together.
 */
#include "schema/environmentsettings.h"

namespace zr {

// Both rtEnvironment and giEnvironment are settings of this enum, so a name added or altered here
// concerns the two alike.
ZRCEnumValueTable ZRCEnumBuilder<EnvironmentType>::build()
{
    ZRCEnumValueTable table("EnvironmentType", false);
    table.addValue("None", EnvironmentType::None);
    table.addValue("Camera", EnvironmentType::Camera);
    table.addValue("SkyLight", EnvironmentType::SkyLight);
    // Text and enumerator are paired by hand: "IBL" goes with 3. Exchanging two enumerators
    // between these lines would still compile, but each name would then select the other
    // environment.
    table.addValue("IBL", EnvironmentType::IBL);
    return table;
}

// A count, a depth or a size in pixels names its lowest value (0) after
// `this`; the configuration reader keeps the setting for a number below it.
EnvironmentSettingsBase::EnvironmentSettingsBase()
    : ZRCComplexType("EnvironmentSettings"),
      rtEnvironment("rtEnvironment", EnvironmentType::Camera, this),
      rtEnvironmentIntensity("rtEnvironmentIntensity", 1.0f, this),
      rtEnvironmentEye("rtEnvironmentEye", true, this),
      rtEnvironmentRefl("rtEnvironmentRefl", true, this),
      rtEnvironmentRefr("rtEnvironmentRefr", true, this),
      giEnvironment("giEnvironment", EnvironmentType::Camera, this),
      giEnvironmentIntensity("giEnvironmentIntensity", 1.0f, this),
      giPrimaryScale("giPrimaryScale", 1.0f, this),
      giSecondaryScale("giSecondaryScale", 1.0f, this),
      globalAmbientColor("globalAmbientColor", Color::BLACK, this),
      skyLightShader("skyLightShader", std::string(), this),
      skyLightColor("skyLightColor", Color::BLACK, this),
      iblSamples("iblSamples", 300, this, 0),
      iblImageFile("iblImageFile", std::string("-"), this),
      iblIntensity("iblIntensity", 1.0f, this),
      iblBandingVsNoise("iblBandingVsNoise", 1.0f, this),
      iblTurnDome("iblTurnDome", 0.0f, this),
      iblSpecularBoost("iblSpecularBoost", 1.0f, this),
      iblSwapYZ("iblSwapYZ", false, this),
      iblEmitLight("iblEmitLight", false, this),
      iblEmitDiffuse("iblEmitDiffuse", true, this),
      iblEmitSpecular("iblEmitSpecular", false, this),
      iblShadows("iblShadows", true, this),
      iblEmitPhotons("iblEmitPhotons", false, this),
      iblCausticsPhotons("iblCausticsPhotons", 10000, this, 0),
      iblGlobalPhotons("iblGlobalPhotons", 10000, this, 0),
      iblPhotonEnergy("iblPhotonEnergy", 10000, this, 0),
      iblGIEnvBlur("iblGIEnvBlur", 0.05f, this)
{
}

// Several texts make a setting depend on another one, and nothing in this group enforces it. For
// example, iblEmitDiffuse starts as true but is described as valid only with iblEmitLight, which
// starts as false, so at the defaults it has no effect. A change to such a dependency elsewhere
// has to be carried into these texts by hand.
std::map<std::string, std::string> EnvironmentSettingsBase::documentation() const
{
    // The map orders its entries by key, not as written: giEnvironment comes out ahead of
    // rtEnvironment although it is listed later. Code that shows the settings in their declared
    // order cannot take that order from here.
    return {
        {"rtEnvironment", "Selects what environment to use for primary, reflection, refraction etc rays missing geometry or reaching the maximum ray depth"},
        {"rtEnvironmentIntensity", "An intensity scale for the environment set in rtEnvironment"},
        {"rtEnvironmentEye", "Enables and disables the environment for eye rays"},
        {"rtEnvironmentRefl", "Enables and disables the environment for reflection rays"},
        {"rtEnvironmentRefr", "Enables and disables the environment for refraction rays"},
        {"giEnvironment", "Selects what environment to use for GI purposes"},
        {"giEnvironmentIntensity", "An intensity scale for the environment set in giEnvironment"},
        {"giPrimaryScale", "An intensity scale for the environment set in giEnvironment, only for primary GI rays"},
        {"giSecondaryScale", "An intensity scale for the environment set in giEnvironment, only for secondary GI rays"},
        {"globalAmbientColor", "Sets a global ambient light color"},
        {"skyLightShader", "Sets a skylight shader (Vantor only)"},
        {"skyLightColor", "Sets a skylight color, only valid if rtEnvironment or giEnvironment == SkyLight"},
        {"iblSamples", "Number of virtual light sources per pixel for the IBL"},
        {"iblImageFile", "Path to the image file to use as IBL"},
        {"iblIntensity", "Sets an intensity scale for the IBL"},
        {"iblBandingVsNoise", "Sets the ratio between banding and noise in the IBL"},
        {"iblTurnDome", "Rotation angle for the IBL (in degrees)"},
        {"iblSpecularBoost", "Scale factor for specular light for the IBL"},
        {"iblSwapYZ", "Makes Make Z point upwards for the IBL"},
        {"iblEmitLight", "Enables light emission from the IBL"},
        {"iblEmitDiffuse", "Enables emission of diffuse light from the IBL (only valid if iblEmitLight is true)"},
        {"iblEmitSpecular", "Enables emission of specular light from the IBL (only valid if iblEmitLight is true)"},
        {"iblShadows", "Enables shadows for the IBL"},
        {"iblEmitPhotons", "Enable photon emission from the IBL"},
        {"iblCausticsPhotons", "How many caustics photons to emit from the IBL, only valid if iblEmitPhotons is true"},
        {"iblGlobalPhotons", "How many diffuse photons to emit from the IBL, only valid if iblEmitPhotons is true"},
        {"iblPhotonEnergy", "The total energy in the photons emitted from the IBL"},
        {"iblGIEnvBlur", "Sets a blur factor for the IBL for GI uses. 1.0 means it uses the average color, 0.0 uses the image unchanged"},
    };
}

} // namespace zr
