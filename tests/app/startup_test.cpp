/*
 * Checks the steps that turn command line options and a loaded configuration into the state a run
 * starts from: cache file paths, the action with its render type, the thread count, log levels and
 * the command hooks. Most tests fill a configuration, call one step and compare the fields it
 * rewrote, with captured output where a message is expected. The working directory, the Logger
 * instance and the hook pointers are shared by the whole process, so tests that change them work
 * through a scoped object or save the old value and put it back.
 */
#include "app/commandline.h"
#include "app/startup.h"
#include "bake/pointcloudbakecommand.h"
#include "bake/renderframecommand.h"

#include "config/instantiator.h"
#include "gi/creationhooks.h"
#include "platform/log.h"
#include "schema/recordcatalogue.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// A missing path makes stat fail, and the && then keeps the unfilled info from being read. As stat
// follows links, a link to a directory counts as one.
bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The cache files go into their folders below the output directory; no
// folder is made for them (the first cache written into one makes it).
TEST(GICacheFiles, PutsTheCacheFilesIntoTheirFoldersAndMakesNone)
{
    zrtest::TempDir dir;
    // Declared after dir and therefore destroyed before it, so the working directory is released
    // before the temporary folder goes.
    zrtest::ScopedCwd cwd(dir.path());
    Config configuration;
    GISettingsBase& gi = configuration.giSettings;
    gi.fgFile.value = "floor.fg";
    // An empty name must stay empty; with the folder put in front it would look like a configured
    // cache file.
    gi.ptFile.value = "";
    gi.globalPhotonMapFile.value = "g.pm";
    gi.causticsPhotonMapFile.value = "c.pm";
    gi.dynamicPhotonMapFile.value = "d.pm";
    configuration.aoSettings.aoFile.value = "/abs/ao.occ";

    // The output directory "./" comes out as the absolute working directory in the expected paths,
    // whereas "out/" in the next test stays relative.
    placeGICacheFiles("./", configuration);

    const std::string root = dir.path() + "/";
    // All the cache folders lie below GI, so its absence shows that none of them was made.
    EXPECT_FALSE(isDirectory(root + "GI"));
    EXPECT_EQ(gi.fgFile.value, root + "GI/fgMaps/floor.fg");
    EXPECT_EQ(gi.ptFile.value, "");
    EXPECT_EQ(gi.globalPhotonMapFile.value, root + "GI/photonMaps/g.pm");
    EXPECT_EQ(gi.causticsPhotonMapFile.value, root + "GI/photonMaps/c.pm");
    EXPECT_EQ(gi.dynamicPhotonMapFile.value, root + "GI/photonMaps/d.pm");
    // The configuration names its own cache files, absolute or not.
    EXPECT_EQ(configuration.aoSettings.aoFile.value, root + "GI/occMaps//abs/ao.occ");
}

// A name that leaves its cache folder by "..": a folder not made yet is
// stepped back over by name, as it would be once made, so that a cache
// elsewhere is reached without making any folder; one that exists (the
// user's own link among them) is left to the system to resolve.
TEST(GICacheFiles, ANameThatLeavesAFolderNotMadeYetStepsBackOverIt)
{
    // The name is first joined to out/GI/ptMaps/, then each leading ".." removes one folder that
    // does not exist yet. With nothing made, "../../../shared/pt" drops ptMaps and GI, and the
    // third ".." stays because out exists: "out/../shared/pt". With GI made, just ptMaps is
    // dropped, giving "out/GI/../../shared/pt". In the last case "sub/.." is kept, as sub is part
    // of the name and not one of the cache folders.
    const struct {
        const char* name;
        std::vector<std::string> folders; // there before
        bool linkedGI;                    // out/GI a link to elsewhere/
        const char* ptFile;
        const char* placed;
    } cases[] = {
        {"no folder made", {}, false, "../../../shared/pt", "out/../shared/pt"},
        {"GI made", {"out/GI"}, false, "../../../shared/pt", "out/GI/../../shared/pt"},
        {"GI a link", {"elsewhere"}, true, "../../x/pt", "out/GI/../x/pt"},
        {"into another cache folder", {}, false, "../fgMaps/pt", "out/GI/fgMaps/pt"},
        {"a folder below, not stepped out of", {}, false, "sub/../pt", "out/GI/ptMaps/sub/../pt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        zrtest::ScopedCwd cwd(dir.path());
        ASSERT_EQ(mkdir("out", 0777), 0);
        for (const std::string& folder : c.folders) {
            ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        }
        if (c.linkedGI) {
            // A relative link target is resolved from the folder holding the link, so
            // "../elsewhere" seen from out is the folder made beside out.
            ASSERT_EQ(symlink("../elsewhere", "out/GI"), 0);
        }
        Config configuration;
        configuration.giSettings.ptFile.value = c.ptFile;
        placeGICacheFiles("out/", configuration);
        EXPECT_EQ(configuration.giSettings.ptFile.value, c.placed);
        // GI may exist afterwards just where the case itself set it up, as a folder or as a link,
        // which proves that placing the file made nothing.
        EXPECT_EQ(std::filesystem::exists("out/GI"), !c.folders.empty() && c.folders[0] == "out/GI" || c.linkedGI);
    }
}

// An explicit render or bake action overrides the configured render type, as when RENDER replaces
// TextureBake. With NO_ACTION the direction reverses and the render type picks the action; type 6
// matches none, so both stay as they were. MERGE_IMAGES and UV_PACK leave the render type alone.
TEST(Startup, ResolvesTheActionWithTheRenderType)
{
    struct Case {
        uint32_t action;
        uint32_t renderTypeBefore;
        uint32_t expectedAction;
        uint32_t expectedRenderType;
        // Expected for vertex bake, vertex transfer and point cloud bake, whether asked for
        // directly or derived from the render type. It follows the resolved action: MERGE_IMAGES
        // with a VertexBake configuration leaves it false.
        bool legacyFinalGather;
    };
    const Case cases[] = {
        {RENDER, RenderType::TextureBake, RENDER, RenderType::Render, false},
        {TEXTURE_BAKE, RenderType::Render, TEXTURE_BAKE, RenderType::TextureBake, false},
        {SURFACE_TRANSFER, RenderType::Render, SURFACE_TRANSFER, RenderType::SurfaceTransfer, false},
        {VERTEX_BAKE, RenderType::Render, VERTEX_BAKE, RenderType::VertexBake, true},
        {VERTEX_TRANSFER, RenderType::Render, VERTEX_TRANSFER, RenderType::VertexTransfer, true},
        {POINTCLOUD_BAKE, RenderType::Render, POINTCLOUD_BAKE, RenderType::PointCloudBake, true},
        {NO_ACTION, RenderType::VertexBake, VERTEX_BAKE, RenderType::VertexBake, true},
        {NO_ACTION, RenderType::Render, RENDER, RenderType::Render, false},
        {NO_ACTION, RenderType::SurfaceTransfer, SURFACE_TRANSFER, RenderType::SurfaceTransfer, false},
        {NO_ACTION, 6, NO_ACTION, 6, false},
        {MERGE_IMAGES, RenderType::VertexBake, MERGE_IMAGES, RenderType::VertexBake, false},
        {UV_PACK, RenderType::SurfaceTransfer, UV_PACK, RenderType::SurfaceTransfer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + "/" + std::to_string(c.renderTypeBefore));
        Config configuration;
        configuration.frameSettings.renderType.setValue(c.renderTypeBefore);
        // Starts as false so that a true value afterwards can come from resolveAction alone.
        configuration.giSettings.fgUseLegacy.value = false;
        EXPECT_EQ(resolveAction(c.action, configuration), c.expectedAction);
        EXPECT_EQ(configuration.frameSettings.renderType.getValue(), c.expectedRenderType);
        EXPECT_EQ(configuration.giSettings.fgUseLegacy.value, c.legacyFinalGather);
    }
}

// A thread option other than -1 comes first, then the detected cores if autoThreads is set, then
// the configured number. The result must lie in 1 to 4096: 0 becomes 1, and anything larger falls
// back to the core count, so 4097 on 4 cores gives 4. The limit does not depend on the cores, as
// 4096 is accepted on 2.
TEST(Startup, FixesTheRenderThreads)
{
    struct Case {
        // The value -1 stands for an option that was not given. Other negatives are taken as
        // unsigned, so -5 turns into 4294967291 and is out of range.
        int32_t option;
        bool autoThreads;
        // Taken off the detected cores with a floor of 1: 4 cores less 1 give 3, while 4 less 8
        // must give 1 and not wrap around.
        unsigned int subtract;
        unsigned int configured;
        uint32_t cores;
        unsigned int expected;
        std::string message;
    };
    const Case cases[] = {
        {3, true, 0, 8, 4, 3, ""},
        {-1, true, 0, 8, 4, 4, "[INFO]     Detected 4 cores, using 4 cores\n"},
        {-1, true, 1, 8, 4, 3, "[INFO]     Detected 4 cores, using 3 cores\n"},
        {-1, true, 8, 8, 4, 1, "[INFO]     Detected 4 cores, using 1 cores\n"},
        {-1, true, 4, 8, 4, 1, "[INFO]     Detected 4 cores, using 1 cores\n"},
        {-1, false, 0, 6, 4, 6, ""},
        {-1, false, 0, 0, 4, 1, "[WARNING]  Frame setting renderThreads = 0 is out of range, using 1\n"},
        {0, false, 0, 6, 4, 1, "[WARNING]  Frame setting renderThreads = 0 is out of range, using 1\n"},
        {-1, false, 0, 4096, 4, 4096, ""},
        {-1, false, 0, 4097, 4, 4, "[WARNING]  Frame setting renderThreads = 4097 is out of range, using 4\n"},
        {-1, false, 0, 4294967295u, 4, 4,
         "[WARNING]  Frame setting renderThreads = 4294967295 is out of range, using 4\n"},
        {100000, false, 0, 6, 4, 4, "[WARNING]  Frame setting renderThreads = 100000 is out of range, using 4\n"},
        {-5, true, 0, 6, 2, 2, "[WARNING]  Frame setting renderThreads = 4294967291 is out of range, using 2\n"},
        {4096, true, 0, 6, 2, 4096, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + " " + std::to_string(c.subtract) + " " + std::to_string(c.configured));
        Config configuration;
        configuration.frameSettings.autoThreads.value = c.autoThreads;
        configuration.frameSettings.autoThreadsSubtract.value = c.subtract;
        configuration.frameSettings.renderThreads.value = c.configured;
        zrtest::StdoutCapture capture;
        fixRenderThreads(c.option, c.cores, configuration);
        EXPECT_EQ(capture.text(), c.message);
        EXPECT_EQ(configuration.frameSettings.renderThreads.value, c.expected);
    }
}

TEST(Startup, LogSettingsSwitchLevelsAndStartTheDebugFile)
{
    zrtest::TempDir dir;
    Logger& logger = Logger::instance();
    // The logger outlives this test, so its debug file is remembered here and set again at the
    // end, before the temporary directory is removed.
    const std::string previousDebugFile = logger.getDebugFile();
    Config configuration;
    OutputVerbosityBase& verbosity = configuration.frameSettings.outputVerbosity;
    verbosity.infoPrint.value = false;
    verbosity.benchmarkPrint.value = true;
    verbosity.debugFile.value = true;
    applyLogSettings(dir.path() + "/", verbosity);
    // The settings must reach each channel. Errors stay enabled with info switched off, and asking
    // for a debug file does not enable the debug level.
    for (int channel = 0; channel < Logger::CHANNELS; ++channel) {
        EXPECT_FALSE(logger.isEnabled(LOG_INFO, channel));
        EXPECT_TRUE(logger.isEnabled(LOG_BENCH, channel));
        EXPECT_TRUE(logger.isEnabled(LOG_ERROR, channel));
        EXPECT_FALSE(logger.isEnabled(LOG_DEBUG, channel));
    }
    EXPECT_EQ(logger.getDebugFile(), dir.path() + "/debug.out");
    // Turning the file off later leaves it running.
    Config defaults;
    // A different directory is passed on purpose: had the file been started again, its path would
    // no longer be the one in dir. The default settings also bring info back and switch benchmark
    // output off.
    applyLogSettings("./", defaults.frameSettings.outputVerbosity);
    EXPECT_EQ(logger.getDebugFile(), dir.path() + "/debug.out");
    EXPECT_TRUE(logger.isEnabled(LOG_INFO, 6));
    EXPECT_FALSE(logger.isEnabled(LOG_BENCH, 6));
    logger.setDebugFile(previousDebugFile);
}

TEST(Startup, CreationHooksHandOutTheBakeCommands)
{
    // The hooks are global pointers that registerCreationHooks overwrites, so the old values are
    // kept and restored for tests that run later in the same process.
    auto* savedFrame = renderFrameCommandHook;
    auto* savedPoints = pointCloudBakeCommandHook;
    registerCreationHooks();
    ASSERT_NE(pointCloudBakeCommandHook, nullptr);
    // The hook returns a raw pointer that the caller owns here. Null arguments will do because the
    // command is created and asked for its name, but not run.
    std::unique_ptr<CommandInterface> points(
        pointCloudBakeCommandHook(nullptr, nullptr, nullptr, nullptr, nullptr, "Precalculating", "Points"));
    EXPECT_NE(dynamic_cast<PointCloudBakeCommand*>(points.get()), nullptr);
    EXPECT_EQ(points->getName(), "Points");
    ASSERT_NE(renderFrameCommandHook, nullptr);
    std::unique_ptr<FrameCommand> frame(renderFrameCommandHook(nullptr, nullptr, nullptr, nullptr, "Baking", "Frame"));
    // The hook's result is typed as the base FrameCommand, so the cast is what shows that the
    // concrete bake command was created.
    EXPECT_NE(dynamic_cast<RenderFrameCommand*>(frame.get()), nullptr);
    renderFrameCommandHook = savedFrame;
    pointCloudBakeCommandHook = savedPoints;
}

} // namespace
} // namespace zr
