/*
 * Lights points from two kinds of rectangle, both taken from a placement matrix and shining to one
 * side only. The shared base derives centre, normal and corners once, and the later calls read
 * them. The area light splits its work: illuminate gives the attenuated, shadowed colour, and
 * cosineFactor integrates over the part of the rectangle above the surface's horizon. The window
 * light sends light along its normal and fades it towards the sides within a spread angle. Corner
 * order matters throughout, because it sets the sign of the edge sum.
 */
#include "shading/arealights.h"

#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/transform.h"
#include "shading/attenuation.h"
#include "shading/colorops.h"
#include "shading/horizonclip.h"
#include "shading/photoncreation.h"
#include "shading/shadercontext.h"
#include "shading/shadowsampler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zr {

using namespace vecops;
using colorops::luminance;

namespace {

constexpr uint32_t SHADOW_DEPTH_LIMIT = 10;

// X and Y are half edges and T is the centre, so the sides are 2|X| and 2|Y| long. The lit side
// faces along -Z.
struct Rectangle {
    Vec3<float> X, Y, Z, T;
};

Rectangle rectangleOf(const Mtx4<float>& m)
{
    return Rectangle{Vec3<float>(m.m[0], m.m[1], m.m[2]), Vec3<float>(m.m[4], m.m[5], m.m[6]),
        Vec3<float>(m.m[8], m.m[9], m.m[10]), Vec3<float>(m.m[12], m.m[13], m.m[14])};
}

// Walks round the outline so that neighbours in the array share an edge; the edge sum and the
// nearest point search depend on it. With T at 0 and unit X and Y the corners are (-1,-1), (1,-1),
// (1,1), (-1,1).
void cornersOf(const Rectangle& r, Vec3<float> corners[4])
{
    corners[0] = sub(sub(r.T, r.X), r.Y);
    corners[1] = sub(add(r.T, r.X), r.Y);
    corners[2] = add(add(r.T, r.X), r.Y);
    corners[3] = add(sub(r.T, r.X), r.Y);
}

// [0, 1], a NaN (a degenerate rectangle) becoming 0.
float clamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// The direction from p to the point of the rectangle nearest to where the
// reflected ray meets its plane.
Vec3<float> nearestOnRectangle(const Vec3<float>& p, Vec3<float> r, const Vec3<float>& T, const Vec3<float>& n,
    const Vec3<float> c[4])
{
    const float D = dot(T, n);
    // A ray almost parallel to the plane would divide by nearly zero below, so it is tilted
    // slightly against the normal, towards the plane for a point on the lit side.
    if (std::fabs(dot(n, r)) < 0.0001f) {
        r = normalized(sub(r, mul(n, 0.001f)));
    }
    float t = (D - dot(n, p)) / dot(r, n);
    // The plane lies behind the ray. Removing 1.001 times the normal part just reverses it: 0.5
    // becomes -0.0005. The ray now meets the plane far out on the side it was heading for, and the
    // clamping below brings that hit back to the border.
    if (t < 0.0f) {
        r = normalized(sub(r, mul(n, 1.001f * dot(r, n))));
        t = (D - dot(n, p)) / dot(n, r);
    }
    const Vec3<float> H = add(p, mul(r, t));
    const Vec3<float> e1 = sub(c[1], c[0]);
    const Vec3<float> e3 = sub(c[3], c[0]);
    // u and w are fractions along the two edges that leave corner 0. Clamping them separately
    // finds the nearest point as long as those edges are at right angles.
    const float u = clamp01(dot(sub(H, c[0]), e1) / lengthSquared(e1));
    const float w = clamp01(dot(sub(H, c[0]), e3) / lengthSquared(e3));
    return normalized(sub(add(add(c[0], mul(e1, u)), mul(e3, w)), p));
}

// 5 times Lambert's sum over the polygon's edges seen from p: each edge adds
// the angle it subtends times the cosine between its plane's normal and N.
// An edge whose cross product vanishes adds 0. `fine` takes each angle from
// atan2 of the sine and cosine, exact for the short edges that clipping
// makes near a corner, where acos of the cosine (the rectangle's own sum)
// is off by up to 3e-4 radians.
float edgeSum(const Vec3<float>* c, int count, const Vec3<float>& p, const Vec3<float>& N, bool fine)
{
    // Room for five corners, the most that a rectangle has after being cut by one plane.
    Vec3<float> v[5];
    for (int i = 0; i < count; ++i) {
        v[i] = normalized(sub(c[i], p));
    }
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const Vec3<float>& a = v[i];
        const Vec3<float>& b = v[(i + 1) % count];
        const Vec3<float> axb = cross(a, b);
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN, hence the clamp.
        const float theta = fine ? std::atan2(std::sqrt(lengthSquared(axb)), dot(a, b))
                                 : std::acos(std::clamp(dot(a, b), -1.0f, 1.0f));
        sum += theta * dot(normalized(axb), N);
    }
    return 5.0f * sum;
}

} // namespace

// Both rectangles.

RectangleLightBase::RectangleLightBase(const std::string& name_, const LightScales& scales_,
    const Mtx4<float>& objectToWorld_, float reach, const Color& colour_, bool castShadows,
    AttenuationSettings* attenuation_)
    : SimpleLightSourceBase(name_, scales_), objectToWorld(objectToWorld_), worldToObject(inverseOf(objectToWorld_)),
      colour(colour_), reachSquared(reach * reach), attenuation(attenuation_)
{
    setDiffuse(true);
    setSpecular(true);
    setCastShadows(castShadows);
    const Rectangle r = rectangleOf(objectToWorld);
    position = r.T;
    normal = normalized(neg(r.Z));
    cornersOf(r, corners);
    bounds = reachBox(position, reach);
}

RectangleLightBase::~RectangleLightBase()
{
    delete attenuation;
}

// Signed distance from the rectangle's plane, positive on the lit side. It is a true distance only
// because the normal is unit length.
float RectangleLightBase::heightOf(const Vec3<float>& p) const
{
    return dot(normal, sub(p, position));
}

// Measured from the centre, not from the nearest point of the rectangle.
float RectangleLightBase::attenuationAt(const Vec3<float>& p) const
{
    return attenuation ? attenuation->attenuate(std::sqrt(lengthSquared(sub(p, position)))) : 1.0f;
}

void RectangleLightBase::shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float weight)
{
    sampledShadowColor(out, context, weight);
}

void RectangleLightBase::getSpecularDirection(Vec3<float>& out, const Vec3<float>& p, const Vec3<float>& reflection)
{
    out = nearestOnRectangle(p, reflection, position, normal, corners);
}

void RectangleLightBase::getDirection(Vec3<float>& out, const Vec3<float>& p)
{
    out = normalized(sub(position, p));
}

float RectangleLightBase::getDistance(const Vec3<float>& p)
{
    return std::sqrt(lengthSquared(sub(position, p)));
}

bool RectangleLightBase::affectsPoint(const Vec3<float>& p)
{
    return lengthSquared(sub(p, position)) < reachSquared;
}

// Area light.

SimpleAreaLight::SimpleAreaLight(const Mtx4<float>& objectToWorld_, const Vec3<float>&, float reach,
    const Color& colour_, bool castShadows, AttenuationSettings* attenuation_, int32_t diffusePhotons,
    int32_t specularPhotons, float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples,
    const LightScales& scales_, bool clampToIntensity_, std::string name_)
    : RectangleLightBase(name_, scales_, objectToWorld_, reach, colour_, castShadows, attenuation_),
      clampToIntensity(clampToIntensity_)
{
    // Clockwise seen from the lit side.
    if (dot(cross(sub(corners[1], corners[0]), sub(corners[2], corners[0])), normal) > 0.0f) {
        // Reverses the order while neighbours still share an edge. Unit axes X, Y, Z give a normal
        // of -Z and a dot product of -4, so nothing is swapped. With Z mirrored the product is +4,
        // and without the swap the edge sum of a surface facing the light would be negative.
        std::swap(corners[0], corners[3]);
        std::swap(corners[1], corners[2]);
    }
    shadowSampler = new RTAreaShadowSampler(this, objectToWorld, uint32_t(std::max(shadowSamples, 0)),
        uint32_t(std::max(minShadowSamples, 0)), SHADOW_DEPTH_LIMIT);
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::AREA_EMITTER;
    request.transform = objectToWorld;
    request.diffuseCount = diffusePhotons;
    request.specularCount = specularPhotons;
    // The intensity is used as the factor unchanged, whereas the point and spot lights multiply it
    // by 12 first.
    createEmitter(request, colour, photonIntensity);
}

void SimpleAreaLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>& N, ShaderContext& context,
    bool castShadows)
{
    if (heightOf(p) < 0.0f) {
        out = Color::BLACK;
        return;
    }
    const float a = attenuationAt(p);
    // Tested before the ray type scale, so a large scale cannot bring back a point that is
    // rejected here.
    if (luminance(colour) * a < 0.0005f) {
        out = Color::BLACK;
        return;
    }
    out = colorops::mul(colour, a * rayScale(context));
    if (castShadows) {
        // Over the part of the rectangle the cosine factor measures: a ray
        // aimed behind the surface would find the surface itself.
        Color shadow = Color::WHITE;
        if (tracesShadows(context)) {
            // The cast holds because the constructor makes exactly this sampler type and
            // tracesShadows has ruled out null. A different sampler for this light would need this
            // line changed too.
            static_cast<const RTAreaShadowSampler*>(shadowSampler)->sampleAbove(shadow, context, 1.0f, N);
        }
        out = colorops::mul(out, shadow);
    }
}

// Not limited to 1: a 2 by 2 square seen face on from distance 1 adds four edges of about 1.231 *
// 0.707, and times 5 that is about 17.4.
float SimpleAreaLight::cosineFactor(const Vec3<float>& p, const Vec3<float>& N)
{
    if (heightOf(p) < 0.0f) {
        return 0.0f;
    }
    Vec3<float> part[5];
    int count = 0;
    switch (clipAboveHorizon(corners, p, N, part, count)) {
    case HorizonSide::Above:
        return std::max(edgeSum(corners, 4, p, N, false), -0.99999f);
    case HorizonSide::Below:
        return 0.0f;
    case HorizonSide::Cut:
        break;
    }
    // The finer angles are needed for short clipped edges. The clipped part lies above the
    // horizon, so a sum below 0 can only be rounding and is raised to 0.
    return std::max(edgeSum(part, count, p, N, true), 0.0f);
}

// Sums the whole rectangle without clipping, so parts below the horizon count against the rest and
// the result may be negative, down to -0.99999.
float SimpleAreaLight::signedCosineFactor(const Vec3<float>& p, const Vec3<float>& N)
{
    if (heightOf(p) < 0.0f) {
        return 0.0f;
    }
    return std::max(edgeSum(corners, 4, p, N, false), -0.99999f);
}

// Window light.

SimpleWindowLight::SimpleWindowLight(const Mtx4<float>& objectToWorld_, const Vec3<float>&, float reach,
    const Color& colour_, bool castShadows, AttenuationSettings* attenuation_, int32_t, int32_t,
    float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples, const LightScales& scales_,
    float spreadAngle, std::string name_)
    : RectangleLightBase(name_, scales_, objectToWorld_, reach, colour_, castShadows, attenuation_)
{
    // Half the spread, in radians. The two unnamed constructor parameters are photon counts, which
    // this light does not use.
    const double h = double(spreadAngle) * 0.5 * M_PI / 180.0;
    halfSpread = float(h);
    tanHalfSpread = float(std::tan(h));
    const float s = float(std::sin(h)), c = float(std::cos(h));
    sideAxes[0] = Vec3<float>(-1.0f, 0.0f, 0.0f);
    sideAxes[1] = Vec3<float>(1.0f, 0.0f, 0.0f);
    sideAxes[2] = Vec3<float>(0.0f, -1.0f, 0.0f);
    sideAxes[3] = Vec3<float>(0.0f, 1.0f, 0.0f);
    // Each plane starts at one edge of the local square and leans outwards by half the spread. The
    // lit side has negative local z, so the +s term widens the allowed area with distance. For a
    // spread of 60 degrees, at local z = -2, the limit is (1 + 0.5 * 2) / 0.866, about 2.31.
    cutoffPlanes[0] = Vec3<float>(-c, 0.0f, s);
    cutoffPlanes[1] = Vec3<float>(c, 0.0f, s);
    cutoffPlanes[2] = Vec3<float>(0.0f, -c, s);
    cutoffPlanes[3] = Vec3<float>(0.0f, c, s);

    // Four half spreads make an angle of twice the spread: 30 degrees gives 60. The last argument
    // is the constant of the window's plane, which added to dot(normal, x) gives 0 for a point x
    // on the window.
    shadowSampler = new RTDirectionalShadowSampler(this, normal, float(4.0 * h * 180.0 / M_PI),
        uint32_t(std::max(shadowSamples, 0)), uint32_t(std::max(minShadowSamples, 0)), SHADOW_DEPTH_LIMIT,
        -dot(position, normal));
    // Asking for photons logs an error and still makes an emitter, but with a factor of 0 its
    // power is zero.
    if (photonIntensity > 0.0f) {
        logMessage(LOG_ERROR, 3, "Photon emission from window lights not supported");
        PhotonObjectRequest request;
        request.kind = PhotonObjectRequest::AREA_EMITTER;
        request.transform = objectToWorld;
        createEmitter(request, colour, 0.0f);
    }
}

void SimpleWindowLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    const float H = heightOf(p);
    if (H < 0.0f) {
        out = Color::BLACK;
        return;
    }
    const float a = attenuationAt(p);
    // This threshold is ten times the area light's, so a window goes black at a brighter level.
    if (luminance(colour) * a < 0.005f) {
        out = Color::BLACK;
        return;
    }
    const Vec3<float> q = applyPoint(worldToObject, p);
    float f = 1.0f;
    for (int i = 0; i < 4; ++i) {
        // Points past a cut-off plane leave before the fade. With a spread of 0 the planes stand
        // at the edges themselves, so this return also keeps the division by a zero tangent from
        // being reached.
        if (dot(cutoffPlanes[i], q) > 1.0f) {
            out = Color::BLACK;
            return;
        }
        // Beyond an edge the light fades with the sideways angle. With an unscaled matrix, a
        // spread of 60 degrees and H = 2, e = 1.577 gives 0.289 / 0.577, so f is 0.5, and it
        // reaches 0 at about 2.155. Past a corner two sides multiply.
        const float e = dot(sideAxes[i], q);
        if (e > 1.0f) {
            // Held in [0, 1]: between the fade's end and the cut-off plane
            // the linear fade would turn negative.
            f *= clamp01(1.0f - ((e - 1.0f) / H) / tanHalfSpread);
        }
    }
    Color C = colorops::mul(colour, f * a * rayScale(context));
    out = shadowed(C, p, context, castShadows);
}

float SimpleWindowLight::cosineFactor(const Vec3<float>& p, const Vec3<float>& N)
{
    if (heightOf(p) < 0.0f) {
        return 0.0f;
    }
    // Light travels along the normal, so a surface facing the window gets 1 wherever it stands in
    // front. A surface turned away gets a negative value.
    return -dot(normal, N);
}

} // namespace zr
