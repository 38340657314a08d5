// The UV packing driver: every surface transfer texture whose packing
// settings ask for it becomes one or more generated atlas textures, each
// holding some of its targets' UV charts with the scale and bias that map
// them into it.
#pragma once

#include "platform/vec.h"
#include "schema/configroot.h"
#include "schema/surfacetransfertexture.h"
#include "uvpack/packershape.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class Instance;
class RenderIOInterface;
class Scene;

using SurfaceTransferTextureRecord = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
using SurfaceTransferTextureList = std::vector<std::unique_ptr<SurfaceTransferTextureRecord>>;

// Packs every texture of `inputConfig` with packing enabled and, on
// success, replaces `outputConfig`'s surface transfer textures by the kept
// ones followed by the generated ones. `packed` tells whether any texture
// was packed; with nothing to pack `outputConfig` is left alone and no
// progress is shown. False, with `error` set and `outputConfig` untouched,
// on a bad setting or target, or when the charts cannot be packed.
bool packUVAtlases(const Scene& scene, const ZRConfigBase& inputConfig, ZRConfigBase& outputConfig, bool& packed,
    RenderIOInterface& progress, std::string& error);

// Appends one entry per target of `texture`: its chart size within the
// layout size (W, H), its instance and UV set index. With `maxTextures` the
// "Ratio" charts are rescaled to fill about `scale` squared of the free
// area. False with `error` set at the first bad target.
bool layoutUVAtlas(const ZRConfigBase& config, const Scene& scene, const SurfaceTransferTextureBase& texture,
    const Vec2<int>& layoutSize, int maxTextures, double scale, std::vector<Vec2<int>>& sizes,
    std::vector<const Instance*>& instances, std::vector<uint32_t>& uvSets, std::string& error);

// Appends a copy of `texture`.
void addSurfaceTransferTexture(SurfaceTransferTextureList& list, const SurfaceTransferTextureBase& texture);

// Gives `newTexture` the atlas's resolution as its override and, in
// placement order, a copy of each placed shape's target with the shape's UV
// scale and bias.
void addSurfaceTransferTarget(const PackedAtlas& atlas, const SurfaceTransferTextureBase& sourceTexture,
    SurfaceTransferTextureBase& newTexture);

} // namespace zr
