// The GI light: the light source through which the GI manager's irradiance
// reaches surface shading, as an ambient light of cosine factor 1.
#pragma once

#include "scene/lightsource.h"

namespace zr {

class GIManager;

class IndirectDiffuseLight : public LightSource {
public:
    // Named "ZR_GILight", with the ambient and indirect categories (and so
    // left out of every light sum that excludes indirect light).
    explicit IndirectDiffuseLight(GIManager* giManager);

    // Black where the context takes no GI; the irradiance over pi when the
    // context's mask includes shadows, else the background along its ray.
    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point, const Vec3<float>& reflection) override;
    Color& getColor(Color& out) override;
    // Shadowed: the irradiance itself, never brighter than the unshadowed
    // colour, which is the background along the ray.
    void illuminateShadowed(const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context, Color& out,
        Color& unshadowed) override;

    GIManager* giManager;
};

} // namespace zr
