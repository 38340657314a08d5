/*
 * Checks the two steps that decide which part of UV space a texture bake covers. computeUVRange
 * picks a rectangle from the settings: the unit square, the union of the shapes' UV bounds, or
 * limits given by the user. regionToUVRect then scales a pixel region into such a rectangle, in
 * proportion to the full region.
 */
#include "bake/hlrender.h"

#include "bakescene.h"
#include "frame/region.h"

#include <gtest/gtest.h>

using namespace zr;
using namespace baketest;

namespace {

void expectRange(const UVRange& r, float uMin, float vMin, float uMax, float vMax, bool valid)
{
    EXPECT_FLOAT_EQ(r.uMin, uMin);
    EXPECT_FLOAT_EQ(r.vMin, vMin);
    EXPECT_FLOAT_EQ(r.uMax, uMax);
    EXPECT_FLOAT_EQ(r.vMax, vMax);
    EXPECT_EQ(r.valid, valid);
}

TEST(UVRangeTest, RangeTypesOfTheSettings)
{
    BakeScene s;
    // A first shape without area in UV space gives way to the next one; a
    // later one without area does not widen the union.
    const Instance* line = s.addQuad("line", 0.1f, 0.2f, 0.9f, 0.2f);
    const Instance* square = s.addQuad("square", 0.25f, 0.5f, 0.75f, 0.75f);
    const Instance* other = s.addQuad("other", 0.5f, 0.25f, 1.5f, 0.6f);
    TextureBakeSettingsBase& t = s.textureBake;

    // With the range type left at its default the shapes' bounds play no part.
    expectRange(computeUVRange({line, square}, t), 0.0f, 0.0f, 1.0f, 1.0f, true);

    t.uvRange.setValue(UVRangeType::Entire);
    // With no shapes the result is all zeros and still marked valid, so the flag alone does not
    // promise an area.
    expectRange(computeUVRange({}, t), 0.0f, 0.0f, 0.0f, 0.0f, true);
    expectRange(computeUVRange({line, square}, t), 0.25f, 0.5f, 0.75f, 0.75f, true);
    expectRange(computeUVRange({square, line}, t), 0.25f, 0.5f, 0.75f, 0.75f, true);
    // The union takes the smallest minimum and largest maximum per axis: u from 0.25 to 1.5, v
    // from 0.25 to 0.75. It is not clipped at 1.
    expectRange(computeUVRange({square, other}, t), 0.25f, 0.25f, 1.5f, 0.75f, true);
    // A shape without UV sets has no bounds and takes no part.
    auto* list = new VertexList(3);
    for (uint64_t k = 0; k < 3; ++k)
        list->setVertex(k, Vec3<float>(float(k), float(k % 2), 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
    Shape* bare = createTriangleShape("bare", list, {0, 1, 2}, {nullptr});
    s.scene.addShape(bare);
    Instance* noUV = new Instance("bare", Mtx4<float>::identity(), bare, nullptr, RenderStats());
    s.scene.addInstance(noUV, {}, LIGHT_LINK_NONE);
    expectRange(computeUVRange({noUV, square}, t), 0.25f, 0.5f, 0.75f, 0.75f, true);
    expectRange(computeUVRange({noUV}, t), 0.0f, 0.0f, 0.0f, 0.0f, true);

    t.uvRange.setValue(UVRangeType::Specified);
    t.uMin.value = 0.5f;
    t.vMin.value = 0.0f;
    t.uMax.value = 0.25f;
    t.vMax.value = 1.0f;
    // uMin 0.5 lies above uMax 0.25, which makes the range invalid.
    EXPECT_FALSE(computeUVRange({square}, t).valid);
    t.uMax.value = 0.75f;
    // The v limits 0 and 1 come from the settings; the square itself spans only 0.5 to 0.75.
    expectRange(computeUVRange({square}, t), 0.5f, 0.0f, 0.75f, 1.0f, true);
}

TEST(UVRangeTest, RegionMapsIntoTheRectangleOfTheFullRegion)
{
    UVRange unit;
    const Region full(0, 0, 640, 480, true);
    expectRange(regionToUVRect(unit, full, Region(320, 0, 640, 480, true)), 0.5f, 0.0f, 1.0f, 1.0f, true);
    UVRange shifted;
    shifted.uMin = 1.0f;
    shifted.uMax = 3.0f;
    // The u range is 2 wide and starts at 1, so pixel 160 of 640 gives 1 + 0.25 * 2 = 1.5 and
    // pixel 320 gives 2. In v, 120 and 240 of 480 give 0.25 and 0.5.
    expectRange(regionToUVRect(shifted, full, Region(160, 120, 320, 240, true)), 1.5f, 0.25f, 2.0f, 0.5f, true);
    // A full region without width or height covers nothing.
    EXPECT_FALSE(regionToUVRect(unit, Region(0, 0, 0, 480, true), Region(0, 0, 0, 480, true)).valid);
    EXPECT_FALSE(regionToUVRect(unit, Region(0, 0, 640, 0, true), Region(0, 0, 640, 0, true)).valid);
}

} // namespace
