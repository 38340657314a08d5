// The allocators spread the shapes of one texture over as many atlases as
// it takes, one packer call per atlas: the simple one feeds the packer
// everything still unplaced, the spatial one groups shapes that lie close
// together in the scene so that neighbouring surfaces share an atlas.
#pragma once

#include "scene/boundingbox.h"
#include "uvpack/packer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class RenderIOInterface;

using PackedAtlasList = std::vector<std::unique_ptr<PackedAtlas>>;

class AllocatorBase {
public:
    virtual ~AllocatorBase() = default;
    // Appends every atlas made to `atlases`; progress goes out as shapes
    // placed (counted on from `doneBefore`) over `total`. False, with
    // `atlases` emptied and `error` set, when the packer placed none of the
    // shapes it was given.
    virtual bool pack(const std::vector<PackerShape*>& shapes, PackedAtlasList& atlases, int32_t doneBefore,
        int32_t total, RenderIOInterface& progress, std::string& error) = 0;
};

class UVSimpleAllocator : public AllocatorBase {
public:
    // Not owned.
    explicit UVSimpleAllocator(PackerBase& packer);

    bool pack(const std::vector<PackerShape*>& shapes, PackedAtlasList& atlases, int32_t doneBefore, int32_t total,
        RenderIOInterface& progress, std::string& error) override;

private:
    PackerBase& packer;
};

class UVSpatialAllocator : public AllocatorBase {
public:
    // `packer` is not owned; `sceneBounds` holds every shape's world box.
    UVSpatialAllocator(PackerBase& packer, const Vec2<int>& resolution, const BoundingBox& sceneBounds);

    bool pack(const std::vector<PackerShape*>& shapes, PackedAtlasList& atlases, int32_t doneBefore, int32_t total,
        RenderIOInterface& progress, std::string& error) override;

private:
    PackerBase& packer;
    Vec2<int> resolution;
    BoundingBox sceneBounds;
};

} // namespace zr
