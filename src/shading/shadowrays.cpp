// Shadow rays through the scene: transparent occluders multiply the
// transmission, the shading instance and occluders not linked to the light
// are passed, and opaque occluders are remembered in the thread's cache.
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/materialinterface.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/extradataframeguard.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadowraycache.h"
#include "shading/surfaceshaderinterface.h"

#include <cmath>

namespace zr {

using namespace vecops;

Color& ShaderContext::traceShadowRay(Color& out, const Vec3<float>& from, const Vec3<float>& to, uint32_t lightIndex,
    const Instance* self)
{
    const RenderSettingsBase& settings = *passData->renderSettings;
    const float bias = settings.bias.value;
    const Vec3<float> d = sub(to, from);
    const float L = std::sqrt(lengthSquared(d));
    // Coincident end points: nothing lies between them.
    if (!(L > 0.0f)) {
        return out = Color::WHITE;
    }
    const bool selfShadows = self && (self->renderStats.mask & RF_SELF_OCCLUSION);
    const LightSet* lights = passData->lightSet;
    const bool useLinks = !settings.shadowsIgnoreLightLinks.value && lights;
    // Occluders the ray passes: the shading instance unless it shadows
    // itself, and those not linked to the light.
    const auto skipped = [&](const Instance* instance) {
        if (instance == self && !selfShadows) {
            return true;
        }
        return useLinks && !lights->hasLink(instance->index, lightIndex);
    };
    // A target behind the shading point's own opaque surface, by more than
    // the start is moved off it, is hidden by that surface at the point
    // itself: a ray from the moved start would cross the surface beside the
    // point, past the edge of a small face, and a light's part behind a
    // basis direction's horizon leaked there the more, the farther the
    // start was moved. Nearer the surface's plane the ray decides.
    const Instance* own = hit->instance;
    if (own && hit->isSurface() &&
        dot(d, hit->geometricNormal) < -surfaceOffset(from, bias + hit->shadowOffset) &&
        (own->renderStats.mask & rayTypeMask(RAY_SHADOW)) && !skipped(own)) {
        const SurfaceShaderInterface* shader = hit->material ? hit->material->surfaceShader : nullptr;
        if (!shader || shader->opaque) {
            return out = Color::BLACK;
        }
    }
    // The segment ends at the target wherever its start was moved.
    const RaySegment segment = segmentTo(from, hit->geometricNormal, to, mul(d, 1.0f / L), bias + hit->shadowOffset);
    if (!(segment.length > 0.0f)) {
        return out = Color::WHITE;
    }
    const Vec3<float> dir = segment.direction;

    Ray S;
    S.parent = ray;
    S.time = ray ? ray->time : 0.0f;
    S.direction = dir;
    S.origin = segment.origin;
    S.type = RAY_SHADOW;
    S.rayDepth = ray ? ray->rayDepth : 0;
    S.sampleIndex = ray ? ray->sampleIndex : 0;
    S.seedWord = 0;
    const uint32_t key =
        lightIndex * 971u + uint32_t(ray ? ray->type : 0) * 79u + uint32_t(ray ? ray->rayDepth : 0) * 347u;

    ShadowRayCache* cache = passData->shadowRayCache;
    const Instance* cached = nullptr;
    // The cache does not know the shading instance: a hit on it counts only
    // when it may shadow itself.
    if (cache && cache->testCached(key, S, segment.length, &cached) && (cached != self || selfShadows)) {
        return out = Color::BLACK;
    }
    if (ray) {
        S.differential.dPdx = ray->differential.dPdx;
        S.differential.dPdy = ray->differential.dPdy;
        S.differential.dDdx = mul(ray->differential.dPdx, -1.0f / L);
        S.differential.dDdy = mul(ray->differential.dPdy, -1.0f / L);
    } else {
        S.differential = RayDifferential{};
    }

    Color T = Color::WHITE;
    float remaining = segment.length;
    // Past a surface met at h.t, by at least the step: the end stays put.
    const auto stepPast = [&](const Intersection& h, float step) {
        const float moved = stepPastSurface(S.origin, dir, h.t, step);
        S.origin = add(S.origin, mul(dir, moved));
        remaining -= moved;
        return remaining > 0.0f;
    };
    for (;;) {
        if (uint32_t(S.rayDepth) > settings.maxRayDepth.value) {
            break;
        }
        Intersection h;
        h.clear();
        bool found = passData->ads->intersect(S, h, remaining, passData->rayCounter);
        while (found && skipped(h.instance)) {
            found = false;
            if (!stepPast(h, h.t + 0.001f * passData->lengthScale + bias)) {
                break;
            }
            h.clear();
            found = passData->ads->intersect(S, h, remaining, passData->rayCounter);
        }
        if (!found) {
            break;
        }
        const MaterialInterface* material = h.instance->material ? h.instance->material : h.primitive->getMaterial();
        const SurfaceShaderInterface* shader = material ? material->surfaceShader : nullptr;
        if (!shader || shader->opaque) {
            if (cache) {
                cache->store(key, *h.primitive, *h.instance);
            }
            return out = Color::BLACK;
        }
        bool done = false;
        {
            ExtraDataFrameGuard frame(passData->extraDataManager);
            ShadingIntersection record;
            ShaderContext child(*this);
            child.secondary = true;
            convertHit(child, S, h, record);
            Color C;
            shader->getTransparency(child, C);
            const ShadingSampleInterface* sample = shader->sample;
            Vec3<float> Nt = record.normal;
            float k = 1.0f, fade = 0.0f;
            if (sample) {
                sample->getShadingNormal(Nt, child);
                k = sample->getShadowFacingWeight(child);
                fade = sample->getShadowFadeDistance(child);
            }
            const float facing = std::max(0.0f, 1.0f - k * (dot(dir, Nt) + 1.0f));
            C = Color(C.r * facing, C.g * facing, C.b * facing, C.a * facing);
            if (fade != 0.0f) {
                const float g = (fade - h.t) / fade;
                float* rgb[3] = {&C.r, &C.g, &C.b};
                for (float* c : rgb) {
                    if (g > 1.0f) {
                        *c = 1.0f;
                    } else if (g > 0.0f) {
                        *c = *c * (1.0f - g) + g;
                    }
                    *c = std::min(1.0f, *c);
                }
            }
            T = Color(T.r * C.r, T.g * C.g, T.b * C.b, T.a * C.a);
            done = 0.299f * T.r + 0.587f * T.g + 0.114f * T.b < 0.01f;
        }
        if (done || !stepPast(h, h.t + 0.0001f * passData->lengthScale + bias)) {
            break;
        }
        S.rayDepth = uint8_t(S.rayDepth + 1);
    }
    return out = T;
}

} // namespace zr
