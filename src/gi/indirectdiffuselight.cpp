/*
 * Presents the GI manager's irradiance to surface shading as if it came from a light. Both
 * illumination calls first test whether the hit accepts GI and give black if it does not. After
 * that, the irradiance comes from a manager query at the context, and the background from shading
 * the context's ray.
 */
#include "gi/indirectdiffuselight.h"

#include "scene/instance.h"
#include "shading/colorops.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/shadesurfacepoint.h"

namespace zr {

namespace {

// The tests run left to right, so the instance's mask is read only once the hit and the instance
// are known to be set.
bool receivesGI(const ShaderContext& context)
{
    return context.giEnabled && context.hit && context.hit->instance &&
        (context.hit->instance->renderStats.mask & RF_RECEIVE_GI);
}

} // namespace

IndirectDiffuseLight::IndirectDiffuseLight(GIManager* giManager_) : LightSource("ZR_GILight"), giManager(giManager_)
{
    setAmbient(true);
    setIndirect(true);
}

void IndirectDiffuseLight::illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& context,
    bool)
{
    if (!receivesGI(context)) {
        out = Color::BLACK;
        return;
    }
    if (context.componentMask & ComponentShadow) {
        Color E;
        giManager->getIrradiance(context, E);
        const float invPi = 0.31830987f;
        out = Color(E.r * invPi, E.g * invPi, E.b * invPi, 1.0f);
        return;
    }
    shadeSurfacePoint(context, out);
}

float IndirectDiffuseLight::cosineFactor(const Vec3<float>&, const Vec3<float>&)
{
    // Irradiance is already a cosine-weighted sum over the hemisphere, so a further cosine would
    // count it twice.
    return 1.0f;
}

void IndirectDiffuseLight::getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&)
{
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
}

Color& IndirectDiffuseLight::getColor(Color& out)
{
    return out = Color::BLACK;
}

void IndirectDiffuseLight::illuminateShadowed(const Vec3<float>&, const Vec3<float>&, ShaderContext& context,
    Color& out, Color& unshadowed)
{
    if (!receivesGI(context)) {
        out = Color::BLACK;
        unshadowed = Color::BLACK;
        return;
    }
    Color E;
    giManager->getIrradiance(context, E);
    out = Color(E.r, E.g, E.b, 1.0f);
    shadeSurfacePoint(context, unshadowed);
    // The whole colour is swapped, not single channels, so the result takes the unshadowed hue as
    // well: luminance 0.8 against 0.5 yields the 0.5 colour.
    if (colorops::luminance(out) > colorops::luminance(unshadowed)) {
        out = unshadowed;
    }
}

} // namespace zr
