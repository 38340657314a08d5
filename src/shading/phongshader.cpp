/*
 * Shades surfaces with a Phong model whose inputs are channels, each a constant, a texture or the
 * hit's vertex colour. The constructor resolves the channels once through setup; shadeWith
 * evaluates them per hit, sums the lights, adds emission, reflection and what shows through, and
 * applies the ray's weight. The plain shader and the overrides made by createUVOverride share that
 * code and differ in the uv set indices they pass. The sample object hands single channels to
 * integrators through the same evaluate.
 */
#include "shading/phongshader.h"

#include "platform/vecops.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "shading/colorops.h"
#include "shading/gishadingscope.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "texture/texturefactory.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zr {

using namespace colorops;

namespace {

// Any index other than 0, 1 and 2 reads alpha.
float componentOf(const Color& c, int i)
{
    return i == 0 ? c.r : (i == 1 ? c.g : (i == 2 ? c.b : c.a));
}

// A NaN fails both comparisons and comes back unchanged.
float clamp01(float x)
{
    return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x);
}

} // namespace

// The steps run in a fixed order: fetch, scale, clamp, invert, select. For a transparency taken
// from alpha, a texel alpha of 0.25 is inverted to 0.75 and then copied into all four components.
// A negative uvSet reads the texture without naming a set.
Color PhongChannel::evaluate(ShaderContext& context, int32_t uvSet) const
{
    Color v;
    if (useVertexColor) {
        v = context.hit ? context.hit->color : Color::BLACK;
    } else if (source.readable) {
        if (uvSet >= 0) {
            source.readable->readUV(v, context, uvSet);
        } else {
            source.readable->read(v, context);
        }
    } else {
        v = source.constant;
    }
    // Alpha is left unscaled, so a transparency taken from a texture's alpha does not change with
    // the colour scale.
    v.r *= scale;
    v.g *= scale;
    v.b *= scale;
    // Clamping comes before the inversion so that 1 - v cannot leave 0..1 when the scale has
    // pushed v above 1.
    if (clamp) {
        v = Color(clamp01(v.r), clamp01(v.g), clamp01(v.b), clamp01(v.a));
    }
    if (invert) {
        v = Color(1.0f - v.r, 1.0f - v.g, 1.0f - v.b, 1.0f - v.a);
    }
    const uint8_t* s = source.selection;
    // The first entry alone decides whether components are rearranged, so the four entries must be
    // set together.
    if (s[0] != ShaderSource<Color>::NO_SELECTION) {
        v = Color(componentOf(v, s[0]), componentOf(v, s[1]), componentOf(v, s[2]), componentOf(v, s[3]));
    }
    return v;
}

// Decides once where the channel's value comes from, so that evaluate only has to branch. A file
// that cannot be opened is reported and becomes black, not the colour passed in.
void PhongChannel::setup(const Color& colour, float scale_, const std::string& fileName, bool useVertexColor_,
    TextureFactory* factory, float gamma, bool alphaRange)
{
    scale = scale_;
    useVertexColor = useVertexColor_;
    if (useVertexColor || fileName.empty()) {
        source.constant = gammaCorrect(colour, gamma);
        return;
    }
    // This texture serves the inspection below and is released on return; the readable made at the
    // end is given the file name instead. Passing the null check also proves that factory is not
    // null, which the dereference there relies on.
    std::unique_ptr<ZRTexture> probe(factory ? factory->getTexture(fileName, TEXTURE_SIMPLE) : nullptr);
    if (!probe) {
        reportTextureFailure(fileName);
        source.constant = Color::BLACK;
        return;
    }
    const Vec2<int> resolution = probe->getResolution();
    // A 1 x 1 image whose values span less than 0.0001 is folded into a constant, which spares a
    // texture lookup at each hit. The range is queried for alpha when the channel will use alpha.
    float lo = 0.0f, hi = 0.0f;
    if (resolution.x == 1 && resolution.y == 1 &&
        probe->getMinMax(Vec2<float>(0.0f, 0.0f), Vec2<float>(1.0f, 1.0f), lo, hi, alphaRange) &&
        hi - lo < 0.0001f) {
        const Color c = probe->lookup(Vec2<float>(0.5f, 0.5f), Vec2<float>(0.0f, 0.0f), Vec2<float>(0.0f, 0.0f));
        // HDR values are kept as they were read; others are gamma-corrected here because a
        // constant is not corrected again in evaluate.
        source.constant = probe->isHDR() ? c : gammaCorrect(c, gamma);
        return;
    }
    source.readable = new ColorTextureReadable(fileName, *factory, gamma);
}

PhongShader::PhongShader(const std::string& name_, bool twoSided_, float primaryGIIntensity_,
    float primaryGISaturation_, float secondaryGIIntensity_, float secondaryGISaturation_, float diffuseGIBoost_,
    float emissiveGIScale_, float specularGIScale_,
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
    float shininess_, TextureFactory* factory, float inputGamma, bool diffuseAlphaAsTransparency)
    : SurfaceShaderInterface(name_, nullptr), emissiveGIScale(emissiveGIScale_), diffuseGIBoost(diffuseGIBoost_),
      specularGIScale(specularGIScale_), shininess(shininess_), twoSided(twoSided_),
      primaryGIIntensity(primaryGIIntensity_), primaryGISaturation(primaryGISaturation_),
      secondaryGIIntensity(secondaryGIIntensity_), secondaryGISaturation(secondaryGISaturation_)
{
    sample = new PhongShadingSample(this, PhongUVSets{});
    opaque = true;

    diffuse.setup(diffuseColor, diffuseScale, diffuseFile, diffuseVertexColor, factory, inputGamma, false);
    diffuse.source.uvSetName = diffuseUVSet;

    // Transparency reuses the diffuse source: index 3 selects alpha for every component, and the
    // inversion turns opacity into transparency, so an alpha of 0.75 gives a grey of 0.25.
    if (diffuseAlphaAsTransparency) {
        transparency.setup(diffuseColor, diffuseScale, diffuseFile, diffuseVertexColor, factory, inputGamma, true);
        for (uint8_t& s : transparency.source.selection) {
            s = 3;
        }
        transparency.clamp = true;
        transparency.invert = true;
        transparency.source.uvSetName = diffuseUVSet;
    } else {
        transparency.setup(transparencyColor, transparencyScale, transparencyFile, transparencyVertexColor, factory,
            inputGamma, false);
        transparency.source.uvSetName = transparencyUVSet;
    }
    // A constant channel can be judged now, without a hit, and the shader stops being opaque above
    // a luminance of 0.001. A channel that varies over the surface cannot be judged ahead of the
    // rays, so it is treated as transparent.
    if (transparency.isConstant()) {
        if (luminance(transparency.evaluate(defaultShaderContext, -1)) > 0.001f) {
            opaque = false;
        }
    } else {
        opaque = false;
    }

    emissive.setup(emissiveColor, emissiveScale, emissiveFile, emissiveVertexColor, factory, inputGamma, false);
    emissive.source.uvSetName = emissiveUVSet;
    specular.setup(specularColor, specularScale, specularFile, specularVertexColor, factory, inputGamma, false);
    specular.source.uvSetName = specularUVSet;
    reflection.setup(reflectionColor, reflectionScale, reflectionFile, reflectionVertexColor, factory, inputGamma,
        false);
    reflection.source.uvSetName = reflectionUVSet;
    // Normal maps are never gamma-corrected.
    normal.setup(Color::WHITE, 1.0f, normalFile, false, factory, 1.0f, false);
    normal.source.uvSetName = normalUVSet;
    ambient.setup(ambientColor, ambientScale, ambientFile, ambientVertexColor, factory, inputGamma, false);
    ambient.source.uvSetName = ambientUVSet;
}

// Builds a purely diffuse shader. The zero reflection scale also matters on its own, as shadeWith
// and getSpecular both multiply the specular colour by it.
PhongShader::PhongShader(const std::string& name_, const Color& colour) : SurfaceShaderInterface(name_, nullptr)
{
    sample = new PhongShadingSample(this, PhongUVSets{});
    diffuse.source.constant = colour;
    for (PhongChannel* channel : {&emissive, &ambient, &transparency, &specular, &reflection}) {
        channel->source.constant = Color::BLACK;
        channel->scale = 0.0f;
    }
}

void PhongShader::shade(ShaderContext& context, Color& out) const
{
    shadeWith(context, out, PhongUVSets{});
}

void PhongShader::shadeWith(ShaderContext& context, Color& out, const PhongUVSets& sets) const
{
    const ShadingIntersection* hit = context.hit;
    const Ray* ray = context.ray;
    if (!hit || !ray) {
        out = Color::BLACK;
        return;
    }
    // The back of a one-sided surface lets primary, reflection and refraction rays carry on behind
    // it with full white transparency; other ray types get black.
    if (!twoSided && hit->isFlipped()) {
        if (ray->type == RAY_PRIMARY || ray->type == RAY_REFLECTION || ray->type == RAY_REFRACTION) {
            context.traceTransparency(out, Color::WHITE);
        } else {
            out = Color::BLACK;
        }
        return;
    }
    const Vec3<float> P = hit->position;
    const Vec3<float> N = hit->normal;
    const Vec3<float> d = ray->direction;
    const uint32_t F = context.componentMask;

    Color D = diffuse.evaluate(context, sets.diffuse);
    Color S = specular.evaluate(context, sets.specular);
    Color E = (F & ComponentIncandescence) ? emissive.evaluate(context, sets.emissive) : Color::BLACK;
    const Color T = transparency.evaluate(context, sets.transparency);
    // The share of light that passes through is taken from the diffuse part: a diffuse of 0.8 with
    // a transparency of 0.25 leaves 0.6. This has to precede the scope, which is given the reduced
    // colour.
    D = mul(D, sub(Color::WHITE, T));

    GIShadingScope scope(context, D, S, E);
    Color Ad = Color::BLACK;
    Color Asp = Color::BLACK;
    if (F & (ComponentDiffuse | ComponentSpecular)) {
        // The light loop sits between suspend and restore; an early return added inside it would
        // skip the restore.
        scope.suspend();
        // Mirrors the ray about the normal: d = (0.6, -0.8, 0) with N = (0, 1, 0) gives R = (0.6,
        // 0.8, 0).
        const Vec3<float> R = vecops::normalized(vecops::sub(d, vecops::mul(N, 2.0f * vecops::dot(d, N))));
        LightSetIterator it;
        context.getLights(it);
        while (LightSource* light = it.next()) {
            Color Lc;
            light->illuminate(Lc, P, N, context, true);
            // A NaN colour fails too.
            if (!(luminance(Lc) > 0.0001f)) {
                continue;
            }
            const uint32_t both = light->components & F;
            // A shared ambient bit takes precedence over diffuse and ignores the angle. Otherwise
            // the cosine is cut at 0, so a light behind the surface cannot subtract. The light
            // probe returns a factor of 1 because its illuminate already includes the cosines,
            // while its specular sub-lights return 0 and so reach the highlight sum alone.
            float weight = 0.0f;
            if (both & ComponentAmbient) {
                weight = 1.0f;
            } else if (both & ComponentDiffuse) {
                weight = std::max(light->cosineFactor(P, N), 0.0f);
            }
            Ad = add(Ad, mul(Lc, weight));
            if (both & ComponentSpecular) {
                Vec3<float> Ld;
                light->getSpecularDirection(Ld, P, R);
                // A highlight needs a direction above the surface. The base of the power is cut at
                // 0 because a negative base with a fractional exponent gives NaN. For a dot
                // product of 0.9 and a shininess of 20 the factor is about 0.12.
                if (vecops::dot(N, Ld) > 0.0f) {
                    Asp = add(Asp, mul(Lc, std::pow(std::max(vecops::dot(Ld, R), 0.0f), shininess)));
                }
            }
        }
        scope.restore();
    }
    out = add(add(mul(Ad, D), mul(Asp, S)), E);

    if (F & ComponentReflection) {
        Color reflected;
        // The weight handed to the trace is the specular colour times the reflection scale, and
        // the result is added as returned. The transparency result below is instead multiplied by
        // T here.
        context.traceReflection(reflected, N, mul(S, reflection.scale), 10, nullptr, false, 1.0f, 0.0f);
        out = add(out, reflected);
    }
    // Skips the extra ray when the surface passes too little light to matter.
    if (luminance(T) > 0.005f && (F & ComponentRefraction)) {
        Color through;
        context.traceTransparency(through, T);
        out = add(out, mul(through, T));
    }
    // The ray's weight scales the colour, but alpha is replaced by the weight's alpha and not
    // multiplied.
    const Color& W = ray->weight1;
    out = Color(out.r * W.r, out.g * W.g, out.b * W.b, W.a);
}

void PhongShader::getTransparency(ShaderContext& context, Color& out) const
{
    // The index -1 selects the texture read without an explicit uv set; an override passes its own
    // index instead.
    out = transparency.evaluate(context, -1);
}

// Gives the unshadowed fraction as grey: each light adds its shadow colour to one sum and white to
// the other. With four lights, three returning white and one black, the result is 0.75. Without a
// hit or without lights both sums stay black and the result is 0, with no division.
void PhongShader::shadeShadow(ShaderContext& context, Color& out) const
{
    Color shadowed = Color::BLACK;
    Color free = Color::BLACK;
    if (context.hit) {
        const Vec3<float> P = context.hit->position;
        LightSetIterator it;
        context.getLights(it);
        while (LightSource* light = it.next()) {
            Color s;
            light->shadowColor(s, P, context, 1.0f);
            shadowed = add(shadowed, s);
            free = add(free, Color::WHITE);
        }
    }
    float f = 0.0f;
    if (luminance(free) > 0.0f && luminance(shadowed) > 0.0f) {
        f = clamp01(luminance(shadowed) / luminance(free));
    }
    out = Color(f, f, f, 1.0f);
}

// Resolves the channels' uv set names to positions in the given list. An empty or unknown name
// falls back to 0, and the first match wins among duplicates. With the list "map1", "uv2", a
// diffuse channel that wants "uv2" gets index 1.
SurfaceShaderInterface* PhongShader::createUVOverride(const std::vector<std::string>& uvSetNames) const
{
    const auto indexOf = [&](const PhongChannel& channel) -> int32_t {
        const std::string& wanted = channel.source.uvSetName;
        if (wanted.empty()) {
            return 0;
        }
        const auto found = std::find(uvSetNames.begin(), uvSetNames.end(), wanted);
        return found == uvSetNames.end() ? 0 : int32_t(found - uvSetNames.begin());
    };
    PhongUVSets sets;
    sets.diffuse = indexOf(diffuse);
    sets.specular = indexOf(specular);
    sets.transparency = indexOf(transparency);
    sets.reflection = indexOf(reflection);
    sets.emissive = indexOf(emissive);
    sets.normal = indexOf(normal);
    // Null tells the caller that all the indices are 0 and no override is made. A returned
    // override is newly allocated and keeps a pointer to this shader, which must outlive it.
    if (!sets.diffuse && !sets.specular && !sets.transparency && !sets.reflection && !sets.emissive &&
        !sets.normal) {
        return nullptr;
    }
    return new PhongShaderUVOverride(this, sets);
}

Color& PhongShadingSample::getDiffuse(Color& out, ShaderContext& context) const
{
    // This is the plain channel value, not reduced by transparency as in shadeWith.
    return out = shader->diffuse.evaluate(context, sets.diffuse);
}

Color& PhongShadingSample::getIncandescence(Color& out, ShaderContext& context) const
{
    // Every integrator reads emission here, so this is where an emitter's
    // back is decided: a one-sided material sends light from its front
    // alone, as its shading shows it black to gathers from behind; a
    // two-sided one from both sides.
    if (!shader->twoSided && context.hit && context.hit->isFlipped()) {
        return out = Color::BLACK;
    }
    return out = shader->emissive.evaluate(context, sets.emissive);
}

Color& PhongShadingSample::getSpecular(Color& out, ShaderContext& context) const
{
    // The same product that shadeWith uses as its reflection weight.
    return out = mul(shader->specular.evaluate(context, sets.specular), shader->reflection.scale);
}

Color& PhongShadingSample::getTransparency(Color& out, ShaderContext& context) const
{
    return out = shader->transparency.evaluate(context, sets.transparency);
}

Color& PhongShadingSample::getReflection(Color& out, ShaderContext& context) const
{
    return out = shader->reflection.evaluate(context, sets.reflection);
}

// Reads the normal map in the given tangent frame, turning each component from 0..1 into -1..1. A
// texel of (0.5, 0.5, 1) returns N, and (1, 0.5, 0.5) returns the direction of tangentU. A
// constant channel means no map, so N is returned untouched.
Vec3<float>& PhongShadingSample::getBumpedNormal(Vec3<float>& out, ShaderContext& context,
    const Vec3<float>& tangentU, const Vec3<float>& tangentV) const
{
    const Vec3<float> N = context.hit ? context.hit->normal : Vec3<float>(0.0f, 0.0f, 0.0f);
    if (shader->normal.isConstant()) {
        return out = N;
    }
    const Color c = shader->normal.evaluate(context, sets.normal);
    const Vec3<float> n = vecops::add(
        vecops::add(vecops::mul(tangentU, 2.0f * c.r - 1.0f), vecops::mul(tangentV, 2.0f * c.g - 1.0f)),
        vecops::mul(N, 2.0f * c.b - 1.0f));
    // Normalising a zero vector would divide by zero, so that case returns zero.
    return out = vecops::lengthSquared(n) > 0.0f ? vecops::normalized(n) : Vec3<float>(0.0f, 0.0f, 0.0f);
}

// The indices become part of the name, so overrides of one shader with different sets have
// different names: base "wood" with diffuse 1 and emissive 2 gives "wood_1_0_2_0_0_0". The sample
// reads the base shader's channels with these indices, so no channel is copied.
PhongShaderUVOverride::PhongShaderUVOverride(const PhongShader* base_, const PhongUVSets& sets_)
    : SurfaceShaderInterface(base_->name + "_" + std::to_string(sets_.diffuse) + "_" +
              std::to_string(sets_.specular) + "_" + std::to_string(sets_.emissive) + "_" +
              std::to_string(sets_.transparency) + "_" + std::to_string(sets_.reflection) + "_" +
              std::to_string(sets_.normal),
          new PhongShadingSample(base_, sets_)),
      sets(sets_), base(base_)
{
}

void PhongShaderUVOverride::shade(ShaderContext& context, Color& out) const
{
    base->shadeWith(context, out, sets);
}

void PhongShaderUVOverride::getTransparency(ShaderContext& context, Color& out) const
{
    // Goes to the channel directly, since the base's getTransparency would ignore the override's
    // index.
    out = base->transparency.evaluate(context, sets.transparency);
}

void PhongShaderUVOverride::shadeShadow(ShaderContext& context, Color& out) const
{
    // Shadow shading reads no channel, so uv sets make no difference and the base's result holds.
    base->shadeShadow(context, out);
}

} // namespace zr
