#include "filters/shapenormalizationfilter.h"

#include <gtest/gtest.h>

#include "chartmesh.h"
#include "frame/normalizedlayers.h"
#include "filterfixtures.h"
#include "testsupport.h"

namespace zr {
namespace {

using zrtest::RecordingIO;

// Frames of 4 x 1 texels; instance A's chart holds texels 0 and 1, B's
// texels 2 and 3 (unless a case leaves B out). The charts keep clear of the
// texel boundary between them, so no texel's square touches both.
struct Case {
    const char* name;
    uint32_t components; // 0: a colour layer (four values per texel)
    std::vector<float> values;
    std::vector<float> z;
    bool minMax, perChannel, shape, alpha, withB;
    std::vector<float> expected;
};

std::unique_ptr<Frame> frameOf(const Case& c) {
    std::unique_ptr<Frame> frame(new Frame(Resolution(4, 1)));
    if (c.components) {
        zrtest::addCustomFloatLayer(*frame, "beauty", c.components, c.values);
    } else {
        std::vector<Color> colors;
        for (size_t i = 0; i < c.values.size(); i += 4)
            colors.emplace_back(c.values[i], c.values[i + 1], c.values[i + 2], c.values[i + 3]);
        zrtest::addColorLayer(*frame, "beauty", colors);
    }
    zrtest::addFloatLayer(*frame, "Z", c.z);
    return frame;
}

TEST(ShapeNormalizationFilterTest, NormalisesByInstanceOrImageRanges) {
    const std::vector<float> covered = {1, 1, 1, 1};
    const Case cases[] = {
        // Max mode divides by the maximum, never below 0.05.
        {"max mode", 1, {0.2f, 0.4f, 0.01f, 0.02f}, covered, false, true, true, false, true,
         {0.5f, 1.0f, 0.2f, 0.4f}},
        // A constant instance spans (v, v + 0.05): its texels become 0.
        {"min-max mode", 1, {0.7f, 0.7f, 1.0f, 3.0f}, covered, true, true, true, false, true,
         {0.0f, 0.0f, 0.0f, 1.0f}},
        {"image ranges", 1, {0.2f, 0.4f, 1.0f, 2.0f}, covered, false, true, false, false, true,
         {0.1f, 0.2f, 0.5f, 1.0f}},
        // Uncovered texels (depth not above 0) become 0 in every channel;
        // alpha, not normalised, is copied.
        {"colour source", 0, {0.5f, 1.0f, 0.25f, 0.3f, 9, 9, 9, 9, 9, 9, 9, 9, 2, 4, 1, 0.7f},
         {1, -1, 0, 1}, false, true, true, false, true,
         {1, 1, 1, 0.3f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0.7f}},
        {"alpha normalised", 0, {0.5f, 1.0f, 0.25f, 0.3f, 0.25f, 0.5f, 0.125f, 0.6f, 2, 4, 1, 0.7f, 1, 2, 0.5f, 0.35f},
         covered, false, true, true, true, true,
         {1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f}},
        // Linked output: every channel of an instance shares one range.
        {"linked", 2, {0.1f, 0.4f, 0.2f, 0.2f, 1, 2, 2, 1}, covered, false, false, true, false, true,
         {0.25f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 0.5f}},
        // Texels that no chart holds measure nothing and use the image
        // ranges, which may map them outside 0 to 1.
        {"texels without instance", 1, {0.2f, 0.4f, 0.1f, 0.8f}, covered, false, true, true, false, false,
         {0.5f, 1.0f, 0.25f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Frame> frame = frameOf(c);
        zrtest::ChartMeshes charts;
        charts.chart("A", 0.0f, 0.0f, 0.45f, 1.0f);
        if (c.withB)
            charts.chart("B", 0.55f, 0.0f, 1.0f, 1.0f);
        NullObserver observer;
        std::vector<LayerObserver*> observers{&observer};
        RecordingIO io;
        ShapeNormalizationFilter filter(&charts.search(), "beauty", "Z", c.minMax, c.perChannel, c.shape,
                                        c.alpha, Region(4, 1));
        ASSERT_TRUE(filter.execute(*frame, observers, io));

        CustomFloatLayer* result = frame->getCustomFloatLayer("beauty");
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getComponentCount(), c.components ? c.components : 4u);
        EXPECT_EQ(result->getObservers().count(&observer), 1u);
        const std::vector<float> values = zrtest::readCustomFloatLayer(*frame, "beauty");
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.expected[i], 1e-6f) << "value " << i;
        EXPECT_EQ(frame->getLayers().size(), 2u);
        EXPECT_NE(frame->getData("MinMaxData"), nullptr);
        EXPECT_EQ(io.progress, (std::vector<float>{0.0f, 0.5f}));
    }
}

TEST(ShapeNormalizationFilterTest, LeavesTheMeasuredRangesInTheFrame) {
    const Case c = {"max mode", 1, {0.2f, 0.4f, 0.01f, 0.02f}, {1, 1, 1, 1}, false, true, true, false, true, {}};
    std::unique_ptr<Frame> frame = frameOf(c);
    zrtest::ChartMeshes charts;
    charts.chart("A", 0.0f, 0.0f, 0.45f, 1.0f);
    charts.chart("B", 0.55f, 0.0f, 1.0f, 1.0f);
    std::vector<LayerObserver*> observers;
    RecordingIO io;
    ShapeNormalizationFilter filter(&charts.search(), "beauty", "Z", false, true, true, false, Region(4, 1));
    ASSERT_TRUE(filter.execute(*frame, observers, io));
    const auto* root = static_cast<const MinMaxRoot*>(frame->getData("MinMaxData"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->imgMinMaxVec.size(), 0u);
    ASSERT_EQ(root->minMaxVec.size(), 2u);
    const struct {
        const char* shape;
        float minVal, maxVal;
    } expected[] = {{"A", 0.0f, 0.4f}, {"B", 0.0f, 0.05f}};
    for (unsigned int i = 0; i < 2; ++i) {
        const auto* record = dynamic_cast<const ZRCComplexTypeInstantiator<MinMaxBase>*>(root->minMaxVec.at(int(i)));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->shape.value, expected[i].shape);
        EXPECT_EQ(record->minVal.value, expected[i].minVal);
        EXPECT_FLOAT_EQ(record->maxVal.value, expected[i].maxVal);
        EXPECT_EQ(record->ComponentMinMaxVec.size(), 1u);
    }
}

// The fourth value of a wide (custom-float) layer is a value like the
// others; normalizeAlpha is what normalises it, and without it the bake
// says, once per layer, which values stay as they are. A colour's alpha
// (coverage) is left without a word. Every normalised layer is marked so.
TEST(ShapeNormalizationFilterTest, AWideLayersFourthValuesAreNormalisedOnlyWithTheSwitch) {
    // Instance A: texels 0 and 1 (the second twice the first); B: 2 and 3.
    auto texels = [](uint32_t n) {
        std::vector<float> v;
        for (float scale : {1.0f, 2.0f})
            for (uint32_t c = 0; c < n; ++c)
                v.push_back(scale * float(c + 1));
        for (float scale : {1.0f, 2.0f})
            v.insert(v.end(), n, scale);
        return v;
    };
    const struct {
        const char* name;
        uint32_t components; // 0: a colour layer
        bool alpha;
        bool warnedBefore;
        const char* line; // empty: no line about normalizeAlpha
        size_t rangesPerShape;
    } cases[] = {
        {"six values", 6, false, false, "[WARNING]  normalizeAlpha is off: value 4 of beauty is left as it is\n", 5},
        {"six values, normalizeAlpha on", 6, true, false, "", 6},
        {"twelve values", 12, false, false,
         "[WARNING]  normalizeAlpha is off: values 4, 8 and 12 of beauty are left as they are\n", 9},
        {"eight values", 8, false, false, "values 4 and 8 of beauty are left as they are", 6},
        {"already said in this bake", 6, false, true, "", 5},
        {"three values", 3, false, false, "", 3},
        {"colour", 0, false, false, "", 3},
        {"colour, normalizeAlpha on", 0, true, false, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = c.components ? c.components : 4;
        const Case input = {c.name, c.components, texels(n), {1, 1, 1, 1}, false, true, true, c.alpha, true, {}};
        std::unique_ptr<Frame> frame = frameOf(input);
        zrtest::ChartMeshes charts;
        charts.chart("A", 0.0f, 0.0f, 0.45f, 1.0f);
        charts.chart("B", 0.55f, 0.0f, 1.0f, 1.0f);
        std::vector<LayerObserver*> observers;
        RecordingIO io;
        std::set<std::string> warned;
        if (c.warnedBefore)
            warned.insert("beauty");
        ShapeNormalizationFilter filter(&charts.search(), "beauty", "Z", false, true, true, c.alpha, Region(4, 1));
        filter.warnOnceIn(&warned);
        zrtest::StdoutCapture out;
        ASSERT_TRUE(filter.execute(*frame, observers, io));
        const std::string text = out.text();
        if (*c.line) {
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("normalizeAlpha"), std::string::npos) << text;
        }
        // Max mode per channel: each instance's first texel becomes 0.5,
        // its second 1, in every value normalised; the rest keep theirs.
        const std::vector<float> before = texels(n), after = zrtest::readCustomFloatLayer(*frame, "beauty");
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            const bool normalised = c.alpha || (i % n) % 4 != 3;
            EXPECT_FLOAT_EQ(after[i], normalised ? ((i / n) % 2 ? 1.0f : 0.5f) : before[i]) << "value " << i;
        }
        const auto* root = static_cast<const MinMaxRoot*>(frame->getData("MinMaxData"));
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->minMaxVec.size(), 2u);
        for (unsigned int i = 0; i < 2; ++i) {
            const auto* record =
                dynamic_cast<const ZRCComplexTypeInstantiator<MinMaxBase>*>(root->minMaxVec.at(int(i)));
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->ComponentMinMaxVec.size(), c.rangesPerShape);
        }
        EXPECT_EQ(normalizedLayers(*frame), std::set<std::string>{"beauty"});
    }
}

TEST(ShapeNormalizationFilterTest, AbortKeepsTheSource) {
    for (int poll : {1, 2}) {
        SCOPED_TRACE(poll == 1 ? "measuring" : "normalising");
        const Case c = {"abort", 1, {0.2f, 0.4f, 0.01f, 0.02f}, {1, 1, 1, 1}, false, true, true, false, true, {}};
        std::unique_ptr<Frame> frame = frameOf(c);
        zrtest::ChartMeshes charts;
        charts.chart("A", 0.0f, 0.0f, 0.45f, 1.0f);
        NullObserver observer;
        std::vector<LayerObserver*> observers{&observer};
        RecordingIO io;
        io.abortAtPoll = poll;
        ShapeNormalizationFilter filter(&charts.search(), "beauty", "Z", false, true, true, false, Region(4, 1));
        EXPECT_FALSE(filter.execute(*frame, observers, io));
        EXPECT_EQ(io.polls, poll);
        EXPECT_EQ(zrtest::readCustomFloatLayer(*frame, "beauty"), c.values);
        EXPECT_EQ(frame->getLayers().size(), 2u);
        EXPECT_EQ(frame->getData("MinMaxData"), nullptr);
        EXPECT_TRUE(normalizedLayers(*frame).empty());
    }
}

} // namespace
} // namespace zr
