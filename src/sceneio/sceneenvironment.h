// What rays see when they leave the scene, per ray type, from the
// environment settings; every camera gets its own copy.
#pragma once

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

} // namespace zr
