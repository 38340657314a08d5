// Render regions of a light map baked on their own, against the bake of the
// whole, on a plate whose chart ends a few texels from the right edge.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using apptest::runProgram;

// Bakes one plate's light map as a whole through the program, then bakes four rectangles of it in
// separate runs, and compares each part with the same texels of the whole. The whole is read once
// and serves as the reference: its Z layer tells covered texels from padding, and its alpha tells
// filled texels from empty ones. The runs share one temporary folder and one scene argument list,
// and differ in the configuration given with -x and the output name given with -o.
constexpr int SIZE = 32;

// The plate's chart from u 0.1 to 0.95 (texel 30.4: within the default edge
// dilation of 5 texels of the right edge), v 0.1 to 0.9.
apptest::Plate chartNearTheRightEdge()
{
    apptest::Plate plate;
    plate.name = "plate";
    plate.uvs = {0.1f, 0.1f, 0.95f, 0.1f, 0.95f, 0.9f, 0.1f, 0.9f};
    return plate;
}

std::vector<float> plane(Frame& frame, const std::string& name)
{
    const Resolution size = frame.getResolution();
    std::vector<float> values(size_t(size.width) * size.height);
    LayerT<float>* layer = frame.getFloatLayer(name);
    // This check is not fatal, as a function that returns a value cannot use ASSERT_TRUE. Without
    // the layer the caller gets a plane of zeros and the test is already marked as failed.
    EXPECT_TRUE(layer) << name;
    if (layer) {
        layer->readRegion(Region(size), values.data(), -1);
    }
    return values;
}

TEST(RegionBake, RegionsKeepThePaddingAndTheTexelsOfTheWholeBake)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::vector<apptest::Plate> plates = {chartNearTheRightEdge()};
    std::vector<std::string> scene = apptest::writePlateScene(dir, plates, "whole.xml", SIZE);
    const auto bake = [&](const std::string& config, const std::string& name) {
        // The copy leaves the scene's arguments unchanged for the next run. The relative "out"
        // resolves in the child's working folder, which is the temporary folder.
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", name, "-d"});
        return runProgram(args, dir.path());
    };
    const ProgramRun wholeRun = bake("whole.xml", "whole");
    ASSERT_EQ(wholeRun.status, 0) << wholeRun.output;
    const std::unique_ptr<Frame> whole = apptest::readExrLayers(dir.file("out/whole_lightmap.exr"));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->getResolution(), Resolution(SIZE, SIZE));
    const std::vector<float> wholeZ = plane(*whole, "Z");
    const std::vector<float> wholeAlpha = plane(*whole, "tpIllumination.A");

    const struct {
        const char* name;
        Vec2<int> lowerLeft, topRight;
    } regions[] = {
        {"right", {SIZE / 2, 0}, {SIZE, SIZE}},
        {"middle", {8, 8}, {24, 24}},
        {"upper", {0, SIZE / 2}, {SIZE, SIZE}},
        {"corner", {SIZE - 4, SIZE - 8}, {SIZE, SIZE}},
    };
    for (const auto& r : regions) {
        SCOPED_TRACE(r.name);
        const std::string config = std::string(r.name) + ".xml";
        // The folder already holds the scene from the first call, so only the new configuration
        // matters here and the returned arguments are dropped.
        apptest::writePlateScene(dir, plates, config, SIZE, [&](ZRConfigBase& c) {
            c.frameSettings.regionRender.value = true;
            c.frameSettings.regionLowerLeft.value = r.lowerLeft;
            c.frameSettings.regionTopRight.value = r.topRight;
        });
        const ProgramRun run = bake(config, r.name);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::unique_ptr<Frame> part = apptest::readExrLayers(dir.file("out/" + std::string(r.name)
            + "_lightmap.exr"));
        ASSERT_TRUE(part);
        // The top right corner is exclusive: "corner" runs from (28, 24) to (32, 32) and gives an
        // image of 4 x 8 texels.
        const int width = r.topRight.x - r.lowerLeft.x, height = r.topRight.y - r.lowerLeft.y;
        ASSERT_EQ(part->getResolution(), Resolution(width, height));
        const std::vector<float> alpha = plane(*part, "tpIllumination.A");
        std::vector<std::vector<float>> colours, wholeColours;
        for (const char* channel : {"R", "G", "B", "A"}) {
            colours.push_back(plane(*part, std::string("tpIllumination.") + channel));
            wholeColours.push_back(plane(*whole, std::string("tpIllumination.") + channel));
        }
        size_t padded = 0, covered = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                // The part's image starts at the region's lower left corner, so the offset is
                // added back for the whole. In "corner", texel (1, 2) is i = 2 * 4 + 1 = 9 and w =
                // 26 * 32 + 29 = 861.
                const size_t w = size_t(y + r.lowerLeft.y) * SIZE + size_t(x + r.lowerLeft.x);
                if (wholeAlpha[w] > 0.0f) {
                    EXPECT_GT(alpha[i], 0.0f) << "texel " << x + r.lowerLeft.x << ", " << y + r.lowerLeft.y;
                    // A filled texel with negative Z is covered by no triangle, so its alpha comes
                    // from the edge dilation.
                    padded += wholeZ[w] < 0.0f;
                }
                // A texel a triangle covers gets the light of the bake of
                // the whole: one sample, one light, no GI.
                if (wholeZ[w] >= 0.0f) {
                    ++covered;
                    for (size_t c = 0; c < colours.size(); ++c) {
                        EXPECT_EQ(colours[c][i], wholeColours[c][w])
                            << "channel " << c << ", texel " << x + r.lowerLeft.x << ", " << y + r.lowerLeft.y;
                    }
                }
            }
        }
        EXPECT_GT(covered, size_t(0));
        // Only regions that reach the right edge must hold padding. "middle" spans texels 8 to 24,
        // inside the chart's 3.2 to 30.4 by 3.2 to 28.8, so it has none to count.
        if (r.topRight.x == SIZE) {
            EXPECT_GT(padded, size_t(0));
        }
    }
}

} // namespace
} // namespace zr
