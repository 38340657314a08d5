// The farm workflow of the example: the light map baked in two regions on
// their own, the parts merged with -rm, against a bake of the whole.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "imageio/exrreader.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using apptest::runProgram;

constexpr int SIZE = 256;

using zrtest::contains;

// The example configuration as every run of the workflow shares it: one
// sample per texel, at which bakes of the example vary least (two bakes of
// the whole differ by about 0.3 %, against about 0.6 % with the example's
// adaptive sampling, which interpolates between texels).
void sharedSettings(ZRConfigBase& c)
{
    c.aaSettings.minSampleRate.value = 0;
    c.aaSettings.maxSampleRate.value = 0;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 2;
}

std::string writeRegionBake(const zrtest::TempDir& dir, const std::string& name, Vec2<int> lowerLeft,
    Vec2<int> topRight, const std::function<void(ZRConfigBase&)>& settings)
{
    return apptest::writeExampleBake(dir, name, [&](ZRConfigBase& c) {
        settings(c);
        c.frameSettings.regionRender.value = true;
        c.frameSettings.regionLowerLeft.value = lowerLeft;
        c.frameSettings.regionTopRight.value = topRight;
    });
}

ProgramRun runOnExample(const zrtest::TempDir& dir, const std::vector<std::string>& words)
{
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(args, dir.path());
}

std::vector<float> plane(Frame& frame, const std::string& name)
{
    std::vector<float> values(size_t(SIZE) * SIZE);
    LayerT<float>* layer = frame.getFloatLayer(name);
    EXPECT_TRUE(layer) << name;
    if (layer) {
        layer->readRegion(Region(Resolution(SIZE, SIZE)), values.data(), -1);
    }
    return values;
}

// Parts baked with normalizeValues leave the normalisation to the merge,
// which normalises the whole as a bake of the whole does: each part alone
// would have its own range (the tall box's maximum is 14.7 in the lower
// half, 2.2 in the upper).
TEST(RegionMerge, PartsBakedApartAgreeWithTheWholeBake)
{
    const struct {
        const char* name;
        bool normalize;
        // The light's channels in the light map.
        std::vector<std::string> channels;
        // The relative RMS difference allowed: two bakes of the whole differ
        // by about 0.3 %, the merged regions by about 0.7 %.
        double tolerance;
    } cases[] = {
        {"as baked", false, {"tpIllumination.R", "tpIllumination.G", "tpIllumination.B"}, 0.02},
        {"normalised", true, {"tpIllumination0", "tpIllumination1", "tpIllumination2"}, 0.013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const auto settings = [&](ZRConfigBase& config) {
            sharedSettings(config);
            config.textureBakeSettings.normalize.normalizeValues.value = c.normalize;
        };
        const std::string whole = apptest::writeExampleBake(dir, "whole.xml", settings);
        const std::string lower = writeRegionBake(dir, "lower.xml", {0, 0}, {SIZE, SIZE / 2}, settings);
        const std::string upper = writeRegionBake(dir, "upper.xml", {0, SIZE / 2}, {SIZE, SIZE}, settings);

        const struct {
            std::string config, name;
        } bakes[] = {{whole, "whole"}, {lower, "lower"}, {upper, "upper"}};
        for (const auto& bake : bakes) {
            SCOPED_TRACE(bake.name);
            const ProgramRun run =
                runOnExample(dir, {"-b", "-me", "-x", bake.config, "-od", "out", "-o", bake.name, "-d"});
            ASSERT_EQ(run.status, 0) << run.output;
        }
        const ProgramRun merge = runOnExample(dir, {"-x", whole, "-od", "out", "-o", "merged", "-d", "-rm",
            "lightmap", "out/lower_lightmap.exr", "out/upper_lightmap.exr", "-me"});
        ASSERT_EQ(merge.status, 0) << merge.output;
        EXPECT_FALSE(contains(merge.output, "[ERROR]")) << merge.output;
        // The value ranges come from the merge, over the whole.
        EXPECT_EQ(std::filesystem::exists(dir.file("out/merged_lightmap.xml")), c.normalize);

        const std::unique_ptr<Frame> baked = apptest::readExrLayers(dir.file("out/whole_lightmap.exr"));
        const std::unique_ptr<Frame> merged = apptest::readExrLayers(dir.file("out/merged_lightmap.exr"));
        ASSERT_TRUE(baked && merged);
        ASSERT_EQ(baked->getResolution(), Resolution(SIZE, SIZE));
        ASSERT_EQ(merged->getResolution(), Resolution(SIZE, SIZE));
        // The same texels are covered, and their light agrees to within the
        // noise of the integrators.
        const std::vector<float> bakedZ = plane(*baked, "Z");
        const std::vector<float> mergedZ = plane(*merged, "Z");
        double difference = 0.0, reference = 0.0;
        size_t covered = 0;
        for (const std::string& channel : c.channels) {
            const std::vector<float> b = plane(*baked, channel);
            const std::vector<float> m = plane(*merged, channel);
            for (size_t i = 0; i < b.size(); ++i) {
                ASSERT_EQ(bakedZ[i] > 0.0f, mergedZ[i] > 0.0f) << "texel " << i % SIZE << ", " << i / SIZE;
                if (bakedZ[i] > 0.0f) {
                    difference += (double(m[i]) - b[i]) * (double(m[i]) - b[i]);
                    reference += double(b[i]) * b[i];
                    ++covered;
                }
            }
        }
        ASSERT_GT(covered, size_t(SIZE) * SIZE / 2);
        ASSERT_GT(reference, 0.0);
        EXPECT_LE(std::sqrt(difference / reference), c.tolerance);
    }
}

TEST(RegionMerge, PlainPartsAreRefusedWithTheReason)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const auto small = [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.giSettings.enableGI.value = false;
        sharedSettings(c);
    };
    const std::string whole = apptest::writeExampleBake(dir, "whole.xml", small);
    const std::string lower = writeRegionBake(dir, "lower.xml", {0, 0}, {16, 8}, small);
    const std::string upper = writeRegionBake(dir, "upper.xml", {0, 8}, {16, 16}, small);
    for (const auto& part : {std::make_pair(lower, "lower"), std::make_pair(upper, "upper")}) {
        const ProgramRun run = runOnExample(dir, {"-b", "-e", "-x", part.first, "-od", "out", "-o", part.second, "-d"});
        ASSERT_EQ(run.status, 0) << run.output;
    }
    const std::vector<std::string> parts = {"out/lower_lightmap_tpIllumination.exr",
        "out/upper_lightmap_tpIllumination.exr"};
    const struct {
        const char* action;
        int status;
        std::string after;
    } cases[] = {
        {"-rm", 9, ""},
        {"-im", 1, "[ERROR]    No Z channel output, aborting\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const ProgramRun run = runOnExample(dir, {"-x", whole, "-od", "out", "-o", "merged", "-d", c.action,
            "lightmap", parts[0], parts[1], "-me"});
        EXPECT_EQ(run.status, c.status) << run.output;
        size_t at = 0;
        for (const std::string& part : parts) {
            const std::string line = "[ERROR]    Merge input " + part
                + " has no Z layer: write the parts with -me (multi-layer OpenEXR)\n";
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "---\n" << run.output;
            EXPECT_EQ(run.output.find(line, found + 1), std::string::npos) << run.output;
            at = found + line.size();
        }
        EXPECT_TRUE(contains(run.output.substr(at), c.after)) << run.output;
        EXPECT_FALSE(contains(run.output, "Source Z layer not found")) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/merged_lightmap.exr")));
    }
}

TEST(RegionMerge, PartsThatDoNotFillTheLightMapAreRefused)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    apptest::Plate plate;
    plate.name = "plate";
    const std::vector<apptest::Plate> plates = {plate};
    constexpr int SMALL = 32;
    const std::vector<std::string> scene = apptest::writePlateScene(dir, plates, "whole.xml", SMALL);
    const struct {
        const char* name;
        Vec2<int> lowerLeft, topRight;
        const char* format;
    } parts[] = {
        {"lower", {0, 0}, {SMALL, SMALL / 2}, "-me"},
        {"upper", {0, SMALL / 2}, {SMALL, SMALL}, "-me"},
        {"band", {0, SMALL / 2}, {SMALL, SMALL * 3 / 4}, "-me"},
        {"plain", {0, SMALL / 2}, {SMALL, SMALL}, "-e"},
        // Whole images, for the image merge.
        {"layered", {0, 0}, {SMALL, SMALL}, "-me"},
        {"flat", {0, 0}, {SMALL, SMALL}, "-e"},
    };
    for (const auto& part : parts) {
        const std::string config = std::string(part.name) + ".xml";
        apptest::writePlateScene(dir, plates, config, SMALL, [&](ZRConfigBase& c) {
            c.frameSettings.regionRender.value = true;
            c.frameSettings.regionLowerLeft.value = part.lowerLeft;
            c.frameSettings.regionTopRight.value = part.topRight;
        });
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-b", part.format, "-x", config, "-od", "out", "-o", part.name, "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << part.name << "\n" << run.output;
    }
    // The lower part under a second name.
    ASSERT_EQ(symlink(dir.file("out/lower_lightmap.exr").c_str(), dir.file("out/again.exr").c_str()), 0);
    const std::string lower = "out/lower_lightmap.exr", upper = "out/upper_lightmap.exr";
    const std::string plain = "out/plain_lightmap_tpIllumination.exr";
    // A plain part and a multi-layer one give the same lines in either
    // order.
    const std::string layered = "out/layered_lightmap.exr", flat = "out/flat_lightmap_tpIllumination.exr";
    const auto mixed = [](const std::string& part, bool images) {
        std::vector<std::string> lines = {
            "[ERROR]    Merge input " + part + " has no Z layer: write the parts with -me (multi-layer OpenEXR)\n",
            "[WARNING]  Layers differs in files to be merged\n"};
        if (images)
            lines.push_back("[ERROR]    No Z channel output, aborting\n");
        return lines;
    };
    const struct {
        const char* name;
        const char* action;
        std::vector<std::string> inputs;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"both halves", "-rm", {lower, upper}, 0, {}},
        {"one half", "-rm", {lower}, 9,
            {"[ERROR]    Merge parts fill 512 of the 32 x 32 texels of the light map\n"}},
        {"the same half twice", "-rm", {lower, "out/again.exr"}, 9,
            {"[ERROR]    Merge input out/again.exr is given twice\n"}},
        {"a band of another height", "-rm", {lower, "out/band_lightmap.exr"}, 9,
            {"[ERROR]    Merge parts fill 768 of the 32 x 32 texels of the light map\n"}},
        {"a plain part after a multi-layer one", "-rm", {lower, plain}, 9, mixed(plain, false)},
        {"a plain part before a multi-layer one", "-rm", {plain, lower}, 9, mixed(plain, false)},
        {"a plain image after a multi-layer one", "-im", {layered, flat}, 1, mixed(flat, true)},
        {"a plain image before a multi-layer one", "-im", {flat, layered}, 1, mixed(flat, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-x", "whole.xml", "-od", "out", "-o", "merged", "-d", "-me", c.action, "lightmap"});
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "---\n" << run.output;
            at = found + line.size();
            // Once each.
            EXPECT_EQ(run.output.find(line, at), std::string::npos) << line << "---\n" << run.output;
        }
        EXPECT_EQ(std::filesystem::exists(dir.file("out/merged_lightmap.exr")), c.status == 0);
        if (c.status == 0) {
            EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
            std::filesystem::remove(dir.file("out/merged_lightmap.exr"));
        }
    }
}

} // namespace
} // namespace zr
