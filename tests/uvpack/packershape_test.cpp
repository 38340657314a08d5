/*
 * Tests how a PackerShape turns a chart's UV bounds into texel rectangles, how it maps UVs into an
 * atlas once placed, and how the three comparators sort shapes. The rectangle test compares
 * freshly built shapes with worked numbers. The mapping test places random shapes and sends UVs
 * through the reported scale and bias, checking them against the shape's own rectangles, so it
 * needs setPosition() to come before scale and bias are read. The ordering test sorts small lists
 * and compares the names.
 */
#include "uvpacktest.h"


#include <algorithm>
#include <random>

using namespace uvpacktest;

namespace {

struct ShapeCase {
    const char* name;
    Vec2<float> uvMin, uvMax;
    // The requested size of the content rectangle; the texel rectangle around it comes out larger
    // once rounding and padding are added.
    Vec2<int> resolution;
    Vec2<int> texture;
    int padding;
    uint32_t align; // 0 Keep, 1 TexelLowerLeft, 2 TexelCenter
    // The upper ends are exclusive: from 4 to 6 is two texels.
    PackRect texels;
    // Padding is dropped separately on each axis, so a chart that fills the texture in x can still
    // keep its padding in y.
    Vec2<int> effectivePadding;
};

TEST(PackerShape, TexelRectangleFollowsBoundsPaddingAndAlignment)
{
    const Vec2<int> big(1024, 1024);
    // The "Keep" rows agree with rounding minimum - 0.5 down and maximum + 0.5 up. For 0.103 * 100
    // = 10.3 that is 9.8, hence 9; for 10.6 it is 10.1, hence 10; a maximum of 20 gives 21. The
    // aligned rows measure from the UV minimum instead: a width of 0.377 * 100 = 37.7 runs from -1
    // to 39.
    const ShapeCase cases[] = {
        {"keep, minimum at 10.3 starts at texel 9", {0.103f, 0.103f}, {0.2f, 0.2f}, {100, 100}, big, 0, 0,
            {9, 9, 21, 21, true}, {0, 0}},
        {"keep, minimum at 10.6 starts at texel 10", {0.106f, 0.106f}, {0.2f, 0.2f}, {100, 100}, big, 0, 0,
            {10, 10, 21, 21, true}, {0, 0}},
        {"padding 3 adds 1 before and 2 after", {0.25f, 0.25f}, {0.5f, 0.5f}, {100, 100}, big, 3, 0,
            {23, 23, 53, 53, true}, {3, 3}},
        {"as wide as the texture: no x padding", {0.0f, 0.25f}, {1.0f, 0.5f}, {98, 100}, {100, 1024}, 3, 0,
            {-1, 23, 99, 53, true}, {0, 3}},
        {"bounds outside the unit square are clamped", {-0.5f, -2.0f}, {1.5f, 3.0f}, {10, 10}, big, 0, 0,
            {-1, -1, 11, 11, true}, {0, 0}},
        {"umin = umax is still 2 texels wide", {0.5f, 0.5f}, {0.5f, 0.5f}, {10, 10}, big, 0, 0, {4, 4, 6, 6, true},
            {0, 0}},
        {"umin = umax centred is 1 texel wide", {0.5f, 0.5f}, {0.5f, 0.5f}, {10, 10}, big, 0, 2, {0, 0, 1, 1, true},
            {0, 0}},
        {"lower left: minimum on a texel corner", {0.123f, 0.5f}, {0.5f, 0.75f}, {100, 40}, big, 0, 1,
            {-1, -1, 39, 11, true}, {0, 0}},
        {"chart wholly beyond the unit square sits at its edge", {1.5f, 1.5f}, {2.0f, 2.0f}, {10, 10}, big, 0, 0,
            {9, 9, 11, 11, true}, {0, 0}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChartScene charts;
        const Instance* chart = charts.rect("chart", c.uvMin, c.uvMax);
        // Two flags carry the three modes: the first is set for both aligned modes, the second for
        // centring only.
        const PackerShape shape(chart, 0, c.resolution, c.texture, c.padding, c.align != 0, c.align == 2, 0);
        const PackRect& r = shape.getTexelRect();
        EXPECT_EQ(r.x0, c.texels.x0);
        EXPECT_EQ(r.y0, c.texels.y0);
        EXPECT_EQ(r.x1, c.texels.x1);
        EXPECT_EQ(r.y1, c.texels.y1);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(shape.getPadding(), c.effectivePadding);
        // Padding and alignment may move the content rectangle but must not change its size.
        const PackRect& content = shape.getContentRect();
        EXPECT_EQ(content.x1 - content.x0, c.resolution.x);
        EXPECT_EQ(content.y1 - content.y0, c.resolution.y);
    }
}

// Wherever a shape is placed, its UV set lands on the texels it was placed
// on: with "Keep" the unit square on the content rectangle, aligned the UV
// minimum on the corner (or centre) of the content rectangle's first texel,
// and the UV bounds inside the placed texel rectangle.
TEST(PackerShape, ScaleAndBiasMapTheChartOntoItsPlacedTexels)
{
    // A fixed seed repeats the same shapes on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(35);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> side(1, 300);
    std::uniform_int_distribution<int> place(0, 3000);
    for (uint32_t align = 0; align < 3; ++align) {
        SCOPED_TRACE(align);
        ChartScene charts;
        for (int n = 0; n < 50; ++n) {
            const float u0 = unit(random), u1 = unit(random), v0 = unit(random), v1 = unit(random);
            const Vec2<float> uvMin(std::min(u0, u1), std::min(v0, v1));
            const Vec2<float> uvMax(std::max(u0, u1), std::max(v0, v1));
            const Instance* chart = charts.rect("c" + std::to_string(n), uvMin, uvMax);
            // Padding cycles through 0 to 3, and the 4096 texture is far larger than the longest
            // side of 300, so no chart fills it.
            PackerShape shape(chart, 0, Vec2<int>(side(random), side(random)), Vec2<int>(4096, 4096), n % 4,
                align != 0, align == 2, n);
            shape.setPosition(place(random), place(random));
            // Width and height differ so that mixing up the axes shows. A position may lie beyond
            // H, which is harmless because only the mapping is checked, not the fit.
            const int W = 4096, H = 2048;
            const Vec2<float> scale = shape.getUVScale(W, H);
            const Vec2<float> bias = shape.getUVBias(W, H);
            const auto toTexels = [&](const Vec2<float>& uv) {
                return Vec2<float>((uv.x * scale.x + bias.x) * W, (uv.y * scale.y + bias.y) * H);
            };
            const PackRect& c = shape.getContentRect();
            const PackRect& t = shape.getTexelRect();
            // Floats between 2048 and 4096 are about 0.00024 apart, so this leaves room for a few
            // rounding steps while staying far below one texel.
            const float eps = 2e-3f;
            if (align == 0) {
                const Vec2<float> lo = toTexels({0.0f, 0.0f});
                const Vec2<float> hi = toTexels({1.0f, 1.0f});
                EXPECT_NEAR(lo.x, float(c.x0), eps);
                EXPECT_NEAR(lo.y, float(c.y0), eps);
                EXPECT_NEAR(hi.x, float(c.x1), eps);
                EXPECT_NEAR(hi.y, float(c.y1), eps);
            } else {
                // Only the UV minimum is pinned when aligned; the maximum is covered by the bounds
                // check that follows for all modes.
                const float shift = align == 2 ? 0.5f : 0.0f;
                const Vec2<float> lo = toTexels(uvMin);
                EXPECT_NEAR(lo.x, float(c.x0) + shift, eps);
                EXPECT_NEAR(lo.y, float(c.y0) + shift, eps);
            }
            for (const Vec2<float>& corner : {uvMin, uvMax}) {
                const Vec2<float> p = toTexels(corner);
                EXPECT_GE(p.x, float(t.x0) - eps);
                EXPECT_LE(p.x, float(t.x1) + eps);
                EXPECT_GE(p.y, float(t.y0) - eps);
                EXPECT_LE(p.y, float(t.y1) + eps);
            }
        }
    }
}

struct OrderCase {
    const char* name;
    int order; // 0 ShapeOrder, 1 ShapeSetOrder, 2 BlockOrder
    std::vector<std::pair<Vec2<int>, std::string>> shapes;
    std::vector<std::string> expected;
};

TEST(PackerShape, OrdersCompareSideAreaAndNameInTheirOwnPrecedence)
{
    // The input is not in the expected order, and "ab" falls between "a" and "b", so the names
    // must be compared as whole strings.
    const std::vector<std::pair<Vec2<int>, std::string>> equal = {
        {{6, 6}, "a"}, {{6, 6}, "b"}, {{6, 6}, "ab"}};
    // Side means the longer one: 10 x 2 beats 9 x 9 by side, 10 to 9, but loses by area, 20 to 81.
    // 6 x 6 and 4 x 9 both cover 36 texels, so the side of 9 decides.
    const OrderCase cases[] = {
        {"shape: equal shapes by descending name", 0, equal, {"b", "ab", "a"}},
        {"set: equal shapes by descending name", 1, equal, {"b", "ab", "a"}},
        {"block: equal shapes by descending name", 2, equal, {"b", "ab", "a"}},
        {"shape: larger side before larger area", 0, {{{9, 9}, "b"}, {{10, 2}, "a"}}, {"a", "b"}},
        {"shape: same side, larger area first", 0, {{{10, 2}, "z"}, {{10, 5}, "a"}}, {"a", "z"}},
        {"set: area is not compared", 1, {{{10, 5}, "a"}, {{10, 2}, "z"}}, {"z", "a"}},
        {"block: larger area before larger side", 2, {{{10, 2}, "a"}, {{9, 9}, "b"}}, {"b", "a"}},
        {"block: same area, larger side first", 2, {{{6, 6}, "z"}, {{4, 9}, "a"}}, {"a", "z"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChartScene charts;
        std::vector<std::unique_ptr<PackerShape>> shapes;
        for (const auto& s : c.shapes) {
            shapes.push_back(sizedShape(charts.square(s.second), s.first.x, s.first.y));
        }
        std::vector<PackerShape*> list = pointers(shapes);
        if (c.order == 0) {
            // A stable sort leaves shapes that the comparator cannot tell apart in input order, so
            // a missing tie-break shows up as a wrong list of names.
            std::stable_sort(list.begin(), list.end(), ShapeOrder());
        } else if (c.order == 1) {
            std::stable_sort(list.begin(), list.end(), ShapeSetOrder());
        } else {
            std::stable_sort(list.begin(), list.end(), BlockOrder());
        }
        std::vector<std::string> names;
        for (const PackerShape* s : list) {
            names.push_back(s->getName());
        }
        EXPECT_EQ(names, c.expected);
    }
}

} // namespace
