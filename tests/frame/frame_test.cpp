/*
 * Exercises Frame as a registry of named layers and data objects: adding, finding, renaming,
 * detaching and deleting them, and passing typed pastes and reads on to a layer by name. The
 * fixture fills a 4 x 4 frame with three in-memory layers and keeps plain pointers to them, so a
 * test can act through the frame and then look at the layer itself. Layers the frame accepted are
 * left to it; a test deletes only one that was refused. Log lines are compared through captured
 * standard output, so their exact text is part of what is tested.
 */
#include "frame/frame.h"

#include <functional>

#include <gtest/gtest.h>

#include "fakelayers.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::StdoutCapture;
using zrtest::VectorLayerCF;
using zrtest::VectorLayerT;

// Counts its own destruction.
struct Tracked {
    explicit Tracked(int* deaths) : m_deaths(deaths) {}
    virtual ~Tracked() { ++*m_deaths; }
    // Belongs to the test and must outlive the object, since the destructor writes through it. The
    // test below therefore declares its counter outside the frame's scope.
    int* m_deaths;
};

// A frame of 4 x 4 holding float "f", colour "c" and 3-component "cf".
struct FrameFixture : ::testing::Test {
    FrameFixture() : frame(Resolution(4, 4)) {
        f = new VectorLayerT<float>("f", 4, 4);
        c = new VectorLayerT<Color>("c", 4, 4);
        cf = new VectorLayerCF("cf", 4, 4, 3);
        frame.addLayer(f);
        frame.addLayer(c);
        frame.addLayer(cf);
    }
    Frame frame;
    // These point at the layers handed to the frame. After deleteLayer the matching pointer must
    // not be used again; after detachLayer it is still good.
    VectorLayerT<float>* f;
    VectorLayerT<Color>* c;
    VectorLayerCF* cf;
};

// Each call names a missing layer or one of the wrong kind. It must return false, log one line and
// move no pixels.
TEST_F(FrameFixture, FailuresLogAndChangeNothing) {
    const Region r(0, 0, 1, 1, true);
    // Three floats fill the one-pixel region even for the 3-component layer.
    float fpx[3] = {7, 8, 9};
    Color cpx[1] = {Color(1, 1, 1, 1)};
    struct Case {
        const char* what;
        // The lambdas capture by reference and run later in the loop, so the region and pixel
        // arrays have to be declared before the table.
        std::function<bool()> call;
        // Compared byte for byte. The flush message contains the single byte 0xFC, which is not
        // valid UTF-8, so re-encoding the text would break the match.
        std::string message;
    };
    const Case cases[] = {
        {"float paste into custom float", [&] { return frame.pasteFloatRegion("cf", r, fpx, -1); },
         "[ERROR]    Pasting region of incorrect type in layer cf\n"},
        {"colour paste into float", [&] { return frame.pasteColorRegion("f", r, cpx, -1); },
         "[ERROR]    Pasting region of incorrect type in layer f\n"},
        {"custom paste into colour", [&] { return frame.pasteCustomFloatRegion("c", r, fpx, -1); },
         "[ERROR]    Pasting region of incorrect type in layer c\n"},
        {"paste into missing", [&] { return frame.pasteFloatRegion("x", r, fpx, -1); },
         "[ERROR]    Pasting in non existing layer x\n"},
        {"read missing", [&] { return frame.readFloatRegion("x", r, fpx, -1); },
         "[ERROR]    Reading region from non existing layer x\n"},
        {"read colour as float", [&] { return frame.readFloatRegion("c", r, fpx, -1); },
         "[ERROR]    Reading region from incorrect type in layer c\n"},
        {"flush missing", [&] { return frame.flushLayer("x"); },
         "[ERROR]    Fl\xFCshing non existing layer x\n"},
        {"delete missing", [&] { return frame.deleteLayer("x"); },
         "[ERROR]    Deleting non existing layer x\n"},
        {"detach missing", [&] { return frame.detachLayer("x"); },
         "[ERROR]    Detaching non existing layer x\n"},
    };
    for (const Case& cs : cases) {
        // A fresh capture per case keeps one case's output from counting towards the next.
        StdoutCapture out;
        EXPECT_FALSE(cs.call()) << cs.what;
        EXPECT_EQ(out.text(), cs.message) << cs.what;
    }
    EXPECT_TRUE(f->transfers.empty());
    EXPECT_TRUE(c->transfers.empty());
    EXPECT_TRUE(cf->transfers.empty());
    EXPECT_EQ(frame.getLayers().size(), 3u);
}

TEST_F(FrameFixture, SecondLayerOfANameIsRefused) {
    auto* first = new VectorLayerT<Color>("beauty", 4, 4);
    // The size differs from the first layer's, yet the name alone decides the refusal.
    auto* second = new VectorLayerT<Color>("beauty", 2, 2);
    EXPECT_TRUE(frame.addLayer(first));
    {
        StdoutCapture out;
        EXPECT_FALSE(frame.addLayer(second));
        EXPECT_EQ(out.text(),
                  "[WARNING]  Layer beauty already present in frame, this may leak memory\n");
    }
    EXPECT_EQ(frame.getLayer("beauty"), first);
    delete second; // refused layers stay with the caller
}

TEST_F(FrameFixture, PastesAndReadsReachTheLayer) {
    const Region r(1, 1, 3, 2, true);
    float in[2] = {0.25f, 0.5f}, back[2] = {};
    Color cin[2] = {Color(1, 2, 3, 4), Color(5, 6, 7, 8)};
    float cfin[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(frame.pasteFloatRegion("f", r, in, -1));
    EXPECT_TRUE(frame.pasteColorRegion("c", r, cin, -1));
    EXPECT_TRUE(frame.pasteCustomFloatRegion("cf", r, cfin, -1));
    EXPECT_TRUE(frame.readFloatRegion("f", r, back, -1));
    EXPECT_EQ(back[1], 0.5f);
    // The region's maxima are exclusive, so it covers x = 1 and 2 on row 1, and (2, 1) takes the
    // second source pixel. In the custom-float layer, component 2 of that pixel is source float 1
    // * 3 + 2 = 5, which holds 6.
    EXPECT_EQ(c->at(2, 1), Color(5, 6, 7, 8));
    EXPECT_EQ(cf->at(2, 1, 2), 6.0f);
}

TEST_F(FrameFixture, TypedGettersCastByClass) {
    EXPECT_EQ(frame.getFloatLayer("f"), f);
    // Null although the layer holds floats: a custom-float layer is a class of its own, and the
    // getters do not convert.
    EXPECT_EQ(frame.getFloatLayer("cf"), nullptr);
    EXPECT_EQ(frame.getColorLayer("f"), nullptr);
    EXPECT_EQ(frame.getCustomFloatLayer("cf"), cf);
    EXPECT_EQ(frame.getBoolLayer("f"), nullptr);
    EXPECT_EQ(frame.getLayer("none"), nullptr);
    EXPECT_TRUE(frame.hasLayer("c"));
    EXPECT_FALSE(frame.hasLayer("none"));
    EXPECT_TRUE(frame.flushLayer("cf")); // a custom-float flush does nothing
}

TEST(FrameTest, LayersWithSuffix) {
    Frame frame(Resolution(2, 2));
    // The empty name is there to check a suffix longer than the name, which must simply not match.
    for (const char* name : {"Z", "beauty.G", "beauty.R", "xR", ""})
        frame.addLayer(new VectorLayerT<float>(name, 2, 2));
    std::vector<Layer*> out;
    Layer* earlier = frame.getLayer("Z");
    out.push_back(earlier);
    // Matches are appended, and the return value is the size of the whole list: one earlier entry
    // plus two matches gives 3.
    EXPECT_EQ(frame.getLayersWithSuffix("R", out), 3u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], earlier);
    EXPECT_EQ(out[1]->getName(), "beauty.R");
    EXPECT_EQ(out[2]->getName(), "xR");
    out.clear();
    // One character longer than "beauty.G", the nearest name, so nothing can match.
    EXPECT_EQ(frame.getLayersWithSuffix("beauty.GG", out), 0u);
    EXPECT_EQ(frame.getLayersWithSuffix("r", out), 0u); // case matters
}

TEST_F(FrameFixture, RenameLayer) {
    // Equal names succeed even though no such layer exists; a real change of name needs the layer
    // to be there, as the next line shows.
    EXPECT_TRUE(frame.renameLayer("nothing", "nothing"));
    EXPECT_FALSE(frame.renameLayer("nothing", "other"));
    // Onto a taken name: false, both stay.
    EXPECT_FALSE(frame.renameLayer("f", "c"));
    EXPECT_EQ(frame.getLayer("f"), f);
    EXPECT_EQ(frame.getLayer("c"), c);
    EXPECT_EQ(f->getName(), "f");
    // A successful rename changes both the name the frame finds the layer under and the name the
    // layer reports.
    EXPECT_TRUE(frame.renameLayer("f", "g"));
    EXPECT_EQ(frame.getLayer("g"), f);
    EXPECT_EQ(f->getName(), "g");
    EXPECT_FALSE(frame.hasLayer("f"));
}

TEST_F(FrameFixture, DetachThenAddRestores_DeleteRemoves) {
    EXPECT_TRUE(frame.detachLayer("c"));
    EXPECT_FALSE(frame.hasLayer("c"));
    // Detaching does not destroy the layer, so the same pointer can go back in under its old name.
    EXPECT_TRUE(frame.addLayer(c));
    EXPECT_EQ(frame.getLayer("c"), c);
    EXPECT_TRUE(frame.deleteLayer("c"));
    EXPECT_FALSE(frame.hasLayer("c"));
    EXPECT_EQ(frame.getLayers().size(), 2u);
}

TEST(FrameTest, ResetKeepsDataObjects_DestructorDeletesThem) {
    int deaths = 0;
    {
        Frame frame(Resolution(8, 6));
        EXPECT_EQ(frame.getResolution(), Resolution(8, 6));
        auto* data = new Tracked(&deaths);
        frame.setData("MinMaxData", data);
        frame.addLayer(new VectorLayerT<float>("a", 8, 6));
        // Drops the layers and takes the new resolution, but leaves the data objects registered
        // and alive.
        frame.reset(Resolution(3, 2));
        EXPECT_TRUE(frame.getLayers().empty());
        EXPECT_EQ(frame.getResolution(), Resolution(3, 2));
        EXPECT_EQ(frame.getData("MinMaxData"), data);
        EXPECT_EQ(deaths, 0);
        // The same object again stays; another replaces and deletes it.
        frame.setData("MinMaxData", data);
        EXPECT_EQ(deaths, 0);
        auto* other = new Tracked(&deaths);
        frame.setData("MinMaxData", other);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(frame.getData("MinMaxData"), other);
        EXPECT_EQ(frame.getData("missing"), nullptr);
    }
    // One death comes from the replacement above, the other from the frame's destructor.
    EXPECT_EQ(deaths, 2);
}

} // namespace
} // namespace zr
