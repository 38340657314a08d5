/*
 * Computes the colour a ray picks up from the environment, from the ray's direction and its
 * weight1. Gradient and constant colours are gamma-corrected in the constructors, so shading only
 * scales them, while image colours are corrected after each lookup and only when the texture is
 * not HDR. Without a ray the two plain kinds use a white weight and the image gives black.
 */
#include "shading/environmentshaders.h"

#include "scene/ray.h"
#include "shading/colorops.h"
#include "shading/shadercontext.h"
#include "texture/texture.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace colorops;

namespace {

const Color& colorWeightOf(const ShaderContext& context)
{
    return context.ray ? context.ray->weight1 : Color::WHITE;
}

} // namespace

GradientEnvironmentShader::GradientEnvironmentShader(const Color& upper_, const Color& lower_, float gamma,
    const std::string& name_)
    : EnvironmentShaderInterface(name_), upper(gammaCorrect(upper_, gamma)), lower(gammaCorrect(lower_, gamma))
{
}

Color& GradientEnvironmentShader::shade(Color& out, ShaderContext& context) const
{
    const float y = context.ray ? context.ray->direction.y : 0.0f;
    const float up = 0.5f * y + 0.5f;
    const float down = 0.5f - 0.5f * y;
    // The squared weights do not add up to one: y = 0.5 gives 0.5625 of the upper colour and
    // 0.0625 of the lower.
    const Color sky = add(mul(upper, up * up), mul(lower, down * down));
    return out = mul(sky, colorWeightOf(context));
}

ConstantEnvironmentShader::ConstantEnvironmentShader(const Color& colour_, float gamma, const std::string& name_)
    : EnvironmentShaderInterface(name_), colour(gammaCorrect(colour_, gamma))
{
}

Color& ConstantEnvironmentShader::shade(Color& out, ShaderContext& context) const
{
    return out = mul(colour, colorWeightOf(context));
}

IBLEnvironmentShader::IBLEnvironmentShader(ZRTexture* texture_, bool remapAxes_, float rotationDegrees,
    float gatherBlur_, const std::string& name_, float gamma_)
    : EnvironmentShaderInterface(name_), texture(texture_), gamma(gamma_), gatherBlur(gatherBlur_),
      rotation(float(double(rotationDegrees) * M_PI / 180.0)), remapAxes(remapAxes_)
{
}

void IBLEnvironmentShader::directionToUV(const Vec3<float>& d, float& u, float& v) const
{
    const float a = d.x;
    const float b = remapAxes ? -d.z : d.y;
    const float c = remapAxes ? d.y : d.z;
    // With remapAxes, straight up (0, 1, 0) has c = 1, so theta is pi and v is 1; straight down
    // gives v = 0.
    const float theta = std::acos(std::clamp(-c, -1.0f, 1.0f));
    const float s = std::sin(theta);
    // 0 / 0 at the poles is no number and clamps to -1.
    const float q = a / s;
    const float x = std::isnan(q) ? -1.0f : std::clamp(q, -1.0f, 1.0f);
    float phi = std::acos(x);
    // acos covers only 0 to pi, so a negative b takes the mirrored angle: a = 0, b = -1 turns pi /
    // 2 into 3 pi / 2, which is u = 0.75 without rotation.
    if (!(b >= 0.0f)) {
        phi = float(2.0 * M_PI - double(phi));
    }
    // The result is not wrapped, so u is negative where the rotation exceeds phi.
    phi -= rotation;
    u = float(double(phi) / (2.0 * M_PI));
    v = float(double(theta) / M_PI);
}

Color& IBLEnvironmentShader::shade(Color& out, ShaderContext& context) const
{
    if (!texture || !context.ray) {
        return out = Color::BLACK;
    }
    const Ray& ray = *context.ray;
    const float w = ray.type == RAY_FINAL_GATHER ? std::max(gatherBlur, 0.005f) : 0.001f;
    float u, v;
    directionToUV(ray.direction, u, v);
    Color c = texture->lookup(Vec2<float>(u, v), Vec2<float>(w, 0.0f), Vec2<float>(0.0f, w));
    if (!texture->isHDR()) {
        c = gammaCorrect(c, gamma);
    }
    const Color& weight = ray.weight1;
    return out = Color(c.r * weight.r, c.g * weight.g, c.b * weight.b, 0.0f);
}

} // namespace zr
