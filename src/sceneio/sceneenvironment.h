// What rays see when they leave the scene, per ray type, from the
// environment settings; every camera gets its own copy.
#pragma once

#include <cstdint>

namespace zr {

struct CameraEnvironment;
class EnvironmentSettingsBase;
class FrameSettingsBase;
class QMXMaterialConverter;

// Fills `environment`: black colour, eleven shaders (one per ray type) and
// twelve weights (the last one for final gather rays past the first
// bounce), with the sky light or the image environment where the settings
// ask for them. False only when an image environment is asked for and its
// image gives no texture.
bool createSceneEnvironment(const EnvironmentSettingsBase& settings, const FrameSettingsBase& frameSettings,
    QMXMaterialConverter& converter, CameraEnvironment& environment);

// A digest (LightDigest) of the settings that determine the light the
// environment gives gathers, photons and the image light: the kinds, the
// intensities and scales and the ambient colour; the sky's colour or
// shader where gathers see the sky; the image's settings, the input gamma
// and the image by its bytes (digestFileAt: whatever the name it is given
// by, whenever it was written) where gathers see the image or it lights
// the scene. The environment seen by other rays alone is left out.
uint64_t environmentLightDigest(const EnvironmentSettingsBase& settings, const FrameSettingsBase& frameSettings);

// The digest files recorded before the image was known by its bytes: every
// one of those settings, the image by its name, size and last-write time.
uint64_t earlierEnvironmentLightDigest(const EnvironmentSettingsBase& settings,
    const FrameSettingsBase& frameSettings);

} // namespace zr
