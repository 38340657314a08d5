// The environment shaders: what a ray sees when it leaves the scene. A sky
// gradient, one constant colour, or a latitude-longitude image.
#pragma once

#include "shading/surfaceshaderinterface.h"

namespace zr {

class ZRTexture;

// Upper colour straight up (+y), lower colour straight down, a quarter of
// each at the horizon.
class GradientEnvironmentShader final : public EnvironmentShaderInterface {
public:
    // Both colours are gamma-corrected once, here.
    GradientEnvironmentShader(const Color& upper, const Color& lower, float gamma, const std::string& name);

    Color& shade(Color& out, ShaderContext& context) const override;

    Color upper;
    Color lower;
};

class ConstantEnvironmentShader final : public EnvironmentShaderInterface {
public:
    // The colour is gamma-corrected once, here.
    ConstantEnvironmentShader(const Color& colour, float gamma, const std::string& name);

    Color& shade(Color& out, ShaderContext& context) const override;

    Color colour;
};

// A latitude-longitude image around the scene; its result has alpha 0.
class IBLEnvironmentShader final : public EnvironmentShaderInterface {
public:
    // The texture is not owned and may be null (every ray then sees black).
    // With remapAxes the image's vertical axis is the scene's y axis.
    IBLEnvironmentShader(ZRTexture* texture, bool remapAxes, float rotationDegrees, float gatherBlur,
        const std::string& name, float gamma);

    Color& shade(Color& out, ShaderContext& context) const override;
    // The texture coordinates a direction is looked up at.
    void directionToUV(const Vec3<float>& direction, float& u, float& v) const;

    ZRTexture* texture;
    float gamma;
    float gatherBlur;
    // Radians.
    float rotation;
    bool remapAxes;
};

} // namespace zr
