/*
 * Sets up the state of a shading point and answers questions about it: which lights reach it,
 * whether shadows count and how its texture coordinates change. Building a context from a hit runs
 * the linked environment lights once, and copies inherit the result. The light sums share the
 * sumLights template and differ in the lights they accept and in where the hit stands during the
 * query. Most queries test their pointers and fall back to an empty answer, but intersect and
 * getRandom use passData directly and need a context that has it.
 */
#include "shading/shadercontext.h"

#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

// The constexpr constructor makes this ready before dynamic initialisation starts, so constructors
// of other static objects can read it.
ShaderContext defaultShaderContext{ShaderContext::DefaultTag{}};

namespace {

uint32_t instanceIndexOf(const ShadingIntersection* hit)
{
    return hit && hit->instance ? hit->instance->index : Instance::NO_INDEX;
}

} // namespace

ShaderContext::ShaderContext(ShadingIntersection* hit_, Ray* ray_, PassThreadData* passData_)
    : passData(passData_), hit(hit_), ray(ray_)
{
    registerLights();
}

void ShaderContext::registerLights()
{
    // The constructor calls this with whatever pointers it was given, so a context without a hit,
    // instance, pass data or light set simply registers nothing.
    if (!hit || !hit->instance || !passData || !passData->lightSet) {
        return;
    }
    const LightSet& set = *passData->lightSet;
    const uint32_t instance = hit->instance->index;
    for (LightSource* light : set.environmentLights) {
        if (set.isLinked(instance, *light, hit->position)) {
            Color discarded;
            light->illuminate(discarded, hit->position, hit->normal, *this, true);
        }
    }
}

bool ShaderContext::shadowsEnabled() const
{
    if (!(componentMask & ComponentShadow) || !hit || !hit->instance || !ray || !passData ||
        !passData->renderSettings) {
        return false;
    }
    // The depth test is strict: a shadowDepth of 2 gives shadows at ray depths 0 and 1, and 0
    // turns them off everywhere.
    return (hit->instance->renderStats.mask & RF_RECEIVE_SHADOWS) &&
        uint32_t(ray->rayDepth) < passData->renderSettings->shadowDepth.value;
}

LightSetIterator& ShaderContext::getLights(LightSetIterator& iterator) const
{
    if (!passData || !passData->lightSet || !hit) {
        // Static because the iterator may go on referring to the set after this call returns.
        static const LightSet empty(false);
        return iterator.beginAll(empty);
    }
    return iterator.beginAt(*passData->lightSet, instanceIndexOf(hit), hit->position);
}

bool ShaderContext::getTextureDerivatives(Vec2<float>& dTdX, Vec2<float>& dTdY, const Vec2<float>& scale) const
{
    // Explicit derivatives win and need neither hit nor ray; the uv set plays no part. Values
    // {0.1, 0.2, 0.3, 0.4} with scale (2, 1) give dTdX (0.2, 0.2) and dTdY (0.6, 0.4).
    if (hasExplicitDerivatives) {
        dTdX = Vec2<float>(explicitDerivatives[0] * scale.x, explicitDerivatives[1] * scale.y);
        dTdY = Vec2<float>(explicitDerivatives[2] * scale.x, explicitDerivatives[3] * scale.y);
        return true;
    }
    // Zeroed before the failing returns, because callers such as ColorTextureReadable::readLayer
    // ignore the result and use the values as they are.
    dTdX = Vec2<float>(0.0f, 0.0f);
    dTdY = Vec2<float>(0.0f, 0.0f);
    if (!hit || !hit->primitive || !ray) {
        return false;
    }
    Vec2<float> dx, dy;
    if (!hit->primitive->getUVDifferentials(dx, dy, ray->differential.dPdx, ray->differential.dPdy, int(uvSet),
            hit->instance)) {
        return false;
    }
    dTdX = Vec2<float>(dx.x * scale.x, dx.y * scale.y);
    dTdY = Vec2<float>(dy.x * scale.x, dy.y * scale.y);
    return true;
}

bool ShaderContext::intersect(Ray& r, Intersection& out, float maxDistance)
{
    if (maxDistance > 0.0f) {
        return passData->ads->intersect(r, out, maxDistance, passData->rayCounter);
    }
    return passData->ads->intersectUnbounded(r, out, passData->rayCounter);
}

// Adds up the linked lights that pass `accept`. The predicate and the cosine factor are tested
// first, so illuminate runs only for lights that contribute.
template <typename Accept>
Color& ShaderContext::sumLights(Color& out, const Vec3<float>& P, const Vec3<float>& N, Accept accept)
{
    out = Color::BLACK;
    if (!passData || !passData->lightSet) {
        return out;
    }
    LightSetIterator it;
    // Light links are queried at the hit's position, and at P only when there is no hit. A caller
    // that wants them queried at P has to move the hit first, as sumLightsAt does.
    it.beginAt(*passData->lightSet, instanceIndexOf(hit), hit ? hit->position : P);
    while (LightSource* light = it.next()) {
        if (!accept(*light)) {
            continue;
        }
        const float w = light->cosineFactor(P, N);
        // Written as a negation so that a NaN factor is skipped as well.
        if (!(w > 0.0f)) {
            continue;
        }
        Color c;
        light->illuminate(c, P, N, *this, true);
        out = Color(out.r + c.r * w, out.g + c.g * w, out.b + c.b * w, out.a + c.a * w);
    }
    return out;
}

Color& ShaderContext::sumLightsAt(Color& out, const Vec3<float>& P, const Vec3<float>& N)
{
    if (!hit) {
        return sumLights(out, P, N, [](const LightSource&) { return true; });
    }
    // The hit is shared by pointer with copies of this context, so the old position and normal
    // must be put back before returning. The geometric normal is not moved.
    const Vec3<float> savedPosition = hit->position;
    const Vec3<float> savedNormal = hit->normal;
    hit->position = P;
    hit->normal = N;
    sumLights(out, P, N, [](const LightSource&) { return true; });
    hit->position = savedPosition;
    hit->normal = savedNormal;
    return out;
}

Color& ShaderContext::sumLightsExcluding(Color& out, const Vec3<float>& P, const Vec3<float>& N)
{
    return sumLights(out, P, N, [](const LightSource& light) { return !(light.components & ComponentIndirect); });
}

// Each light without the indirect component passes exactly one of the two predicates, so both
// results together make up the sum of sumLightsExcluding. Each result is reset to black when its
// own sum begins, so `out` and `inMarked` must be different objects.
Color& ShaderContext::sumLightsExcludingApart(Color& out, Color& inMarked, const Vec3<float>& P,
    const Vec3<float>& N, const uint8_t* marked, size_t count)
{
    const auto isMarked = [marked, count](const LightSource& light) {
        // The index test comes first and guards the array read. With count 4, a light of index 6
        // counts as unmarked and goes into `out`.
        return light.index < count && marked[light.index] != 0;
    };
    sumLights(inMarked, P, N, [&](const LightSource& light) {
        return !(light.components & ComponentIndirect) && isMarked(light);
    });
    return sumLights(out, P, N, [&](const LightSource& light) {
        return !(light.components & ComponentIndirect) && !isMarked(light);
    });
}

Color& ShaderContext::sumLightsIncluding(Color& out, const Vec3<float>& P, const Vec3<float>& N)
{
    return sumLights(out, P, N, [](const LightSource& light) { return (light.components & ComponentIndirect) != 0; });
}

RandomGenerator& ShaderContext::getRandom() const
{
    return passData->getRandom();
}

// The pointer leads into the shader itself, so it is valid only while that shader lives; null when
// the hit has no surface shader.
const std::string* getSurfaceShaderName(const ShaderContext& context)
{
    const ShadingIntersection* hit = context.hit;
    if (!hit || !hit->material || !hit->material->surfaceShader) {
        return nullptr;
    }
    return &hit->material->surfaceShader->name;
}

} // namespace zr
