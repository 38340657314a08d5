/*
 * Runs the bilinear filter on small frames and compares single texels with values worked out by
 * hand. A texel with negative Z is empty; it takes the mean of the covered texels among its eight
 * neighbours, provided a chart reaches the area between them, and its Z becomes 1. Each test fills
 * a source layer and "Z", builds the mesh search from rectangular charts, runs execute and reads
 * both layers back under their old names. The search belongs to the ChartMeshes object and the
 * filter gets a pointer to it, so the charts have to outlive the run.
 */
#include "filters/bilinearfilter.h"

#include <gtest/gtest.h>

#include "chartmesh.h"
#include "filterfixtures.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::readColorLayer;
using zrtest::readFloatLayer;
using zrtest::RecordingIO;

struct Rect {
    float u0, v0, u1, v1;
};

// Column 0 is grey, texel (1, y) is (y + 1, 2 (y + 1), 0.5, (y + 1) / 4).
Color texel(int32_t x, int32_t y) {
    if (x == 0)
        return Color(0.1f, 0.1f, 0.1f, 1.0f);
    // Row 2 gives k = 3 and the colour (3, 6, 0.5, 0.75). The rows differ, so a mean over the
    // wrong rows shows, and values above 1 would reveal clamping.
    const float k = float(y + 1);
    return Color(k, 2.0f * k, 0.5f, 0.25f * k);
}

// Needs at least one colour, since the weight is 1 / size. The sum is scaled by the reciprocal,
// which for three colours can round differently from a division.
Color mean(std::initializer_list<Color> colors) {
    Color sum(0, 0, 0, 0);
    for (const Color& c : colors) {
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum.a += c.a;
    }
    const float w = 1.0f / float(colors.size());
    return Color(sum.r * w, sum.g * w, sum.b * w, sum.a * w);
}

TEST(BilinearFilterTest, FillsBorderTexelsWhereTheChartsReach) {
    const Color empty(0, 0, 0, 0);
    struct Probe {
        int32_t x, y;
        Color color;
        float z;
    };
    struct Case {
        const char* name;
        std::vector<Rect> charts;
        std::vector<std::pair<int32_t, int32_t>> covered;
        std::vector<Probe> probes;
    };
    const std::vector<std::pair<int32_t, int32_t>> twoColumns = {
        {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}};
    // On a 4 x 4 frame a texel is 0.25 wide and column 1 has its centre at u = 0.375. A chart up
    // to 0.4 therefore passes that centre, while one up to 0.37 stops just short of it. Likewise a
    // chart up to v = 0.45 ends before row 2, which starts at 0.5, so (1, 2) drops out of the mean
    // for (2, 1).
    const Case cases[] = {
        {"chart over the covered columns", {{0, 0, 0.5f, 1}}, twoColumns,
         {{2, 0, mean({texel(1, 0), texel(1, 1)}), 1.0f},
          {2, 1, mean({texel(1, 0), texel(1, 1), texel(1, 2)}), 1.0f},
          {2, 3, mean({texel(1, 2), texel(1, 3)}), 1.0f},
          {3, 1, empty, -1.0f},
          {1, 2, texel(1, 2), 0.5f},
          {0, 0, texel(0, 0), 0.0f}}},
        // The strip's centre lies beyond the chart, the strip itself not.
        {"chart reaching part of the strip", {{0, 0, 0.4f, 1}}, twoColumns,
         {{2, 1, mean({texel(1, 0), texel(1, 1), texel(1, 2)}), 1.0f}}},
        {"chart ending at u = 0.25", {{0, 0, 0.25f, 1}}, twoColumns,
         {{2, 0, empty, -1.0f}, {2, 2, empty, -1.0f}}},
        {"neighbour whose strip the chart misses", {{0, 0, 0.5f, 0.45f}}, twoColumns,
         {{2, 1, mean({texel(1, 0), texel(1, 1)}), 1.0f}}},
        {"diagonal neighbour, chart in the corner square", {{0, 0, 0.5f, 0.5f}}, {{1, 1}},
         {{2, 2, texel(1, 1), 1.0f}, {0, 0, texel(1, 1), 1.0f}}},
        {"diagonal neighbour, chart short of the corner square", {{0, 0, 0.37f, 1}}, {{1, 1}},
         {{2, 2, empty, -1.0f}, {0, 0, texel(1, 1), 1.0f}}},
        {"no mesh search hit at all", {}, twoColumns, {{2, 1, empty, -1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(Resolution(4, 4));
        std::vector<Color> colors(16, empty);
        std::vector<float> z(16, -1.0f);
        for (const auto& t : c.covered) {
            colors[t.second * 4 + t.first] = texel(t.first, t.second);
            // Column 0 gets Z 0 to pin the border case: zero counts as covered, so the probe at
            // (0, 0) expects its colour and its Z unchanged.
            z[t.second * 4 + t.first] = t.first == 0 ? 0.0f : 0.5f;
        }
        zrtest::addColorLayer(frame, "beauty", colors);
        zrtest::addFloatLayer(frame, "Z", z);
        zrtest::ChartMeshes charts;
        for (size_t i = 0; i < c.charts.size(); ++i)
            charts.chart("chart" + std::to_string(i), c.charts[i].u0, c.charts[i].v0, c.charts[i].u1,
                         c.charts[i].v1);
        const MeshSearch& search = charts.search();
        NullObserver observer;
        std::vector<LayerObserver*> observers{&observer};
        RecordingIO io;
        BilinearFilter filter(&search, "beauty", Region(4, 4));
        ASSERT_TRUE(filter.execute(frame, observers, io));

        const std::vector<Color> result = readColorLayer(frame, "beauty");
        const std::vector<float> zAfter = readFloatLayer(frame, "Z");
        for (const Probe& p : c.probes) {
            EXPECT_EQ(result[p.y * 4 + p.x], p.color) << "at " << p.x << ", " << p.y;
            EXPECT_EQ(zAfter[p.y * 4 + p.x], p.z) << "at " << p.x << ", " << p.y;
        }
        // The temporary layers have to be gone after a successful run, leaving two layers under
        // their old names.
        EXPECT_FALSE(frame.hasLayer("beauty_bilinear"));
        EXPECT_FALSE(frame.hasLayer("Z_bilinear"));
        EXPECT_EQ(frame.getLayers().size(), 2u);
        EXPECT_EQ(frame.getLayer("beauty")->getObservers().count(&observer), 1u);
        // Progress is reported once per row as y / height, so four rows end at 0.75 and 1 is not
        // reported.
        EXPECT_EQ(io.progress, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    }
}

TEST(BilinearFilterTest, RegionCornerPlacesFramePixelsInTheTexture) {
    // Frame pixel 0 stands for texel 512 of a 1024-wide texture when the
    // region starts there; the chart covers only u from 0.5.
    for (int32_t corner : {512, 0}) {
        SCOPED_TRACE(corner);
        Frame frame(Resolution(1024, 1));
        std::vector<Color> colors(1024, Color(0, 0, 0, 0));
        std::vector<float> z(1024, -1.0f);
        // Pixel 1 is the one covered pixel, so the mean for pixel 0 has a single term and equals
        // this colour exactly.
        colors[1] = Color(0.5f, 0.25f, 0.125f, 1.0f);
        z[1] = 1.0f;
        zrtest::addColorLayer(frame, "beauty", colors);
        zrtest::addFloatLayer(frame, "Z", z);
        zrtest::ChartMeshes charts;
        charts.chart("right", 0.5f, 0.0f, 0.6f, 1.0f);
        std::vector<LayerObserver*> observers;
        RecordingIO io;
        // The centre of pixel 0 lies at u = (corner + 0.5) / 1024. Corner 512 gives about 0.5005,
        // inside the chart from 0.5 to 0.6; corner 0 gives about 0.0005, far to the left of it.
        BilinearFilter filter(&charts.search(), "beauty", Region(corner, 0, corner + 1024, 1, true));
        ASSERT_TRUE(filter.execute(frame, observers, io));
        const std::vector<Color> result = readColorLayer(frame, "beauty");
        EXPECT_EQ(result[0], corner == 512 ? colors[1] : Color(0, 0, 0, 0));
        EXPECT_EQ(readFloatLayer(frame, "Z")[0], corner == 512 ? 1.0f : -1.0f);
    }
}

TEST(BilinearFilterTest, CustomFloatSourceKeepsItsComponents) {
    Frame frame(Resolution(3, 1));
    // Three pixels of six floats each. The last one holds nines but has negative Z, so it may not
    // feed the middle one, which becomes a plain copy of the first. It keeps its nines and its Z
    // of -2, as its one neighbour was empty when the run began.
    zrtest::addCustomFloatLayer(frame, "tpLua", 6, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9});
    zrtest::addFloatLayer(frame, "Z", {0.25f, -1.0f, -2.0f});
    zrtest::ChartMeshes charts;
    charts.chart("all", 0, 0, 1, 1);
    std::vector<LayerObserver*> observers;
    RecordingIO io;
    BilinearFilter filter(&charts.search(), "tpLua", Region(3, 1));
    ASSERT_TRUE(filter.execute(frame, observers, io));
    ASSERT_NE(frame.getCustomFloatLayer("tpLua"), nullptr);
    EXPECT_EQ(frame.getCustomFloatLayer("tpLua")->getComponentCount(), 6u);
    EXPECT_EQ(zrtest::readCustomFloatLayer(frame, "tpLua"),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9}));
    // A texel filled in this run does not feed its neighbour.
    EXPECT_EQ(readFloatLayer(frame, "Z"), (std::vector<float>{0.25f, 1.0f, -2.0f}));
    EXPECT_EQ(frame.getLayers().size(), 2u);
}

TEST(BilinearFilterTest, AbortLeavesSourceAndCoverage) {
    Frame frame(Resolution(2, 2));
    const std::vector<Color> colors = {Color(1, 1, 1, 1), Color(0, 0, 0, 0), Color(0, 0, 0, 0),
                                       Color(0, 0, 0, 0)};
    zrtest::addColorLayer(frame, "beauty", colors);
    zrtest::addFloatLayer(frame, "Z", {1.0f, -1.0f, -1.0f, -1.0f});
    zrtest::ChartMeshes charts;
    // The chart covers the whole square and the three empty texels all touch the covered one, so a
    // completed run would change them. That makes the unchanged layers below a real check.
    charts.chart("all", 0, 0, 1, 1);
    std::vector<LayerObserver*> observers;
    RecordingIO io;
    io.abortAtPoll = 1;
    BilinearFilter filter(&charts.search(), "beauty", Region(2, 2));
    EXPECT_FALSE(filter.execute(frame, observers, io));
    EXPECT_EQ(io.polls, 1);
    EXPECT_EQ(readColorLayer(frame, "beauty"), colors);
    EXPECT_EQ(readFloatLayer(frame, "Z"), (std::vector<float>{1.0f, -1.0f, -1.0f, -1.0f}));
}

} // namespace
} // namespace zr
