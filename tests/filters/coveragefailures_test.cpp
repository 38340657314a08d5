// The commands that work on baked frames fail without touching a layer when
// a layer is missing or their own layer would get no storage.
#include <functional>

#include <gtest/gtest.h>

#include "chartmesh.h"
#include "filterfixtures.h"
#include "filters/bilinearfilter.h"
#include "filters/edgedilationfilter.h"
#include "filters/shapenormalizationfilter.h"
#include "testsupport.h"

namespace zr {
namespace {

TEST(CoverageFilterFailuresTest, FailuresChangeNoLayer) {
    zrtest::ChartMeshes charts;
    charts.chart("A", 0, 0, 1, 1);
    const MeshSearch& search = charts.search();
    const Region region(2, 1);
    auto dilation = [](const char* source) {
        // The inner lambda copies the pointer, because source is a parameter of the outer one and
        // is gone when the command is made.
        return [=] { return new EdgeDilationFilter(2, Color(0, 0, 0, 0), source); };
    };
    auto bilinear = [&](const char* source) {
        // search and region are captured by reference and live until the test ends; source has to
        // be copied, as above.
        return [&search, &region, source] { return new BilinearFilter(&search, source, region); };
    };
    auto normalisation = [&] {
        return new ShapeNormalizationFilter(&search, "beauty", "Z", true, true, true, false, region);
    };
    // A temporary layer at this frame size gets no storage and would keep
    // nothing; the layers of the test are small all the same.
    const Resolution huge(2000000000u, 2000000000u), small(2, 1);
    struct Case {
        const char* name;
        // A factory instead of a finished command, so that each case builds its own just before
        // the run and a smart pointer deletes it.
        std::function<FrameCommand*()> make;
        bool withZ;
        Resolution frameSize;
        const char* line;
    };
    const Case cases[] = {
        {"dilation without Z", dilation("beauty"), false, small,
         "[ERROR]    Source Z layer not found in edge dilation filter\n"},
        {"dilation without source", dilation("missing"), true, small,
         "[ERROR]    Source layer missing not found in edge dilation filter\n"},
        {"dilation without storage", dilation("beauty"), true, huge,
         "[ERROR]    Cannot create layer beauty_edgedilation in edge dilation filter\n"},
        {"bilinear without Z", bilinear("beauty"), false, small,
         "[ERROR]    Source Z layer not found in bilinear filter\n"},
        {"bilinear without source", bilinear("other"), true, small,
         "[ERROR]    Source layer other not found in bilinear filter\n"},
        {"bilinear without storage", bilinear("beauty"), true, huge,
         "[ERROR]    Cannot create layer beauty_bilinear in bilinear filter\n"},
        {"normalisation without depth", normalisation, false, small,
         "[ERROR]    Source layer beauty not found in shape normalization filter\n"},
        {"normalisation without storage", normalisation, true, huge,
         "[ERROR]    Cannot create layer beauty in shape normalization filter\n"},
    };
    const std::vector<Color> colors = {Color(1, 0, 0, 1), Color(0, 0, 0, 0)};
    // Pixel 1 is empty beside a covered pixel and lies within the chart, so a dilation or bilinear
    // run that went ahead would have something to fill.
    const std::vector<float> z = {1.0f, -1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(c.frameSize);
        // Built by hand, since the shared fixture takes the layer size from the frame, which is
        // huge in some cases.
        auto* beauty = new LinearMemoryLayerT<Color>("beauty", small);
        beauty->pasteRegion(Region(small), colors.data(), PACKED_STRIDE);
        frame.addLayer(beauty);
        if (c.withZ) {
            auto* zLayer = new LinearMemoryLayerT<float>("Z", small);
            zLayer->pasteRegion(Region(small), z.data(), PACKED_STRIDE);
            frame.addLayer(zLayer);
        }
        std::unique_ptr<FrameCommand> command(c.make());
        std::vector<LayerObserver*> observers;
        zrtest::RecordingIO io;
        // Capturing has to start before execute. The text is searched for the line, so further
        // output does not fail the case.
        zrtest::StdoutCapture out;
        EXPECT_FALSE(command->execute(frame, observers, io));
        EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
        // The count shows that no temporary layer stays behind after a failure.
        EXPECT_EQ(frame.getLayers().size(), c.withZ ? 2u : 1u);
        EXPECT_EQ(zrtest::readColorLayer(frame, "beauty"), colors);
        if (c.withZ) {
            EXPECT_EQ(zrtest::readFloatLayer(frame, "Z"), z);
        }
        EXPECT_EQ(frame.getData("MinMaxData"), nullptr);
    }
}

} // namespace
} // namespace zr
