/*
 * Draws cosine-weighted directions about a normal and recolours gathered radiance by GI factors
 * that depend on the depth. A direction starts as a point on the unit disc, is lifted onto the
 * hemisphere and then turned into a frame built around the normal. The recolouring shares no state
 * with the sampling.
 */
#include "gi/gisampling.h"

#include "platform/random.h"
#include "platform/vecops.h"
#include "schema/gisettings.h"
#include "shading/colorops.h"
#include "shading/shadingsample.h"

#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// Normalised unless its squared length is 0.
Vec3<float> normalizedOrZero(const Vec3<float>& v)
{
    const float l2 = lengthSquared(v);
    return l2 > 0.0f ? mul(v, 1.0f / std::sqrt(l2)) : v;
}

} // namespace

Vec3<float> sampleCosineHemisphere(RandomGenerator& rng, const Vec3<float>& n)
{
    const float u1 = rng.nextFloat();
    const float u2 = rng.nextFloat();
    const float phi = float(double(u1) * 6.283185307179586);
    // The square root spreads the points evenly over the disc's area, which makes the lifted
    // directions cosine weighted; u2 = 0.25 gives r = 0.5 and z of about 0.87.
    const float r = std::sqrt(u2);
    const float z2 = 1.0f - r * r;
    const float z = z2 > 0.0f ? std::sqrt(z2) : 0.0f;

    Vec3<float> a(0.0f, 0.0f, 0.0f);
    // A unit normal cannot have all three components at 0.6 or beyond, as 3 * 0.36 exceeds 1, so
    // one axis is picked and its cross product with n is not zero.
    if (n.x > -0.6f && n.x < 0.6f) {
        a.x = 1.0f;
    } else if (n.y > -0.6f && n.y < 0.6f) {
        a.y = 1.0f;
    } else if (n.z > -0.6f && n.z < 0.6f) {
        a.z = 1.0f;
    }
    const Vec3<float> t = normalizedOrZero(cross(a, n));
    const Vec3<float> b = normalizedOrZero(cross(n, t));
    const Vec3<float> d =
        add(add(mul(t, r * std::cos(phi)), mul(b, r * std::sin(phi))), mul(n, z));
    return normalizedOrZero(d);
}

void adjustGIIntensitySaturation(const GISettingsBase& settings, const ShadingSampleInterface* sample, int depth,
    Color& c)
{
    const bool primary = depth == 0;
    float intensity = primary ? settings.primaryIntensity.value : settings.secondaryIntensity.value;
    float saturation = primary ? settings.primarySaturation.value : settings.secondarySaturation.value;
    if (sample) {
        // The factors multiply, so 2 in the settings and 0.5 on the material cancel out.
        intensity *= primary ? sample->getPrimaryGIIntensity() : sample->getSecondaryGIIntensity();
        saturation *= primary ? sample->getPrimaryGISaturation() : sample->getSecondaryGISaturation();
    }
    float rgb[3] = {c.r, c.g, c.b};
    colorops::scaleIntensitySaturation(rgb, intensity, saturation);
    c.r = rgb[0];
    c.g = rgb[1];
    c.b = rgb[2];
}

} // namespace zr
