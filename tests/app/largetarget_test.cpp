// Targets whose layers cannot be allocated: the run says what was asked and
// what it needs, and fails without reserving anything.
#include "examplebake.h"
#include "programrunner.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;

using zrtest::occurrences;

TEST(LargeTarget, LayersThatCannotBeAllocatedAreReportedOnceWithTheirSize)
{
    const struct {
        const char* name;
        Vec2<int> resolution;
        bool gi;
        bool depthChannel;
        const char* action;
        std::string size;
        // The layer the failing command names.
        std::string layer;
    } cases[] = {
        // The GI prepass makes the layers first, and counts the pass's. A
        // colour layer padded to whole 64 x 64 tiles, 100032 x 100032 x 16
        // bytes (149.1 GB), and a copy of it beside it while the bilinear
        // filter, the edge dilation or the image's crop runs.
        {"a light map of 10^10 texels", Vec2<int>(100000, 100000), true, false, "-b",
         "Target lightmap: 100000 x 100000 needs 298.2 GB", "beauty"},
        // Without GI the bake's own pass makes them, a 4-byte depth layer
        // beside the colour layer (186.4 GB), and the bilinear filter's
        // copies of both.
        {"with a depth channel", Vec2<int>(100000, 100000), false, true, "-b",
         "Target lightmap: 100000 x 100000 needs 372.8 GB", "tpIllumination"},
        // 2^31 x 64 x 16 bytes, twice: beyond 32-bit pixel counts.
        {"overflowing sizes", Vec2<int>(2147483647, 2), true, false, "-b",
         "Target lightmap: 2147483647 x 2 needs 4096.0 GB", "beauty"},
        {"overflowing sizes without GI", Vec2<int>(2147483647, 2), false, false, "-b",
         "Target lightmap: 2147483647 x 2 needs 4096.0 GB", "tpIllumination"},
        // A camera render's one target, and the copy of it that is cropped
        // to be written.
        {"a camera render", Vec2<int>(100000, 100000), false, false, "-r",
         "Target shape: 100000 x 100000 needs 298.2 GB", "beauty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&c](ZRConfigBase& config) {
            config.frameSettings.resolution.value = c.resolution;
            config.frameSettings.depthChannel.value = c.depthChannel;
            config.giSettings.enableGI.value = c.gi;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-x", config, "-od", "out", c.action});
        // A file above 1 GiB fails at once, so that a disk large enough to
        // hold the layers is not filled by the test either.
        ChildSetup setup;
        setup.fileSize = 1ull << 30;
        zrtest::ScopedEnv tmpdir("TMPDIR", dir.file("tmp"));
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);

        // The status of a failed render, as before.
        EXPECT_EQ(run.status, 1) << run.output;
        const std::string line = "[ERROR]    " + c.size +
                                 " for its layers, which cannot be allocated or reserved in " + dir.file("tmp") + "\n";
        EXPECT_EQ(occurrences(run.output, line), 1u) << run.output;
        EXPECT_EQ(occurrences(run.output, " for its layers, which cannot be allocated"), 1u) << run.output;
        // The lines of the failing command follow it.
        const std::string failed = "[ERROR]    RenderFrameCommand failed: target layer " + c.layer + " not defined\n";
        EXPECT_NE(run.output.find(failed, run.output.find(line)), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Done rendering!"), std::string::npos) << run.output;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
        EXPECT_LT(run.peakKiB, 512 * 1024) << run.peakKiB << " KiB";
    }
}

} // namespace
} // namespace zr
