// The example baked with the dynamic photon map as its GI: a gather cell
// count too small for the fit is raised to the fewest the fit can use, a
// surface without a usable normal gathers nothing, and the light the fit
// gives is never below zero, so that the light map holds finite values of
// the size a bake with the default settings has and none negative.
#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using zrtest::occurrences;

// The example's room.xml with the tall box's second matrix row zero: a box
// flattened to the floor, whose faces have no normal.
std::string writeFlattenedRoom(const zrtest::TempDir& dir)
{
    std::string scene = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    const std::string row = "<r><c>0</c><c>1</c><c>0</c><c>0</c></r>";
    const size_t box = scene.find("<Name>tallBox</Name>");
    const size_t at = box == std::string::npos ? box : scene.find(row, box);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
        scene.replace(at, row.size(), "<r><c>0</c><c>0</c><c>0</c><c>0</c></r>");
    }
    return dir.write("flat.xml", scene);
}

TEST(DynamicPhotonMap, TheLightMapStaysFiniteAndBounded)
{
    const struct {
        const char* name;
        int bands;
        int gatherCells;
        bool flattened;
        // A line the run logs once; empty for none.
        std::string logged;
    } cases[] = {
        {"16 gather cells", 4, 16, false,
            "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 16 is out of range, using 39\n"},
        {"17 gather cells", 4, 17, false,
            "[WARNING]  GI setting dynamicPhotonMapSHGatherCells = 17 is out of range, using 39\n"},
        {"the tall box flattened", 4, 100, true,
            "[WARNING]  Transform of tallBox is singular, using it as its own inverse\n"},
        // The default fit, and one of more bands, ring below zero beside
        // the light's edges.
        {"the default 4 bands and 100 cells", 4, 100, false, ""},
        {"5 bands", 5, 100, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& cfg) {
            cfg.giSettings.primaryIntegrator.setValue(LightIntegratorType::DynamicPhotonMap);
            cfg.giSettings.dynamicPhotonMapSHBands.value = c.bands;
            cfg.giSettings.dynamicPhotonMapSHGatherCells.value = c.gatherCells;
            cfg.frameSettings.autoThreads.value = false;
            cfg.frameSettings.renderThreads.value = 2;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        if (c.flattened) {
            args[0] = writeFlattenedRoom(dir);
        }
        args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", "dpm", "-d"});
        const ProgramRun run = apptest::runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        if (!c.logged.empty()) {
            EXPECT_EQ(occurrences(run.output, c.logged), 1u) << run.output;
        }

        const std::unique_ptr<Frame> image = apptest::readExrLayers(dir.file("out/dpm_lightmap.exr"));
        ASSERT_TRUE(image);
        const Resolution size = image->getResolution();
        std::vector<float> values(size_t(size.width) * size.height);
        for (const char* channel : {"R", "G", "B", "A"}) {
            SCOPED_TRACE(channel);
            LayerT<float>* layer = image->getFloatLayer(std::string("tpIllumination.") + channel);
            ASSERT_TRUE(layer);
            layer->readRegion(Region(size), values.data(), -1);
            size_t notFinite = 0;
            size_t negative = 0;
            float most = 0.0f;
            double sum = 0.0;
            for (float v : values) {
                if (!std::isfinite(v)) {
                    ++notFinite;
                    continue;
                }
                negative += v < 0.0f ? 1 : 0;
                most = std::max(most, std::fabs(v));
                sum += v;
            }
            EXPECT_EQ(notFinite, 0u);
            EXPECT_EQ(negative, 0u);
            // A bake with the default 100 cells peaks at about 18.
            EXPECT_LT(most, 40.0f);
            EXPECT_GE(sum, 0.0);
        }
    }
}

} // namespace
} // namespace zr
