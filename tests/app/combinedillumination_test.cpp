// The illumination and the combined illumination ("full and indirect")
// components in one bake, through the program: each pass keeps outputs of
// its own, the combined pass's named "tpFullandIndirectIllumination"; alone
// the combined pass's outputs keep the name "tpIllumination".
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "schema/pcbaketarget.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using zrtest::contains;

// Bakes a small lit plate once per table row, by running the program on a scene and configuration
// written into a fresh temporary folder, then compares the output folder's listing with the names
// the row expects. The configuration turns the combined pass on for texture, vertex and point
// cloud bakes alike, and the row's action words pick which bake runs, so a stray file from another
// kind of bake fails the row. Some rows also open an output: litCloud and channelNames turn an
// unreadable file into false or an empty list, which the row's check then reports.
constexpr int SIZE = 8;

// Whether the cloud holds `values` floats per point, at least one not 0.
bool litCloud(const std::string& path, uint32_t values)
{
    // The float count is fixed before the load, and each point's own size is still compared with
    // it below.
    FloatArrayPointCloud cloud(values);
    zrtest::StdoutCapture quiet;
    // A cloud without points counts as unlit, so a bake that wrote an empty file can't pass.
    if (!loadPointCloud(path, cloud) || cloud.samples.empty()) {
        return false;
    }
    for (const PointSample* sample : cloud.samples) {
        // The cast is unchecked: it relies on the samples belonging to the FloatArrayPointCloud
        // above.
        const auto* point = static_cast<const FloatArrayPointSample*>(sample);
        const auto lit = [](float v) { return v != 0.0f; };
        // The size is tested first, so the search never reads past a point that holds fewer
        // floats.
        if (point->size == values && std::any_of(point->values, point->values + values, lit)) {
            return true;
        }
    }
    return false;
}

// The channel names of the image, in order.
std::vector<std::string> channelNames(const std::string& path)
{
    std::vector<std::string> names;
    // An image that can't be read gives a null frame and so an empty list, which matches no
    // expected list in the table.
    if (const std::unique_ptr<Frame> frame = apptest::readExrLayers(path)) {
        for (const auto& entry : frame->getLayers()) {
            names.push_back(entry.first);
        }
    }
    return names;
}

TEST(CombinedIllumination, BesideTheIlluminationPassItWritesOutputsOfItsOwn)
{
    const struct {
        const char* name;
        std::vector<std::string> action;
        bool both; // the illumination pass on too
        // The complete listing of "out/", in the order listNames gives: a space sorts before a
        // dot, so "... 0.exr" comes ahead of "....xml". A missing, extra or misplaced name fails
        // the row.
        std::vector<std::string> files;
        // Checks the outputs in the folder "out/".
        std::function<void(const zrtest::TempDir&)> check;
    } cases[] = {
        {"-b -e", {"-b", "-e"}, true,
         {"x_lightmap_tpFullandIndirectIllumination 0.exr", "x_lightmap_tpFullandIndirectIllumination 1.exr",
          "x_lightmap_tpFullandIndirectIllumination.xml", "x_lightmap_tpIllumination.exr",
          "x_lightmap_tpIllumination.xml"},
         {}},
        {"-b -e, the combined pass alone", {"-b", "-e"}, false,
         {"x_lightmap_tpIllumination 0.exr", "x_lightmap_tpIllumination 1.exr", "x_lightmap_tpIllumination.xml"},
         {}},
        {"-b -me", {"-b", "-me"}, true,
         {"x_lightmap.exr", "x_lightmap_tpFullandIndirectIllumination.xml", "x_lightmap_tpIllumination.xml"},
         [](const zrtest::TempDir& dir) {
             // Both passes share one image here, so the pass name in the channel is what keeps
             // them apart: six channels for the combined pass, four for the illumination pass, and
             // one shared Z.
             EXPECT_EQ(channelNames(dir.file("out/x_lightmap.exr")),
                 (std::vector<std::string>{"Z", "tpFullandIndirectIllumination0", "tpFullandIndirectIllumination1",
                     "tpFullandIndirectIllumination2", "tpFullandIndirectIllumination3",
                     "tpFullandIndirectIllumination4", "tpFullandIndirectIllumination5", "tpIllumination0",
                     "tpIllumination1", "tpIllumination2", "tpIllumination3"}));
         }},
        {"-b -me, the combined pass alone", {"-b", "-me"}, false, {"x_lightmap.exr", "x_lightmap.xml"},
         [](const zrtest::TempDir& dir) {
             // The name is the illumination pass's, but the six channels instead of four show that
             // the combined pass filled them.
             EXPECT_EQ(channelNames(dir.file("out/x_lightmap.exr")),
                 (std::vector<std::string>{"Z", "tpIllumination0", "tpIllumination1", "tpIllumination2",
                     "tpIllumination3", "tpIllumination4", "tpIllumination5"}));
         }},
        {"-vb", {"-vb"}, true,
         {"x_targets_tpFullandIndirectIllumination.pc", "x_targets_tpIllumination.pc"},
         [](const zrtest::TempDir& dir) {
             EXPECT_TRUE(litCloud(dir.file("out/x_targets_tpFullandIndirectIllumination.pc"), 6));
         }},
        {"-vb, the combined pass alone", {"-vb"}, false, {"x_targets_tpIllumination.pc"},
         [](const zrtest::TempDir& dir) { EXPECT_TRUE(litCloud(dir.file("out/x_targets_tpIllumination.pc"), 6)); }},
        {"-pb", {"-pb"}, true, {"x_cloud_tpFullandIndirectIllumination.pc", "x_cloud_tpIllumination.pc"},
         [](const zrtest::TempDir& dir) {
             // The combined pass stores twice the floats of the illumination pass, 54 against 27,
             // so swapped files would fail on their size.
             EXPECT_TRUE(litCloud(dir.file("out/x_cloud_tpFullandIndirectIllumination.pc"), 54));
             EXPECT_TRUE(litCloud(dir.file("out/x_cloud_tpIllumination.pc"), 27));
         }},
        {"-pb, the combined pass alone", {"-pb"}, false, {"x_cloud.pc"},
         [](const zrtest::TempDir& dir) { EXPECT_TRUE(litCloud(dir.file("out/x_cloud.pc"), 54)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        // The folder is made before the run because "-od out" names it. A failed ASSERT leaves the
        // whole test, so later rows don't run, whereas a failed EXPECT lets them go on.
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        apptest::Plate plate;
        plate.name = "plate";
        const std::vector<apptest::Plate> plates = {plate};
        {
            // Points on the plate, facing the light.
            WexelPointCloud points;
            // Gives x = 0.25, 0.5 and 0.75 at y = 0.5, with the normals along +z.
            for (int i = 0; i < 3; ++i) {
                points.addSample(Vec3<float>(0.25f * float(i + 1), 0.5f, 0.0f), uint32_t(i), Vec3<float>(0, 0, 1));
            }
            zrtest::StdoutCapture quiet;
            // The points must be on disk before the program starts, since the configuration below
            // names this file as its point cloud target.
            ASSERT_TRUE(savePointCloud(dir.file("in.pc"), points));
        }
        std::vector<std::string> args = apptest::writePlateScene(dir, plates, "bake.xml", SIZE, [&](ZRConfigBase& cfg) {
            RenderComponentsBase& texture = cfg.textureBakeSettings.renderComponents;
            // Only the illumination pass varies between rows; the combined pass stays on in all
            // three kinds of bake.
            texture.illumination.value = c.both;
            texture.fullAndIndirectIllumination.value = true;
            // Value-range files beside the images.
            cfg.textureBakeSettings.normalize.normalizeValues.value = true;
            VertexBakeComponentsBase& vertex = cfg.vertexBakeSettings.vertexBakeComponents;
            vertex.illumination.value = c.both;
            vertex.fullAndIndirectIllumination.value = true;
            ZRCType<std::string> surface("element", "plate");
            cfg.vertexBakeSettings.targetSurfaces.add(&surface);
            PointCloudBakeComponentsBase& cloud = cfg.pointCloudBakeSettings.pointCloudBakeComponents;
            cloud.illumination.value = c.both;
            cloud.fullAndIndirectIllumination.value = true;
            apptest::addPointCloudTarget(cfg, dir.file("in.pc"), "cloud.pc");
        });
        args.insert(args.end(), c.action.begin(), c.action.end());
        // The relative names work because the program is run in the temporary folder. "-o x" gives
        // the outputs their "x_" prefix.
        args.insert(args.end(), {"-x", "bake.xml", "-od", "out", "-o", "x", "-d"});
        const ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        // Checked apart from the status, so an error that was only logged fails the row too.
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        EXPECT_EQ(zrtest::listNames(dir.file("out")), c.files) << run.output;
        if (c.check) {
            c.check(dir);
        }
    }
}

} // namespace
} // namespace zr
