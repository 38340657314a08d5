/*
 * Packs rectangles into a tree of free areas. The shapes are sorted by size and insert looks for a
 * leaf for each, first within the current atlas size, then with leave to grow it; a larger leaf is
 * split until one part fits exactly. The tree, the size and the texel count live on between calls,
 * so a new atlas needs reset first.
 */
#include "uvpack/binpacker.h"

#include <algorithm>

namespace zr {

namespace {

std::unique_ptr<BinNode> makeLeaf(int32_t x, int32_t y, int32_t w, int32_t h)
{
    std::unique_ptr<BinNode> node(new BinNode);
    node->x = x;
    node->y = y;
    node->w = w;
    node->h = h;
    return node;
}

// The mask rounds up to a multiple of a when a is a power of two: 13 with 4 gives 16 & -4 = 16.
// The sum is 64-bit so that it cannot overflow.
int32_t alignUp(int32_t v, int32_t a)
{
    return a != 0 ? int32_t((int64_t(v) + a - 1) & -int64_t(a)) : v;
}

} // namespace

int64_t nextPowerOfTwo(int64_t v)
{
    if (v == 0) {
        return 0;
    }
    // Finds the first k that shifts v - 1 away: 17 gives 16 >> 5 = 0 and so 32, while 16 gives 15
    // >> 4 = 0 and stays 16.
    for (int k = 1; k <= 31; ++k) {
        if (((v - 1) >> k) == 0) {
            return int64_t(1) << k;
        }
    }
    return 0;
}

BinPacker2::BinPacker2(const Vec2<int>& binSize_, const Vec2<int>& alignment_, const Vec2<int>& minimumSize_,
    bool powerOfTwo_)
    : size(minimumSize_), minimumSize(minimumSize_), binSize(binSize_), alignment(alignment_),
      powerOfTwo(powerOfTwo_), root(makeLeaf(0, 0, binSize_.x, binSize_.y))
{
}

void BinPacker2::reset()
{
    size = minimumSize;
    usedTexels = 0;
    root = makeLeaf(0, 0, binSize.x, binSize.y);
}

std::unique_ptr<PackedAtlas> BinPacker2::pack(const std::vector<PackerShape*>& shapes,
    std::vector<PackerShape*>& rejected)
{
    std::vector<PackerShape*> sorted(shapes);
    std::stable_sort(sorted.begin(), sorted.end(), ShapeOrder());
    std::unique_ptr<PackedAtlas> atlas(new PackedAtlas);
    for (PackerShape* shape : sorted) {
        const Vec2<int> s = shape->getSize();
        const int32_t aw = alignUp(s.x, alignment.x);
        const int32_t ah = alignUp(s.y, alignment.y);
        // Inside the atlas as it is, if possible; growing it only when not.
        BinNode* node = insert(*root, aw, ah, false);
        if (!node) {
            node = insert(*root, aw, ah, true);
        }
        if (!node) {
            rejected.push_back(shape);
            continue;
        }
        // Counts the shape's own size, not the aligned size its leaf takes, so alignment gaps
        // lower the coverage.
        usedTexels += int64_t(s.x) * int64_t(s.y);
        shape->setPosition(node->x, node->y);
        atlas->shapes.push_back(shape);
    }
    atlas->usedTexels = usedTexels;
    atlas->width = size.x;
    atlas->height = size.y;
    return atlas;
}

BinNode* BinPacker2::insert(BinNode& node, int32_t aw, int32_t ah, bool grow)
{
    if (node.children[0]) {
        if (BinNode* found = insert(*node.children[0], aw, ah, grow)) {
            return found;
        }
        return insert(*node.children[1], aw, ah, grow);
    }
    if (node.used || node.w < aw || node.h < ah) {
        return nullptr;
    }
    if (!grow && (int64_t(node.x) + aw > size.x || int64_t(node.y) + ah > size.y)) {
        return nullptr;
    }
    if (node.w == aw && node.h == ah) {
        node.used = true;
        int64_t width = std::max<int64_t>(size.x, int64_t(node.x) + node.w);
        int64_t height = std::max<int64_t>(size.y, int64_t(node.y) + node.h);
        if (powerOfTwo) {
            width = nextPowerOfTwo(width);
            height = nextPowerOfTwo(height);
        }
        size = Vec2<int>(int(width), int(height));
        return &node;
    }
    // The larger remainder stays whole: a full-width strip when at least as
    // much room is left vertically, else a full-height one.
    const int32_t dw = node.w - aw;
    const int32_t dh = node.h - ah;
    // Example: 40 x 30 in a free 100 x 60 leaves dw = 60 and dh = 30, so the leaf becomes 40 x 60
    // and 60 x 60; the first is then split into two of 40 x 30, and the upper one fits exactly.
    if (dw <= dh) {
        node.children[0] = makeLeaf(node.x, node.y, node.w, ah);
        node.children[1] = makeLeaf(node.x, node.y + ah, node.w, node.h - ah);
    } else {
        node.children[0] = makeLeaf(node.x, node.y, aw, node.h);
        node.children[1] = makeLeaf(node.x + aw, node.y, node.w - aw, node.h);
    }
    return insert(*node.children[0], aw, ah, grow);
}

} // namespace zr
