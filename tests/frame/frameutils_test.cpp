/*
 * Checks that FrameUtils::crop rebuilds a target frame from a region of a source frame. The target
 * loses its earlier layers, takes the region's size as its resolution and receives copies of all
 * source layers, or of the one that is named. The fixture's pixels encode their own coordinates,
 * so a value read from the target tells which source pixel it came from.
 */
#include "frame/frameutils.h"

#include <gtest/gtest.h>

#include "frame/layerviews.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::StdoutCapture;

// A 100 x 80 frame: colour "c", float "f", 5-component "n", each pixel
// telling its coordinates.
struct CropFixture : ::testing::Test {
    // The literal size must agree with W and H: the regions pasted below use the literals, while
    // the buffers are sized by the constants.
    CropFixture() : source(Resolution(100, 80)) {
        const Region all(Resolution(100, 80));
        std::vector<Color> c(W * H);
        std::vector<float> f(W * H), n(W * H * 5);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int i = y * W + x;
                c[i] = Color(float(x), float(y), 1, 2);
                // x stays below 1000, so the value can be split again: 49059 means y = 49, x = 59.
                f[i] = float(1000 * y + x);
                for (int k = 0; k < 5; ++k)
                    n[i * 5 + k] = float(1000 * y + x) + 0.1f * k;
            }
        auto* cl = new LinearMemoryLayerT<Color>("c", Resolution(W, H));
        auto* fl = new LinearMemoryLayerT<float>("f", Resolution(W, H));
        auto* nl = new LinearMemoryLayerCF("n", Resolution(W, H), 5);
        cl->pasteRegion(all, c.data(), -1);
        fl->pasteRegion(all, f.data(), -1);
        nl->pasteRegion(all, n.data(), -1);
        source.addLayer(cl);
        source.addLayer(fl);
        source.addLayer(nl);
    }
    static constexpr int W = 100, H = 80;
    Frame source;
};

TEST_F(CropFixture, CropsEveryLayerIntoStorageByKind) {
    Frame target(Resolution(1, 1));
    FrameUtils::crop(source, target, Region(10, 20, 60, 50, true));
    // 60 - 10 by 50 - 20.
    EXPECT_EQ(target.getResolution(), Resolution(50, 30));
    ASSERT_EQ(target.getLayers().size(), 3u);
    // The source layers are all linear, so the storage class of a copy follows from its pixel kind
    // and not from the source's storage.
    auto* c = dynamic_cast<TiledMemoryLayerT<Color>*>(target.getLayer("c"));
    auto* f = dynamic_cast<TiledMemoryLayerT<float>*>(target.getLayer("f"));
    auto* n = dynamic_cast<LinearMemoryLayerCF*>(target.getLayer("n"));
    // Stops the test here if a cast gave null, before the pointers are used.
    ASSERT_TRUE(c && f && n);
    EXPECT_EQ(c->getTileSize(), Vec2<int>(64, 64));
    EXPECT_EQ(f->getTileSize(), Vec2<int>(64, 64));
    EXPECT_EQ(n->getComponentCount(), 5u);
    EXPECT_EQ(n->getResolution(), Resolution(50, 30));

    Color cp;
    float fp;
    float np[5];
    c->readRegion(Region(0, 0, 1, 1, true), &cp, -1);
    f->readRegion(Region(0, 0, 1, 1, true), &fp, -1);
    n->readRegion(Region(0, 0, 1, 1, true), np, -1);
    EXPECT_EQ(cp, Color(10, 20, 1, 2));
    // Target pixel (0, 0) is source pixel (10, 20), hence 1000 * 20 + 10.
    EXPECT_EQ(fp, 20010.0f);
    // Exact comparison works because 0.1f * 4 only changes the exponent and equals 0.4f.
    EXPECT_EQ(np[4], 20010.0f + 0.4f);
    // The far corner too.
    f->readRegion(Region(49, 29, 50, 30, true), &fp, -1);
    // Target (49, 29) plus the offset (10, 20) is source (59, 49).
    EXPECT_EQ(fp, 49059.0f);
}

TEST_F(CropFixture, WholeRegionKeepsContent_ViewsBecomeFlaggedCopies) {
    // Starts at component 1, so the four colour channels show components 1 to 4 of "n", as the
    // pixel expected below confirms.
    auto* view = new ColorFromCFLayer("v", source.getCustomFloatLayer("n"), 1);
    view->setView(true);
    source.addLayer(view);
    Frame target(Resolution(1, 1));
    FrameUtils::crop(source, target, Region(Resolution(100, 80)));
    Layer* copy = target.getLayer("v");
    ASSERT_NE(copy, nullptr);
    // The copy has tiled storage of its own but still carries the view flag of its source.
    EXPECT_TRUE(copy->isView());
    EXPECT_NE(dynamic_cast<TiledMemoryLayerT<Color>*>(copy), nullptr);
    EXPECT_FALSE(target.getLayer("c")->isView());
    Color px;
    target.getColorLayer("v")->readRegion(Region(7, 3, 8, 4, true), &px, -1);
    EXPECT_EQ(px, Color(3007.1f, 3007.2f, 3007.3f, 3007.4f));
    // 100 x 80 pixels need 2 x 2 tiles of 64, so this comparison also crosses tile borders.
    std::vector<float> a(100 * 80), b(100 * 80);
    source.readFloatRegion("f", Region(Resolution(100, 80)), a.data(), -1);
    target.readFloatRegion("f", Region(Resolution(100, 80)), b.data(), -1);
    EXPECT_EQ(a, b);
}

TEST_F(CropFixture, MissingLayerLogsTwiceAndLeavesTargetEmpty) {
    Frame target(Resolution(1, 1));
    target.addLayer(new LinearMemoryLayerT<float>("old", Resolution(1, 1)));
    StdoutCapture out;
    FrameUtils::crop(source, target, Region(10, 20, 60, 50, true), "x");
    EXPECT_EQ(out.text(), "[ERROR]    Crop failed, layer x is not present in frame\n"
                          "[ERROR]    Failed to crop layer x in FrameUtils::crop\n");
    // The old layer is gone and the new resolution is set even though the crop failed, so a caller
    // cannot count on the target's former content.
    EXPECT_TRUE(target.getLayers().empty());
    EXPECT_EQ(target.getResolution(), Resolution(50, 30));
}

TEST_F(CropFixture, OneLayerCrop) {
    Frame target(Resolution(1, 1));
    FrameUtils::crop(source, target, Region(0, 0, 3, 2, true), "n");
    ASSERT_EQ(target.getLayers().size(), 1u);
    // One pixel of "n" writes five floats, so a smaller buffer would overflow.
    float px[5];
    target.getCustomFloatLayer("n")->readRegion(Region(2, 1, 3, 2, true), px, -1);
    EXPECT_EQ(px[0], 1002.0f);
}

} // namespace
} // namespace zr
