/*
 * Runs hand-built shapes through a real BinPacker2 and compares where each one lands, which are
 * rejected, and the size and texel count of the atlas. The first test is a table in which each row
 * gets a fresh scene and packer, so no space carries over between rows. The second reuses one
 * packer to show that occupied space lasts until reset() is called. The last checks the rounding
 * to powers of two on its own.
 */
#include "uvpacktest.h"

#include "uvpack/binpacker.h"

using namespace uvpacktest;

namespace {

struct BinCase {
    const char* name;
    Vec2<int> bin;
    int alignment;
    std::vector<Vec2<int>> sizes; // in ShapeOrder already
    // Per shape: its position, or (-1, -1) when rejected.
    std::vector<Vec2<int>> positions;
    // The placed extent with each side raised to a power of two, never under the 16 passed to the
    // packer. Reaching 600 by 300 gives 1024 by 512, so an atlas can be wider than its 1000-wide
    // bin.
    Vec2<int> atlas;
    int64_t usedTexels;
};

TEST(BinPacker2, PlacesAlignsAndGrowsInPowersOfTwo)
{
    const Vec2<int> none(-1, -1);
    const BinCase cases[] = {
        {"alignment 4: a 5 x 3 shape takes an 8 x 4 node but counts 15 texels", {64, 64}, 4, {{5, 3}, {4, 2}},
            {{0, 0}, {8, 0}}, {16, 16}, 15 + 8},
        {"alignment 1 keeps sizes", {64, 64}, 1, {{5, 3}, {4, 2}}, {{0, 0}, {5, 0}}, {16, 16}, 15 + 8},
        {"a shape reaching x = 600 in a 1000-wide bin gives width 1024", {1000, 1000}, 1, {{500, 300}, {100, 300}},
            {{0, 0}, {500, 0}}, {1024, 512}, 150000 + 30000},
        {"a texture below 16 still gives 16 x 16", {8, 8}, 1, {{4, 4}}, {{0, 0}}, {16, 16}, 16},
        {"a shape larger than the bin is rejected", {32, 32}, 1, {{40, 8}, {8, 40}, {8, 8}},
            {none, none, {0, 0}}, {16, 16}, 64},
        {"exact leaves are used without a split", {16, 16}, 1, {{8, 8}, {8, 8}, {8, 8}, {8, 8}},
            {{0, 0}, {8, 0}, {0, 8}, {8, 8}}, {16, 16}, 256},
        {"more room left vertically: the cut is horizontal", {16, 64}, 1, {{16, 4}, {10, 10}, {6, 6}},
            {{0, 0}, {0, 4}, {10, 4}}, {16, 16}, 64 + 100 + 36},
        {"more room left horizontally: the cut is vertical", {64, 16}, 1, {{10, 10}, {6, 6}}, {{0, 0}, {0, 10}},
            {16, 16}, 100 + 36},
    };
    for (const BinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChartScene charts;
        std::vector<std::unique_ptr<PackerShape>> shapes;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Names descend from s9, so equal sizes are also in the order ShapeOrder gives them,
            // where ties go to the greater name.
            shapes.push_back(sizedShape(charts.square("s" + std::to_string(9 - i)), c.sizes[i].x, c.sizes[i].y));
        }
        BinPacker2 packer(c.bin, Vec2<int>(c.alignment, c.alignment), Vec2<int>(16, 16), true);
        std::vector<PackerShape*> rejected;
        const std::unique_ptr<PackedAtlas> atlas = packer.pack(pointers(shapes), rejected);
        size_t placed = 0;
        for (size_t i = 0; i < shapes.size(); ++i) {
            // A shape must be rejected exactly once; a second entry in the list would count as not
            // rejected and fail the check below.
            const bool isRejected = std::count(rejected.begin(), rejected.end(), shapes[i].get()) == 1;
            EXPECT_EQ(isRejected, c.positions[i] == none) << "shape " << i;
            if (!isRejected) {
                const PackRect& r = shapes[i]->getTexelRect();
                EXPECT_EQ(Vec2<int>(r.x0, r.y0), c.positions[i]) << "shape " << i;
                ++placed;
            }
        }
        EXPECT_EQ(atlas->shapes.size(), placed);
        EXPECT_EQ(Vec2<int>(atlas->width, atlas->height), c.atlas);
        EXPECT_EQ(atlas->usedTexels, c.usedTexels);
    }
}

TEST(BinPacker2, ResetStartsAnEmptyMinimalAtlas)
{
    ChartScene charts;
    std::vector<std::unique_ptr<PackerShape>> shapes;
    shapes.push_back(sizedShape(charts.square("a"), 40, 40));
    BinPacker2 packer(Vec2<int>(64, 64), Vec2<int>(1, 1), Vec2<int>(16, 16), true);
    std::vector<PackerShape*> rejected;
    // The atlas is dropped at the end of this statement, but the packer keeps the space as taken.
    // A side of 40 rounds up to 64.
    EXPECT_EQ(packer.pack(pointers(shapes), rejected)->width, 64);
    // The same space again is full until the packer is reset.
    std::vector<std::unique_ptr<PackerShape>> again;
    again.push_back(sizedShape(charts.square("b"), 40, 40));
    EXPECT_TRUE(packer.pack(pointers(again), rejected)->shapes.empty());
    ASSERT_EQ(rejected.size(), 1u);
    rejected.clear();
    packer.reset();
    const std::unique_ptr<PackedAtlas> fresh = packer.pack(pointers(again), rejected);
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(fresh->usedTexels, 1600);
    EXPECT_EQ(fresh->width, 64);
}

TEST(BinPacker2, NextPowerOfTwo)
{
    // One gives 2, although 2 and 16 map to themselves, and anything above 2^31 gives 0.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {16, 16}, {17, 32}, {600, 1024}, {int64_t(1) << 31, int64_t(1) << 31},
        {(int64_t(1) << 31) + 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(nextPowerOfTwo(c.first), c.second) << c.first;
    }
}

} // namespace
