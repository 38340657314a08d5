/*
 * Reshapes a material's diffuse and specular colours in place from the GI settings and the
 * sample's own factors. The boost and the scale run first and the clamp last, so the clamp also
 * bounds what the scaling pushed above 1. With a clamp mode other than the two handled, both
 * colours stay as scaled.
 */
#include "gi/gimaterial.h"

#include "platform/random.h"
#include "schema/gisettings.h"
#include "shading/shadingsample.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

float boostChannel(float value, float exponent)
{
    if (value < 0.0f) {
        return 0.0f;
    }
    // Returned as is, since the cap below would otherwise cut an overbright channel to 0.9999
    // before the power.
    if (value > 1.0f) {
        return value;
    }
    // Capped below 1 so that a white channel stays just short of white.
    return std::pow(std::min(value, 0.9999f), exponent);
}

void clampComponents(Color& c)
{
    c.r = std::min(std::max(c.r, 0.0f), 1.0f);
    c.g = std::min(std::max(c.g, 0.0f), 1.0f);
    c.b = std::min(std::max(c.b, 0.0f), 1.0f);
}

} // namespace

void adjustGIMaterialColors(const GISettingsBase& settings, const ShadingSampleInterface& sample, Color& diffuse,
    Color& specular)
{
    const float boost = settings.diffuseBoost.value * sample.getDiffuseGIBoost();
    if (boost != 1.0f) {
        if (boost <= 0.0f) {
            diffuse.r = diffuse.g = diffuse.b = 0.0f;
        } else {
            // A boost of 2 gives exponent 0.5, so a channel of 0.25 becomes 0.5; a boost below 1
            // darkens instead.
            const float exponent = 1.0f / boost;
            diffuse.r = boostChannel(diffuse.r, exponent);
            diffuse.g = boostChannel(diffuse.g, exponent);
            diffuse.b = boostChannel(diffuse.b, exponent);
        }
    }

    const float scale = settings.specularScale.value * sample.getSpecularGIScale();
    specular = Color(specular.r * scale, specular.g * scale, specular.b * scale, specular.a * scale);

    switch (settings.clampMaterials.getValue()) {
    case ClampMaterials::Component:
        clampComponents(specular);
        clampComponents(diffuse);
        break;
    case ClampMaterials::Intensity:
        clampColorPreservingHue(specular, 1.0f);
        clampColorPreservingHue(diffuse, 1.0f);
        break;
    default:
        break;
    }
}

} // namespace zr
