/*
 * Checks the edge dilation filter, which fills texels of negative Z from the nearest square ring
 * that holds a covered texel, taking the brightest texel there, or the background when no ring
 * within the radius has one. Hand-made frames pin the order of the search, then random frames are
 * compared with a plain reference search. Results come back in a layer of the source's name, while
 * Z is only read and has to stay the same bit for bit. Between equally bright texels the first one
 * visited wins, so the visiting order in dilateReference is part of what is tested.
 */
#include "filters/edgedilationfilter.h"

#include <cfloat>
#include <random>

#include <gtest/gtest.h>

#include "filterfixtures.h"
#include "frame/layer.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::readColorLayer;
using zrtest::readCustomFloatLayer;
using zrtest::readFloatLayer;
using zrtest::RecordingIO;

// Serves as input, a covered texel, and as expectation, the colour at a position after the run.
struct Texel {
    int32_t x, y;
    Color color;
};

// A frame of `beauty` (black, empty) and "Z" (-1), with the given texels
// covered (Z 0.5).
Frame* makeFrame(uint32_t w, uint32_t h, const std::vector<Texel>& covered) {
    // The caller owns the returned frame; the tests put it straight into a unique_ptr.
    auto* frame = new Frame(Resolution(w, h));
    std::vector<Color> colors(size_t(w) * h, Color(0, 0, 0, 0));
    std::vector<float> z(size_t(w) * h, -1.0f);
    for (const Texel& t : covered) {
        colors[size_t(t.y) * w + t.x] = t.color;
        z[size_t(t.y) * w + t.x] = 0.5f;
    }
    zrtest::addColorLayer(*frame, "beauty", colors);
    zrtest::addFloatLayer(*frame, "Z", z);
    return frame;
}

TEST(EdgeDilationFilterTest, EmptyTexelsTakeTheBrightestOfTheNearestRing) {
    // The two greys share their luminance and differ in alpha alone, which shows which of them
    // won.
    const Color grey25(0.5f, 0.5f, 0.5f, 0.25f), grey75(0.5f, 0.5f, 0.5f, 0.75f);
    const Color white(1, 1, 1, 1), red(1, 0, 0, 0.5f);
    const Color background(0.1f, 0.2f, 0.3f, 0.4f);
    struct Case {
        const char* name;
        uint32_t w, h;
        int32_t radius;
        std::vector<Texel> covered;
        std::vector<Texel> expected;
    };
    // A texel lies on ring max(|dx|, |dy|). From (3, 3) both greys are on ring 2 and the white at
    // (0, 0) is on ring 3; from (4, 4) the red at (2, 1) is on ring 3, beyond a radius of 2.
    const Case cases[] = {
        // Equal luminance on ring 2's left and right columns: the left one
        // wins, all four channels; the brighter white on ring 3 is never
        // reached.
        {"ring 2 before ring 3, left before right", 7, 7, 3,
         {{1, 3, grey25}, {5, 3, grey75}, {0, 0, white}},
         {{3, 3, grey25}, {1, 3, grey25}, {5, 3, grey75}, {0, 0, white}}},
        // The row below (y + r) comes before the row above (y - r).
        {"lower row before upper row", 5, 5, 2,
         {{2, 4, grey25}, {2, 0, grey75}},
         {{2, 2, grey25}}},
        {"radius 0 paints the background, copies the covered", 3, 3, 0,
         {{1, 1, red}},
         {{0, 0, background}, {1, 1, red}, {2, 2, background}}},
        // Ring positions outside the frame are skipped: (0, 0) finds (2, 1)
        // on ring 2; (4, 4) has nothing within 2 and takes the background.
        {"corners skip positions outside", 5, 5, 2,
         {{2, 1, red}},
         {{0, 0, red}, {4, 4, background}, {1, 1, red}}},
        {"negative radius searches nothing", 2, 1, -4,
         {{0, 0, red}},
         {{0, 0, red}, {1, 0, background}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Frame> frame(makeFrame(c.w, c.h, c.covered));
        const std::vector<float> zBefore = readFloatLayer(*frame, "Z");
        NullObserver observer;
        std::vector<LayerObserver*> observers{&observer};
        RecordingIO io;
        EdgeDilationFilter filter(c.radius, background, "beauty");
        ASSERT_TRUE(filter.execute(*frame, observers, io));

        const std::vector<Color> result = readColorLayer(*frame, "beauty");
        ASSERT_EQ(result.size(), size_t(c.w) * c.h);
        for (const Texel& t : c.expected)
            EXPECT_EQ(result[size_t(t.y) * c.w + t.x], t.color) << "at " << t.x << ", " << t.y;
        EXPECT_FALSE(frame->hasLayer("beauty_edgedilation"));
        EXPECT_TRUE(zrtest::sameBits(readFloatLayer(*frame, "Z"), zBefore));
        EXPECT_EQ(frame->getLayer("beauty")->getObservers().count(&observer), 1u);
        ASSERT_EQ(io.progress.size(), c.h);
        // The last report comes at the start of the last row's share: 6/7 for seven rows, and 0
        // for a single one.
        EXPECT_EQ(io.progress.back(), float(c.h - 1) / float(c.h));
    }
}

TEST(EdgeDilationFilterTest, CustomFloatGroupsDilateOnTheirOwn) {
    // (1, 0) is empty between two covered texels of ring 1. Group 0 finds the
    // right one brighter, group 1 the left one, group 2 both equal (left).
    const std::vector<float> left = {0.1f, 0.1f, 0.1f, 1, 0.9f, 0.9f, 0.9f, 2, 0.3f, 0.3f, 0.3f, 3};
    const std::vector<float> right = {0.8f, 0.8f, 0.8f, 4, 0.2f, 0.2f, 0.2f, 5, 0.3f, 0.3f, 0.3f, 6};
    // Twelve floats a pixel make three groups of four. The left pixel fills 0 to 11, the empty one
    // 12 to 23 and the right one 24 to 35.
    std::vector<float> pixels(3 * 12, 0.0f);
    std::copy(left.begin(), left.end(), pixels.begin());
    std::copy(right.begin(), right.end(), pixels.begin() + 24);
    Frame frame(Resolution(3, 1));
    zrtest::addCustomFloatLayer(frame, "tpRnm", 12, pixels);
    zrtest::addFloatLayer(frame, "Z", {0.0f, -1.0f, 0.0f});
    std::vector<LayerObserver*> observers;
    RecordingIO io;
    EdgeDilationFilter filter(1, Color(0, 0, 0, 0), "tpRnm");
    ASSERT_TRUE(filter.execute(frame, observers, io));

    ASSERT_NE(frame.getCustomFloatLayer("tpRnm"), nullptr);
    EXPECT_EQ(frame.getCustomFloatLayer("tpRnm")->getComponentCount(), 12u);
    EXPECT_FALSE(frame.hasLayer("tpRnm_edgedilation"));
    const std::vector<float> result = readCustomFloatLayer(frame, "tpRnm");
    const std::vector<float> middle(result.begin() + 12, result.begin() + 24);
    // The fourth float travels with its group but does not count as brightness: group 0 brings 4
    // from the right, group 1 brings 2 from the left, and the tie in group 2 keeps the left one's
    // 3.
    const std::vector<float> expected = {0.8f, 0.8f, 0.8f, 4, 0.9f, 0.9f, 0.9f, 2, 0.3f, 0.3f, 0.3f, 3};
    EXPECT_EQ(middle, expected);
    EXPECT_EQ(std::vector<float>(result.begin(), result.begin() + 12), left);
}

// The ring-by-ring search as written down, on plain vectors.
std::vector<Color> dilateReference(uint32_t w, uint32_t h, int32_t radius, const Color& background,
                                   const std::vector<Color>& colors, const std::vector<float>& z) {
    std::vector<Color> out(colors.size());
    auto covered = [&](int32_t x, int32_t y) {
        // The bounds are tested before z is read, so rings may run past the frame. Z 0 counts as
        // covered.
        return x >= 0 && y >= 0 && x < int32_t(w) && y < int32_t(h) && z[size_t(y) * w + x] >= 0.0f;
    };
    for (int32_t y = 0; y < int32_t(h); ++y)
        for (int32_t x = 0; x < int32_t(w); ++x) {
            if (covered(x, y)) {
                out[size_t(y) * w + x] = colors[size_t(y) * w + x];
                continue;
            }
            // Starts below any ordinary colour, so that a covered black texel, with luminance 0,
            // still counts as found.
            Color best(-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX);
            auto lum = [](const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; };
            bool found = false;
            // found is tested between rings only. The ring with the first hit is therefore
            // searched to its end, and a brighter texel on it can still win.
            for (int32_t r = 1; r <= radius && !found; ++r) {
                auto visit = [&](int32_t px, int32_t py) {
                    // The strict comparison keeps the earlier of two equals. Reading the input and
                    // not out keeps filled texels from feeding others.
                    if (covered(px, py) && lum(colors[size_t(py) * w + px]) > lum(best)) {
                        best = colors[size_t(py) * w + px];
                        found = true;
                    }
                };
                // The two columns take the corners and the two rows below leave them out, so no
                // position is visited twice. Ring 1 has 3 + 3 + 1 + 1 = 8 positions.
                for (int32_t py = y - r; py <= y + r; ++py)
                    visit(x - r, py);
                for (int32_t py = y - r; py <= y + r; ++py)
                    visit(x + r, py);
                for (int32_t px = x - r + 1; px <= x + r - 1; ++px)
                    visit(px, y + r);
                for (int32_t px = x - r + 1; px <= x + r - 1; ++px)
                    visit(px, y - r);
            }
            out[size_t(y) * w + x] = found ? best : background;
        }
    return out;
}

TEST(EdgeDilationFilterTest, MatchesTheRingByRingSearchOnRandomFrames) {
    struct Case {
        uint32_t w, h;
        int32_t radius;
        double coverage;
    };
    // Includes a frame with nothing covered, frames one texel high or wide, and a radius of 70
    // that exceeds the frame's height of 20.
    const Case cases[] = {
        {1, 1, 3, 0.0},   {17, 1, 4, 0.1},   {1, 23, 4, 0.1},  {40, 33, 1, 0.3},
        {40, 33, 3, 0.05}, {70, 66, 5, 0.02}, {29, 31, 9, 0.6}, {100, 20, 70, 0.003},
    };
    // The fixed seed repeats the same frames from run to run, so a failure can be reproduced.
    std::mt19937 rng(20261214);
    const Color background(0.25f, 0.5f, 0.75f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Color> colors(size_t(c.w) * c.h);
        std::vector<float> z(colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            // Coarse values give ties, so the visiting order matters.
            auto coarse = [&] { return std::floor(unit(rng) * 4.0f) / 4.0f; };
            colors[i] = Color(coarse(), coarse(), coarse(), unit(rng));
            // The offset keeps empty texels strictly below zero: a draw of 0 would otherwise give
            // -0, which passes the >= 0 test and counts as covered.
            z[i] = unit(rng) < c.coverage ? unit(rng) : -unit(rng) - 0.001f;
        }
        Frame frame(Resolution(c.w, c.h));
        zrtest::addColorLayer(frame, "beauty", colors);
        zrtest::addFloatLayer(frame, "Z", z);
        std::vector<LayerObserver*> observers;
        RecordingIO io;
        EdgeDilationFilter filter(c.radius, background, "beauty");
        ASSERT_TRUE(filter.execute(frame, observers, io));
        const std::vector<Color> expected = dilateReference(c.w, c.h, c.radius, background, colors, z);
        const std::vector<Color> result = readColorLayer(frame, "beauty");
        ASSERT_EQ(result.size(), expected.size());
        // Counts every differing pixel but reports the first five, so that a broken search does
        // not flood the output.
        size_t mismatches = 0;
        for (size_t i = 0; i < result.size(); ++i)
            if (!(result[i] == expected[i]) && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << i % c.w << ", " << i / c.w;
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(EdgeDilationFilterTest, AbortEndsTheRunAfterTheRow) {
    std::unique_ptr<Frame> frame(makeFrame(4, 3, {{0, 0, Color(1, 1, 1, 1)}}));
    const std::vector<Color> before = readColorLayer(*frame, "beauty");
    std::vector<LayerObserver*> observers;
    RecordingIO io;
    io.abortAtPoll = 1;
    EdgeDilationFilter filter(2, Color(0, 0, 0, 0), "beauty");
    EXPECT_FALSE(filter.execute(*frame, observers, io));
    EXPECT_EQ(io.polls, 1);
    // One report and one poll for three rows show that the run ended after the first row.
    EXPECT_EQ(io.progress, std::vector<float>{0.0f});
    // The source stays; the temporary layer is left beside it.
    EXPECT_EQ(readColorLayer(*frame, "beauty"), before);
    EXPECT_TRUE(frame->hasLayer("beauty_edgedilation"));
}

} // namespace
} // namespace zr
