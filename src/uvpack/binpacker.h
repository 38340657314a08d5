// The block packer: every shape is its padded bounding rectangle, placed
// largest first into a binary tree of free rectangles (the guillotine
// lightmap packer); the atlas grows in powers of two as far as it needs.
#pragma once

#include "uvpack/packer.h"

#include <cstdint>
#include <memory>

namespace zr {

struct BinNode {
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Both or neither.
    std::unique_ptr<BinNode> children[2];
    bool used = false;
};

// The smallest power of two not below v, at least 2; 0 for v = 0 and for v
// beyond 2^31.
int64_t nextPowerOfTwo(int64_t v);

class BinPacker2 : public PackerBase {
public:
    // `binSize`: the largest area the atlas may cover; `alignment`: placed
    // sizes are rounded up to it (0: none); an empty atlas starts at
    // `minimumSize`.
    BinPacker2(const Vec2<int>& binSize, const Vec2<int>& alignment, const Vec2<int>& minimumSize, bool powerOfTwo);

    std::unique_ptr<PackedAtlas> pack(const std::vector<PackerShape*>& shapes,
        std::vector<PackerShape*>& rejected) override;
    void reset() override;

private:
    BinNode* insert(BinNode& node, int32_t aw, int32_t ah, bool grow);

    Vec2<int> size;
    Vec2<int> minimumSize;
    Vec2<int> binSize;
    Vec2<int> alignment;
    bool powerOfTwo;
    int64_t usedTexels = 0;
    std::unique_ptr<BinNode> root;
};

} // namespace zr
