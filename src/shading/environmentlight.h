// A light made of an environment shader: unshadowed it lights a point with
// the environment seen along the normal; shadowed it hands its shader to the
// shading context, whose GI light adds the environment, and gives nothing.
#pragma once

#include "scene/lightsource.h"
#include "shading/surfaceshaderinterface.h"

#include <memory>
#include <string>

namespace zr {

class EnvironmentLight final : public LightSource {
public:
    // Owns the shader. Only the ambient component is set.
    EnvironmentLight(std::unique_ptr<EnvironmentShaderInterface> shader, bool castShadows, std::string name);
    ~EnvironmentLight() override;

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0.0f, 0.0f, 0.0f);
    }
    Color& getColor(Color& out) override { return out = Color::BLACK; }

    EnvironmentShaderInterface* shader;
    // The light's own switch; the component word's shadow bit stays clear.
    bool castShadows;
};

} // namespace zr
