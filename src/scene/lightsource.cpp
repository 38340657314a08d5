/*
 * Gives the answers a light falls back on where its kind overrides nothing: full transmission, a
 * straight-up direction, no finite distance and influence everywhere. The shadowed query builds on
 * the kind's own methods: it takes the unshadowed light first, then scales each channel by the
 * transmission. Colour ramps are evaluated separately, without any light's state.
 */
#include "scene/lightsource.h"

#include <algorithm>

namespace zr {

LightSource::LightSource(const std::string& name_)
    : name(name_), bounds(Vec3<float>(-1e12f, -1e12f, -1e12f), Vec3<float>(1e12f, 1e12f, 1e12f))
{
}

void LightSource::shadowColor(Color& out, const Vec3<float>&, ShaderContext&, float)
{
    out = Color::WHITE;
}

void LightSource::getDirection(Vec3<float>& out, const Vec3<float>&)
{
    out = Vec3<float>(0.0f, 1.0f, 0.0f);
}

float LightSource::getDistance(const Vec3<float>&)
{
    return -1.0f;
}

void LightSource::illuminateShadowed(const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
    Color& out, Color& unshadowed)
{
    illuminate(unshadowed, point, normal, context, false);
    Color transmission;
    shadowColor(transmission, point, context, 1.0f);
    out = Color(unshadowed.r * transmission.r, unshadowed.g * transmission.g, unshadowed.b * transmission.b,
        unshadowed.a * transmission.a);
}

bool LightSource::affectsPoint(const Vec3<float>&)
{
    return true;
}

Color& LightSource::evaluateRampColor(Color& out, float t, const std::vector<Color>& colors,
    const std::vector<float>& positions)
{
    const size_t n = std::min(colors.size(), positions.size());
    if (colors.empty()) {
        return out = Color::WHITE;
    }
    if (t < 0.0f) {
        return out = colors.front();
    }
    if (t > 1.0f) {
        return out = Color::BLACK;
    }
    if (n == 0) {
        return out = colors.front();
    }
    size_t i = 0;
    // Finds the first position not below t. A NaN t passes both range tests above, fails each
    // comparison here and so ends at the last paired colour.
    while (i < n && !(t <= positions[i])) {
        ++i;
    }
    if (i == 0) {
        return out = colors.front();
    }
    if (i == n) {
        return out = colors[n - 1];
    }
    const float d = positions[i] - positions[i - 1];
    if (d < 0.0001f) {
        return out = colors[i - 1];
    }
    // With positions 0.2 and 0.6, t = 0.3 gives d = 0.4 and f = 0.25: three quarters of a, one
    // quarter of b.
    const float f = (t - positions[i - 1]) / d;
    const Color& a = colors[i - 1];
    const Color& b = colors[i];
    return out = Color(a.r * (1.0f - f) + b.r * f, a.g * (1.0f - f) + b.g * f, a.b * (1.0f - f) + b.b * f,
               a.a * (1.0f - f) + b.a * f);
}

} // namespace zr
