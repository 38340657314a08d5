/*
 * Runs pixel post filters on one-row frames and compares the layer they leave with expected
 * values. The first test builds a frame from each table entry, executes the filter through a
 * command and reads the layer back under its old name, since on success the result stands in place
 * of the source. The second test sets up runs that must fail, through a missing source, a source
 * of the wrong kind or a frame too large for a result layer, and checks that the source keeps its
 * values. Both capture standard output, so the tables also fix the wording of messages.
 */
#include <functional>

#include <gtest/gtest.h>

#include "filterfixtures.h"
#include "filters/postfilter.h"
#include "filters/premultiplyfilter.h"
#include "filters/rangeremapfilter.h"
#include "filters/rnmaveragemaxfilter.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingIO;

// One row of pixels given as floats, four per pixel for a colour layer
// ("beauty") or `components` per pixel for a custom-float layer ("tpRnm").
struct PixelCase {
    const char* name;
    // Called once per case, just before the command is built, so each run works on a filter of its
    // own.
    std::function<PostFilter*()> make;
    uint32_t components; // 0: colour layer
    std::vector<float> input;
    std::vector<float> expected;
    // Each entry must occur somewhere in the captured output; an empty list checks nothing, not
    // even silence.
    std::vector<std::string> lines;
};

// The kind of layer decides its name, so the filter of a case has to be made for that same name or
// it will not find its source.
const char* layerNameOf(const PixelCase& c) { return c.components ? "tpRnm" : "beauty"; }

// The width follows from the number of values: 12 floats make 3 colour pixels, or 2 pixels of 6
// components. The input must hold whole pixels, because the division drops a remainder and the
// colour loop reads up to i + 3.
std::unique_ptr<Frame> frameOf(const PixelCase& c) {
    const uint32_t perPixel = c.components ? c.components : 4;
    std::unique_ptr<Frame> frame(new Frame(Resolution(uint32_t(c.input.size() / perPixel), 1)));
    if (c.components) {
        zrtest::addCustomFloatLayer(*frame, layerNameOf(c), c.components, c.input);
    } else {
        std::vector<Color> colors;
        for (size_t i = 0; i < c.input.size(); i += 4)
            colors.emplace_back(c.input[i], c.input[i + 1], c.input[i + 2], c.input[i + 3]);
        zrtest::addColorLayer(*frame, layerNameOf(c), colors);
    }
    return frame;
}

// Flattens the layer into the order of PixelCase::input, so that result and expectation can be
// compared index by index for both kinds of layer.
std::vector<float> valuesOf(const Frame& frame, const PixelCase& c) {
    if (c.components)
        return zrtest::readCustomFloatLayer(frame, layerNameOf(c));
    std::vector<float> out;
    for (const Color& color : zrtest::readColorLayer(frame, layerNameOf(c)))
        out.insert(out.end(), {color.r, color.g, color.b, color.a});
    return out;
}

TEST(PixelFiltersTest, FilterTheLayerInPlaceOfTheSource) {
    const Color black(0, 0, 0, 0), red(1, 0, 0, 1);
    auto premultiply = [](float threshold, Color background) {
        // The inner lambda must capture by copy: it runs long after the outer call has returned,
        // when references to threshold and background would dangle.
        return [=] { return new PremultiplyFilter("beauty", threshold, background); };
    };
    auto premultiplyCF = [=] { return new PremultiplyFilter("tpRnm", 0.0f, black); };
    auto rnm = [] { return new RNMAverageMaxFilter("tpRnm"); };
    auto remap = [](float lo, float hi, bool rgb, bool alpha) {
        return [=] { return new RangeRemapFilter("beauty", lo, hi, rgb, alpha); };
    };
    // Three grey pixels with a constant alpha of 1. The rgb range 2 to 6 mapped onto 1 to 3 gives
    // the scale (3 - 1) / (6 - 2) = 0.5, so 4 becomes (4 - 2) * 0.5 + 1 = 2.
    const std::vector<float> twoToSix = {2, 2, 2, 1, 4, 4, 4, 1, 6, 6, 6, 1};
    // One pixel of three groups of four. The averages are 1/3 in each channel; dividing by the
    // largest gives 1, 1, 1, and the factor 3 is expected as the fourth value. The next group
    // holds the maximum of each input group, here 1, 1, 1.
    const std::vector<float> rnmBases = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    // The averages are 0.2, 0.4 and 0.1; divided by the largest, 0.4, they become 0.5, 1 and 0.25
    // with the factor 2.5. The group maxima are 0.4, 0.8 and 0.
    const std::vector<float> rnmBases2 = {0.2f, 0.4f, 0.1f, 1, 0.4f, 0.8f, 0.2f, 1, 0, 0, 0, 1};
    // The premultiply values follow (c - (1 - a) * background) / a. Over red with alpha 0.5, the
    // red value 0.75 gives (0.75 - 0.5) / 0.5 = 0.5 and the green value 0.25 gives 0.25 / 0.5 =
    // 0.5. A pixel whose alpha is not above the threshold keeps its values.
    const PixelCase cases[] = {
        {"premultiply over black", premultiply(0.0f, black), 0,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.3f, 0.2f, 0.1f, 0.0f},
         {1, 1, 1, 0.5f, 0.3f, 0.2f, 0.1f, 0.0f}, {}},
        {"premultiply over red", premultiply(0.0f, red), 0,
         {0.75f, 0.25f, 0.25f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {}},
        {"premultiply keeps alpha at the threshold", premultiply(0.25f, black), 0,
         {0.1f, 0.2f, 0.3f, 0.25f}, {0.1f, 0.2f, 0.3f, 0.25f}, {}},
        // A wide output's fourth values are data: dividing by them would
        // turn a Lua pass's {0.5, 0.25, 0.125, 2, 3, 4} into 0.25, 0.125,
        // 0.0625, 2.
        {"premultiply leaves a custom-float layer as it is", premultiplyCF, 6,
         {0.5f, 0.25f, 0.125f, 2, 3, 4, 0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.0f},
         {0.5f, 0.25f, 0.125f, 2, 3, 4, 0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.0f}, {}},
        {"premultiply leaves custom-float groups of four as they are", premultiplyCF, 8,
         {0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f, 0.25f},
         {0.5f, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f, 0.25f}, {}},
        {"RNM primaries", rnm, 12, rnmBases, {1, 1, 1, 3, 1, 1, 1, 1, 0, 0, 0, 0}, {}},
        {"RNM mixed", rnm, 12, rnmBases2, {0.5f, 1, 0.25f, 2.5f, 0.4f, 0.8f, 0, 1, 0, 0, 0, 0}, {}},
        {"RNM black stays unscaled", rnm, 12, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {}},
        {"remap 2..6 onto 0..1", remap(0, 1, true, false), 0, twoToSix,
         {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1},
         {"[INFO]     Initialising range remap filter...\n"
          "[INFO]     Found rgb range         : [2.0000 - 6.0000]\n"
          "[INFO]     Found alpha range       : [1.0000 - 1.0000]\n"
          "[INFO]     Calculated rgb scale    : 0.250000\n"
          "[INFO]     Calculated rgb offset   : -2.000000\n"
          "[INFO]     Calculated alpha scale  : 1.000000\n"
          "[INFO]     Calculated alpha offset : 0.000000\n"}},
        {"remap onto 1..3", remap(1, 3, true, false), 0, twoToSix,
         {1, 1, 1, 1, 2, 2, 2, 1, 3, 3, 3, 1}, {"Calculated rgb scale    : 0.500000"}},
        {"remap switched off ignores the new minimum", remap(1, 3, false, false), 0, twoToSix,
         twoToSix, {"Calculated rgb scale    : 1.000000"}},
        {"remap of alpha alone", remap(0, 1, false, true), 0, {2, 3, 4, 0, 2, 3, 4, 2},
         {2, 3, 4, 0, 2, 3, 4, 1}, {"Calculated alpha scale  : 0.500000"}},
        {"remap of a constant layer keeps it", remap(0, 1, true, false), 0,
         {3, 3, 3, 1, 3, 3, 3, 1}, {3, 3, 3, 1, 3, 3, 3, 1},
         {"[WARNING]  Range remap filter: empty rgb range, values kept\n",
          "Calculated rgb scale    : 1.000000"}},
        {"remap of a constant alpha keeps it", remap(0, 1, false, true), 0,
         {1, 2, 3, 0.5f, 4, 5, 6, 0.5f}, {1, 2, 3, 0.5f, 4, 5, 6, 0.5f},
         {"[WARNING]  Range remap filter: empty alpha range, values kept\n"}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Frame> frame = frameOf(c);
        NullObserver observer;
        std::vector<LayerObserver*> observers{&observer};
        PostFilterCommand command(c.make());
        RecordingIO io;
        // The capture has to start before execute, or the filter's messages would be missed.
        zrtest::StdoutCapture out;
        ASSERT_TRUE(command.execute(*frame, observers, io));
        const std::string text = out.text();
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << text;
        const std::vector<float> result = valuesOf(*frame, c);
        // A fatal check, because the loop below indexes c.expected by the size of the result.
        ASSERT_EQ(result.size(), c.expected.size());
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_NEAR(result[i], c.expected[i], 1e-6f) << "value " << i;
        // A single layer shows that no intermediate result is left beside the one that now bears
        // the source's name.
        EXPECT_EQ(frame->getLayers().size(), 1u);
        // The observer was only handed to execute, so finding it here shows that it was attached
        // to the resulting layer.
        EXPECT_EQ(frame->getLayer(layerNameOf(c))->getObservers().count(&observer), 1u);
        if (c.components) {
            EXPECT_EQ(frame->getCustomFloatLayer(layerNameOf(c))->getComponentCount(), c.components);
        }
    }
}

TEST(PixelFiltersTest, FailuresChangeNoLayer) {
    struct Case {
        const char* name;
        std::function<PostFilter*()> make;
        // Chooses the kind of the one layer present, which is named "tpRnm" either way; the first
        // case therefore fails on the kind, not on the name.
        bool colorLayer;
        // Only the frame takes this size, while the source layer stays at 2 x 1. With 2000000000
        // in both directions a result would need 4e18 pixels, so its creation fails although the
        // setup itself needs hardly any memory.
        Resolution frameSize;
        const char* line; // empty: the filter says nothing itself
    };
    const Case cases[] = {
        {"RNM over a colour layer", [] { return new RNMAverageMaxFilter("tpRnm"); }, true,
         Resolution(2, 1), "[ERROR]    Source layer tpRnm not found in RNM Average/Max filter\n"},
        {"premultiply without source", [] { return new PremultiplyFilter("other", 0, Color(0, 0, 0, 0)); },
         true, Resolution(2, 1), "[ERROR]    Source layer other not found in premultiply filter\n"},
        {"remap over a custom-float layer", [] { return new RangeRemapFilter("tpRnm", 0, 1, true, true); },
         false, Resolution(2, 1), ""},
        {"premultiply without storage", [] { return new PremultiplyFilter("tpRnm", 0, Color(0, 0, 0, 0)); },
         true, Resolution(2000000000u, 2000000000u),
         "[ERROR]    Cannot create layer tpRnm_premultiply in premultiply filter\n"},
        {"RNM without storage", [] { return new RNMAverageMaxFilter("tpRnm"); }, false,
         Resolution(2000000000u, 2000000000u),
         "[ERROR]    Cannot create layer tpRnm_rnmaveragemax in RNM Average/Max filter\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(c.frameSize);
        if (c.colorLayer) {
            auto* layer = new LinearMemoryLayerT<Color>("tpRnm", Resolution(2, 1));
            const Color pixels[] = {Color(1, 2, 3, 4), Color(5, 6, 7, 8)};
            layer->pasteRegion(Region(2, 1), pixels, PACKED_STRIDE);
            frame.addLayer(layer);
        } else {
            auto* layer = new LinearMemoryLayerCF("tpRnm", Resolution(2, 1), 4);
            const float pixels[] = {1, 2, 3, 4, 5, 6, 7, 8};
            layer->pasteRegion(Region(2, 1), pixels, PACKED_STRIDE);
            frame.addLayer(layer);
        }
        std::vector<LayerObserver*> observers;
        PostFilterCommand command(c.make());
        RecordingIO io;
        zrtest::StdoutCapture out;
        EXPECT_FALSE(command.execute(frame, observers, io));
        const std::string text = out.text();
        if (*c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            // Stricter than the search above: the whole output must be empty, so a stray message
            // from any step fails the case.
            EXPECT_EQ(text, "");
        }
        // The count would be 2 if a half-made result layer had stayed in the frame.
        EXPECT_EQ(frame.getLayers().size(), 1u);
        if (c.colorLayer) {
            EXPECT_EQ(zrtest::readColorLayer(frame, "tpRnm"),
                      (std::vector<Color>{Color(1, 2, 3, 4), Color(5, 6, 7, 8)}));
        } else {
            EXPECT_EQ(zrtest::readCustomFloatLayer(frame, "tpRnm"),
                      (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
        }
    }
}

} // namespace
} // namespace zr
