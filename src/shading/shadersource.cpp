/*
 * Turns a texture file into colours at a shading point. The constructor loads two lookups of the
 * file into two layer lists, and read picks the prepass list for secondary contexts and the normal
 * list for others. For each layer, readLayer takes coordinates from the hit and derivatives from
 * the context, then read blends the results in list order. Reading changes the context: the uv set
 * chosen last stays selected afterwards.
 */
#include "shading/shadersource.h"

#include "scene/extradata.h"
#include "shading/colorops.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "texture/texturefactory.h"

#include <cstdio>
#include <cstring>

namespace zr {

using namespace colorops;

namespace {

// Set 0 is the hit's own pair; set k >= 1 the k-th extra pair the hit
// carries, zeros when it carries none.
Vec2<float> uvOfSet(const ShaderContext& context, int32_t uvSet)
{
    const ShadingIntersection* hit = context.hit;
    if (!hit) {
        return Vec2<float>(0.0f, 0.0f);
    }
    if (uvSet <= 0) {
        return hit->uv;
    }
    const IntersectionExtraData* extra = hit->extraData;
    // Extra pairs are counted from set 1, so set 2 reads slot 1; a hit whose layout has a single
    // slot yields zeros for it.
    if (!extra || !extra->layout || uvSet - 1 >= extra->layout->getUVSlotCount()) {
        return Vec2<float>(0.0f, 0.0f);
    }
    Vec2<float> uv;
    // The block is raw bytes, so the pair is copied out rather than read through a cast pointer.
    std::memcpy(&uv, extra->getBlock() + size_t(uvSet - 1) * IntersectionExtraDataLayout::UV_SLOT_BYTES,
        sizeof(uv));
    return uv;
}

} // namespace

void reportTextureFailure(const std::string& fileName)
{
    const std::string line = "Failed to create texture " + fileName + " it will be rendered as black\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

ColorTextureReadable::ColorTextureReadable(const std::string& fileName, TextureFactory& factory, float gamma_)
    : gamma(gamma_)
{
    ZRTexture* ewa = factory.getTexture(fileName, TEXTURE_EWA);
    ZRTexture* prepass = factory.getTexture(fileName, TEXTURE_PREPASS);
    if (ewa && prepass) {
        owned = {ewa, prepass};
        normalLayers.push_back(Layer{ewa, 1, 1.0f, 0});
        prepassLayers.push_back(Layer{prepass, 1, 1.0f, 0});
        return;
    }
    // One of the two may have loaded, and it is released here; deleting a null pointer does
    // nothing.
    delete ewa;
    delete prepass;
    reportTextureFailure(fileName);
    // The black texture stays out of `owned`, so the destructor leaves it to the factory. Both
    // lists still get one layer, so reads need no special case.
    normalLayers.push_back(Layer{factory.getBlackTexture(), 1, 1.0f, 0});
    prepassLayers.push_back(Layer{factory.getBlackTexture(), 1, 1.0f, 0});
}

ColorTextureReadable::~ColorTextureReadable()
{
    for (ZRTexture* texture : owned) {
        delete texture;
    }
}

Color ColorTextureReadable::readLayer(ShaderContext& context, const ZRTexture& texture, int32_t uvSet,
    bool setUV) const
{
    Vec2<float> dTdx(0.0f, 0.0f), dTdy(0.0f, 0.0f);
    // Must come before the derivative query, which uses the context's selected uv set.
    if (setUV) {
        context.setUVSet(uint32_t(uvSet));
    }
    context.getTextureDerivatives(dTdx, dTdy, Vec2<float>(1.0f, 1.0f));
    Color c = texture.lookup(uvOfSet(context, uvSet), dTdx, dTdy);
    // HDR texels are returned as looked up, without gamma correction.
    return texture.isHDR() ? c : gammaCorrect(c, gamma);
}

// Takes the first normal layer's texture even in secondary contexts, and ignores that layer's own
// uv set, weight and blend mode.
Color& ColorTextureReadable::readUV(Color& out, ShaderContext& context, int32_t uvSet) const
{
    if (normalLayers.empty()) {
        return out = Color::BLACK;
    }
    return out = readLayer(context, *normalLayers.front().texture, uvSet, true);
}

Color& ColorTextureReadable::read(Color& out, ShaderContext& context) const
{
    const std::vector<Layer>& layers = context.secondary ? prepassLayers : normalLayers;
    // A lone layer is returned unblended: its weight and blend mode have no effect.
    if (layers.size() == 1) {
        return out = readLayer(context, *layers.front().texture, layers.front().uvSet, true);
    }
    Color acc = Color::BLACK;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        // The first layer always selects its set, since the context may hold one left by an
        // earlier read; later layers do so only when the set changes.
        const bool setUV = i == 0 || layer.uvSet != layers[i - 1].uvSet;
        const Color c = readLayer(context, *layer.texture, layer.uvSet, setUV);
        const float w = layer.weight;
        // Blending starts from black, so a multiplying first layer leaves black. With acc 0.8, c
        // 0.5 and w 0.5, mode 2 gives 0.4 + 0.2 = 0.6, while mode 3 gives 0.4 + 0.4 = 0.8: there a
        // texel of 0.5 changes nothing.
        switch (layer.blendMode) {
        case 0:
        case 1:
            acc = add(acc, mul(c, w));
            break;
        case 2:
            acc = add(mul(acc, 1.0f - w), mul(mul(acc, c), w));
            break;
        case 3:
            acc = add(mul(mul(acc, c), 2.0f * w), mul(acc, 1.0f - w));
            break;
        default:
            break;
        }
    }
    return out = acc;
}

} // namespace zr
