// The ray-traced shadow samplers: stratified points on the light's disc
// (Shirley and Chiu's concentric mapping), square, or the part of the square
// above the shading point's horizon (a fan of triangles, each sampled by the
// square-root warp), one shadow ray each.
#include "shading/shadowsampler.h"

#include "platform/random.h"
#include "platform/sampling.h"
#include "platform/vecops.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/horizonclip.h"
#include "shading/orthonormalbasis.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zr {

using namespace vecops;

namespace {

const float kQuarterPi = 0.78539816f;

void concentricDisc(float a, float b, float& x, float& y)
{
    float r, phi;
    if (a > -b) {
        if (a > b) {
            r = a;
            phi = kQuarterPi * (b / a);
        } else {
            r = b;
            phi = kQuarterPi * (2.0f - a / b);
        }
    } else {
        if (b > a) {
            r = -a;
            phi = kQuarterPi * (4.0f + b / a);
        } else {
            r = -b;
            phi = b != 0.0f ? kQuarterPi * (6.0f - a / b) : 0.0f;
        }
    }
    x = r * std::cos(phi);
    y = r * std::sin(phi);
}

// [0, 1], a NaN becoming 0.
float unitClamp(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

bool tooDeep(const ShaderContext& context, uint32_t maxDepth)
{
    return context.ray && uint32_t(context.ray->rayDepth) >= maxDepth;
}

// Averages the transmissions towards the targets that `target` makes of
// the stratified square samples (a, b) in [-1, 1]^2.
template <typename Target>
Color& stratified(Color& out, ShaderContext& context, const LightSource& light, uint32_t sampleCount, float quality,
    Target target)
{
    const uint32_t n = shadowRayCount(context, sampleCount, quality);
    std::pair<uint32_t, uint32_t> factors;
    getNearSquareFactors(n, factors);
    const uint32_t nx = factors.first, ny = factors.second;
    RandomGenerator& rng = context.getRandom();
    const Vec3<float> P = context.hit->position;
    Color sum = Color::BLACK;
    for (uint32_t j = 0; j < ny; ++j) {
        for (uint32_t i = 0; i < nx; ++i) {
            const float r1 = rng.nextFloat();
            const float r2 = rng.nextFloat();
            const float a = 2.0f * (r1 + float(i)) / float(nx) - 1.0f;
            const float b = 2.0f * (r2 + float(j)) / float(ny) - 1.0f;
            Color T;
            context.traceShadowRay(T, P, target(P, a, b), light.index, context.hit->instance);
            sum = Color(sum.r + T.r, sum.g + T.g, sum.b + T.b, sum.a + T.a);
        }
    }
    const float w = 1.0f / float(nx * ny);
    return out = Color(sum.r * w, sum.g * w, sum.b * w, sum.a * w);
}

} // namespace

uint32_t shadowRayCount(const ShaderContext& context, uint32_t sampleCount, float quality)
{
    if (context.secondary) {
        return 1;
    }
    float q = quality < 1.0f ? quality : 1.0f;
    if (!(q > 0.0f)) {
        q = 0.0f;
    }
    uint32_t c = uint32_t(float(sampleCount) * std::sqrt(q));
    const RenderSettingsBase& settings = *context.passData->renderSettings;
    if (c <= settings.minShadowRays.value) {
        c = settings.minShadowRays.value;
    }
    if (settings.maxShadowRays.value <= c) {
        c = settings.maxShadowRays.value;
    }
    return c == 0 ? 1 : c;
}

RTDirectionalShadowSampler::RTDirectionalShadowSampler(LightSource* light_, const Vec3<float>& direction_,
    float angleDegrees, uint32_t sampleCount_, uint32_t, uint32_t maxDepth_, float planeDistance_)
    : ShadowSampler(light_), direction(direction_),
      spread(std::fabs(float(std::sin(double(angleDegrees) * 3.141592653589793 / 180.0)))),
      sampleCount(std::min(sampleCount_, 256u)), maxDepth(maxDepth_), planeDistance(planeDistance_)
{
}

Color& RTDirectionalShadowSampler::sample(Color& out, ShaderContext& context, float quality) const
{
    if (tooDeep(context, maxDepth)) {
        return out = Color::WHITE;
    }
    Vec3<float> U, V;
    buildOrthonormalBasis(direction, U, V);
    return stratified(out, context, *light, sampleCount, quality, [&](const Vec3<float>& P, float a, float b) {
        float x, y;
        concentricDisc(a, b, x, y);
        const Vec3<float> o = mul(add(mul(U, x), mul(V, y)), spread);
        const Vec3<float> Ls = normalized(sub(o, direction));
        if (planeDistance == NO_PLANE) {
            return add(P, mul(Ls, 1e16f));
        }
        const float t = (planeDistance + dot(P, direction)) / dot(direction, neg(Ls));
        return t < 0.0f ? P : add(P, mul(Ls, t));
    });
}

RTPointShadowSampler::RTPointShadowSampler(LightSource* light_, const Vec3<float>& centre_, float radius_,
    uint32_t sampleCount_, uint32_t, uint32_t maxDepth_)
    : ShadowSampler(light_), centre(centre_), radius(radius_), sampleCount(std::min(sampleCount_, 256u)),
      maxDepth(maxDepth_)
{
}

Color& RTPointShadowSampler::sample(Color& out, ShaderContext& context, float quality) const
{
    if (tooDeep(context, maxDepth)) {
        return out = Color::WHITE;
    }
    const Vec3<float> W = normalized(sub(centre, context.hit->position));
    Vec3<float> U, V;
    buildOrthonormalBasis(W, U, V);
    return stratified(out, context, *light, sampleCount, quality, [&](const Vec3<float>&, float a, float b) {
        float x, y;
        concentricDisc(a, b, x, y);
        return add(centre, mul(add(mul(U, x), mul(V, y)), radius));
    });
}

RTAreaShadowSampler::RTAreaShadowSampler(LightSource* light_, const Mtx4<float>& transform_, uint32_t sampleCount_,
    uint32_t, uint32_t maxDepth_)
    : ShadowSampler(light_), transform(transform_), sampleCount(std::min(sampleCount_, 256u)), maxDepth(maxDepth_)
{
}

Color& RTAreaShadowSampler::sample(Color& out, ShaderContext& context, float quality) const
{
    return sampleAbove(out, context, quality, context.hit->normal);
}

Color& RTAreaShadowSampler::sampleAbove(Color& out, ShaderContext& context, float quality,
    const Vec3<float>& horizon) const
{
    if (tooDeep(context, maxDepth)) {
        return out = Color::WHITE;
    }
    const float* m = transform.m;
    const Vec3<float> X(m[0], m[1], m[2]), Y(m[4], m[5], m[6]), T(m[12], m[13], m[14]);
    const Vec3<float> corners[4] = {sub(sub(T, X), Y), sub(add(T, X), Y), add(add(T, X), Y), add(sub(T, X), Y)};
    Vec3<float> part[5];
    int count = 0;
    const HorizonSide side = clipAboveHorizon(corners, context.hit->position, horizon, part, count);
    // The visible polygon as a fan of triangles from its first corner.
    float upTo[3];
    int triangles = 0;
    float total = 0.0f;
    for (int k = 1; side == HorizonSide::Cut && k + 1 < count; ++k) {
        total += std::sqrt(lengthSquared(cross(sub(part[k], part[0]), sub(part[k + 1], part[0]))));
        upTo[triangles++] = total;
    }
    // The whole square where the plane does not cut it: wholly above it, or
    // nothing above it, where a caller that still weighs the light weighs
    // it whole (the signed sum).
    if (!(total > 0.0f)) {
        return stratified(out, context, *light, sampleCount, quality, [&](const Vec3<float>&, float a, float b) {
            return Vec3<float>(a * m[0] + b * m[4] + m[12], a * m[1] + b * m[5] + m[13], a * m[2] + b * m[6] + m[14]);
        });
    }
    // The first coordinate picks a triangle by area and, rescaled, the
    // distance from the fan's corner (by its square root: uniform by area),
    // the second the place along the far edge. Each stratum of the square
    // thus maps to an equal share of the polygon's area.
    return stratified(out, context, *light, sampleCount, quality, [&](const Vec3<float>&, float a, float b) {
        const float u = 0.5f * (a + 1.0f) * total;
        const float v = 0.5f * (b + 1.0f);
        int k = 0;
        while (k + 1 < triangles && u >= upTo[k]) {
            ++k;
        }
        const float from = k > 0 ? upTo[k - 1] : 0.0f;
        const float r = std::sqrt(unitClamp((u - from) / (upTo[k] - from)));
        const Vec3<float> e1 = sub(part[k + 1], part[0]);
        const Vec3<float> e2 = sub(part[k + 2], part[0]);
        return add(part[0], add(mul(e1, r * (1.0f - v)), mul(e2, r * v)));
    });
}

} // namespace zr
