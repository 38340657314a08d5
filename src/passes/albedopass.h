// "tpAlbedo": the colour a surface reflects under plain white ambient light,
// shaded by the surface's own shader with the ambient component alone and a
// single white light in place of the scene's.
#pragma once

#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "shading/renderpass.h"

namespace zr {

// White everywhere with a cosine factor of 1; only its ambient component
// is on.
class AlbedoLight : public LightSource {
public:
    AlbedoLight();

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight) override;
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point, const Vec3<float>& reflection) override;
    void getDirection(Vec3<float>& out, const Vec3<float>& point) override;
    Color& getColor(Color& out) override;
    void illuminateShadowed(const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context, Color& out,
        Color& unshadowed) override;
    bool affectsPoint(const Vec3<float>& point) override;
};

class AlbedoPass : public RenderPass {
public:
    AlbedoPass();

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;

    const LightSet& getAlbedoLights() const { return albedoLights; }

private:
    // Owns its one AlbedoLight; shared by all threads, only read.
    LightSet albedoLights;
};

} // namespace zr
