/*
 * Renders the view with gather callbacks in place of ordinary shading, so that they run at points
 * seen directly or by way of reflecting and transparent surfaces. render swaps in the prepass
 * lights and hands over to the progressive base class, which brings samples back through
 * shadeSample. From there shadeGatherPoint and traceSecondaryRay call each other along a ray path,
 * adding preview colour to one shared buffer, until a miss, a depth setting or a weak colour ends
 * it.
 */
#include "gi/gatherprerenderer.h"

#include "config/instantiator.h"
#include "gi/gimanagerimpl.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/materialinterface.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "schema/aasettings.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "shading/colorops.h"
#include "shading/extradataframeguard.h"
#include "shading/gathereventhandler.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <cmath>

namespace zr {

using namespace vecops;

namespace {

void addColor(float* out, const Color& c)
{
    out[0] += c.r;
    out[1] += c.g;
    out[2] += c.b;
    out[3] += c.a;
}

Vec3<float> normalizedIfLong(const Vec3<float>& v)
{
    const float l2 = lengthSquared(v);
    return l2 > 0.0f ? mul(v, 1.0f / std::sqrt(l2)) : v;
}

bool isCameraRender(const PassThreadData& data)
{
    return data.frameSettings && data.frameSettings->renderType.getValue() == RenderType::Render;
}

// A default-constructed record, copied by the tile renderer.
const AASettingsBase& defaultAASettings()
{
    // Static because a reference is returned and has to outlive this call; the record is built
    // once, on first use.
    static const ZRCComplexTypeInstantiator<AASettingsBase> settings;
    return settings;
}

} // namespace

// Needs unit vectors and n on the side d comes from, so c is negative. The part of d along the
// surface is scaled by eta1 / eta2, and k is the squared cosine behind the surface. At 45 degrees
// from index 1 into 1.5, k = 1 - 0.444 * 0.5 = 0.778 and the ray bends; from 1.5 into 1, k = 1 -
// 2.25 * 0.5 = -0.125, so no refracted ray exists and d is mirrored.
Vec3<float> refractDirection(const Vec3<float>& d, const Vec3<float>& n, float eta1, float eta2, bool& reflected)
{
    const float r = eta1 / eta2;
    const float c = dot(d, n);
    const float k = 1.0f - r * r * (1.0f - c * c);
    if (k < 0.0f) {
        reflected = true;
        return normalizedIfLong(sub(d, mul(n, 2.0f * c)));
    }
    return normalizedIfLong(sub(mul(sub(d, mul(n, c)), r), mul(n, std::sqrt(k))));
}

GatherPreRenderer::GatherPreRenderer(IntersectionExtraDataRegistry* extraDataRegistry_,
    RenderExtraData* renderExtraData_, GatherEventHandler* eventHandler_, bool showPreview_)
    : ProgressiveRenderer(defaultAASettings(), extraDataRegistry_, renderExtraData_, "GI calculation"),
      eventHandler(eventHandler_), showPreview(showPreview_)
{
}

void GatherPreRenderer::render(Frame& frame, PassThreadData& master, SampleGenerator* generator,
    RenderIOInterface* io_)
{
    // The prepass lights: the GI manager's set for prepasses when it has
    // one.
    LightSet* lights = master.lightSet;
    // Another manager type, a null manager or one without a prepass set keeps the master's lights.
    // The change goes into a copy of the pass data, so master keeps its own light set.
    if (const auto* manager = dynamic_cast<const GIManagerImpl*>(master.giManager)) {
        if (manager->prepassLightSet) {
            lights = manager->prepassLightSet;
        }
    }
    PassThreadData copy(master.ads, master.pass, master.renderSettings, lights, master.giManager, master.camera,
        master.extraDataManager, master.frameSettings, master.renderExtraData, false);
    eventHandler->fireEvent(GatherPassBegin);
    // The begin and end events fire even when no callback listens; only the render is skipped, and
    // then there are no ray counts to merge.
    if (eventHandler->hasGatherCallbacks()) {
        ProgressiveRenderer::render(frame, copy, generator, io_);
        master.rayCounter.merge(copy.rayCounter);
    }
    eventHandler->fireEvent(GatherPassEnd);
    copy.rayCounter.reset();
}

void GatherPreRenderer::passFinished()
{
    eventHandler->fireEvent(GatherPassLevelDone);
}

void GatherPreRenderer::shadeSample(ShaderContext& context, float* values)
{
    // shadeGatherPoint only adds, so the sample has to start from zero.
    values[0] = values[1] = values[2] = values[3] = 0.0f;
    shadeGatherPoint(context, values);
}

void GatherPreRenderer::shadeGatherPoint(ShaderContext& context, float* out)
{
    ShadingIntersection& hit = *context.hit;
    if (!hit.isSurface()) {
        if (showPreview) {
            Color background;
            addColor(out, shadeSurfacePoint(context, background));
        }
        return;
    }
    PassThreadData& data = *context.passData;
    const bool cameraRender = isCameraRender(data);
    const SurfaceShaderInterface* shader = hit.material ? hit.material->surfaceShader : nullptr;
    const ShadingSampleInterface* sample = shader ? shader->sample : nullptr;
    Vec3<float> normal = hit.normal;
    if (cameraRender && sample) {
        sample->getShadingNormal(normal, context);
    }
    const Vec3<float>* previous = context.overrideNormal;
    // The callbacks reach this normal through a pointer to a local variable, so the old pointer
    // must be put back before the function returns.
    context.overrideNormal = &normal;
    float irradiance[3] = {0.0f, 0.0f, 0.0f};
    eventHandler->runGatherCallbacks(context, showPreview ? irradiance : nullptr);
    context.overrideNormal = previous;

    Ray& ray = *context.ray;
    if (showPreview) {
        const float invPi = float(0.318309886183791);
        // Irradiance over pi is the radiance of a white diffuse surface, scaled by the colour of
        // the path so far: an irradiance of 3.14 at a weight1 of 0.5 adds 0.5.
        out[0] += irradiance[0] * invPi * ray.weight1.r;
        out[1] += irradiance[1] * invPi * ray.weight1.g;
        out[2] += irradiance[2] * invPi * ray.weight1.b;
        out[3] += ray.weight1.a;
    }
    const RenderSettingsBase& settings = *data.renderSettings;
    // This test ends the recursion through traceSecondaryRay. It alone bounds transparent rays
    // that do not refract, since their refractionDepth does not grow.
    if (!cameraRender || !sample || uint32_t(ray.rayDepth) >= settings.maxRayDepth.value) {
        return;
    }
    const float bias = settings.bias.value;
    if (uint32_t(ray.refractionDepth) < settings.refractionDepth.value) {
        Color T;
        sample->getTransparency(T, context);
        if (colorops::luminance(T) > 0.02f) {
            Ray next(ray);
            next.parent = &ray;
            // Moved along the ray to the far side, so that the new ray does not hit the same
            // surface again.
            next.origin = add(hit.position, mul(ray.direction, surfaceOffset(hit.position, bias)));
            next.weight1 = colorops::mul(ray.weight1, T);
            next.rayDepth = uint8_t(ray.rayDepth + 1);
            next.flags = uint8_t(ray.flags ^ 1);
            if (sample->isRefractive()) {
                next.refractionDepth = uint8_t(ray.refractionDepth + 1);
                next.type = RAY_REFRACTION;
                bool reflected = false;
                // weight carries the refractive index the ray travels in. A value other than 1
                // means the ray is inside a medium and leaves towards index 1, unless total
                // reflection keeps it inside with its index unchanged.
                if (ray.weight != 1.0f) {
                    next.direction = refractDirection(ray.direction, normal, ray.weight, 1.0f, reflected);
                    if (!reflected) {
                        next.weight = 1.0f;
                    }
                } else {
                    const float n = sample->getRefractiveIndex(context);
                    next.direction = refractDirection(ray.direction, normal, 1.0f, n, reflected);
                    next.weight = n;
                }
            }
            next.transparencyDepth = uint8_t(ray.transparencyDepth + 1);
            assignRayId(next);
            traceSecondaryRay(next, context, out);
        }
    }
    if (uint32_t(ray.reflectionDepth) < settings.reflectionDepth.value) {
        Color R;
        sample->getReflection(R, context);
        if (colorops::luminance(R) > 0.02f) {
            Ray next(ray);
            next.parent = &ray;
            hit.primitive->fillHit(next, hit.instance, hit.isFlipped(), hit.position, normal);
            next.weight1 = colorops::mul(ray.weight1, R);
            next.rayDepth = uint8_t(ray.rayDepth + 1);
            next.reflectionDepth = uint8_t(ray.reflectionDepth + 1);
            next.type = RAY_REFLECTION;
            next.direction = normalizedIfLong(sub(ray.direction, mul(normal, 2.0f * dot(ray.direction, normal))));
            // The offset follows the geometric normal, because the shading normal may be tilted
            // against the real surface.
            next.origin = add(hit.position, mul(hit.geometricNormal, surfaceOffset(hit.position, bias)));
            assignRayId(next);
            traceSecondaryRay(next, context, out);
        }
    }
}

// The ray and its parents live on the callers' stack frames, so the whole sub-path is shaded
// before this returns. A hit goes back into shadeGatherPoint; a miss has no surface for the
// callbacks and adds background only in the preview.
void GatherPreRenderer::traceSecondaryRay(Ray& ray, ShaderContext& parent, float* out)
{
    PassThreadData& data = *parent.passData;
    ExtraDataFrameGuard frame(data.extraDataManager);
    ShadingIntersection record;
    Intersection found;
    found.clear();
    if (data.ads->intersectUnbounded(ray, found, data.rayCounter)) {
        IntersectionConverter converter(found, ray, record, data);
        found.primitive->accept(converter);
        ShaderContext child(&record, &ray, &data);
        child.secondary = parent.secondary;
        shadeGatherPoint(child, out);
        return;
    }
    if (showPreview) {
        ShaderContext child(&record, &ray, &data);
        child.secondary = parent.secondary;
        Color background;
        addColor(out, shadeSurfacePoint(child, background));
    }
}

} // namespace zr
