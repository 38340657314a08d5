// The surface shader of ordinary materials: Lambert diffuse and a Phong
// highlight summed over the lights (Phong, "Illumination for computer
// generated pictures", 1975), incandescence, a traced mirror reflection and
// straight-through transmission. Its shading sample hands the channels to
// the GI and photon code.
#pragma once

#include "shading/shadersource.h"
#include "shading/surfaceshaderinterface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class TextureFactory;

// One input of the material: a constant colour, a texture or the vertex
// colour, times a scale on r, g and b.
struct PhongChannel {
    bool useVertexColor = false;
    // Each component limited to [0, 1] after the scale.
    bool clamp = false;
    // Each component x becomes 1 - x after the clamp.
    bool invert = false;
    float scale = 1.0f;
    ShaderSource<Color> source;

    // Neither vertex colour nor texture: the same at every point.
    bool isConstant() const { return !useVertexColor && !source.readable; }
    // The value at the context's point, through uv set k (k < 0: the
    // readable's own choice).
    Color evaluate(ShaderContext& context, int32_t uvSet) const;
    // Loads the channel: a constant (gamma-corrected), a 1 x 1 uniform
    // texture folded into a constant, or a texture readable. A file that
    // cannot be loaded prints the failure line and leaves black (alpha 0).
    void setup(const Color& colour, float scale, const std::string& fileName, bool useVertexColor,
        TextureFactory* factory, float gamma, bool alphaRange);
};

// The uv set indices a shading reads its channels through; -1 lets each
// readable choose.
struct PhongUVSets {
    int32_t diffuse = -1;
    int32_t specular = -1;
    int32_t emissive = -1;
    int32_t transparency = -1;
    int32_t reflection = -1;
    int32_t normal = -1;
};

class PhongShader final : public SurfaceShaderInterface {
public:
    // A material of the scene, in the scene input's argument order.
    PhongShader(const std::string& name, bool twoSided, float primaryGIIntensity, float primaryGISaturation,
        float secondaryGIIntensity, float secondaryGISaturation, float diffuseGIBoost, float emissiveGIScale,
        float specularGIScale,
        const std::string& diffuseFile, const Color& diffuseColor, float diffuseScale, bool diffuseVertexColor,
        const std::string& diffuseUVSet,
        const std::string& ambientFile, const Color& ambientColor, float ambientScale, bool ambientVertexColor,
        const std::string& ambientUVSet,
        const std::string& transparencyFile, const Color& transparencyColor, float transparencyScale,
        bool transparencyVertexColor, const std::string& transparencyUVSet,
        const std::string& emissiveFile, const Color& emissiveColor, float emissiveScale, bool emissiveVertexColor,
        const std::string& emissiveUVSet,
        const std::string& specularFile, const Color& specularColor, float specularScale, bool specularVertexColor,
        const std::string& specularUVSet,
        const std::string& reflectionFile,
        const std::string& normalFile, const std::string& normalUVSet,
        const Color& reflectionColor, float reflectionScale, bool reflectionVertexColor,
        const std::string& reflectionUVSet,
        float shininess, TextureFactory* factory, float inputGamma, bool diffuseAlphaAsTransparency);
    // The stand-in of a material the scene does not define: a constant
    // diffuse colour, nothing else.
    PhongShader(const std::string& name, const Color& colour);

    void shade(ShaderContext& context, Color& out) const override;
    void getTransparency(ShaderContext& context, Color& out) const override;
    void shadeShadow(ShaderContext& context, Color& out) const override;
    // A variant reading the channels whose uv set names appear in the list
    // through those sets; null when every index would be 0.
    SurfaceShaderInterface* createUVOverride(const std::vector<std::string>& uvSetNames) const override;

    // The shading with the given uv sets for diffuse, specular, emissive and
    // transparency.
    void shadeWith(ShaderContext& context, Color& out, const PhongUVSets& sets) const;

    PhongChannel emissive;
    float emissiveGIScale = 1.0f;
    // Loaded, never read.
    PhongChannel ambient;
    PhongChannel diffuse;
    float diffuseGIBoost = 1.0f;
    PhongChannel transparency;
    PhongChannel specular;
    float specularGIScale = 1.0f;
    float shininess = 0.0f;
    PhongChannel reflection;
    // A tangent-space normal map.
    PhongChannel normal;
    // Off: the back side is invisible.
    bool twoSided = true;
    float primaryGIIntensity = 1.0f;
    float primaryGISaturation = 1.0f;
    float secondaryGIIntensity = 1.0f;
    float secondaryGISaturation = 1.0f;
};

// The Phong shader's channels as the GI and photon code read them.
class PhongShadingSample final : public ShadingSampleInterface {
public:
    PhongShadingSample(const PhongShader* shader_, const PhongUVSets& sets_) : shader(shader_), sets(sets_) {}

    Color& getDiffuse(Color& out, ShaderContext& context) const override;
    bool isDiffuseConstant() const override { return shader->diffuse.isConstant(); }
    float getDiffuseGIBoost() const override { return shader->diffuseGIBoost; }
    // Black on the back of a one-sided material.
    Color& getIncandescence(Color& out, ShaderContext& context) const override;
    bool isIncandescenceConstant() const override { return shader->emissive.isConstant(); }
    float getEmissiveGIScale() const override { return shader->emissiveGIScale; }
    // Times the reflection channel's scale.
    Color& getSpecular(Color& out, ShaderContext& context) const override;
    bool isSpecularConstant() const override { return shader->specular.isConstant(); }
    float getSpecularGIScale() const override { return shader->specularGIScale; }
    Color& getTransparency(Color& out, ShaderContext& context) const override;
    bool isTransparencyConstant() const override { return shader->transparency.isConstant(); }
    float getDiffuseScale() const override { return shader->diffuse.scale; }
    float getShadowFacingWeight(ShaderContext&) const override { return 0.0f; }
    Color& getReflection(Color& out, ShaderContext& context) const override;
    bool isReflectionConstant() const override { return shader->reflection.isConstant(); }
    // The normal map in the caller's tangent frame.
    Vec3<float>& getBumpedNormal(Vec3<float>& out, ShaderContext& context, const Vec3<float>& tangentU,
        const Vec3<float>& tangentV) const override;
    float getPrimaryGIIntensity() const override { return shader->primaryGIIntensity; }
    float getPrimaryGISaturation() const override { return shader->primaryGISaturation; }
    float getSecondaryGIIntensity() const override { return shader->secondaryGIIntensity; }
    float getSecondaryGISaturation() const override { return shader->secondaryGISaturation; }

    // Not owned.
    const PhongShader* shader;
    PhongUVSets sets;
};

// A Phong material read through other uv sets: named after its base with
// the six indices ("wood_2_0_0_1_0_0"). The base must outlive it.
class PhongShaderUVOverride final : public SurfaceShaderInterface {
public:
    PhongShaderUVOverride(const PhongShader* base, const PhongUVSets& sets);

    void shade(ShaderContext& context, Color& out) const override;
    void getTransparency(ShaderContext& context, Color& out) const override;
    void shadeShadow(ShaderContext& context, Color& out) const override;

    PhongUVSets sets;
    const PhongShader* base;
};

} // namespace zr
