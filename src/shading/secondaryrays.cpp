// Rays spawned from a shading context whose hits are shaded: free rays,
// transparency continuations and mirror reflections.
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/extradataframeguard.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

using namespace vecops;

namespace {

// The weights sum to 1, so a grey colour returns its own value; alpha takes no part.
float luminance(const Color& c)
{
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

Color times(const Color& a, const Color& b)
{
    return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}

// A copy of the ray with a fresh id.
Ray freshCopy(const Ray& r)
{
    Ray copy(r);
    copy.simdData = nullptr;
    assignRayId(copy);
    return copy;
}

} // namespace

// The primitive's accept picks the conversion that fits its kind, and the converter fills
// `record`. The child keeps plain pointers to `record` and `r`, so both must outlive every use of
// the child.
void ShaderContext::convertHit(ShaderContext& child, Ray& r, const Intersection& found, ShadingIntersection& record)
{
    record.reset();
    IntersectionConverter converter(found, r, record, *passData);
    found.primitive->accept(converter);
    child.hit = &record;
    child.ray = &r;
}

// Needs convertHit to have run on the child, since it reads child.hit unchecked. A hit without a
// material or surface shader comes out black.
Color& ShaderContext::shadeConverted(Color& out, ShaderContext& child)
{
    const ShadingIntersection& record = *child.hit;
    SurfaceShaderInterface* shader = record.material ? record.material->surfaceShader : nullptr;
    out = Color::BLACK;
    if (!shader) {
        return out;
    }
    if (passData->pass && passData->pass->evaluatesSamples) {
        passData->pass->evaluate(child, shader, out);
    } else {
        shader->shade(child, out);
    }
    return out;
}

Color& ShaderContext::shootRay(Color& out, Ray& r)
{
    // Any parent or time the caller stored is overwritten; a context without a ray traces at time
    // 0.
    r.parent = ray;
    r.time = ray ? ray->time : 0.0f;
    // The copy brings the environment shaders already registered here, so the secondary ray does
    // not register them again.
    ShaderContext child(*this);
    if (r.type != RAY_ENVIRONMENT) {
        Intersection found;
        found.clear();
        if (passData->ads->intersectUnbounded(r, found, passData->rayCounter)) {
            // The frame opens before the conversion can put extra data on the thread's stack and
            // closes only after shading has read it, so it must stay declared ahead of the record.
            ExtraDataFrameGuard frame(passData->extraDataManager);
            ShadingIntersection record;
            convertHit(child, r, found, record);
            return shadeConverted(out, child);
        }
    }
    // Reached by environment rays, which skip the traversal, and by misses. Only the ray changes:
    // the child still points at the hit the ray started from.
    child.ray = &r;
    return shadeSurfacePoint(child, out);
}

Color& ShaderContext::traceTransparency(Color& out, const Color& T)
{
    const RenderSettingsBase& settings = *passData->renderSettings;
    const Ray& R = *ray;
    // Three limits end the path in black: depth, the luminance of T alone, and the weight gathered
    // before this surface. With a weight2 of grey 0.1 and a T of grey 0.03 the ray may go on, but
    // it carries 0.003, so the next surface stops it.
    if (uint32_t(R.transparencyDepth) >= settings.transparencyDepth.value ||
        luminance(T) <= settings.refractionThreshold.value || luminance(R.weight2) <= 0.004f) {
        return out = Color::BLACK;
    }
    Ray N = freshCopy(R);
    N.weight2 = times(R.weight2, T);
    const Vec3<float>& Ng = hit->geometricNormal;
    // The origin moves to the side the ray is heading for. A direction of (0, 0, -1) against Ng
    // (0, 0, 1) gives side -1, so the offset is applied along -Ng and the ray starts behind the
    // surface it passes.
    const float side = dot(R.direction, Ng) > 0.0f ? 1.0f : -1.0f;
    N.origin = add(hit->position, mul(Ng, side * surfaceOffset(hit->position, settings.bias.value)));
    // Only the transparency depth grows; rayDepth and reflectionDepth stay, so passing through
    // surfaces does not use up the reflection limits.
    N.transparencyDepth = uint8_t(N.transparencyDepth + 1);
    N.weight1 = T;
    N.type = R.type;
    return shootRay(out, N);
}

Color& ShaderContext::traceReflection(Color& out, const Vec3<float>& normal, const Color& W, int32_t maxDepth,
    const EnvironmentShaderInterface* environment, bool useFalloff, float falloffStart, float falloffEnd)
{
    const RenderSettingsBase& settings = *passData->renderSettings;
    const Ray& R = *ray;
    if (R.type == RAY_FINAL_GATHER) {
        return out = Color::BLACK;
    }
    // Reaching a depth limit does not end the reflection: the ray turns into an environment ray
    // below and still gets a miss colour. With maxDepth 1, a ray of depth 0 may hit the scene and
    // one of depth 1 sees only the environment.
    const bool canHit = int32_t(R.rayDepth) < maxDepth && uint32_t(R.reflectionDepth) < settings.reflectionDepth.value &&
        uint32_t(R.rayDepth) < settings.maxRayDepth.value;
    // The luminance of W times the ray's gathered weight, so a strong mirror seen through a weak
    // path is cut too: W of 0.5 on a weight of 0.1 counts as 0.05.
    const float weighted = 0.299f * W.r * R.weight2.r + 0.587f * W.g * R.weight2.g + 0.114f * W.b * R.weight2.b;
    if (weighted <= settings.reflectionThreshold.value) {
        return out = Color::BLACK;
    }
    Ray N = freshCopy(R);
    const Vec3<float> n = dot(R.direction, normal) > 0.0f ? neg(normal) : normal;
    // For direction (0.6, 0, -0.8) and n (0, 0, 1) the dot product is -0.8, which gives D = (0.6,
    // 0, 0.8).
    Vec3<float> D = normalized(sub(R.direction, mul(n, 2.0f * dot(R.direction, n))));
    const Vec3<float>& Ng = hit->geometricNormal;
    // A shading normal that leans away from the geometric one can mirror the ray into the surface.
    // The part along Ng is then removed and a slight lift added: D (0.8, 0, -0.6) with Ng (0, 0,
    // 1) becomes (1, 0, 0), then (1, 0, 0.01) normalized.
    if (dot(D, Ng) < 0.0f) {
        D = normalized(sub(D, mul(Ng, dot(D, Ng))));
        D = normalized(add(D, mul(Ng, 0.01f)));
    }
    N.environmentShader = environment ? environment : (hit->material ? hit->material->environmentShader : nullptr);
    if (hit->primitive) {
        // Runs while N still holds the incoming ray's origin and direction; both are replaced just
        // after.
        hit->primitive->fillHit(N, hit->instance, hit->isFlipped(), hit->position, hit->normal);
    }
    N.direction = D;
    // The offset goes along +Ng, the side D was kept on above, whatever side the incoming ray came
    // from.
    N.origin = add(hit->position, mul(Ng, surfaceOffset(hit->position, settings.bias.value)));
    N.weight1 = W;
    N.weight2 = times(W, R.weight2);
    N.rayDepth = uint8_t(N.rayDepth + 1);
    N.reflectionDepth = uint8_t(N.reflectionDepth + 1);
    N.type = canHit ? RAY_REFLECTION : RAY_ENVIRONMENT;
    return useFalloff ? shootRayWithFalloff(out, N, falloffStart, falloffEnd) : shootRay(out, N);
}

Color& ShaderContext::shootRayWithFalloff(Color& out, Ray& r, float start, float end)
{
    ShaderContext child(*this);
    child.ray = &r;
    Intersection found;
    found.clear();
    if (r.type == RAY_ENVIRONMENT || !passData->ads->intersectUnbounded(r, found, passData->rayCounter)) {
        return shadeSurfacePoint(child, out);
    }
    ExtraDataFrameGuard frame(passData->extraDataManager);
    ShadingIntersection record;
    convertHit(child, r, found, record);
    // Equal ends fade over a short margin that follows the scene's size.
    const float e = start != end ? end : float(double(end) + 0.001 * passData->lengthScale);
    const float t = found.t;
    // Past the end of the fade the surface shader is not run at all.
    if (t > e) {
        return shadeSurfacePoint(child, out);
    }
    Color C;
    shadeConverted(C, child);
    // Before the fade starts the hit's colour stands alone and no miss colour is computed.
    if (t < start) {
        return out = C;
    }
    Color M;
    shadeSurfacePoint(child, M);
    // A smooth step with zero slope at both ends, so the fade joins the two early returns without
    // a visible edge. With start 10, end 20 and t 12.5, x is 0.25 and w is 0.15625: about 84% hit
    // colour and 16% miss colour.
    const float x = (t - start) / (e - start);
    const float w = (3.0f - 2.0f * x) * x * x;
    out = Color(C.r * (1.0f - w) + M.r * w, C.g * (1.0f - w) + M.g * w, C.b * (1.0f - w) + M.b * w,
        C.a * (1.0f - w) + M.a * w);
    return out;
}

} // namespace zr
