/*
 * Checks what a layer offers whatever its storage: kind, size, view flag, its set of observers,
 * and the notifications that pastes and flushes send them. Vector-backed fakes serve as layers,
 * and a recording observer keeps what it is told so that the tests can compare it afterwards.
 */
#include "frame/layer.h"

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingObserver;
using zrtest::StdoutCapture;
using zrtest::VectorLayerCF;
using zrtest::VectorLayerT;

TEST(LayerTest, NewLayerHasKindResolutionAndNoObservers) {
    VectorLayerT<bool> b("b", 3, 2);
    VectorLayerT<float> f("f", 3, 2);
    VectorLayerT<Color> c("c", 3, 2);
    VectorLayerCF cf("cf", 3, 2, 5);
    // Listed by type number, because the loop compares each type with its index: bool 0, float 1,
    // colour 2, custom float 3.
    const Layer* layers[] = {&b, &f, &c, &cf};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layers[i]->type, i);
        EXPECT_EQ(layers[i]->width, 3u);
        EXPECT_EQ(layers[i]->height, 2u);
        EXPECT_FALSE(layers[i]->isView());
        EXPECT_TRUE(layers[i]->getObservers().empty());
    }
    EXPECT_EQ(cf.getComponentCount(), 5u);
    cf.setView(true);
    EXPECT_TRUE(cf.isView());
    // Read again to show that setting the view flag leaves the component count alone.
    EXPECT_EQ(cf.getComponentCount(), 5u);
}

TEST(LayerTest, AddAndRemoveObservers) {
    VectorLayerT<float> layer("beauty", 4, 4);
    RecordingObserver a, b;
    {
        StdoutCapture out;
        // The repeated observer is logged and skipped: it is attached once and the set ends up
        // with two entries.
        layer.addObservers({&a, &b, &a});
        EXPECT_EQ(out.text(), "[WARNING]  Layer observer double registred for layer beauty\n");
    }
    EXPECT_EQ(a.attached.size(), 1u);
    EXPECT_EQ(b.attached.size(), 1u);
    EXPECT_EQ(a.attached[0], &layer);
    EXPECT_EQ(layer.getObservers().size(), 2u);
    {
        StdoutCapture out;
        RecordingObserver never;
        // The unknown observer only causes a warning; the known one in the same call is still
        // removed.
        layer.removeObservers({&a, &never});
        EXPECT_EQ(out.text(), "[WARNING]  Deleted layer observer didn't exist in layer beauty\n");
    }
    EXPECT_EQ(layer.getObservers().size(), 1u);
    EXPECT_EQ(layer.getObservers().count(&b), 1u);
}

TEST(LayerTest, NotifyHandsCallerPixelsAndName) {
    VectorLayerT<Color> color("c", 8, 8);
    VectorLayerCF cf("cf", 8, 8, 3);
    RecordingObserver obs;
    color.addObservers({&obs});
    cf.addObservers({&obs});
    std::vector<Color> px(16, Color(1, 2, 3, 4));
    color.pasteRegion(Region(0, 0, 4, 4, true), px.data(), -1);
    // Room for one row of 256 pixels with 3 floats each; the region itself is only 2 x 1.
    std::vector<float> fp(3 * 256);
    cf.pasteRegion(Region(1, 1, 3, 2, true), fp.data(), 256);
    ASSERT_EQ(obs.calls.size(), 2u);
    EXPECT_EQ(obs.calls[0].kind, "color");
    // A stride of -1 reaches the observer as the region's width, here 4, whereas an explicit
    // stride such as 256 is passed on unchanged.
    EXPECT_EQ(obs.calls[0].stride, 4);
    // The observer sees the caller's own buffer and not a copy, so the pointer is good only as
    // long as that buffer lives.
    EXPECT_EQ(obs.calls[0].pixels, px.data());
    EXPECT_EQ(obs.calls[0].layer, "c");
    EXPECT_EQ(obs.calls[1].kind, "custom");
    EXPECT_EQ(obs.calls[1].components, 3u);
    EXPECT_EQ(obs.calls[1].stride, 256);
    EXPECT_EQ(obs.calls[1].region, Region(1, 1, 3, 2, true));
}

TEST(LayerTest, FlushSynchronisesTypedLayersOnly) {
    VectorLayerT<bool> b("b", 2, 2);
    VectorLayerCF cf("cf", 2, 2, 2);
    RecordingObserver obs;
    b.addObservers({&obs});
    cf.addObservers({&obs});
    // Flushed first, while the shared observer's list is still empty, so that any synchronisation
    // from this layer would show.
    cf.flush();
    EXPECT_TRUE(obs.synced.empty());
    b.flush();
    ASSERT_EQ(obs.synced.size(), 1u);
    EXPECT_EQ(obs.synced[0], &b);
}

// An observer that overrides nothing but attach.
class BareObserver : public LayerObserver {
public:
    void attach(Layer*) override {}
};

TEST(LayerTest, DefaultObserverOperationsComplain_NullObserverIsSilent) {
    VectorLayerT<float> f("f", 2, 2);
    VectorLayerCF cf("cf", 2, 2, 2);
    BareObserver bare;
    NullObserver null;
    // Eight floats cover 2 x 2 pixels of 2 components; the float layer uses the first four.
    float px[8] = {};
    {
        StdoutCapture out;
        f.addObservers({&bare, &null});
        cf.addObservers({&bare, &null});
        f.pasteRegion(Region(0, 0, 2, 2, true), px, -1);
        cf.pasteRegion(Region(0, 0, 2, 2, true), px, -1);
        f.flush();
        // One line for each paste and one for the flush, all from the bare observer. The null
        // observer received the same calls and printed nothing.
        EXPECT_EQ(out.text(), "[ERROR]    Non implemented notify called\n"
                              "[ERROR]    Non implemented notify called\n"
                              "[ERROR]    Non implemented synchronize called\n");
    }
    EXPECT_TRUE(null.refresh());
    EXPECT_TRUE(bare.refresh());
}

} // namespace
} // namespace zr
