/*
 * Feeds small blocks of layer data to a GLObserver that has no window and checks the 8-bit RGB
 * buffer it builds from them. Each buffer test makes a Preview, sends regions through notify and
 * reads the result back with copyPixels, either whole or by the red byte of one pixel. The tests
 * cover the conversion per layer kind, clipping at the edges and resizing. The last one shows that
 * refresh without a window aborts the reporter it was given.
 */
#include "app/globserver.h"
#include "app/rioimpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zr {
namespace {

// A preview without a window: only the conversion into its buffer.
struct Preview {
    // Declared before the observer, which is built with its address: members are made in this
    // order and destroyed in reverse, so the pointer holds for the observer's whole life.
    RioImpl io{0.1f};
    GLObserver observer;

    explicit Preview(float gamma, int size = 4) : observer(&io, gamma, false)
    {
        observer.setSize(Vec2<int>(size, size));
    }

    // The red byte of pixel (x, y).
    int red(int x, int y) const
    {
        const std::vector<uint8_t> pixels = observer.copyPixels();
        // Three bytes per pixel in rows of the observer's width: at width 4, pixel (1, 2) starts
        // at (2 * 4 + 1) * 3 = 27.
        return pixels[(size_t(y) * size_t(observer.getSize().x) + size_t(x)) * 3];
    }
};

TEST(GLObserverBuffer, ConvertsEachLayerKind)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float value;
        // 0.5 * 255 = 127.5 is cut to 127, not rounded; values beyond 0 to 1 are clamped and NaN
        // shows black.
        int grey;
    } floats[] = {{0.5f, 127}, {1.7f, 255}, {-3.0f, 0}, {nan, 0}, {1.0f, 255}};
    for (const auto& c : floats) {
        Preview preview(2.2f);
        preview.observer.notify(Region(1, 2, 2, 3, true), &c.value, 1, "Z");
        EXPECT_EQ(preview.red(1, 2), c.grey) << c.value;
        const std::vector<uint8_t> pixels = preview.observer.copyPixels();
        const size_t at = (2 * 4 + 1) * 3;
        EXPECT_EQ(pixels[at + 1], c.grey);
        EXPECT_EQ(pixels[at + 2], c.grey);
    }

    for (const uint8_t byte : {0, 1, 2, 255}) {
        Preview preview(1.0f);
        bool value;
        // An assignment would turn 2 and 255 into true; copying the byte keeps them, and just the
        // byte 1 may show white.
        std::memcpy(&value, &byte, 1);
        preview.observer.notify(Region(0, 0, 1, 1, true), &value, 1, "mask");
        EXPECT_EQ(preview.red(0, 0), byte == 1 ? 255 : 0) << int(byte);
    }

    // Colours go through the gamma, then dithering, which may round up.
    const struct {
        float gamma;
        float value;
        int low;
        int high;
    } colours[] = {{2.2f, 0.5f, 186, 187}, {1.0f, 0.5f, 127, 128}, {1.0f, 3.0f, 255, 255}, {1.0f, -1.0f, 0, 0}};
    // For gamma 2.2, 0.5 to the power 1 / 2.2 is about 0.7297, times 255 about 186.1, hence 186 or
    // 187.
    for (const auto& c : colours) {
        Preview preview(c.gamma);
        const Color colour(c.value, c.value, c.value, 1.0f);
        preview.observer.notify(Region(3, 3, 4, 4, true), &colour, 1, "beauty");
        EXPECT_GE(preview.red(3, 3), c.low) << c.value;
        EXPECT_LE(preview.red(3, 3), c.high) << c.value;
    }

    // A custom-float layer shows its first three components; one it lacks
    // shows 0.
    Preview preview(1.0f);
    const float two[] = {1.0f, 1.0f};
    preview.observer.notify(Region(0, 0, 1, 1, true), two, 2, 1, "tpLua");
    const std::vector<uint8_t> pixels = preview.observer.copyPixels();
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[2], 0);
}

TEST(GLObserverBuffer, NotificationsAreClippedToThePreview)
{
    Preview preview(1.0f, 48);
    // A 64 x 64 block at (40, 40): only (40, 40)-(48, 48) lies inside.
    std::vector<float> block(64 * 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The part inside is 1 and the rest 0.5, so a wrong offset or row length would show as
            // 127.
            block[size_t(y) * 64 + size_t(x)] = (x < 8 && y < 8) ? 1.0f : 0.5f;
        }
    }
    preview.observer.notify(Region(40, 40, 104, 104, true), block.data(), 64, "Z");
    const std::vector<uint8_t> pixels = preview.observer.copyPixels();
    ASSERT_EQ(pixels.size(), size_t(48 * 48 * 3));
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const int expected = (x >= 40 && y >= 40) ? 255 : 0;
            ASSERT_EQ(pixels[(size_t(y) * 48 + size_t(x)) * 3], expected) << x << ", " << y;
        }
    }
    // A region wholly outside, or starting left of the preview.
    const Color white(1.0f, 1.0f, 1.0f, 1.0f);
    preview.observer.notify(Region(60, 60, 61, 61, true), &white, 1, "beauty");
    // White falls on x = -1 and black on x = 0: a clip that did not skip the first source texel
    // would show 255.
    const Color row[2] = {white, Color(0.0f, 0.0f, 0.0f, 1.0f)};
    preview.observer.notify(Region(-1, 0, 1, 1, true), row, 2, "beauty");
    EXPECT_EQ(preview.red(0, 0), 0);
}

TEST(GLObserverBuffer, ResizingKeepsBytesAndBlackensNewOnes)
{
    Preview preview(1.0f, 2);
    const float one = 1.0f;
    preview.observer.notify(Region(0, 0, 1, 1, true), &one, 1, "Z");
    preview.observer.setSize(Vec2<int>(3, 3));
    const std::vector<uint8_t> pixels = preview.observer.copyPixels();
    ASSERT_EQ(pixels.size(), 27u);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[26], 0);
}

TEST(GLObserverBuffer, WithoutWindowTheLoopAbortsTheRun)
{
    RioImpl io(0.1f);
    GLObserver observer(&io, 1.0f, false);
    EXPECT_FALSE(observer.isOpen());
    EXPECT_TRUE(observer.refresh());
    EXPECT_TRUE(io.isAborted());
}

} // namespace
} // namespace zr
