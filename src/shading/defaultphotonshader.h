// The photon shader of every material: stores photons where GI wants them,
// with their power adjusted to the GI settings, and chooses the photon's
// next step by Russian roulette over the material's colours (Jensen,
// "Realistic Image Synthesis Using Photon Mapping", 2001).
#pragma once

#include "shading/surfaceshaderinterface.h"

namespace zr {

class DefaultPhotonShader final : public PhotonShaderInterface {
public:
    // Specular when the material's specular or transparency colour is not a
    // constant black. The surface shader is not owned.
    DefaultPhotonShader(const SurfaceShaderInterface* surfaceShader, const std::string& name);

    // 1 when the photon was stored at this hit, else 0.
    uint32_t scatterPhoton(ShaderContext& context, PhotonRay& path, PhotonMap& map) const override;

    const SurfaceShaderInterface* surfaceShader;
};

// Hexcone HSV of r, g and b: hue in degrees, saturation and value.
void rgbToHsv(const float rgb[3], float& hue, float& saturation, float& value);
void hsvToRgb(float hue, float saturation, float value, float rgb[3]);

} // namespace zr
