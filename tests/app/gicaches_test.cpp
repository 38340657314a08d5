// The GI caches a run keeps for later runs are written only by a run that
// did all it was asked for, from prepasses that ran to their end: a run that
// fails before them, or a merge, which runs none, leaves a good cache as it
// was.
#include "examplebake.h"
#include "programrunner.h"

#include "schema/gisettings.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;

TEST(GICaches, AFailedRunOrAMergeLeavesTheCacheAsItWas)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0777), 0);
    const auto withCache = [](ZRConfigBase& c) {
        c.giSettings.fgUseFile.setValue(UseMapFileMode::Overwrite);
        c.giSettings.fgFile.value = "fg.pc";
    };
    const std::string config = apptest::writeExampleBake(dir, "bake.xml", withCache);
    const std::string cacheFile = dir.file("out/GI/fgMaps/fg.pc.irradiance");

    // A good cache, and the light map the merge below reads.
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", "good", "-d"});
    const ProgramRun good = apptest::runProgram(args, dir.path());
    ASSERT_EQ(good.status, 0) << good.output;
    const std::string cache = zrtest::readFile(cacheFile);
    ASSERT_GT(cache.size(), 10000u);

    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        // The first prepass cannot have the target's layers: the run ends
        // before the irradiance cache prepass.
        {"a target whose layers cannot be had",
            [](ZRConfigBase& c) { c.frameSettings.resolution.value = Vec2<int>(100000, 100000); },
            {"-b", "-o", "large"}, 1},
        {"a merge", [](ZRConfigBase&) {}, {"-rm", "lightmap", "out/good_lightmap.exr", "-me", "-o", "merged"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string caseConfig = apptest::writeExampleBake(dir, "case.xml", [&](ZRConfigBase& configuration) {
            withCache(configuration);
            c.edit(configuration);
        });
        std::vector<std::string> caseArgs = apptest::exampleSceneFiles();
        caseArgs.insert(caseArgs.end(), {"-x", caseConfig, "-od", "out", "-d"});
        caseArgs.insert(caseArgs.end(), c.args.begin(), c.args.end());
        // Layer files above 1 GiB fail at once in a folder of their own.
        ChildSetup setup;
        setup.fileSize = 1ull << 30;
        zrtest::ScopedEnv tmpdir("TMPDIR", dir.file("tmp"));
        const ProgramRun run = apptest::runProgram(caseArgs, dir.path(), setup);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(zrtest::readFile(cacheFile) == cache) << run.output;
    }
}

// A photon map that loads under Reuse is only read, also one that holds no
// photon (the example's lights keep the default PhotonIntensity 0, and the
// map is saved all the same): a second run into the folder leaves the first
// one's file as it was, the same file, not one written again over it.
TEST(GICaches, AMapThatLoadsUnderReuseIsOnlyRead)
{
    const auto globalMap = [](ZRConfigBase& c, uint32_t mode, uint32_t algorithm) {
        c.giSettings.enableGI.value = true;
        c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        c.giSettings.globalPhotonMapAlgorithm.setValue(algorithm);
        c.giSettings.globalPhotonMapUseFile.setValue(mode);
        c.giSettings.globalPhotonMapFile.value = "map";
    };
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&, uint32_t mode)> use;
    } cases[] = {
        {"global photon map, Grid",
         [&](ZRConfigBase& c, uint32_t mode) { globalMap(c, mode, PhotonMapType::Grid); }},
        {"global photon map, Standard",
         [&](ZRConfigBase& c, uint32_t mode) { globalMap(c, mode, PhotonMapType::Standard); }},
        {"caustics photon map",
         [](ZRConfigBase& c, uint32_t mode) {
             c.giSettings.enableCaustics.value = true;
             c.giSettings.causticsPhotonMapUseFile.setValue(mode);
             c.giSettings.causticsPhotonMapFile.value = "map";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string file = dir.file("out/GI/photonMaps/map");
        struct stat first {};
        std::string bytes;
        for (const uint32_t mode : {UseMapFileMode::Overwrite, UseMapFileMode::Reuse}) {
            const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& configuration) {
                configuration.frameSettings.resolution.value = Vec2<int>(16, 16);
                c.use(configuration, mode);
            });
            std::vector<std::string> args = apptest::exampleSceneFiles();
            args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
            const ProgramRun run = apptest::runProgram(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.output;
            struct stat info {};
            ASSERT_EQ(stat(file.c_str(), &info), 0) << run.output;
            if (mode == UseMapFileMode::Overwrite) {
                first = info;
                bytes = zrtest::readFile(file);
                continue;
            }
            EXPECT_FALSE(zrtest::contains(run.output, "Saving photon")) << run.output;
            EXPECT_EQ(info.st_ino, first.st_ino);
            EXPECT_TRUE(zrtest::readFile(file) == bytes);
        }
    }
}

} // namespace
} // namespace zr
