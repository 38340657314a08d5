// Multi-layer images of bakes of several passes, through the program: the
// image of a target holds every pass the run has rendered, written after
// each pass.
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "imageio/exrwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;
using apptest::runProgram;

// The size handed to writePlateScene. The stale image of the first test is SIZE / 2 by SIZE, 8 x
// 16, so it cannot match the size of the new bake.
constexpr int SIZE = 16;

using zrtest::contains;

// Every channel of a multi-layer image, by name; empty when it cannot be
// read.
std::map<std::string, std::vector<float>> channels(const std::string& path)
{
    std::map<std::string, std::vector<float>> planes;
    // A missing file gives the same empty map as an unreadable one, so callers see it as a
    // mismatch in their comparison of names.
    if (!std::filesystem::exists(path)) {
        return planes;
    }
    const std::unique_ptr<Frame> frame = apptest::readExrLayers(path);
    if (!frame) {
        return planes;
    }
    const Resolution size = frame->getResolution();
    for (const auto& entry : frame->getLayers()) {
        // A layer that is not available as floats is left out of the map. It then shows up as a
        // missing name, not as a plane of zeros.
        LayerT<float>* layer = frame->getFloatLayer(entry.first);
        if (!layer) {
            continue;
        }
        std::vector<float>& values = planes[entry.first];
        // readRegion writes through a bare pointer, so the plane needs its full size first: 256
        // floats for 16 x 16. The cast widens the width before the multiplication.
        values.resize(size_t(size.width) * size.height);
        layer->readRegion(Region(size), values.data(), -1);
    }
    return planes;
}

// The map iterates in key order, so the result is sorted and can be compared directly with
// passChannels().
std::vector<std::string> names(const std::map<std::string, std::vector<float>>& planes)
{
    std::vector<std::string> result;
    for (const auto& entry : planes) {
        result.push_back(entry.first);
    }
    return result;
}

// "Z" and the colour channels of the passes, in name order.
std::vector<std::string> passChannels(const std::vector<std::string>& passes)
{
    // The list is built in the order given and not sorted. It matches names() only when the caller
    // lists the passes in name order; "Z" comes first because capitals sort before the small "tp".
    std::vector<std::string> result = {"Z"};
    for (const std::string& pass : passes) {
        for (const char* channel : {".A", ".B", ".G", ".R"}) {
            result.push_back(pass + channel);
        }
    }
    return result;
}

// Illumination is cleared first and comes back only if it is named, so the config's starting value
// cannot add a pass to the run.
void switchOn(ZRConfigBase& c, const std::vector<std::string>& passes)
{
    RenderComponentsBase& components = c.textureBakeSettings.renderComponents;
    components.illumination.value = false;
    for (const std::string& pass : passes) {
        // A name other than the first three ends at illumination, so a test that uses a further
        // pass needs a branch of its own here.
        ZRCType<bool>& on = pass == "tpAlbedo"    ? components.albedo
                            : pass == "tpDiffuse" ? components.diffuse
                            : pass == "tpNormals" ? components.normals
                                                  : components.illumination;
        on.value = true;
    }
}

// The light map of a plate baked with -me in a folder of its own, "out".
struct PlateBake {
    zrtest::TempDir dir;
    std::vector<std::string> scene;
    std::vector<apptest::Plate> plates;

    PlateBake()
    {
        // The folder has to exist before bake() names it with -od. EXPECT is used because the
        // ASSERT macros return from the function and do not compile in a constructor.
        EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        apptest::Plate plate;
        plate.name = "plate";
        // Four u, v corners of a square from 0.1 to 0.9, which leaves a border of 0.1 * 16 = 1.6
        // texels on each side.
        plate.uvs = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
        plates = {plate};
        // The arguments returned here begin the command line of each run. bake() calls
        // writePlateScene again for its own config and ignores what that returns.
        scene = apptest::writePlateScene(dir, plates, "unused.xml", SIZE);
    }

    // Bakes the passes into out/<name>_lightmap.exr.
    ProgramRun bake(const std::string& name, const std::vector<std::string>& passes, const ChildSetup& setup = {})
    {
        const std::string config = name + ".xml";
        apptest::writePlateScene(dir, plates, config, SIZE, [&](ZRConfigBase& c) { switchOn(c, passes); });
        // A copy, so that the options of one run do not pile up in the next.
        std::vector<std::string> args = scene;
        args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", name, "-d"});
        return runProgram(args, dir.path(), setup);
    }

    std::string image(const std::string& name) const { return dir.file("out/" + name + "_lightmap.exr"); }
};

TEST(MultiLayerBake, TheImageHoldsEveryPassOfTheRun)
{
    PlateBake bake;
    // In name order, as passChannels() needs. The last one, tpNormals, also decides which "Z" the
    // shared image is expected to hold.
    const std::vector<std::string> passes = {"tpAlbedo", "tpIllumination", "tpNormals"};
    // Each pass alone, for its values.
    std::map<std::string, std::map<std::string, std::vector<float>>> alone;
    for (const std::string& pass : passes) {
        const ProgramRun run = bake.bake(pass, {pass});
        ASSERT_EQ(run.status, 0) << run.output;
        alone[pass] = channels(bake.image(pass));
        // Stops here if a channel is absent, since the at() calls further down would throw.
        ASSERT_EQ(names(alone[pass]), passChannels({pass}));
    }

    const struct {
        const char* name;
        // Writes a file under the image's name before the run.
        std::function<void(const zrtest::TempDir&, const std::string&)> before;
    } cases[] = {
        {"no file before", [](const zrtest::TempDir&, const std::string&) {}},
        {"a multi-layer image of other layers and another size before",
         [](const zrtest::TempDir& dir, const std::string& name) {
             Frame frame(Resolution(SIZE / 2, SIZE));
             // "stale" has to be gone after the run, while "tpNormals" and "Z" clash with names
             // the run writes itself and have to be replaced.
             for (const char* layer : {"stale", "tpNormals", "Z"}) {
                 frame.addLayer(new LinearMemoryLayerT<Color>(layer, Resolution(SIZE / 2, SIZE)));
             }
             // A failing ASSERT leaves only this lambda; the loop would still go on to the bake.
             ASSERT_TRUE(writeTiledEXRFrame(dir.file(name), frame, true));
         }},
        {"bytes of no image before",
         [](const zrtest::TempDir& dir, const std::string& name) { dir.write(name, "no image"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(bake.dir, "out/all_lightmap.exr");
        const ProgramRun run = bake.bake("all", passes);
        ASSERT_EQ(run.status, 0) << run.output;
        // An unusable earlier file must not be logged as an error either, which the exit status
        // alone would not show.
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        const auto all = channels(bake.image("all"));
        ASSERT_EQ(names(all), passChannels(passes));
        for (const std::string& pass : passes) {
            for (const char* channel : {".A", ".B", ".G", ".R"}) {
                // Exact equality of floats: a pass must give the same values whether it is
                // rendered alone or with others.
                EXPECT_EQ(all.at(pass + channel), alone[pass].at(pass + channel)) << pass << channel;
            }
        }
        // "Z" is the last pass's.
        EXPECT_EQ(all.at("Z"), alone["tpNormals"].at("Z"));
        // Removed so that the image of one case cannot pass for the result of the next.
        std::filesystem::remove(bake.image("all"));
    }
}

TEST(MultiLayerBake, APassThatCannotBeWrittenLeavesTheImageOfThePassesBefore)
{
    PlateBake bake;
    const std::vector<std::string> firstTwo = {"tpAlbedo", "tpDiffuse"};
    // Begins with the passes of firstTwo in the same order, so the image after the second pass
    // should equal that of the run "two".
    const std::vector<std::string> all = {"tpAlbedo", "tpDiffuse", "tpIllumination"};
    ProgramRun run = bake.bake("two", firstTwo);
    ASSERT_EQ(run.status, 0) << run.output;
    run = bake.bake("three", all);
    ASSERT_EQ(run.status, 0) << run.output;
    const auto two = channels(bake.image("two"));
    ASSERT_EQ(names(two), passChannels(firstTwo));
    const uintmax_t twoSize = std::filesystem::file_size(bake.image("two"));
    const uintmax_t threeSize = std::filesystem::file_size(bake.image("three"));
    // Keeps the subtraction below from wrapping and leaves room on both sides of the limit: the
    // smallest gap allowed, 17 bytes, still puts it 8 bytes above the smaller image.
    ASSERT_LT(twoSize + 16, threeSize);

    // Files up to halfway between the image of the first two passes and
    // that of all three: the last pass's image cannot be written whole.
    ChildSetup setup;
    // With images of 5000 and 8000 bytes the limit would be 6500: enough for two passes, too
    // little for three.
    setup.fileSize = twoSize + (threeSize - twoSize) / 2;
    run = bake.bake("failed", all, setup);
    EXPECT_EQ(run.status, 12) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Error writing exr file: ")) << run.output;
    // Shows that the run got as far as the third pass, so the failure did not come from an earlier
    // one.
    EXPECT_TRUE(contains(run.output, "[INFO]     [3/3] Rendering lightmap [Target 1/1] [Pass 3/3]")) << run.output;
    EXPECT_EQ(channels(bake.image("failed")), two);
    // The exact listing also rules out a leftover partial or temporary file beside the three
    // images.
    EXPECT_EQ(zrtest::listNames(bake.dir.file("out")),
        (std::vector<std::string>{"failed_lightmap.exr", "three_lightmap.exr", "two_lightmap.exr"}));
}

} // namespace
} // namespace zr
