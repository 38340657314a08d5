/*
 * Tests the packing code from the bottom up: first a bare TexelBin fed with handmade column
 * profiles, then TetrisPacker's choice of atlas size, then both packers on random charts. In the
 * packer tests a ChartScene supplies the instances, the test owns the shapes built from them, and
 * pack() gets plain pointers and sorts them into the returned atlas and the rejected list.
 * Positions are read from the shapes themselves, so an atlas is checked right after the pack()
 * call that made it.
 */
#include "uvpacktest.h"

#include "uvpack/binpacker.h"

#include <random>

using namespace uvpacktest;

namespace {

// Each pair holds the first and last covered row of one column, both inclusive, so (0, 15) adds 16
// texels. A negative first row marks an empty column: it still takes its place in low and high,
// which keeps indices equal to column numbers, but adds nothing to the count.
ShapeCoverage profile(const std::vector<std::pair<int, int>>& columns)
{
    ShapeCoverage c;
    for (const auto& column : columns) {
        c.low.push_back(column.first);
        c.high.push_back(column.second);
        if (column.first >= 0) {
            c.count += column.second - column.first + 1;
        }
    }
    return c;
}

std::vector<std::pair<int, int>> columns(int count, int low, int high)
{
    return std::vector<std::pair<int, int>>(size_t(count), {low, high});
}

std::vector<std::pair<int, int>> operator+(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An L chart rests on the floor of the first where its arm is empty: with
// bounding rectangles the second could not start below row 16.
TEST(TexelBin, InterlockingChartsSitLowerThanTheirRectanglesAllow)
{
    TexelBin bin(PackRect{0, 0, 16, 21, true}, Vec2<int>(1, 1));
    // Left bar of 5 columns and a bottom strip of 5 rows.
    const ShapeCoverage foot = profile(columns(5, 0, 15) + columns(11, 0, 4));
    // The same turned by half a turn: top strip and right bar.
    const ShapeCoverage hook = profile(columns(11, 11, 15) + columns(5, 0, 15));
    Vec2<int> at(-1, -1);
    ASSERT_TRUE(bin.fit(Vec2<int>(16, 16), foot, 1.0f, at));
    EXPECT_EQ(at, Vec2<int>(0, 0));
    // Over columns 0 to 4 the first chart fills rows 0 to 15 and the hook starts 11 rows up,
    // giving 16 - 11 = 5; over columns 11 to 15 the hook's bar stands on the bottom strip, also at
    // 5. The hook then ends at 5 + 16 = 21, exactly the bin's height.
    ASSERT_TRUE(bin.fit(Vec2<int>(16, 16), hook, 1.0f, at));
    EXPECT_EQ(at, Vec2<int>(0, 5));
    EXPECT_EQ(bin.getUsedTexels(), foot.count + hook.count);
    // A third chart finds no room left.
    EXPECT_FALSE(bin.fit(Vec2<int>(16, 16), foot, 0.0f, at));
}

struct ToleranceCase {
    const char* name;
    std::vector<std::pair<int, int>> top; // the 8 x 2 shape's columns
    float tolerance;
    bool fits;
};

// On a step 4 rows high under the left half, an 8 x 2 shape wastes the
// texels between its uneven top and the bin's top: accepted only while
// 8 * tolerance * waste stays within w * h = 16.
TEST(TexelBin, ToleranceBoundsTheWasteOfTheBestPosition)
{
    // A column that stops at row 0 leaves one texel of the second row open, so four such columns
    // waste 4 and two waste 2. For waste 4 the product is 32 at tolerance 1, 17.6 at 0.55 and 16
    // at 0.5, and of these just the last does not exceed 16.
    const auto wasteFour = columns(4, 0, 1) + columns(4, 0, 0);
    const auto wasteTwo = columns(6, 0, 1) + columns(2, 0, 0);
    const ToleranceCase cases[] = {
        {"waste 4 at tolerance 1", wasteFour, 1.0f, false},
        {"waste 4 at tolerance 0.55", wasteFour, 0.55f, false},
        {"waste 4 at tolerance 0.5", wasteFour, 0.5f, true},
        {"waste 4 at tolerance 0", wasteFour, 0.0f, true},
        {"waste 2 at tolerance 1: 8 x 2 = 16 does not exceed", wasteTwo, 1.0f, true},
    };
    for (const ToleranceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bin for each case, because an accepted shape stays in it. At 8 x 6 the bin
        // leaves the 8 x 2 shape a single place above the 4-row step, x = 0 and y = 4, so the
        // tolerance alone decides the result.
        TexelBin bin(PackRect{0, 0, 8, 6, true}, Vec2<int>(1, 1));
        Vec2<int> at(-1, -1);
        ASSERT_TRUE(bin.fit(Vec2<int>(4, 4), profile(columns(4, 0, 3)), 1.0f, at));
        ASSERT_EQ(at, Vec2<int>(0, 0));
        const bool fits = bin.fit(Vec2<int>(8, 2), profile(c.top), c.tolerance, at);
        EXPECT_EQ(fits, c.fits);
        if (fits) {
            EXPECT_EQ(at, Vec2<int>(0, 4));
        }
    }
}

struct PassCase {
    const char* name;
    Vec2<int> texture;
    std::vector<Vec2<int>> sizes;
    Vec2<int> atlas;
    int passes;
    size_t rejected;
};

TEST(TetrisPacker, HalvesTheAtlasWhileEverythingFits)
{
    // From 1024 x 1024 to 32 x 16 the area shrinks by 2048 = 2^11, so 11 halvings follow the first
    // attempt and make 12 passes. In the last case four 30 x 30 shapes cover 3600 texels, more
    // than the 2048 of a halved atlas, so the second pass rejects and the 64 x 64 result is
    // returned.
    const PassCase cases[] = {
        {"an 8 x 8 texture packs into 16 x 16, minimal at once", {8, 8}, {{4, 4}}, {16, 16}, 1, 0},
        // 1024^2, 1024 x 512, 512^2, 512 x 256, ... 32^2, 32 x 16.
        {"1024^2 halves the larger side down to minimal", {1024, 1024}, {{10, 10}}, {32, 16}, 12, 0},
        {"a dense first attempt stops at once", {32, 32}, {{32, 32}}, {32, 32}, 1, 0},
        {"a first pass that rejects keeps full size", {32, 32}, {{20, 20}, {20, 20}, {20, 20}}, {32, 32}, 1, 2},
        {"a smaller attempt that rejects gives back the larger atlas", {64, 64},
            {{30, 30}, {30, 30}, {30, 30}, {30, 30}}, {64, 64}, 2, 0},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChartScene charts;
        std::vector<std::unique_ptr<PackerShape>> shapes;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            shapes.push_back(sizedShape(charts.square("s" + std::to_string(i)), c.sizes[i].x, c.sizes[i].y,
                int(i)));
        }
        TetrisPacker packer(c.texture, Vec2<int>(1, 1));
        std::vector<PackerShape*> rejected;
        // Must exist before pack() runs: the number of attempts is read from the log, one
        // finishing line per pass, while the preparation is logged once however many passes
        // follow.
        LogCapture log;
        const std::unique_ptr<PackedAtlas> atlas = packer.pack(pointers(shapes), rejected);
        EXPECT_EQ(log.count("Finished texel packing in "), c.passes);
        EXPECT_EQ(log.count("Preparing " + std::to_string(c.sizes.size()) + " shapes for texel packing in "), 1);
        EXPECT_EQ(Vec2<int>(atlas->width, atlas->height), c.atlas);
        EXPECT_EQ(rejected.size(), c.rejected);
        EXPECT_EQ(atlas->shapes.size() + rejected.size(), shapes.size());
        int64_t used = 0;
        for (const PackerShape* s : atlas->shapes) {
            used += s->getArea();
        }
        EXPECT_EQ(atlas->usedTexels, used);
        // The positions are those of the returned atlas.
        expectCoverageDisjoint(atlas->shapes, atlas->width, atlas->height);
    }
}

TEST(TetrisPacker, SameInstanceTwiceStaysPendingTwice)
{
    ChartScene charts;
    const Instance* chart = charts.square("twice");
    std::vector<std::unique_ptr<PackerShape>> shapes;
    // The three shapes differ only in their index, and the atlas has room for two of them.
    // Dropping one as a duplicate would show in the sizes checked below.
    shapes.push_back(sizedShape(chart, 20, 20, 0));
    shapes.push_back(sizedShape(chart, 20, 20, 1));
    shapes.push_back(sizedShape(chart, 20, 20, 2));
    TetrisPacker packer(Vec2<int>(40, 20), Vec2<int>(1, 1));
    std::vector<PackerShape*> rejected;
    const std::unique_ptr<PackedAtlas> atlas = packer.pack(pointers(shapes), rejected);
    // Equal under the set's order, they keep their insertion order.
    ASSERT_EQ(atlas->shapes.size(), 2u);
    EXPECT_EQ(atlas->shapes[0], shapes[0].get());
    EXPECT_EQ(atlas->shapes[1], shapes[1].get());
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0], shapes[2].get());
}

// Flat charts of six kinds in their unit squares: rectangles, right
// triangles, L shapes, trapezoids, diamonds and thin slivers.
Instance* randomChart(ChartScene& charts, const std::string& name, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (random() % 6) {
    case 0: return charts.rect(name, {0.0f, 0.0f}, {1.0f, 1.0f});
    case 1: return charts.chart(name, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2});
    case 2: {
        const float a = 0.2f + 0.6f * unit(random);
        const float b = 0.2f + 0.6f * unit(random);
        // The triangles fan out from the corner at (0, 0), which sees the whole L, so the inner
        // corner (a, b) needs no special split.
        return charts.chart(name, {{0, 0}, {1, 0}, {1, b}, {a, b}, {a, 1}, {0, 1}}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5});
    }
    case 3: {
        const float a = 0.5f * unit(random);
        return charts.chart(name, {{0, 0}, {1, 0}, {1 - a, 1}, {a, 1}}, {0, 1, 2, 0, 2, 3});
    }
    case 4: return charts.chart(name, {{0.5f, 0}, {1, 0.5f}, {0.5f, 1}, {0, 0.5f}}, {0, 1, 2, 0, 2, 3});
    default: return charts.chart(name, {{0, 0}, {1, 0.9f}, {1, 1}}, {0, 1, 2});
    }
}

struct PropertyCase {
    const char* name;
    bool block;
    int padding;
    int alignment;
    unsigned seed;
};

// 200 random charts packed atlas after atlas until none is left: every
// covered texel lies inside its atlas and none is covered twice; block
// rectangles never overlap; aligned positions are multiples of the
// alignment.
TEST(Packers, RandomChartsNeverOverlap)
{
    const PropertyCase cases[] = {
        {"texel, padding 0", false, 0, 1, 1},
        {"texel, padding 2", false, 2, 1, 2},
        {"texel, alignment 4", false, 1, 4, 3},
        {"block, padding 0", true, 0, 1, 4},
        {"block, padding 2", true, 2, 1, 5},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(c.seed);
        // The longest side is far below the 256 of the atlas, so every shape fits an empty one and
        // each round below can place something.
        std::uniform_int_distribution<int> side(3, 40);
        ChartScene charts;
        std::vector<std::unique_ptr<PackerShape>> shapes;
        for (int i = 0; i < 200; ++i) {
            Instance* chart = randomChart(charts, "c" + std::to_string(i), random);
            const uint32_t align = random() % 3;
            shapes.emplace_back(new PackerShape(chart, 0, Vec2<int>(side(random), side(random)),
                Vec2<int>(256, 256), c.padding, align != 0, align == 2, i));
        }
        std::unique_ptr<PackerBase> packer;
        if (c.block) {
            packer.reset(new BinPacker2(Vec2<int>(256, 256), Vec2<int>(c.alignment, c.alignment),
                Vec2<int>(16, 16), true));
        } else {
            packer.reset(new TetrisPacker(Vec2<int>(256, 256), Vec2<int>(c.alignment, c.alignment)));
        }
        std::vector<PackerShape*> pending = pointers(shapes);
        size_t placed = 0;
        while (!pending.empty()) {
            std::vector<PackerShape*> rejected;
            const std::unique_ptr<PackedAtlas> atlas = packer->pack(pending, rejected);
            // A round that places nothing would repeat forever, so the test stops here instead.
            ASSERT_LT(rejected.size(), pending.size());
            placed += atlas->shapes.size();
            expectCoverageDisjoint(atlas->shapes, atlas->width, atlas->height);
            for (size_t a = 0; a < atlas->shapes.size(); ++a) {
                const PackRect& r = atlas->shapes[a]->getTexelRect();
                EXPECT_EQ(r.x0 % c.alignment, 0);
                EXPECT_EQ(r.y0 % c.alignment, 0);
                // Rectangles of texel-packed shapes may overlap where the charts interlock, so the
                // checks below apply to block packing only.
                if (!c.block) {
                    continue;
                }
                EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= atlas->width && r.y1 <= atlas->height);
                for (size_t b = 0; b < a; ++b) {
                    const PackRect& o = atlas->shapes[b]->getTexelRect();
                    // The upper bounds are exclusive, so rectangles that merely touch, such as x1
                    // = 8 beside x0 = 8, do not count as overlapping.
                    EXPECT_FALSE(r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1);
                }
            }
            pending.swap(rejected);
            // This is the packer's own reset(), called between atlases; packer.reset() with a dot
            // would delete the packer.
            packer->reset();
        }
        EXPECT_EQ(placed, shapes.size());
    }
}

} // namespace
