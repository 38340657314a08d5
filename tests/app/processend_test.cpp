// How the program ends when it cannot go on: a worker thread out of memory,
// a signal that ends a run, a write past the file-size limit, a crash. Each
// way removes every temporary file, keeps the earlier outputs and says how
// it ended.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "programrunner.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;

using zrtest::contains;

using zrtest::occurrences;

// Every name below `folder` (sub-folders too) that starts with ".ZRR".
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".ZRR", 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

long long monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char EARLIER[] = "an earlier output, kept byte for byte";

// A bake of the example scene that runs on worker threads: its name, the
// action option, how the example configuration changes, and the output
// that an earlier run left.
struct WorkerBake {
    const char* label;
    const char* action;
    std::function<void(ZRConfigBase&, const zrtest::TempDir&)> edit;
    const char* output;
    // The example room holds too few vertices to keep a vertex bake's
    // threads busy: a dense floor is added to it.
    bool denseFloor = false;
};

const std::vector<WorkerBake>& workerBakes()
{
    static const std::vector<WorkerBake> bakes = {
        {"the example, its GI with an irradiance and a path tracer cache, prefiltered", "-b",
            [](ZRConfigBase&, const zrtest::TempDir&) {}, "out/room_lightmap_tpIllumination.exr"},
        {"a path tracer cache alone, unfiltered", "-b",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                c.giSettings.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
                c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::None);
                c.giSettings.ptFilterType.setValue(PathTracerFilterType::None);
            },
            "out/room_lightmap_tpIllumination.exr"},
        {"a radiance cache", "-b",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                c.giSettings.fgUseCache.setValue(FinalGatherCacheType::RadianceSH);
            },
            "out/room_lightmap_tpIllumination.exr"},
        {"a global photon map", "-b",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                c.giSettings.globalPhotonMapFile.value = "global.map";
                c.giSettings.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
            },
            "out/room_lightmap_tpIllumination.exr"},
        {"a region", "-b",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                c.frameSettings.regionRender.value = true;
                c.frameSettings.regionLowerLeft.value = Vec2<int>(0, 0);
                c.frameSettings.regionTopRight.value = Vec2<int>(128, 256);
            },
            "out/room_lightmap_tpIllumination.exr"},
        {"a Lua pass", "-b",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                RenderComponentsBase& components = c.textureBakeSettings.renderComponents;
                components.lua.value = true;
                components.luaSettings.scriptFile.value = THEQUARN_EXAMPLES_DIR "/normals.lua";
            },
            "out/room_lightmap_tpLua.exr"},
        {"a vertex bake", "-vb",
            [](ZRConfigBase& c, const zrtest::TempDir&) {
                ZRCType<std::string> surface("element", "floor");
                c.vertexBakeSettings.targetSurfaces.add(&surface);
                c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
            },
            "out/room_targets_tpIllumination.pc", true},
        {"a point cloud bake", "-pb",
            [](ZRConfigBase& c, const zrtest::TempDir& dir) {
                c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
                apptest::addPointCloudTarget(c, dir.file("in.pc"), "cloud.pc");
            },
            "out/room_cloud.pc"},
    };
    return bakes;
}

// The row's configuration, an input cloud for the point cloud bake (a grid
// of 40 x 40 points on the room's floor, 1 unit below its centre, whose bake
// makes some 14,000 worker allocations, past the last one the test fails)
// and the row's earlier output, in a fresh folder.
void prepare(const zrtest::TempDir& dir, const WorkerBake& bake)
{
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& c) { bake.edit(c, dir); });
    WexelPointCloud cloud;
    for (int i = 0; i < 1600; ++i) {
        const Vec3<float> position(-0.9f + 0.045f * float(i % 40), 0.001f, -0.9f + 0.045f * float(i / 40));
        cloud.addSample(position, uint32_t(i), Vec3<float>(0.0f, 1.0f, 0.0f));
    }
    ASSERT_TRUE(savePointCloud(dir.file("in.pc"), cloud));
    dir.write(bake.output, EARLIER);
}

// A floor of 60 x 60 squares just above the room's floor, with its
// instance added to a copy of the example scene; the scene and mesh files.
std::vector<std::string> writeDenseFloorScene(const zrtest::TempDir& dir)
{
    const int side = 60;
    sceneiotest::MeshSpec floor;
    floor.name = "floor";
    floor.uvSetNames = {"map1"};
    sceneiotest::MeshSpec::Group group{"white", {}};
    for (int j = 0; j <= side; ++j) {
        for (int i = 0; i <= side; ++i) {
            const float u = float(i) / side, v = float(j) / side;
            floor.addVertex(-0.95f + 1.9f * u, 0.002f, 0.95f - 1.9f * v, 0.0f, 1.0f, 0.0f);
            floor.uvs.push_back(u);
            floor.uvs.push_back(v);
            if (i < side && j < side) {
                const uint32_t a = uint32_t(j * (side + 1) + i), b = a + 1, c = a + side + 2, d = a + side + 1;
                group.indices.insert(group.indices.end(), {a, b, c, a, c, d});
            }
        }
    }
    floor.groups.push_back(group);
    floor.boundsMin[0] = -0.95f;
    floor.boundsMin[1] = 0.002f;
    floor.boundsMin[2] = -0.95f;
    floor.boundsMax[0] = 0.95f;
    floor.boundsMax[1] = 0.002f;
    floor.boundsMax[2] = 0.95f;
    EXPECT_TRUE(sceneiotest::writeMesh(dir.file("floor.qtm"), floor));
    std::string scene = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    const std::string instance =
        "<Instance><Name>floor</Name><Shape>floor</Shape><ObjectToWorld>"
        "<r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>0</c></r>"
        "<r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r>"
        "</ObjectToWorld></Instance>\n</ZRScene>";
    scene.replace(scene.rfind("</ZRScene>"), std::string("</ZRScene>").size(), instance);
    std::vector<std::string> files = apptest::exampleSceneFiles();
    files[0] = dir.write("room.xml", scene);
    files.push_back(dir.file("floor.qtm"));
    return files;
}

std::vector<std::string> bakeArguments(const zrtest::TempDir& dir, const WorkerBake& bake)
{
    std::vector<std::string> args = bake.denseFloor ? writeDenseFloorScene(dir) : apptest::exampleSceneFiles();
    for (const std::string& more : {std::string(bake.action), std::string("-x"), std::string("bake.xml"),
             std::string("-od"), std::string("out"), std::string("-o"), std::string("room"), std::string("-q"),
             std::string("-rt"), std::string("4")}) {
        args.push_back(more);
    }
    return args;
}

// True once the process `pid` has ended (not yet waited for).
bool hasEnded(int pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Sends `signal` to the process `pid` as soon as a temporary file shows in
// `folder`, while the program writes it. False when the program ended first.
bool signalWhileWriting(int pid, const std::string& folder, int signal)
{
    while (!hasEnded(pid)) {
        if (!temporaries(folder).empty()) {
            kill(pid, signal);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The example without GI, its light map large enough to take a while to
// write, the earlier light map in place.
std::vector<std::string> prepareLargeLightMap(const zrtest::TempDir& dir, int size = 2048)
{
    EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    apptest::writeExampleBake(dir, "bake.xml", [size](ZRConfigBase& c) {
        c.giSettings.enableGI.value = false;
        c.frameSettings.resolution.value = Vec2<int>(size, size);
    });
    dir.write("out/room_lightmap_tpIllumination.exr", EARLIER);
    std::vector<std::string> args = apptest::exampleSceneFiles();
    for (const char* more : {"-b", "-x", "bake.xml", "-od", "out", "-o", "room", "-q"}) {
        args.push_back(more);
    }
    return args;
}

#ifdef FAILALLOC_SHIM
// Runs `bake` with its n-th worker allocation after the scene is loaded
// failing: the run ends within 10 s of the failure with the one line and
// status 1, no temporary file left and the earlier output as it was.
void expectOutOfMemoryEnd(const WorkerBake& bake, long n)
{
    SCOPED_TRACE(std::string(bake.label) + ", allocation " + std::to_string(n));
    zrtest::TempDir dir;
    prepare(dir, bake);
    ChildSetup setup;
    // Past the scene loading, whose mesh building deals with a failed
    // allocation itself.
    setup.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "ZR_FAIL_ALLOC_AT=" + std::to_string(n),
        "ZR_FAIL_ALLOC_MARK=" + dir.file("failed"), "ZR_FAIL_ALLOC_AFTER=Built CompleteGrid"};
    setup.timeLimit = 60;
    const ProgramRun run = apptest::runProgram(bakeArguments(dir, bake), dir.path(), setup);
    const long long ended = monotonicMilliseconds();
    if (!std::filesystem::exists(dir.file("failed"))) {
        ADD_FAILURE() << "the run made fewer worker allocations:\n" << run.output;
        return;
    }
    const long long failed = std::atoll(zrtest::readFile(dir.file("failed")).c_str());
    EXPECT_LT(ended - failed, 10000) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(occurrences(run.output, "[ERROR]    Out of memory"), 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Out of memory while running the action\n")) << run.output;
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(zrtest::readFile(dir.file(bake.output)) == EARLIER) << "the earlier output was replaced";
}
#endif

} // namespace

// Whatever the failing worker holds and whoever waits for it.
TEST(ProcessEnd, OutOfMemoryOnAWorkerEndsTheRunAtOnce)
{
#ifndef FAILALLOC_SHIM
    GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build";
#else
    for (const WorkerBake& bake : workerBakes()) {
        for (const long n : {1L, 2L, 5L, 20L, 100L, 1000L, 10000L}) {
            expectOutOfMemoryEnd(bake, n);
        }
    }
#endif
}

// Every allocation of a stretch where the render threads start and take
// their first locks, in the bake with the most hand-made waiting: the photon
// map's emission and the progressive prepass.
TEST(ProcessEnd, OutOfMemoryOnAWorkerAnywhereInAStretchOfAPhotonMapBake)
{
#ifndef FAILALLOC_SHIM
    GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build";
#else
    const WorkerBake& photonMap = workerBakes()[3];
    ASSERT_EQ(std::string(photonMap.label), "a global photon map");
    for (long n = 101; n <= 200; ++n) {
        expectOutOfMemoryEnd(photonMap, n);
    }
#endif
}

// Each signal that ends a run, sent while the light map is written: the
// temporary file goes, the earlier light map stays, and the program ends by
// that signal. Another thread than the writer's takes it. The program keeps
// a signal it was started to ignore ignored, as a test started in the
// background has SIGINT and SIGQUIT: the program is started with the signal
// at its default.
TEST(ProcessEnd, SignalsThatEndARunLeaveNoTemporaryFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(strsignal(signal));
        zrtest::TempDir dir;
        const std::vector<std::string> args = prepareLargeLightMap(dir);
        bool sent = false;
        ChildSetup setup;
        setup.defaultSignals = {signal};
        setup.whileRunning = [&](int pid) { sent = signalWhileWriting(pid, dir.file("out"), signal); };
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);
        ASSERT_TRUE(sent) << run.output;
        EXPECT_EQ(run.signal, signal) << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        EXPECT_TRUE(zrtest::readFile(dir.file("out/room_lightmap_tpIllumination.exr")) == EARLIER)
            << "the earlier light map was replaced";
    }
}

// The signals test gives its verdict also when the test program is started
// with SIGINT and SIGQUIT ignored, as a shell starts a job in the
// background.
TEST(ProcessEnd, TheSignalsTestStartedWithSignalsIgnoredGivesTheSameVerdict)
{
    zrtest::TempDir dir;
    ChildSetup setup;
    setup.ignoredSignals = {SIGINT, SIGQUIT};
    // As long as the signals test's own eight runs may take: on a slow or
    // loaded machine (a sanitizer build under a parallel suite) it passes
    // 300 s, and its verdict is then the one it gives by itself.
    setup.timeLimit = 8 * apptest::DEFAULT_TIME_LIMIT;
    const ProgramRun run = apptest::runCommand(std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_filter=ProcessEnd.SignalsThatEndARunLeaveNoTemporaryFile"}, dir.path(), setup);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

// Past the file-size limit a write fails (the limit's signal does not end
// the program): the failed write's status, the earlier file kept. A crash
// under -cs ends with 5, its temporary file removed.
TEST(ProcessEnd, FileSizeLimitAndCrashLeaveNoTemporaryFile)
{
    {
        SCOPED_TRACE("file-size limit");
        zrtest::TempDir dir;
        const std::vector<std::string> args = prepareLargeLightMap(dir);
        ChildSetup setup;
        setup.fileSize = 1 << 20;
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);
        EXPECT_EQ(run.status, 12) << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        EXPECT_TRUE(zrtest::readFile(dir.file("out/room_lightmap_tpIllumination.exr")) == EARLIER)
            << "the earlier light map was replaced";
    }
    {
        SCOPED_TRACE("crash with -cs");
        zrtest::TempDir dir;
        std::vector<std::string> args = prepareLargeLightMap(dir);
        args.push_back("-cs");
        bool sent = false;
        ChildSetup setup;
        setup.whileRunning = [&](int pid) { sent = signalWhileWriting(pid, dir.file("out"), SIGSEGV); };
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);
        ASSERT_TRUE(sent) << run.output;
        EXPECT_EQ(run.status, 5) << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        EXPECT_TRUE(zrtest::readFile(dir.file("out/room_lightmap_tpIllumination.exr")) == EARLIER)
            << "the earlier light map was replaced";
    }
}

// A pipe whose reader goes away. Into an output it is that output's failed
// write: the image's line with the reason, status 12, no temporary file.
// Into the log (`thequarn ... | head -n 1`) it ends the run by SIGPIPE,
// temporaries removed; started with SIGPIPE ignored, the run goes on.
TEST(ProcessEnd, ABrokenPipeEndsTheRunOnlyWhenItIsTheLogs)
{
    const struct {
        const char* label;
        const char* format;
        const char* image;
    } images[] = {
        {"a TGA image", "-t", "out/room_lightmap_tpIllumination.tga"},
        {"a JPEG image", "-j", "out/room_lightmap_tpIllumination.jpg"},
    };
    for (const auto& row : images) {
        SCOPED_TRACE(row.label);
        zrtest::TempDir dir;
        // Larger than the pipe, made small below.
        std::vector<std::string> args = prepareLargeLightMap(dir, 256);
        args.push_back(row.format);
        const std::string fifo = dir.file(row.image);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        // The reader is there before the program opens the pipe, takes
        // nothing, and goes away once the first bytes came: the pipe, made
        // small, is full long before the image is written.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);
        bool bytesCame = false;
        ChildSetup setup;
        setup.timeLimit = 120;
        setup.whileRunning = [&](int) {
            pollfd readable{reader, POLLIN, 0};
            bytesCame = poll(&readable, 1, 100000) == 1 && (readable.revents & POLLIN) != 0;
            close(reader);
        };
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);
        EXPECT_TRUE(bytesCame) << run.output;
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_EQ(run.status, 12) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write " + std::string(row.image) + ": Broken pipe\n"))
            << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }

    const struct {
        const char* label;
        const char* trap; // run by the shell before the program
        int status;
    } logs[] = {
        {"the log's pipe", "", 128 + SIGPIPE},
        {"the log's pipe with SIGPIPE ignored", "trap '' PIPE; ", 0},
    };
    for (const auto& row : logs) {
        SCOPED_TRACE(row.label);
        zrtest::TempDir dir;
        const std::vector<std::string> args = prepareLargeLightMap(dir, 256);
        std::string command = std::string(row.trap) + "\"$0\"";
        for (size_t i = 0; i < args.size(); ++i) {
            command += " \"$" + std::to_string(i + 1) + "\"";
        }
        command += " | head -n 1; echo \"status ${PIPESTATUS[0]}\"";
        std::vector<std::string> shellArgs = {"-c", command, THEQUARN_BIN};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        const ProgramRun run = apptest::runCommand("/bin/bash", shellArgs, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "status " + std::to_string(row.status) + "\n")) << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        if (row.status != 0) {
            EXPECT_TRUE(zrtest::readFile(dir.file("out/room_lightmap_tpIllumination.exr")) == EARLIER)
                << "the earlier light map was replaced";
        }
    }
}

#ifdef OVERFLOWSTACK_SHIM
// With -cs a stack overflow ends the run with 5 as any crash, on the main
// thread and on a worker alike, its temporary files removed: the crash
// handler runs on the thread's alternate signal stack.
TEST(ProcessEnd, AStackOverflowWithDashCsEndsWith5)
{
    const struct {
        const char* label;
        const char* thread;
        const char* after;
        bool bake;
    } rows[] = {
        {"the main thread writing config.xsd", "main", "Writing a default xml schema file", false},
        {"a worker rendering", "worker", "Built CompleteGrid", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        zrtest::TempDir dir;
        std::vector<std::string> args = row.bake ? prepareLargeLightMap(dir) : std::vector<std::string>{"-xs"};
        args.push_back("-cs");
        if (!row.bake) {
            dir.write("config.xsd", EARLIER);
        }
        ChildSetup setup;
        setup.timeLimit = 120;
        setup.environment = {"LD_PRELOAD=" OVERFLOWSTACK_SHIM, std::string("ZR_OVERFLOW_THREAD=") + row.thread,
            std::string("ZR_OVERFLOW_AFTER=") + row.after};
        const ProgramRun run = apptest::runProgram(args, dir.path(), setup);
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_EQ(run.status, 5) << run.output;
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
        const std::string earlier = dir.file(row.bake ? "out/room_lightmap_tpIllumination.exr" : "config.xsd");
        EXPECT_TRUE(zrtest::readFile(earlier) == EARLIER) << "the earlier output was replaced";
    }
}
#endif

} // namespace zr
