/*
 * Turns a shading hit into a pass colour, in one of two ways. The normal and displacement passes
 * compute the colour from the hit's geometry and, where needed, from the target record stored with
 * it. The others hand the sample to a shader, some after narrowing the context's component mask
 * according to the kind and depth of the ray. An empty mask gives black without any shading. The
 * constructors set evaluatesSamples, which NormalsPass also reads on its nested alpha pass to
 * choose between that pass's evaluate and the plain surface shader.
 */
#include "passes/geometrypasses.h"

#include "platform/vecops.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <cmath>
#include <utility>

namespace zr {

NormalsPass::NormalsPass(uint32_t space_, bool tangentSpaceFlag_, bool useFaceTangents_, bool useBump_,
    uint32_t flipChannel_, RenderPass* alphaPass_, IntersectionExtraDataRegistry& registry,
    bool surfaceTransferFlag_)
    : RenderPass("tpNormals"), space(space_), tangentSpaceFlag(tangentSpaceFlag_), useFaceTangents(useFaceTangents_),
      useBump(useBump_), flipChannel(flipChannel_), surfaceTransferFlag(surfaceTransferFlag_), alphaPass(alphaPass_)
{
    evaluatesSamples = true;
    setupPassTarget(targetIndices, registry, extraDataNames);
}

NormalsPass::~NormalsPass()
{
    delete alphaPass;
}

void NormalsPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    const ShadingIntersection& hit = *context.hit;
    Vec3<float> n = hit.normal;
    // Each link of the chain may be null; the hit's own normal then stays in use.
    if (useBump && hit.material && hit.material->surfaceShader && hit.material->surfaceShader->getSample()) {
        hit.material->surfaceShader->getSample()->getShadingNormal(n, context);
    }
    Vec3<float> v = n;
    if (space == CoordSystemType::TangentSpace) {
        Vec3<float> N, T, B;
        uint32_t uvSet = 0;
        applyOutputTransform(targetIndices, context, N, T, B, uvSet, useFaceTangents);
        // Projects the normal onto the target's frame. With perpendicular unit axes, a normal
        // equal to N gives (0, 0, 1), which is stored below as (0.5, 0.5, 1).
        v = Vec3<float>(vecops::dot(T, n), vecops::dot(B, n), vecops::dot(N, n));
    } else if (space == CoordSystemType::ObjectSpace) {
        const Vec3<float>& s = hit.normal;
        if (hit.instance) {
            const float* m = hit.instance->matrix.m;
            v = Vec3<float>(m[0] * s.x + m[1] * s.y + m[2] * s.z + m[3], m[4] * s.x + m[5] * s.y + m[6] * s.z + m[7],
                m[8] * s.x + m[9] * s.y + m[10] * s.z + m[11]);
        } else {
            v = s;
        }
    }
    // Unit length keeps each component within -1 to 1, so the mapping on the next line stays
    // within 0 to 1.
    v = vecops::normalized(v);
    out = Color((v.x + 1.0f) * 0.5f, (v.y + 1.0f) * 0.5f, (v.z + 1.0f) * 0.5f, 1.0f);
    // Inverting the stored channel equals negating the component: y = 0.5 is stored as 0.75, and 1
    // - 0.75 = 0.25 is what y = -0.5 would give.
    switch (flipChannel) {
    case NormalMapFlipChannelType::InvertRed:
        out.r = 1.0f - out.r;
        break;
    case NormalMapFlipChannelType::InvertGreen:
        out.g = 1.0f - out.g;
        break;
    case NormalMapFlipChannelType::FlipRedGreen:
        std::swap(out.r, out.g);
        break;
    default:
        break;
    }
    if (alphaPass) {
        // Only the alpha of this colour is kept. It starts at 0, so an alpha pass that writes
        // nothing makes the sample transparent.
        Color scratch(v.x, v.y, v.z, 0.0f);
        if (alphaPass->evaluatesSamples) {
            alphaPass->evaluate(context, shader, scratch);
        } else {
            shader->shade(context, scratch);
        }
        out.a = scratch.a;
    }
}

NormalsWithStencilPass::NormalsWithStencilPass(uint32_t space_, bool tangentSpaceFlag_, bool useFaceTangents_,
    bool useBump_, uint32_t flipChannel_, IntersectionExtraDataRegistry& registry, bool surfaceTransferFlag_,
    const Color* background_)
    : NormalsPass(space_, tangentSpaceFlag_, useFaceTangents_, useBump_, flipChannel_, nullptr, registry,
          surfaceTransferFlag_),
      background(background_)
{
}

void NormalsWithStencilPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    if (!(context.hit->flags & ShadingIntersection::FLAG_NO_SOURCE)) {
        NormalsPass::evaluate(context, shader, out);
        out.a = 1.0f;
        return;
    }
    if (background) {
        out = *background;
    } else {
        NormalsPass::evaluate(context, shader, out);
    }
    // Comes last because both the background copy and the base evaluation write an alpha of their
    // own.
    out.a = 0.0f;
}

DepthPass::DepthPass(float scale_, float offset_, IntersectionExtraDataRegistry& registry)
    : RenderPass("tpDispacement"), scale(scale_), offset(offset_)
{
    evaluatesSamples = true;
    // The index returned here is how evaluate finds the target's record in the hit's extra data,
    // so name and size must match what is stored there.
    targetIntersectionIndex = registry.define("targetIntersection", int32_t(sizeof(ShadingIntersection)));
    extraDataNames.insert("targetIntersection");
}

void DepthPass::evaluate(ShaderContext& context, SurfaceShaderInterface*, Color& out)
{
    ShadingIntersection target;
    // Without a target record there is nothing to measure from, and the sample is black.
    if (!readTargetRecord(context.hit->extraData, targetIntersectionIndex, target)) {
        out = Color::BLACK;
        return;
    }
    const Vec3<float> d = vecops::sub(context.hit->position, target.position);
    const float s = vecops::dot(target.normal, d);
    const float sign = s < 0.0f ? -1.0f : 1.0f;
    // The magnitude is the straight distance between the two points, not its projection on the
    // normal; the normal gives only the sign, and a zero dot product counts as positive. Offset
    // comes before scale: a source 3 behind the target, with offset 0.5 and scale 2, gives (-3 +
    // 0.5) * 2 = -5.
    const float value = (std::sqrt(vecops::lengthSquared(d)) * sign + offset) * scale;
    out = Color(value, value, value, value);
}

ReplaceShaderPass::ReplaceShaderPass(const std::string& name_, SurfaceShaderInterface* shader)
    : RenderPass(name_), replacementShader(shader)
{
    evaluatesSamples = true;
}

void ReplaceShaderPass::evaluate(ShaderContext& context, SurfaceShaderInterface*, Color& out)
{
    replacementShader->shade(context, out);
}

ShadowPassOverride::ShadowPassOverride() : RenderPass("shadow")
{
    evaluatesSamples = true;
}

void ShadowPassOverride::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    shader->shadeShadow(context, out);
}

MaskPass::MaskPass(const std::string& name_, uint32_t mask_, bool finalGatherAll_)
    : RenderPass(name_), finalGatherAll(finalGatherAll_), mask(mask_)
{
    evaluatesSamples = true;
}

void MaskPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    const bool finalGather = context.ray && context.ray->type == RAY_FINAL_GATHER;
    // The widening needs both the flag and a final gather ray; it also applies when the mask is
    // ComponentNone, so such a pass can still shade gather rays.
    const uint32_t m = finalGatherAll && finalGather ? ComponentAll : mask;
    if (m == ComponentNone) {
        out = Color::BLACK;
        return;
    }
    context.componentMask = m;
    shader->shade(context, out);
}

SecondaryPassOverride::SecondaryPassOverride(const std::string& name_, uint32_t mode_, int32_t depthThreshold_,
    int32_t secondLimit_)
    : RenderPass(name_), depthThreshold(depthThreshold_), secondLimit(secondLimit_), mode(mode_)
{
    evaluatesSamples = true;
}

// Builds the mask from the ray's type and depths, then shades with it. In mode Both the two blocks
// are joined by OR, so a primary hit with no transparency behind it gets the reflection and
// refraction components together.
void SecondaryPassOverride::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // A missing ray is treated as a primary one at depth 0.
    const uint8_t type = context.ray ? context.ray->type : uint8_t(RAY_PRIMARY);
    const int32_t reflectionDepth = context.ray ? int32_t(context.ray->reflectionDepth) : 0;
    const int32_t refractionDepth = context.ray ? int32_t(context.ray->refractionDepth) : 0;
    const int32_t transparencyDepth = context.ray ? int32_t(context.ray->transparencyDepth) : 0;
    uint32_t m = ComponentNone;
    if (mode == Reflections || mode == Both) {
        switch (type) {
        case RAY_PRIMARY:
            m = ComponentReflection;
            break;
        case RAY_REFLECTION:
        case RAY_GLOSSY_REFLECTION:
        case RAY_ENVIRONMENT:
            // With a threshold of 2, a ray at reflection depth 1 still shades reflection alone,
            // while one at depth 2 shades everything.
            m = reflectionDepth < depthThreshold ? ComponentReflection : ComponentAll;
            break;
        default:
            m = ComponentAll;
            break;
        }
    }
    if (mode == Refractions || mode == Both) {
        // A primary ray that has already passed through transparency falls to the next branch,
        // where those crossings count towards the threshold.
        if (type == RAY_PRIMARY && transparencyDepth == 0) {
            m |= ComponentRefraction;
        } else if (type == RAY_PRIMARY || type == RAY_REFRACTION || type == RAY_ENVIRONMENT) {
            // Both depths are summed: with a threshold of 3, one refraction and one transparency
            // make 2 and keep refraction alone, and a second transparency makes 3 and selects
            // everything.
            m |= refractionDepth + transparencyDepth < depthThreshold ? ComponentRefraction : ComponentAll;
        } else {
            m |= ComponentAll;
        }
    }
    // Reached with an empty mask only when mode is none of the three enum values, since each of
    // them sets at least one component above.
    if (m == ComponentNone) {
        out = Color::BLACK;
        return;
    }
    context.componentMask = m;
    shader->shade(context, out);
}

} // namespace zr
