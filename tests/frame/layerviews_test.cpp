/*
 * Checks the adapters that present one kind of layer as another: a slice of a custom float layer
 * as colours, a colour layer as four floats, and a list of float layers as one interleaved layer.
 * The tests fill in-memory sources with recognisable values, read or paste through a view, then
 * look at the source itself. Recording observers on views and sources show which side sent a
 * notification. Regions exclude their maxima, and a stride of -1 means rows packed at the region's
 * width.
 */
#include "frame/layerviews.h"

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "frame/frame.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingObserver;
using zrtest::StdoutCapture;
using zrtest::VectorLayerCF;
using zrtest::VectorLayerT;

// A 6-component layer of 3 x 2 pixels where component c of pixel (x, y) is
// 100 y + 10 x + c.
struct SixComponents : ::testing::Test {
    SixComponents() : source("src", 3, 2, 6) {
        // The value names its own place: component 5 of pixel (2, 1) is 100 + 20 + 5 = 125. No two
        // floats of the source are equal, so a read from a wrong pixel or component fails the
        // comparison.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 6; ++c)
                    source.at(x, y, c) = float(100 * y + 10 * x + c);
    }
    VectorLayerCF source;
};

TEST_F(SixComponents, ColorViewReadsComponentsWithDefaults) {
    struct Case {
        uint32_t first;
        Color expected; // at pixel (1, 1)
    };
    // Channels past the sixth component take the defaults (0, 0, 0, 1): a view starting at 4 finds
    // 114 and 115 for r and g, then gets b = 0 and a = 1. Starts of 6 and 9 must give the pure
    // default and not run on into pixel (2, 1), whose values begin at 120.
    const Case cases[] = {
        {0, Color(110, 111, 112, 113)},
        {2, Color(112, 113, 114, 115)},
        {4, Color(114, 115, 0, 1)},
        {5, Color(115, 0, 0, 1)},
        {6, Color(0, 0, 0, 1)},
        {9, Color(0, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        ColorFromCFLayer view("v", &source, c.first);
        EXPECT_EQ(view.type, uint32_t(LAYER_COLOR));
        EXPECT_EQ(view.width, 3u);
        Color out[4];
        // Stride 2 over a 1 x 2 column at x = 1: rows land 2 colours apart.
        view.readRegion(Region(1, 0, 2, 2, true), out, 2);
        // Row 1 begins at index 1 * 2 = 2, so out[2] is pixel (1, 1).
        EXPECT_EQ(out[2], c.expected) << "first component " << c.first;
    }
}

TEST_F(SixComponents, ReadWriteColorViewWritesOnlyItsComponents) {
    // From component 4 of 6 there is room for two channels only: r goes to component 4, g to
    // component 5, and b and a are dropped.
    ColorFromCFLayerRW view("v", &source, 4);
    RecordingObserver obs;
    // The same observer sits on the view and on the source, so a notification from the view as
    // well would show up as a second call.
    view.addObservers({&obs});
    source.addObservers({&obs});
    const Color in(1, 2, 3, 4);
    view.pasteRegion(Region(2, 1, 3, 2, true), &in, -1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(source.at(2, 1, c), float(120 + c));
    EXPECT_EQ(source.at(2, 1, 4), 1.0f);
    EXPECT_EQ(source.at(2, 1, 5), 2.0f);
    EXPECT_EQ(source.at(1, 1, 4), 114.0f); // neighbour untouched
    // Only the source told its observers, with its own block.
    ASSERT_EQ(obs.calls.size(), 1u);
    EXPECT_EQ(obs.calls[0].kind, "custom");
    EXPECT_EQ(obs.calls[0].layer, "src");
}

TEST_F(SixComponents, ReadWriteColorViewPacksRowsForStrideMinusOne) {
    ColorFromCFLayerRW view("v", &source, 0);
    const Color in[4] = {Color(1, 1, 1, 1), Color(2, 2, 2, 2), Color(3, 3, 3, 3), Color(4, 4, 4, 4)};
    // The region is 2 pixels wide, so in[0] and in[1] go to pixels (1, 0) and (2, 0), and in[2]
    // and in[3] to (1, 1) and (2, 1).
    view.pasteRegion(Region(1, 0, 3, 2, true), in, -1);
    EXPECT_EQ(source.at(1, 0, 0), 1.0f);
    EXPECT_EQ(source.at(2, 0, 3), 2.0f);
    EXPECT_EQ(source.at(1, 1, 1), 3.0f);
    EXPECT_EQ(source.at(2, 1, 2), 4.0f);
    // The view covers components 0 to 3, so component 4 keeps its 100 + 20 + 4.
    EXPECT_EQ(source.at(2, 1, 4), 124.0f);
    // Beyond the source's components the view writes nothing.
    ColorFromCFLayerRW beyond("b", &source, 6);
    // The whole buffer is compared, because a stray write at component 6 could land in the
    // neighbouring pixel.
    const std::vector<float> before = source.pixels;
    beyond.pasteRegion(Region(0, 0, 1, 1, true), in, -1);
    EXPECT_EQ(source.pixels, before);
}

TEST_F(SixComponents, ReadOnlyViewsRefusePastes) {
    VectorLayerT<Color> color("col", 2, 2);
    color.at(0, 0) = Color(9, 9, 9, 9);
    CFFromColorLayer cfView("cfv", &color);
    ColorFromCFLayer colorView("cv", &source, 0);
    RecordingObserver obs;
    cfView.addObservers({&obs});
    colorView.addObservers({&obs});
    const float fin[4] = {1, 2, 3, 4};
    const Color cin(1, 2, 3, 4);
    {
        StdoutCapture out;
        cfView.pasteRegion(Region(0, 0, 1, 1, true), fin, -1);
        colorView.pasteRegion(Region(0, 0, 1, 1, true), &cin, -1);
        EXPECT_EQ(out.text(), "[ERROR]    CFFromColorLayer.pasteRegion not implemented\n"
                              "[ERROR]    ColorFromCFLayer.pasteRegion not implemented\n");
    }
    EXPECT_EQ(color.at(0, 0), Color(9, 9, 9, 9));
    EXPECT_EQ(source.at(0, 0, 0), 0.0f);
    // The refusal has to come before the source is touched, so no transfer is recorded there
    // either.
    EXPECT_TRUE(color.transfers.empty());
    EXPECT_TRUE(obs.calls.empty());
    // The frame's checks pass for a colour view, so its paste reports true.
    Frame frame(Resolution(3, 2));
    frame.addLayer(new ColorFromCFLayer("cv", &source, 0));
    StdoutCapture out;
    EXPECT_TRUE(frame.pasteColorRegion("cv", Region(0, 0, 1, 1, true), &cin, -1));
    EXPECT_EQ(out.text(), "[ERROR]    ColorFromCFLayer.pasteRegion not implemented\n");
}

TEST(LayerViewsTest, CFFromColorReadsFourComponents) {
    VectorLayerT<Color> color("col", 3, 1);
    color.at(1, 0) = Color(1, 2, 3, 4);
    color.at(2, 0) = Color(5, 6, 7, 8);
    CFFromColorLayer view("v", &color);
    EXPECT_EQ(view.getComponentCount(), 4u);
    EXPECT_EQ(view.type, uint32_t(LAYER_CUSTOM_FLOAT));
    float out[8];
    view.readRegion(Region(1, 0, 3, 1, true), out, -1);
    // Pixels (1, 0) and (2, 0) with 4 components each fill out[0] to out[7] in the order r, g, b,
    // a.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], float(i + 1));
}

TEST(LayerViewsTest, FloatLayersAsOneCustomFloatLayer) {
    VectorLayerT<float> r("xR", 2, 2), g("xG", 2, 2), b("xB", 2, 2);
    r.at(1, 1) = 0.1f;
    g.at(1, 1) = 0.2f;
    b.at(1, 1) = 0.3f;
    RecordingObserver obs;
    r.addObservers({&obs});
    g.addObservers({&obs});
    b.addObservers({&obs});
    // The order of the list is the order of the components: xR is component 0, xG is 1 and xB is
    // 2. The notifications below arrive in the same order.
    CFFromFloatLayerRW view("x", {&r, &g, &b});
    view.addObservers({&obs});
    EXPECT_EQ(view.getComponentCount(), 3u);
    EXPECT_EQ(view.getResolution(), Resolution(2, 2));
    float px[3];
    view.readRegion(Region(1, 1, 2, 2, true), px, -1);
    EXPECT_EQ(px[0], 0.1f);
    EXPECT_EQ(px[1], 0.2f);
    EXPECT_EQ(px[2], 0.3f);
    const float in[3] = {0.5f, 0.6f, 0.7f};
    view.pasteRegion(Region(1, 1, 2, 2, true), in, -1);
    EXPECT_EQ(r.at(1, 1), 0.5f);
    EXPECT_EQ(g.at(1, 1), 0.6f);
    EXPECT_EQ(b.at(1, 1), 0.7f);
    EXPECT_EQ(r.at(0, 1), 0.0f);
    // Each channel layer notified its own observers with one float a pixel;
    // the view notified nobody.
    ASSERT_EQ(obs.calls.size(), 3u);
    EXPECT_EQ(obs.calls[0].layer, "xR");
    EXPECT_EQ(obs.calls[1].layer, "xG");
    EXPECT_EQ(obs.calls[2].layer, "xB");
    for (const auto& call : obs.calls)
        EXPECT_EQ(call.kind, "float");
}

TEST(LayerViewsTest, EmptyFloatListGivesEmptyView) {
    // Without a channel layer there is none to take a resolution from, so the view reports 0 x 0
    // pixels and no components.
    CFFromFloatLayerRW view("none", {});
    EXPECT_EQ(view.getResolution(), Resolution(0, 0));
    EXPECT_EQ(view.getComponentCount(), 0u);
    // The 42 must survive both calls, which shows that the empty region moves nothing into the
    // buffer.
    float px[1] = {42};
    view.readRegion(Region(0, 0, 0, 0, true), px, -1);
    view.pasteRegion(Region(0, 0, 0, 0, true), px, -1);
    EXPECT_EQ(px[0], 42.0f);
}

} // namespace
} // namespace zr
