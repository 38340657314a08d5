/*
 * Checks the layers that keep their pixels in one linear block of memory, for floats, colours and
 * custom floats with several components a pixel. The tests paste a region, read it back, often
 * with another stride, and look at the pixels that must have kept their old value as well as at
 * the copied ones. An observer records what a paste reports, with a stride of -1 already replaced
 * by the region's width. An empty region inside the layer still notifies, while one reaching
 * outside neither copies nor notifies.
 */
#include "frame/linearlayer.h"

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingObserver;
using zrtest::StdoutCapture;

TEST(LinearLayerTest, PasteAndReadBackWithStrides) {
    struct Case {
        int32_t pasteStride, expectedStride, readStride;
    };
    // The region is 20 pixels wide, so -1 stands for 20. Paste and read strides vary separately,
    // as each describes only the caller's buffer and not the layer's own rows of 100.
    const Case cases[] = {{-1, 20, -1}, {64, 64, -1}, {20, 20, 33}, {-1, 20, 64}};
    const Region region(10, 20, 30, 25, true);
    for (const Case& c : cases) {
        LinearMemoryLayerT<float> layer("f", Resolution(100, 50));
        RecordingObserver obs;
        layer.addObservers({&obs});
        const int32_t ps = c.expectedStride;
        // With stride 64 the 44 surplus floats of a row hold -1. If the paste copied them, pixel
        // (30, 20) would read -1 and fail the check for 0 below.
        std::vector<float> in(size_t(ps) * 5, -1.0f);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 20; ++x)
                in[y * ps + x] = float(y * 100 + x);
        layer.pasteRegion(region, in.data(), c.pasteStride);
        ASSERT_EQ(obs.calls.size(), 1u);
        EXPECT_EQ(obs.calls[0].stride, c.expectedStride);
        // The observer is handed the caller's own buffer, so the pointer itself is compared.
        EXPECT_EQ(obs.calls[0].pixels, in.data());
        EXPECT_EQ(obs.calls[0].region, region);

        const int32_t rs = c.readStride == -1 ? 20 : c.readStride;
        std::vector<float> back(size_t(rs) * 5, -2.0f);
        layer.readRegion(region, back.data(), c.readStride);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(back[y * rs + x], float(y * 100 + x));
            for (int x = 20; x < rs; ++x)
                ASSERT_EQ(back[y * rs + x], -2.0f); // the stride's surplus is left alone
        }
        // Pixels around the region were never pasted and read 0.
        std::vector<float> all(100 * 50);
        layer.readRegion(Region(Resolution(100, 50)), all.data(), -1);
        // Pixel (x, y) is at y * 100 + x. The first three checks take neighbours just left of,
        // right of and below the region; the last takes its final pixel (29, 24), pasted as 4 *
        // 100 + 19 = 419.
        EXPECT_EQ(all[20 * 100 + 9], 0.0f);
        EXPECT_EQ(all[20 * 100 + 30], 0.0f);
        EXPECT_EQ(all[25 * 100 + 10], 0.0f);
        EXPECT_EQ(all[24 * 100 + 29], 419.0f);
    }
}

TEST(LinearLayerTest, CustomFloatPasteWritesExactlyItsFloats) {
    const uint32_t w = 7;
    LinearMemoryLayerCF layer("cf", Resolution(w, 4), 3);
    RecordingObserver obs;
    layer.addObservers({&obs});
    const float in[6] = {1, 2, 3, 4, 5, 6};
    layer.pasteRegion(Region(2, 1, 4, 2, true), in, -1);
    std::vector<float> all(w * 4 * 3, -1.0f);
    layer.readRegion(Region(Resolution(w, 4)), all.data(), -1);
    // Pixel (2, 1) is number w + 2 = 9, and two pixels of three floats follow from there. Floats
    // 27 to 32 therefore come from the input, and the other 78 of the 84 are still 0.
    for (size_t i = 0; i < all.size(); ++i) {
        if (i >= 3 * (w + 2) && i < 3 * (w + 4))
            EXPECT_EQ(all[i], in[i - 3 * (w + 2)]) << i;
        else
            EXPECT_EQ(all[i], 0.0f) << i;
    }
    ASSERT_EQ(obs.calls.size(), 1u);
    EXPECT_EQ(obs.calls[0].kind, "custom");
    EXPECT_EQ(obs.calls[0].components, 3u);
    // The stride counts pixels, not floats: it is 2 although a row of the region holds 6 floats.
    EXPECT_EQ(obs.calls[0].stride, 2);
}

TEST(LinearLayerTest, ColorLayerRoundTrip) {
    LinearMemoryLayerT<Color> layer("c", Resolution(5, 5));
    const Color in[2] = {Color(1, 2, 3, 4), Color(5, 6, 7, 8)};
    // The region ends exactly at the excluded bounds (5, 5), so it covers the last two pixels of
    // the layer, (3, 4) and (4, 4).
    layer.pasteRegion(Region(3, 4, 5, 5, true), in, -1);
    Color out[2];
    layer.readRegion(Region(3, 4, 5, 5, true), out, -1);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
}

TEST(LinearLayerTest, EmptyRegionCopiesNothingButNotifies) {
    LinearMemoryLayerT<float> layer("f", Resolution(10, 10));
    RecordingObserver obs;
    layer.addObservers({&obs});
    // The first region has height 0 and the second width 0. With no pixel to copy, the null buffer
    // is not read.
    layer.pasteRegion(Region(2, 5, 8, 5, true), nullptr, -1);
    layer.pasteRegion(Region(4, 1, 4, 9, true), nullptr, -1);
    EXPECT_EQ(obs.calls.size(), 2u);
}

// Layers do not clip; a region reaching outside would address other rows or
// memory before the block, so it is refused whole.
TEST(LinearLayerTest, RegionOutsideTheLayerIsRefused) {
    // These reach past the left, top, right and bottom edges in turn, and the last lies wholly
    // outside. That one is also empty, yet it is refused, unlike an empty region inside the layer.
    const Region outside[] = {
        Region(-1, 0, 4, 4, true),
        Region(0, -3, 4, 4, true),
        Region(5, 0, 11, 4, true),
        Region(0, 8, 4, 11, true),
        Region(20, 20, 20, 20, false),
    };
    for (const Region& r : outside) {
        LinearMemoryLayerT<float> f("f", Resolution(10, 10));
        LinearMemoryLayerCF cf("cf", Resolution(10, 10), 2);
        RecordingObserver obs;
        f.addObservers({&obs});
        cf.addObservers({&obs});
        std::vector<float> in(400, 1.0f), out(400, 5.0f);
        char expected[128];
        snprintf(expected, sizeof expected, "Region (%d, %d)-(%d, %d) lies outside layer ", r.minX,
                 r.minY, r.maxX, r.maxY);
        StdoutCapture capture;
        f.pasteRegion(r, in.data(), 10);
        cf.pasteRegion(r, in.data(), 10);
        f.readRegion(r, out.data(), 10);
        const std::string text = capture.text();
        // One message is due for each refused call, in the order float paste, custom float paste,
        // float read.
        EXPECT_EQ(text, "[ERROR]    " + std::string(expected) + "f\n" + "[ERROR]    " + expected +
                            "cf\n" + "[ERROR]    " + expected + "f\n");
        EXPECT_TRUE(obs.calls.empty());
        EXPECT_EQ(out, std::vector<float>(400, 5.0f));
        std::vector<float> all(200, -1.0f);
        // The layer holds 10 * 10 * 2 = 200 floats. All are still 0, so even the part of the
        // region that lay inside was not pasted.
        cf.readRegion(Region(Resolution(10, 10)), all.data(), -1);
        EXPECT_EQ(all, std::vector<float>(200, 0.0f));
    }
}

} // namespace
} // namespace zr
