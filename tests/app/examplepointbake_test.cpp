// The example point cloud bake: examples/points-bake.xml over the Wexel
// cloud examples/points.xml in the example room, run as the docs give it,
// from the repository's folder.
#include "examplebake.h"
#include "programrunner.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zr {
namespace {

const std::string ROOT = std::string(THEQUARN_EXAMPLES_DIR) + "/..";

// The example's command with the configuration `config`, into `dir`.
apptest::ProgramRun runExample(const zrtest::TempDir& dir, const std::string& config)
{
    std::vector<std::string> arguments = apptest::exampleSceneFiles();
    arguments.insert(arguments.end(), {"-pb", "-x", config, "-od", dir.path() + "/", "-o", "room", "-rt", "2"});
    return apptest::runProgram(arguments, ROOT, 2);
}

TEST(ExamplePointBake, TheExampleCloudBakesAtEachOfItsPoints)
{
    WexelPointCloud input;
    ASSERT_TRUE(loadPointCloud(THEQUARN_EXAMPLES_DIR "/points.xml", input));
    ASSERT_EQ(input.sampleCount(), 9u);

    zrtest::TempDir dir;
    const apptest::ProgramRun run = runExample(dir, "examples/points-bake.xml");
    ASSERT_EQ(run.status, 0) << run.output;
    // A shipped example runs clean: a warning on every run teaches a
    // newcomer to read past warnings.
    EXPECT_FALSE(zrtest::contains(run.output, "[WARNING]")) << run.output;
    FloatArrayPointCloud baked(27);
    ASSERT_TRUE(loadPointCloud(dir.file("room_points.pc"), baked)) << run.output;
    ASSERT_EQ(baked.sampleCount(), input.sampleCount());
    for (size_t i = 0; i < baked.sampleCount(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i);
        const auto& in = static_cast<const WexelPointSample&>(*input.samples[i]);
        const auto& out = static_cast<const FloatArrayPointSample&>(*baked.samples[i]);
        EXPECT_EQ(out.position, in.position);
        EXPECT_EQ(out.normal, in.normal);
        // Every point sees the lamp or the lit room: light reaches it.
        EXPECT_GT(out.values[0], 0.0f);
    }
}

// The number a log line ends with, -1 without the line.
double loggedNumber(const std::string& log, const std::string& label)
{
    const size_t at = log.find(label);
    return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + label.size());
}

// The nine points share the prepass's cover of the room (10,000 paths at the
// default point spacing, 1,111 a point); ptAccuracy is each point's floor,
// not a factor of its share.
TEST(ExamplePointBake, APointTracesItsShareOfTheCoverOrPtAccuracyWhicheverIsMore)
{
    const struct {
        float accuracy;
        double perPoint;
    } rows[] = {{1.0f, 10000.0 / 9.0}, {64.0f, 10000.0 / 9.0}, {500.0f, 10000.0 / 9.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "ptAccuracy " << row.accuracy);
        zrtest::TempDir dir;
        ZRCComplexTypeInstantiator<ZRConfigBase> config;
        ASSERT_TRUE(readConfigXML(THEQUARN_EXAMPLES_DIR "/points-bake.xml", config));
        config.giSettings.ptAccuracy.value = row.accuracy;
        ASSERT_TRUE(writeConfigXML(dir.file("bake.xml"), config));
        const apptest::ProgramRun run = runExample(dir, dir.file("bake.xml"));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(loggedNumber(run.output, "Number of paths per point sample : "), row.perPoint,
            1e-2 * row.perPoint)
            << run.output;
    }
}

} // namespace
} // namespace zr
