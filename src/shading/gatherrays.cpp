// Occlusion and gather rays: the self-avoiding occlusion query under every
// gather ray, visibility through transparent surfaces, and the radiance (or
// spherical-harmonics) walk of final-gather rays.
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
#include "shading/gatherparameters.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace zr {

using namespace vecops;

namespace {

// The weights add up to 1, so a grey keeps its value and alpha has no part. A transparency of
// (0.5, 0.5, 0.5) therefore halves the visibility.
float luminance(const Color& c)
{
    return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
}

// A material set on the instance takes precedence over the primitive's own. The result is null
// without a material or without a surface shader in it, and opaqueShader counts null as opaque.
const SurfaceShaderInterface* shaderOf(const Intersection& h)
{
    const MaterialInterface* m = h.instance->material ? h.instance->material : h.primitive->getMaterial();
    return m ? m->surfaceShader : nullptr;
}

bool opaqueShader(const SurfaceShaderInterface* shader)
{
    return !shader || shader->opaque;
}

// The smaller limit counts: a maxRayDepth of 2 with a giTransparencyDepth of 5 lets a ray through
// two surfaces, and the third blocks it whatever its shader. At 0 the first surface blocks.
uint32_t maxTransparentPasses(const RenderSettingsBase& settings)
{
    return std::min(settings.maxRayDepth.value, settings.giTransparencyDepth.value);
}

// At a converted hit of a transparency walk: false (visibility 0) when the
// surface blocks, else its transparency in T with the visibility scaled.
bool passesThrough(ShaderContext& child, const Intersection& h, uint32_t passed, uint32_t maxPass,
    float& visibility, Color& T)
{
    const SurfaceShaderInterface* shader = shaderOf(h);
    // T is not written on this path, so a caller must not read it after false.
    if (opaqueShader(shader) || passed >= maxPass) {
        visibility = 0.0f;
        return false;
    }
    shader->getTransparency(child, T);
    visibility *= luminance(T);
    return true;
}

} // namespace

bool ShaderContext::traceOcclusion(Ray& r, Intersection& out, float maxDistance, float bound)
{
    const float bias = passData->renderSettings->bias.value;
    const Instance* self = hit ? hit->instance : nullptr;
    const bool selfShadow = self && (self->renderStats.mask & RF_SELF_OCCLUSION);
    ADSInterface& ads = *passData->ads;
    RayCounter& counter = passData->rayCounter;
    Intersection local;
    if (bias >= bound) {
        if (selfShadow) {
            return ads.intersectSecondary(r, out, maxDistance, counter);
        }
        Ray copy(r);
        float t0 = 0.0f;
        while (maxDistance > t0) {
            local.clear();
            // The search shrinks as the walk advances: with a maxDistance of 10 and t0 at 4 it
            // reaches 6 further, and a hit at local.t 2 is reported as 6.
            if (!ads.intersectSecondary(copy, local, maxDistance - t0, counter)) {
                return false;
            }
            if (local.instance != self) {
                out = local;
                out.t = t0 + local.t;
                return true;
            }
            t0 = stepPastSurface(
                r.origin, r.direction, t0 + local.t, t0 + local.t + 1e-6f * passData->lengthScale + bias);
            // Computed from r's origin each time, so that rounding does not build up over many
            // steps.
            copy.origin = add(r.origin, mul(r.direction, t0));
        }
    }
    // Back off behind displaced surfaces and walk forward; the walk ends at
    // the first valid hit beyond the bound or the first hit farther from the
    // origin than the one before. Distances count from r's origin: `start`
    // is where the walk's ray starts, `pos` where it met a surface.
    Ray copy(r);
    copy.origin = sub(r.origin, mul(r.direction, bound));
    float start = -bound;
    float pos = -bound;
    float nearest = FLT_MAX;
    bool valid = false;
    for (;;) {
        if ((pos >= bound && valid) || !(maxDistance > start)) {
            return false;
        }
        local.clear();
        if (!ads.intersectSecondary(copy, local, maxDistance - start, counter)) {
            return false;
        }
        valid = selfShadow || local.instance != self;
        pos = start + local.t;
        // With a bound of 0.1, hits at -0.05 and then 0.02 are walked past, as each lies nearer
        // the origin than the last, and one at 0.5 ends the walk. If 0.06 follows 0.02 instead, it
        // ends the walk although it lies within the bound. The first hit cannot end it by this
        // second test, since nearest starts at FLT_MAX.
        if ((pos > bound && valid) || std::fabs(pos) > nearest) {
            out = local;
            out.t = pos;
            return true;
        }
        nearest = std::fabs(pos);
        const float step =
            stepPastSurface(copy.origin, r.direction, local.t, local.t + 1e-6f * passData->lengthScale + bias);
        // local.t counts from the copy's origin, which moves here; start must grow by the same
        // step or pos would no longer be a distance from r's origin.
        copy.origin = add(copy.origin, mul(r.direction, step));
        start += step;
    }
}

// With obeyTransparency a true result does not mean blocked: a ray that goes through one pane and
// then leaves returns true, with the pane's luminance as visibility and aoMaxDistance as distance.
// Without it visibility is either 0 or 1.
bool ShaderContext::shootOcclusionRay(Ray& r, const GatherParameters& params, float bound, float& visibility,
    float& distance)
{
    const RenderSettingsBase& settings = *passData->renderSettings;
    const float bias = settings.bias.value;
    // How far past a surface the walk goes on besides the bias: a margin
    // that follows the scene's size.
    const float margin = 0.001f * passData->lengthScale;
    const float D = params.aoMaxDistance;
    const uint32_t mode = params.selfOcclusion;
    Intersection h;
    if (!params.obeyTransparency) {
        // When self hits count like others one query settles the ray; the loop after this is
        // needed only to tell selfInstance from other occluders.
        if (mode == SelfOcclusionMode::Enabled) {
            h.clear();
            if (!traceOcclusion(r, h, D, bound)) {
                visibility = 1.0f;
                distance = D;
                return false;
            }
            visibility = 0.0f;
            distance = h.t;
            return true;
        }
        Ray copy(r);
        float travelled = 0.0f;
        for (;;) {
            h.clear();
            if (!(D > travelled) || !traceOcclusion(copy, h, D - travelled, bound)) {
                visibility = 1.0f;
                distance = D;
                return false;
            }
            if (h.instance != params.selfInstance) {
                visibility = 0.0f;
                distance = travelled + h.t;
                return true;
            }
            // The first hit on the instance settles the ray as open, even if another occluder lies
            // behind it.
            if (mode == SelfOcclusionMode::Environment) {
                visibility = 1.0f;
                distance = D;
                return false;
            }
            const float step = stepPastSurface(copy.origin, copy.direction, h.t, h.t + margin + bias);
            copy.origin = add(copy.origin, mul(copy.direction, step));
            travelled += step;
        }
    }

    // The child context holds pointers to copy and record, so both must outlive it, and moving
    // copy moves the ray that shaders see.
    Ray copy(r);
    ShadingIntersection record;
    ShaderContext child(&record, &copy, passData);
    child.secondary = true;
    const uint32_t maxPass = maxTransparentPasses(settings);
    visibility = 1.0f;
    uint32_t passed = 0;
    bool any = false;
    // How far the walk's start lies along r: lengths count from r's origin.
    float travelled = 0.0f;
    for (;;) {
        h.clear();
        if (!(D > travelled) || !traceOcclusion(copy, h, D - travelled, bound)) {
            distance = D;
            break;
        }
        any = true;
        const bool onSelf = h.instance == params.selfInstance;
        // This discards the transparency of surfaces already passed: the ray ends fully open and
        // without a hit.
        if (onSelf && mode == SelfOcclusionMode::Environment) {
            visibility = 1.0f;
            distance = D;
            any = false;
            break;
        }
        // Overwritten at each surface, so a blocked ray reports the last one it reached. The steps
        // are added because h.t counts from the moved start.
        distance = travelled + h.t;
        // Stepping over the own instance leaves visibility and the count of passes alone.
        if (onSelf && mode == SelfOcclusionMode::Disabled) {
            const float step = stepPastSurface(copy.origin, copy.direction, h.t, h.t + margin + bias);
            copy.origin = add(copy.origin, mul(copy.direction, step));
            travelled += step;
            continue;
        }
        ExtraDataFrameGuard frame(passData->extraDataManager);
        convertHit(child, copy, h, record);
        Color T;
        // Transparencies of 0.1 and 0.05 leave 0.005, which ends the walk; that remainder is
        // returned as it is, not rounded to 0.
        if (!passesThrough(child, h, passed, maxPass, visibility, T) || visibility < 0.01f) {
            break;
        }
        const float step = stepPastSurface(copy.origin, copy.direction, h.t, h.t + margin + bias);
        copy.origin = add(copy.origin, mul(copy.direction, step));
        travelled += step;
        ++passed;
    }
    return any;
}

namespace {

// What a radiance walk adds at a CastGI surface: a colour or SH channels.
struct RadianceSink {
    virtual ~RadianceSink() = default;
    // May be called several times in one walk, once per surface passed, so an implementation adds
    // to its result; miss comes at most once, as the last call.
    virtual void surface(ShaderContext& child, const Color& weight) = 0;
    virtual void miss(ShaderContext& child) = 0;
};

} // namespace

// The walk shared by the colour and SH radiance traces.
static bool walkGatherRay(ShaderContext& parent, const Ray& r, float maxDistance, float bound, RadianceSink& sink,
    float& visibility, float& distance, uint8_t& flags)
{
    // Sets visibility and distance itself but only adds bits to flags, so the caller clears those
    // beforehand.
    PassThreadData& data = *parent.passData;
    const RenderSettingsBase& settings = *data.renderSettings;
    const float bias = settings.bias.value;
    visibility = 1.0f;
    distance = maxDistance;
    bool any = false;
    Ray copy(r);
    copy.simdData = nullptr;
    ShadingIntersection record;
    ShaderContext child(&record, &copy, &data);
    child.secondary = true;
    child.environmentShaders = parent.environmentShaders;
    const uint32_t maxPass = maxTransparentPasses(settings);
    uint32_t passed = 0;
    float travelled = 0.0f;
    for (;;) {
        Intersection h;
        h.clear();
        if (!(maxDistance > travelled) || !parent.traceOcclusion(copy, h, maxDistance - travelled, bound)) {
            sink.miss(child);
            break;
        }
        any = true;
        if (h.instance->dynamic) {
            flags |= 4;
        }
        // Only the first surface sets the distance: hits at 3 and then 8 report 3.
        if (passed == 0) {
            distance = travelled + h.t;
        }
        ExtraDataFrameGuard frame(data.extraDataManager);
        // The record serves every hit of the walk, so the previous surface's values are dropped
        // before the converter fills it.
        record.reset();
        IntersectionConverter converter(h, copy, record, data);
        h.primitive->accept(converter);
        // An instance that casts no GI adds no light but still blocks or filters what lies behind
        // it, since the transparency test follows either way.
        if (h.instance->renderStats.mask & RF_CAST_GI) {
            sink.surface(child, copy.weight1);
        }
        Color T;
        if (!passesThrough(child, h, passed, maxPass, visibility, T)) {
            break;
        }
        copy.weight1 = T;
        // The product starts from r's own weight2, so a weak ray ends sooner: 0.1 at the start and
        // a transparency of 0.05 give 0.005, under the limit.
        copy.weight2 = Color(copy.weight2.r * T.r, copy.weight2.g * T.g, copy.weight2.b * T.b, copy.weight2.a * T.a);
        if (luminance(copy.weight2) < 0.01f) {
            break;
        }
        // The child points at copy, so the next surface is shaded with the depth, weights and
        // origin set here.
        copy.rayDepth = uint8_t(copy.rayDepth + 1);
        ++passed;
        const float step =
            stepPastSurface(copy.origin, copy.direction, h.t, h.t + 0.0001f * data.lengthScale + bias);
        copy.origin = add(copy.origin, mul(copy.direction, step));
        assignRayId(copy);
        travelled += step;
    }
    return any;
}

bool ShaderContext::traceGatherRadiance(const Ray& r, float maxDistance, float bound, float radiance[3],
    float& visibility, float& distance, uint8_t& flags)
{
    struct ColourSink : RadianceSink {
        explicit ColourSink(float* out_) : out(out_) {}
        void surface(ShaderContext& child, const Color& weight) override
        {
            Color c;
            // getDiffuseRadiance clears the colour it is given; passing it the running sum would
            // lose the light of surfaces already passed.
            child.passData->giManager->getDiffuseRadiance(child, c);
            out[0] += c.r * weight.r;
            out[1] += c.g * weight.g;
            out[2] += c.b * weight.b;
        }
        void miss(ShaderContext& child) override
        {
            Color c;
            shadeSurfacePoint(child, c);
            out[0] += c.r;
            out[1] += c.g;
            out[2] += c.b;
        }
        float* out;
    };
    radiance[0] = radiance[1] = radiance[2] = 0.0f;
    ColourSink sink(radiance);
    return walkGatherRay(*this, r, maxDistance, bound, sink, visibility, distance, flags);
}

// Each of red, green and blue must hold bands x bands floats, 9 each for 3 bands. They are cleared
// here, as the sink only adds.
bool ShaderContext::traceGatherRadianceSH(const Ray& r, float maxDistance, float bound, uint32_t bands, float* red,
    float* green, float* blue, float& visibility, float& distance, uint8_t& flags)
{
    struct SHSink : RadianceSink {
        SHSink(uint32_t bands_, float* r_, float* g_, float* b_)
            : bands(bands_), k(size_t(bands_) * bands_), out{r_, g_, b_}, temporary(new float[3 * k])
        {
        }
        void surface(ShaderContext& child, const Color& weight) override
        {
            // One block serves the three channels, at offsets 0, 9 and 18 for 3 bands. The scratch
            // is needed because getDynamicSH clears its arrays, which would wipe the sums in out.
            float* t[3] = {temporary.get(), temporary.get() + k, temporary.get() + 2 * k};
            child.passData->giManager->getDynamicSH(child, t[0], t[1], t[2], bands);
            const float w[3] = {weight.r, weight.g, weight.b};
            for (int c = 0; c < 3; ++c) {
                for (size_t i = 0; i < k; ++i) {
                    out[c][i] += w[c] * t[c][i];
                }
            }
        }
        // A ray that leaves the scene adds nothing to the coefficients, whereas the colour sink
        // shades the miss.
        void miss(ShaderContext&) override {}
        uint32_t bands;
        // Must stay declared before temporary: members are initialised in declaration order, and
        // the allocation reads k.
        size_t k;
        float* out[3];
        std::unique_ptr<float[]> temporary;
    };
    SHSink sink(bands, red, green, blue);
    for (int c = 0; c < 3; ++c) {
        std::fill(sink.out[c], sink.out[c] + sink.k, 0.0f);
    }
    return walkGatherRay(*this, r, maxDistance, bound, sink, visibility, distance, flags);
}

} // namespace zr
