/*
 * Moves photons through the scene one hit at a time and works out the new ray of each kind of
 * bounce. A path is started with emit and then handed to tracePhoton, whose loop intersects the
 * ray and passes the hit to the material's photon shader. The bounce methods rewrite the ray,
 * power and state of the same path object in place, so the next turn of the loop simply traces
 * what the last bounce left. The directions come from photonFrame and cosineDirection.
 */
#include "photon/photontracing.h"

#include "gi/photonmap.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/renderstats.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "schema/rendersettings.h"
#include "shading/extradataframeguard.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// Bit of ray.flags that refract toggles on each crossing of a surface and reflectSpecular clears.
constexpr uint8_t INSIDE_FLAG = 1;

// The side a new direction leaves the surface on.
Vec3<float> leavingOrigin(const Vec3<float>& P, const Vec3<float>& N, const Vec3<float>& direction, float bias)
{
    const float offset = surfaceOffset(P, bias);
    // The offset follows the new direction, not N: a refracted photon starts behind the surface
    // and a mirrored one in front, so neither hits the surface it has just left.
    const float side = dot(direction, N) > 0.0f ? offset : -offset;
    return add(P, mul(N, side));
}

} // namespace

void photonFrame(const Vec3<float>& n, Vec3<float>& t, Vec3<float>& b)
{
    Vec3<float> a(0.0f, 0.0f, 0.0f);
    // For a unit n one of the three branches must hold: three components of 0.6 or more would give
    // a squared length of at least 1.08. So a is not left zero, and it is far enough from n for
    // the cross product to normalise well. For n = (0, 0, 1), a is the x axis, t = (0, -1, 0) and
    // b = (1, 0, 0).
    if (n.x > -0.6f && n.x < 0.6f) {
        a.x = 1.0f;
    } else if (n.y > -0.6f && n.y < 0.6f) {
        a.y = 1.0f;
    } else if (n.z > -0.6f && n.z < 0.6f) {
        a.z = 1.0f;
    }
    t = normalized(cross(a, n));
    b = normalized(cross(n, t));
}

Vec3<float> cosineDirection(const Vec3<float>& n, float u1, float u2)
{
    const float phi = float(2.0 * 3.141592653589793 * double(u1));
    // The square root spreads points evenly over the unit disc, and lifting them to the hemisphere
    // gives the cosine weighting. With u2 = 0.25 the disc radius is 0.5 and the height lz is
    // sqrt(0.75), about 0.866.
    const float s = std::sqrt(u2);
    const float lx = s * std::cos(phi), ly = s * std::sin(phi);
    const float lz = std::sqrt(std::max(0.0f, 1.0f - s * s));
    Vec3<float> t, b;
    photonFrame(n, t, b);
    return normalized(add(add(mul(t, lx), mul(b, ly)), mul(n, lz)));
}

void PhotonRayImpl::emit(uint8_t kind_, const Vec3<float>& origin, const Vec3<float>& direction,
    const float power_[3])
{
    kind = kind_;
    power[0] = power_[0];
    power[1] = power_[1];
    power[2] = power_[2];
    emissionDirection = direction;
    // The ray is replaced whole, so nothing of an earlier path, such as its depths or flags,
    // carries over; the fields set below must come after this.
    ray = Ray();
    ray.type = RAY_PHOTON;
    ray.origin = origin;
    ray.direction = direction;
    ray.differential = RayDifferential{};
    ray.seedWord = 0;
}

void PhotonRayImpl::tint(const Color& colour)
{
    power[0] *= colour.r;
    power[1] *= colour.g;
    power[2] *= colour.b;
}

void PhotonRayImpl::reflectDiffuse(const Vec3<float>& P, const Vec3<float>& N, const Color& colour)
{
    // Two named draws fix the order of the random numbers; as call arguments their order would be
    // left to the compiler.
    const float u1 = random.nextFloat();
    const float u2 = random.nextFloat();
    ray.direction = cosineDirection(N, u1, u2);
    // The direction lies in N's hemisphere, so the origin can move along N without a test of the
    // side.
    ray.origin = add(P, mul(N, surfaceOffset(P, bias)));
    ++ray.rayDepth;
    ++ray.giDepth;
    tint(colour);
    state = STATE_DIFFUSE;
}

void PhotonRayImpl::reflectSpecular(const Vec3<float>& P, const Vec3<float>& N, const Color& colour)
{
    const Vec3<float> d = ray.direction;
    ray.direction = normalized(sub(d, mul(N, 2.0f * dot(N, d))));
    ray.origin = leavingOrigin(P, N, ray.direction, bias);
    ++ray.rayDepth;
    ++ray.reflectionDepth;
    ray.flags &= uint8_t(~INSIDE_FLAG);
    tint(colour);
    state = STATE_SPECULAR;
}

void PhotonRayImpl::refract(const Vec3<float>& P, const Vec3<float>& N, const Color& colour, float ior)
{
    // N must face the arriving photon, so that c is negative and the transmitted ray below goes to
    // the far side of N.
    const Vec3<float> d = ray.direction;
    const float c = dot(N, d);
    const float current = ray.weight;
    // ray.weight holds the refractive index of the medium the photon is in. When it already equals
    // ior the photon counts as leaving, into a medium of index 1.
    const bool entering = current != ior;
    const float eta = entering ? current / ior : current;
    // k is the squared cosine of the refracted angle. Leaving index 1.5 with c = -0.8 gives 1 -
    // 2.25 * 0.36 = 0.19 and the photon passes; with c = -0.6 it gives -0.44, which is total
    // reflection.
    const float k = 1.0f - eta * eta * (1.0f - c * c);
    if (k < 0.0f) {
        // Totally reflected: the photon stays in its medium, on its side.
        ray.direction = normalized(sub(d, mul(N, 2.0f * c)));
    } else {
        ray.direction = normalized(sub(mul(sub(d, mul(N, c)), eta), mul(N, std::sqrt(k))));
        ray.weight = entering ? ior : 1.0f;
        ray.flags ^= INSIDE_FLAG;
    }
    // Total reflection shares these lines too: it counts towards refractionDepth and ends in
    // STATE_REFRACTED, with index and inside flag unchanged.
    ray.origin = leavingOrigin(P, N, ray.direction, bias);
    ++ray.rayDepth;
    ++ray.refractionDepth;
    tint(colour);
    state = STATE_REFRACTED;
}

uint32_t tracePhoton(PassThreadData& thread, PhotonMap& map, PhotonRay& path, uint32_t maxDepth)
{
    // The depth counter is 8 bits wide: a deeper limit would never be met.
    maxDepth = std::min(maxDepth, 255u);
    uint32_t stored = 0;
    // Until its first bounce a photon is its light's direct light, which
    // lands only on instances linked to that light: the others let it pass,
    // as they let that light's shadow rays pass, or stop it where shadows
    // ignore the links.
    const LightSet* links = path.light != PhotonRay::NO_LIGHT ? thread.lightSet : nullptr;
    const RenderSettingsBase* render = thread.renderSettings;
    const bool unlinkedStops = render && render->shadowsIgnoreLightLinks.value;
    const float bias = render ? render->bias.value : 0.0f;
    // A loop rather than recursion: a frame per bounce on the extra-data
    // stack, released when the path ends.
    uint32_t frames = 0;
    for (;;) {
        Intersection found;
        found.clear();
        if (!thread.ads->intersectUnbounded(path.ray, found, thread.rayCounter)) {
            break;
        }
        if (links && path.ray.rayDepth == 0 && found.instance &&
            !links->hasLink(found.instance->index, path.light)) {
            if (unlinkedStops) {
                break;
            }
            // The photon passes through the unlinked instance: only its origin moves on. Depth
            // stays 0, so the next hit gets the same link test, and no extra-data frame is pushed.
            Ray& ray = path.ray;
            ray.origin = add(ray.origin,
                mul(ray.direction, stepPastSurface(ray.origin, ray.direction, found.t, found.t + 0.001f * thread.lengthScale + bias)));
            assignRayId(ray);
            continue;
        }
        ShadingIntersection record;
        IntersectionConverter converter(found, path.ray, record, thread);
        found.primitive->accept(converter);
        const MaterialInterface* material = record.material;
        PhotonShaderInterface* shader = material ? material->photonShader : nullptr;
        if (!shader) {
            break;
        }
        ShaderContext context(&record, &path.ray, &thread);
        // The shader both stores into the map and sets the path's next ray and state, which the
        // test below reads.
        stored += shader->scatterPhoton(context, path, map);
        const Instance* instance = found.instance;
        // The limit is tested after the shader ran, so the first shaded hit is processed even with
        // maxDepth 0. With maxDepth 2 a path is shaded at two hits if it bounces at each.
        if (path.state == PhotonRay::STATE_ABSORBED || uint32_t(path.ray.rayDepth) >= maxDepth || !instance ||
            !(instance->renderStats.mask & RF_CAST_GI)) {
            break;
        }
        if (thread.extraDataManager) {
            thread.extraDataManager->push();
            ++frames;
        }
    }
    // Pops just the frames pushed in this loop; the caller's own frame stays on the stack.
    while (frames-- > 0) {
        thread.extraDataManager->pop();
    }
    return stored;
}

} // namespace zr
