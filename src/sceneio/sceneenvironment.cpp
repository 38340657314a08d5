/*
 * Builds the table of environment shaders and weights that cameras use, and condenses the
 * light-giving settings into digests. The table starts out black with weight 1, then the sky and
 * the image environment each overwrite the entries whose settings select that kind. The two digest
 * functions feed fields to a LightDigest in a fixed sequence, so reordering, adding or dropping a
 * field changes the result and breaks the match with values recorded earlier.
 */
#include "sceneio/sceneenvironment.h"

#include "platform/filesystem.h"
#include "scene/camera.h"
#include "scene/lightdigest.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "sceneio/materialconverter.h"

namespace zr {

namespace {

constexpr size_t RAY_TYPES = 11;
constexpr size_t WEIGHTS = 12;
// Ray types: camera 0, reflection 1, refraction 2, final gather 5,
// glossy reflection 6, environment 7; weight 11 is final gather past the
// first bounce.
constexpr size_t CAMERA = 0, REFLECTION = 1, REFRACTION = 2, FINAL_GATHER = 5, GLOSSY = 6, ENVIRONMENT = 7;
// A valid index for the weights only: the shader list has 11 entries, 0 to 10, so this one must
// not go through a call that also stores a shader.
constexpr size_t DEEP_FINAL_GATHER = 11;

// The entries the settings give to `shader` (left unchanged where it is
// null), with their weights.
void assign(const EnvironmentSettingsBase& s, uint32_t type, EnvironmentShaderInterface* shader,
    CameraEnvironment& environment)
{
    auto take = [&](size_t entry, float weight) {
        if (shader)
            environment.shaders[entry] = shader;
        environment.weights[entry] = weight;
    };
    // The traced-ray choice and the gather choice are independent. With the sky for rays and the
    // image for gathers, the sky call can fill entries 0, 1, 2, 6 and 7 and the image call fills 5
    // and 11, so neither overwrites the other.
    if (s.rtEnvironment.getValue() == type) {
        const float intensity = s.rtEnvironmentIntensity.value;
        if (s.rtEnvironmentEye.value)
            take(CAMERA, intensity);
        // One reflection switch governs three ray types, so mirror, glossy and environment rays
        // agree on what they see.
        if (s.rtEnvironmentRefl.value) {
            take(REFLECTION, intensity);
            take(GLOSSY, intensity);
            take(ENVIRONMENT, intensity);
        }
        if (s.rtEnvironmentRefr.value)
            take(REFRACTION, intensity);
    }
    if (s.giEnvironment.getValue() == type) {
        take(FINAL_GATHER, s.giEnvironmentIntensity.value * s.giPrimaryScale.value);
        // Set directly because this weight has no shader slot. With intensity 2, primary scale 0.5
        // and secondary scale 0.25, first-bounce gathers get weight 1 and deeper ones 0.5.
        environment.weights[DEEP_FINAL_GATHER] = s.giEnvironmentIntensity.value * s.giSecondaryScale.value;
    }
}

} // namespace

bool createSceneEnvironment(const EnvironmentSettingsBase& settings, const FrameSettingsBase& frameSettings,
    QMXMaterialConverter& converter, CameraEnvironment& environment)
{
    environment.color = Color::BLACK;
    EnvironmentShaderInterface* defaultShader = converter.getConstantEnvironmentShader(Color::BLACK);
    // resize fills only the entries it adds, so the defaults reach the whole table only when both
    // vectors arrive empty.
    environment.shaders.resize(RAY_TYPES, defaultShader);
    environment.weights.resize(WEIGHTS, 1.0f);

    const uint32_t rt = settings.rtEnvironment.getValue();
    const uint32_t gi = settings.giEnvironment.getValue();
    if (rt == EnvironmentType::SkyLight || gi == EnvironmentType::SkyLight) {
        // A named sky shader takes precedence; the sky colour is used only when the name is empty.
        EnvironmentShaderInterface* sky = settings.skyLightShader.value.empty()
            ? converter.getConstantEnvironmentShader(settings.skyLightColor.value)
            : converter.getNamedEnvironmentShader(settings.skyLightShader.value);
        assign(settings, EnvironmentType::SkyLight, sky, environment);
    }
    // With all three visibility switches off no traced ray would see the image, so it is not
    // loaded on their account.
    const bool rtImage = rt == EnvironmentType::IBL &&
        (settings.rtEnvironmentEye.value || settings.rtEnvironmentRefl.value || settings.rtEnvironmentRefr.value);
    // An empty file name is no failure: the entries keep the black default and the function still
    // returns true.
    if (!settings.iblImageFile.value.empty() && (rtImage || gi == EnvironmentType::IBL)) {
        EnvironmentShaderInterface* image =
            createIBLEnvironment(converter, settings, defaultShader, frameSettings.inputGamma.value);
        if (!image)
            return false;
        assign(settings, EnvironmentType::IBL, image, environment);
    }
    return true;
}

uint64_t environmentLightDigest(const EnvironmentSettingsBase& s, const FrameSettingsBase& frameSettings)
{
    LightDigest d;
    const uint32_t gi = s.giEnvironment.getValue();
    // These go in whatever the environment kind, so changing a scale changes the digest even when
    // gathers see neither sky nor image.
    d.u32(gi).f32(s.giEnvironmentIntensity.value).f32(s.giPrimaryScale.value).f32(s.giSecondaryScale.value);
    d.color(s.globalAmbientColor.value);
    if (gi == EnvironmentType::SkyLight) {
        d.text(s.skyLightShader.value).color(s.skyLightColor.value);
    }
    // The image counts when it emits light even if gathers see another kind, because its settings
    // then still shape the lighting.
    const bool image = !s.iblImageFile.value.empty() && (gi == EnvironmentType::IBL || s.iblEmitLight.value);
    if (image) {
        // The leading 1 or 0 tells a readable file from an unreadable one, so an empty file, whose
        // size is 0, does not share the three zeros of a failed read.
        const std::optional<FileBytesDigest> bytes = digestFileAt(s.iblImageFile.value);
        // An image that cannot be read lights nothing the same way twice.
        d.u32(bytes ? 1 : 0).u64(bytes ? bytes->size : 0).u64(bytes ? bytes->digest : 0);
        d.u32(uint32_t(s.iblSamples.value)).f32(s.iblIntensity.value).f32(s.iblBandingVsNoise.value);
        d.f32(s.iblTurnDome.value).f32(s.iblSpecularBoost.value).u32(s.iblSwapYZ.value).u32(s.iblEmitLight.value);
        d.u32(s.iblEmitDiffuse.value).u32(s.iblEmitSpecular.value).u32(s.iblShadows.value);
        d.u32(s.iblEmitPhotons.value).u32(uint32_t(s.iblCausticsPhotons.value));
        d.u32(uint32_t(s.iblGlobalPhotons.value)).u32(uint32_t(s.iblPhotonEnergy.value));
        d.f32(s.iblGIEnvBlur.value).f32(frameSettings.inputGamma.value);
    }
    return d.get();
}

// Unlike the current digest, this one mixes in the sky and image settings whatever kind is
// selected. Its field order has to stay as it is, or digests recorded with it no longer match.
uint64_t earlierEnvironmentLightDigest(const EnvironmentSettingsBase& s, const FrameSettingsBase& frameSettings)
{
    LightDigest d;
    d.u32(s.giEnvironment.getValue()).f32(s.giEnvironmentIntensity.value).f32(s.giPrimaryScale.value);
    d.f32(s.giSecondaryScale.value).color(s.globalAmbientColor.value).text(s.skyLightShader.value);
    d.color(s.skyLightColor.value).u32(uint32_t(s.iblSamples.value)).text(s.iblImageFile.value);
    FileStamp image;
    // Without a file name or a stamp nothing is added here, not even zeros. Rewriting the same
    // bytes changes the last-write time and with it the digest.
    if (!s.iblImageFile.value.empty() && getFileStamp(s.iblImageFile.value, image)) {
        d.u64(image.size).u64(uint64_t(image.modified));
    }
    d.f32(s.iblIntensity.value).f32(s.iblBandingVsNoise.value).f32(s.iblTurnDome.value);
    d.f32(s.iblSpecularBoost.value).u32(s.iblSwapYZ.value).u32(s.iblEmitLight.value).u32(s.iblEmitDiffuse.value);
    d.u32(s.iblEmitSpecular.value).u32(s.iblShadows.value).u32(s.iblEmitPhotons.value);
    d.u32(uint32_t(s.iblCausticsPhotons.value)).u32(uint32_t(s.iblGlobalPhotons.value));
    d.u32(uint32_t(s.iblPhotonEnergy.value)).f32(s.iblGIEnvBlur.value).f32(frameSettings.inputGamma.value);
    return d.get();
}

} // namespace zr
