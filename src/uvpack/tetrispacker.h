// The texel packer: each shape is traced per texel column (lowest and
// highest covered row of its padded rectangle), then dropped onto a rising
// floor skyline or hung from a falling ceiling skyline, so that the covered
// texels of neighbouring charts interlock. The atlas is then halved while
// everything still fits.
#pragma once

#include "uvpack/packer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace zr {

// Per column of a shape's texel rectangle, counted from its minimum corner;
// -1 in both for an empty column.
struct ShapeCoverage {
    std::vector<int32_t> low;
    std::vector<int32_t> high;
    int64_t count = 0;
};

// Traces which texels of the shape's rectangle its triangles cover, grown
// by the shape's padding.
ShapeCoverage buildShapeCoverage(const PackerShape& shape);

// The free space of one atlas as two skylines.
class TexelBin {
public:
    TexelBin(const PackRect& rect, const Vec2<int>& alignment);

    // The best position for the shape at `tolerance` (0 to 1: how little
    // waste under or over it is accepted); on success the skylines and
    // usedTexels take the shape in.
    bool fit(const Vec2<int>& size, const ShapeCoverage& coverage, float tolerance, Vec2<int>& position);

    int64_t getUsedTexels() const { return usedTexels; }
    const std::vector<int32_t>& getFloor() const { return floor; }
    const std::vector<int32_t>& getCeiling() const { return ceiling; }

private:
    PackRect rect;
    Vec2<int> alignment;
    int64_t usedTexels = 0;
    // Per column: lowest free row filling from below, highest filling from
    // above.
    std::vector<int32_t> floor;
    std::vector<int32_t> ceiling;
};

class TetrisPacker : public PackerBase {
public:
    // An alignment component of 0 means 1.
    TetrisPacker(const Vec2<int>& resolution, const Vec2<int>& alignment);

    std::unique_ptr<PackedAtlas> pack(const std::vector<PackerShape*>& shapes,
        std::vector<PackerShape*>& rejected) override;
    void reset() override;

private:
    using PendingSet = std::multiset<PackerShape*, ShapeSetOrder>;
    using Positions = std::map<const PackerShape*, Vec2<int>>;

    const ShapeCoverage& coverageOf(const PackerShape* shape);
    std::unique_ptr<PackedAtlas> packPass(const Vec2<int>& size, PendingSet& pending, Positions& positions,
        std::vector<PackerShape*>& rejected, bool firstPass);

    // Traced once per shape for the packer's whole life.
    std::unordered_map<const PackerShape*, ShapeCoverage> coverages;
    std::vector<std::unique_ptr<TexelBin>> bins;
    int64_t usedTexels = 0;
    Vec2<int> resolution;
    Vec2<int> alignment;
};

} // namespace zr
