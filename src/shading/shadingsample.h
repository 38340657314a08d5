// The per-hit material sample: the channel queries through which GI, photon
// and shadow code read a material without shading it. Every default makes an
// opaque black material without GI adjustments.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"

namespace zr {

class ShaderContext;

// A colour channel has its value, a second entry whose default asks the
// first, and a test whether it is the same at every shading point. Defaults
// that ask another slot do so virtually, so overriding getDiffuse also
// changes getColor, getColorAlt and getDiffuseAlt.
class ShadingSampleInterface {
public:
    ShadingSampleInterface() = default;
    virtual ~ShadingSampleInterface() = default;

    virtual Color& getColor(Color& out, ShaderContext& context) const { return getDiffuse(out, context); }
    virtual Color& getColorAlt(Color& out, ShaderContext& context) const { return getColor(out, context); }
    virtual bool isColorConstant() const { return true; }

    virtual Color& getDiffuse(Color& out, ShaderContext&) const { return out = OPAQUE_BLACK; }
    virtual Color& getDiffuseAlt(Color& out, ShaderContext& context) const { return getDiffuse(out, context); }
    virtual bool isDiffuseConstant() const { return true; }
    virtual float getDiffuseGIBoost() const { return 1.0f; }

    virtual Color& getIncandescence(Color& out, ShaderContext&) const { return out = OPAQUE_BLACK; }
    virtual Color& getIncandescenceAlt(Color& out, ShaderContext& context) const
    {
        return getIncandescence(out, context);
    }
    virtual bool isIncandescenceConstant() const { return true; }
    virtual float getEmissiveGIScale() const { return 1.0f; }

    virtual Color& getSpecular(Color& out, ShaderContext&) const { return out = OPAQUE_BLACK; }
    virtual Color& getSpecularAlt(Color& out, ShaderContext& context) const { return getSpecular(out, context); }
    virtual bool isSpecularConstant() const { return true; }
    virtual float getSpecularGIScale() const { return 1.0f; }

    // (1, 1, 1) lets everything through.
    virtual Color& getTransparency(Color& out, ShaderContext&) const { return out = Color::BLACK; }
    virtual Color& getTransparencyAlt(Color& out, ShaderContext& context) const
    {
        return getTransparency(out, context);
    }
    virtual bool isTransparencyConstant() const { return true; }

    virtual Color& getAuxColor(Color& out, ShaderContext&) const { return out = Color::BLACK; }
    virtual Color& getAuxColorAlt(Color& out, ShaderContext& context) const { return getAuxColor(out, context); }
    virtual bool isAuxColorConstant() const { return true; }

    virtual float getDiffuseScale() const { return 1.0f; }
    virtual bool isDiffuseScaleConstant() const { return true; }

    virtual float getRefractiveIndex(ShaderContext&) const { return 1.0f; }
    virtual bool isRefractiveIndexConstant() const { return true; }

    // Shadow rays through the surface scale its transparency by
    // max(0, 1 - (1 + d.n) w).
    virtual float getShadowFacingWeight(ShaderContext&) const { return 1.0f; }
    virtual bool isShadowFacingWeightConstant() const { return true; }
    // Occluders nearer than this fade out of the shadow; 0 switches it off.
    virtual float getShadowFadeDistance(ShaderContext&) const { return 0.0f; }
    virtual bool isShadowFadeDistanceConstant() const { return true; }

    virtual Color& getReflection(Color& out, ShaderContext&) const { return out = Color::BLACK; }
    virtual Color& getReflectionAlt(Color& out, ShaderContext& context) const { return getReflection(out, context); }
    virtual bool isReflectionConstant() const { return true; }

    // The normal to shade with, from the tangent frame the caller supplies.
    virtual Vec3<float>& getBumpedNormal(Vec3<float>& out, ShaderContext& context, const Vec3<float>& tangentU,
        const Vec3<float>& tangentV) const
    {
        (void)tangentU;
        (void)tangentV;
        return getShadingNormal(out, context);
    }
    // The shading normal of the context's hit; zero without a hit.
    virtual Vec3<float>& getShadingNormal(Vec3<float>& out, ShaderContext& context) const;
    virtual Vec3<float>& getShadingNormalAlt(Vec3<float>& out, ShaderContext& context) const
    {
        return getShadingNormal(out, context);
    }
    virtual bool isRefractive() const { return false; }

    // Factors of the GI settings' intensity and saturation for the first
    // bounce and for later ones.
    virtual float getPrimaryGIIntensity() const { return 1.0f; }
    virtual float getPrimaryGISaturation() const { return 1.0f; }
    virtual float getSecondaryGIIntensity() const { return 1.0f; }
    virtual float getSecondaryGISaturation() const { return 1.0f; }

    static constexpr Color OPAQUE_BLACK{0.0f, 0.0f, 0.0f, 1.0f};
};

} // namespace zr
