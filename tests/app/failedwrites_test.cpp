// End-to-end runs whose writes fail: a failed write is logged with its file
// and the system's reason, and a bake whose GI cache, value ranges or packed
// configuration cannot be written still writes its other outputs, then ends
// with 12 rather than 0. A failure the run can see before its work (a
// folder that is not there, a file it may not write) ends it before, with
// the same line and status.
#include "examplebake.h"
#include "programrunner.h"

#include "config/instantiator.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "schema/configroot.h"
#include "schema/pcbaketarget.h"
#include "schema/surfacetransfertexture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;
using apptest::runProgram;

using zrtest::contains;

// The example room copied into `dir` and "bake.xml", its light map baked at
// 16 x 16 on two threads with GI off, then changed by `edit`; the arguments
// that bake it into "out/" without a window.
std::vector<std::string> writeRoom(const zrtest::TempDir& dir, const std::function<void(ZRConfigBase&)>& edit)
{
    for (const char* name : {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"}) {
        dir.write(name, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + name));
    }
    apptest::writeExampleBake(dir, "bake.xml", [&edit](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.giSettings.enableGI.value = false;
        edit(c);
    });
    return {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-x", "bake.xml", "-od", "out", "-d"};
}

// GI by the path tracer cache, saved to "pt.ptc" under the cache folder.
void usePathTracerCache(ZRConfigBase& c)
{
    apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt.ptc");
}

// The tall box's vertices baked, and one point cloud target whose points,
// read from "in.pc", are baked into "lights.pc".
void addCloudTargets(const zrtest::TempDir& dir, ZRConfigBase& c)
{
    ZRCType<std::string> surface("element", "tallBox");
    c.vertexBakeSettings.targetSurfaces.add(&surface);
    c.vertexBakeSettings.vertexBakeComponents.fullShading.value = true;
    WexelPointCloud cloud;
    for (int i = 0; i < 3; ++i) {
        cloud.addSample(Vec3<float>(float(i), 0.5f, 0.5f), uint32_t(i), Vec3<float>(0.0f, 1.0f, 0.0f));
    }
    EXPECT_TRUE(savePointCloud(dir.file("in.pc"), cloud));
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.input.value = dir.file("in.pc");
    target.outputFile.value = "lights.pc";
    target.sourceType.setValue(PCSourceEnum::PointCloudFile);
    c.pointCloudBakeSettings.targets.add(&target);
    c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
}

// Whether the program can run as a user for whom a folder or file of mode
// 0555 or 0444 is read-only; else the test is skipped with a message.
bool unprivilegedChildCanRun(const ProgramRun& run, const std::string& readOnly)
{
    if (run.status == apptest::CHILD_SETUP_FAILED) {
        return false;
    }
    return geteuid() == 0 || access(readOnly.c_str(), W_OK) != 0;
}

// No temporary file of a write is left in the folder.
void expectNoTemporaryIn(const std::string& folder, const std::string& what)
{
    for (const std::string& name : zrtest::listNames(folder)) {
        EXPECT_NE(name.rfind(".ZRR", 0), 0u) << what << ": " << name;
    }
}

// How a case keeps its file from being written.
enum class Block {
    // A folder at the file's name.
    FolderAtName,
    // The file's folder read-only for an unprivileged run.
    ReadOnlyFolder,
    // A limit on the size of the files the run writes, below the file's.
    FileSize,
    // The file's name a symbolic link to /dev/full, which takes no byte.
    FullDevice,
    // The file's folder not there.
    MissingFolder,
    // The file there, holding "earlier", of mode 0444 for an unprivileged
    // run.
    ReadOnlyFile,
};

// Larger than the images of the small bakes below, smaller than their GI
// caches.
constexpr unsigned long long FILE_SIZE_LIMIT = 16384;

using SetUp = std::function<std::vector<std::string>(const zrtest::TempDir&)>;

struct FailedWriteCase {
    const char* name;
    // Writes the case's files into the folder (the folder "out" is there);
    // its arguments.
    SetUp setUp;
    Block block;
    // The file that cannot be written.
    const char* file;
    int status;
    std::vector<std::string> lines;
    // Files the run writes all the same.
    std::vector<std::string> written;
    // The limit of Block::FileSize.
    unsigned long long fileSize = FILE_SIZE_LIMIT;
    // Lines the run does not log: those of the work a failure it can see
    // before ends it before.
    std::vector<std::string> absent = {};
};

// A case's arguments as they are, nothing written.
SetUp only(std::vector<std::string> args)
{
    return [args](const zrtest::TempDir&) { return args; };
}

// The room's bake with `options`, into out/ or (`intoOut` false) without
// -od.
SetUp named(std::vector<std::string> options, bool intoOut)
{
    return [options, intoOut](const zrtest::TempDir& dir) {
        std::vector<std::string> args = writeRoom(dir, [](ZRConfigBase&) {});
        if (!intoOut) {
            args.erase(std::find(args.begin(), args.end(), "-od"), std::find(args.begin(), args.end(), "-d"));
        }
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
}

// The room's bake with its cloud targets and `options`.
SetUp clouds(std::vector<std::string> options)
{
    return [options](const zrtest::TempDir& dir) {
        std::vector<std::string> args = writeRoom(dir, [&dir](ZRConfigBase& c) { addCloudTargets(dir, c); });
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
}

// Two point clouds "a.pc" and "b.pc" to merge with `args`.
SetUp mergeInto(std::vector<std::string> args)
{
    return [args](const zrtest::TempDir& dir) {
        for (const char* name : {"a.pc", "b.pc"}) {
            WexelPointCloud cloud;
            cloud.addSample(Vec3<float>(0.5f, 0.5f, 0.5f), 0u, Vec3<float>(0.0f, 1.0f, 0.0f));
            EXPECT_TRUE(savePointCloud(dir.file(name), cloud));
        }
        return args;
    };
}

// Lines of the work: the scene's acceleration structure, the render.
const std::vector<std::string> NO_WORK = {"ADS", "Rendering"};

// Runs each case in a fresh folder; the names of the cases left out, since
// an unprivileged run is not possible here.
std::string runCases(const std::vector<FailedWriteCase>& cases)
{
    std::string leftOut;
    for (const FailedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::vector<std::string> args = c.setUp(dir);
        const std::string file = dir.file(c.file);
        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (c.block != Block::MissingFolder) {
            std::filesystem::create_directories(folder);
        }
        ChildSetup setup;
        const auto reachableByAll = [&dir] {
            // The unprivileged run reaches every file of the fixture.
            EXPECT_EQ(chmod(dir.path().c_str(), 0777), 0);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
                EXPECT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666), 0);
            }
        };
        switch (c.block) {
        case Block::FolderAtName:
            EXPECT_EQ(mkdir(file.c_str(), 0777), 0);
            break;
        case Block::ReadOnlyFolder:
            // It may create no file in the file's folder.
            reachableByAll();
            EXPECT_EQ(chmod(folder.c_str(), 0555), 0);
            setup.unprivileged = true;
            break;
        case Block::ReadOnlyFile:
            dir.write(c.file, "earlier");
            reachableByAll();
            EXPECT_EQ(chmod(file.c_str(), 0444), 0);
            setup.unprivileged = true;
            break;
        case Block::MissingFolder:
            break;
        case Block::FileSize:
            setup.fileSize = c.fileSize;
            break;
        case Block::FullDevice:
            EXPECT_EQ(symlink("/dev/full", file.c_str()), 0);
            break;
        }
        const ProgramRun run = runProgram(args, dir.path(), setup);
        if (c.block == Block::ReadOnlyFolder || c.block == Block::ReadOnlyFile) {
            const bool possible = unprivilegedChildCanRun(run, c.block == Block::ReadOnlyFile ? file : folder);
            chmod(folder.c_str(), 0777);
            if (!possible) {
                leftOut += std::string(leftOut.empty() ? "" : ", ") + c.name;
                continue;
            }
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(run.output, line)) << line << "\n---\n" << run.output;
        }
        for (const std::string& line : c.absent) {
            EXPECT_FALSE(contains(run.output, line)) << line << "\n---\n" << run.output;
        }
        for (const std::string& name : c.written) {
            EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name))) << name;
        }
        if (c.block == Block::ReadOnlyFile) {
            EXPECT_EQ(zrtest::readFile(file), "earlier") << c.file;
        } else if (c.block != Block::FolderAtName && c.block != Block::FullDevice) {
            EXPECT_FALSE(std::filesystem::exists(file)) << c.file;
        }
        expectNoTemporaryIn(dir.path(), c.name);
        expectNoTemporaryIn(dir.file("out"), c.name);
        if (c.block != Block::MissingFolder) {
            expectNoTemporaryIn(folder, c.name);
        }
    }
    return leftOut;
}

const char* const LIGHT_MAP = "out/result_lightmap_tpIllumination.exr";

TEST(FailedWrites, ABakeWhoseCacheRangesOrPackedConfigurationCannotBeWrittenEndsWith12)
{
    const auto bake = [](const std::function<void(ZRConfigBase&)>& edit, const char* action) {
        return [edit, action](const zrtest::TempDir& dir) {
            std::vector<std::string> args = writeRoom(dir, [&](ZRConfigBase& c) {
                addCloudTargets(dir, c);
                edit(c);
            });
            args.push_back(action);
            return args;
        };
    };
    const auto pathTracer = [&bake](const char* action) { return bake(usePathTracerCache, action); };
    const std::string cacheLine = "GI/ptMaps/pt.ptc!\n[ERROR]    Could not write ";
    const std::vector<FailedWriteCase> cases = {
        {"the path tracer cache of a texture bake", pathTracer("-b"), Block::FolderAtName, "out/GI/ptMaps/pt.ptc",
            12, {cacheLine, "GI/ptMaps/pt.ptc: Is a directory\n", "[PROGRESS] Done rendering!"}, {LIGHT_MAP}},
        {"the path tracer cache of a vertex bake", pathTracer("-vb"), Block::FolderAtName, "out/GI/ptMaps/pt.ptc",
            12, {cacheLine, "GI/ptMaps/pt.ptc: Is a directory\n"}, {"out/result_targets_beauty.pc"}},
        {"the path tracer cache of a point cloud bake", pathTracer("-pb"), Block::FolderAtName,
            "out/GI/ptMaps/pt.ptc", 12, {cacheLine, "GI/ptMaps/pt.ptc: Is a directory\n"}, {"out/result_lights.pc"}},
        {"the path tracer cache on a full disk", pathTracer("-b"), Block::FileSize, "out/GI/ptMaps/pt.ptc", 12,
            {cacheLine, "GI/ptMaps/pt.ptc: File too large\n"}, {LIGHT_MAP}},
        // Seen before the work, which it stops not: the line says why and
        // what to do, the cache serves the run alone.
        {"the path tracer cache in a folder the user cannot write", pathTracer("-b"), Block::ReadOnlyFolder,
            "out/GI/ptMaps/pt.ptc", 12,
            {"[WARNING]  Could not write pt file out/GI/ptMaps/pt.ptc: Permission denied: the folder "
             "out/GI/ptMaps/ belongs to user root (uid 0) and has mode 0555, which this user may not write; where "
             "this user is of its group, \"chmod g+w out/GI/ptMaps/\" by its owner lets the run write it; it is "
             "computed for this run alone, and the run ends with status 12 once its other outputs are written\n",
                "[PROGRESS] Done rendering!", "[ERROR]    Could not write out/GI/ptMaps/pt.ptc: Permission denied\n"},
            {LIGHT_MAP}},
        {"the irradiance cache of a texture bake",
            bake(
                [](ZRConfigBase& c) {
                    apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
                },
                "-b"),
            Block::FolderAtName, "out/GI/fgMaps/fg.irradiance", 12, 
            {"GI/fgMaps/fg.irradiance for writing!\n[ERROR]    Could not write ",
                "GI/fgMaps/fg.irradiance: Is a directory\n"},
            {LIGHT_MAP}},
        {"the global photon map of a texture bake",
            bake(
                [](ZRConfigBase& c) {
                    c.giSettings.enableGI.value = true;
                    c.giSettings.primaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                    c.giSettings.globalPhotonMapAlgorithm.setValue(PhotonMapType::Grid);
                    c.giSettings.globalPhotonMapPhotons.value = 2000;
                    c.giSettings.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
                    c.giSettings.globalPhotonMapFile.value = "global.map";
                },
                "-b"),
            Block::FolderAtName, "out/GI/photonMaps/global.map", 12,
            {"GI/photonMaps/global.map!\n[ERROR]    Could not write ", "GI/photonMaps/global.map: Is a directory\n"},
            {LIGHT_MAP}},
        // The cache of the adaptive occlusion that the custom pass turns on.
        {"the occlusion cache of an ambient occlusion pass",
            bake(
                [](ZRConfigBase& c) {
                    ZRCType<std::string> pass("string", "ambientOcclusion");
                    c.textureBakeSettings.renderComponents.customPasses.add(&pass);
                    c.aoSettings.aoUseFile.value = true;
                    c.aoSettings.aoFile.value = "occ";
                },
                "-b"),
            Block::FolderAtName, "out/GI/occMaps/occ", 12,
            {"GI/occMaps/occ for writing!\n[ERROR]    Could not write ", "GI/occMaps/occ: Is a directory\n",
                "[PROGRESS] Done rendering!"},
            {LIGHT_MAP}},
        {"the value ranges of a texture bake",
            bake([](ZRConfigBase& c) { c.textureBakeSettings.normalize.normalizeValues.value = true; }, "-b"),
            Block::FolderAtName, "out/result_lightmap_tpIllumination.xml", 12,
            {"[ERROR]    Error creating xml writer\n[ERROR]    Could not write "
             "out/result_lightmap_tpIllumination.xml: Is a directory\n"},
            {LIGHT_MAP}},
        {"the packed configuration of a surface transfer", bake(apptest::addPackedAtlas, "-s"), Block::FolderAtName,
            "out/result.xml", 12,
            {"[ERROR]    Error creating xml writer\n[ERROR]    Could not write out/result.xml: Is a directory\n"},
            {"out/result_atlas_0_tpIllumination.exr"}},
    };
    const std::string leftOut = runCases(cases);
    if (!leftOut.empty()) {
        GTEST_SKIP() << "not run, as the program cannot run as an unprivileged user here: " << leftOut;
    }
}

TEST(FailedWrites, EachNamesTheFileAndTheReason)
{
    const auto bake = [](const char* format) {
        return [format](const zrtest::TempDir& dir) {
            std::vector<std::string> args = writeRoom(dir, [](ZRConfigBase&) {});
            args.insert(args.end(), {"-b", format});
            return args;
        };
    };
    // Every image of the bake is larger.
    constexpr unsigned long long IMAGE_LIMIT = 512;
    const std::string exr = "out/result_lightmap_tpIllumination.exr";
    const std::vector<FailedWriteCase> cases = {
        {"a JPEG image on a full disk", bake("-j"), Block::FileSize, "out/result_lightmap_tpIllumination.jpg", 12,
            {"[ERROR]    Output file write error --- out of disk space?\n[ERROR]    Could not write "
             "out/result_lightmap_tpIllumination.jpg: File too large\n"},
            {}, IMAGE_LIMIT},
        {"a TGA image on a full disk", bake("-t"), Block::FileSize, "out/result_lightmap_tpIllumination.tga", 12,
            {"[ERROR]    Error writing tga file out/result_lightmap_tpIllumination.tga\n[ERROR]    Could not write "
             "out/result_lightmap_tpIllumination.tga: File too large\n"},
            {}, IMAGE_LIMIT},
        {"an OpenEXR image on a full disk", bake("-e"), Block::FileSize, exr.c_str(), 12,
            {"Failed to write to file: " + exr, "\n[ERROR]    Could not write " + exr + ": File too large\n"}, {},
            IMAGE_LIMIT},
        {"an OpenEXR image at the name of a folder", bake("-e"), Block::FolderAtName, exr.c_str(), 12,
            {"Failed to open file: " + exr, "\n[ERROR]    Could not write " + exr + ": Is a directory\n"}, {}},
        {"a multi-layer OpenEXR image at the name of a folder", bake("-me"), Block::FolderAtName,
            "out/result_lightmap.exr", 12,
            {"[ERROR]    Error writing exr file: ", "Failed to open file: out/result_lightmap.exr",
                "\n[ERROR]    Could not write out/result_lightmap.exr: Is a directory\n"},
            {}},
        {"config.xml as a user who may not write the folder", only({"-c"}), Block::ReadOnlyFolder, "config.xml", 13,
            {"[ERROR]    Could not write config.xml: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Writing a default xml file", "Error creating xml writer"}},
        {"config.xsd at the name of a folder", only({"-xs"}), Block::FolderAtName, "config.xsd", 21,
            {"[ERROR]    Error creating xml writer\n[ERROR]    Could not write config.xsd: Is a directory\n"
             "[PROGRESS] Done!\n"},
            {}},
        {"a split part at the name of a folder",
            [](const zrtest::TempDir& dir) {
                writeRoom(dir, [](ZRConfigBase&) {});
                return std::vector<std::string>{"-spl", "2", "-x", "bake.xml"};
            },
            Block::FolderAtName, "bake.xml.0", 12,
            {"[ERROR]    Error creating xml writer\n[ERROR]    Could not write bake.xml.0: Is a directory\n"}, {}},
        // What the run can see before its work ends it before: an output
        // folder that is not there (an absolute -o is placed inside the
        // output folder), an existing file the user may not write.
        {"a bake's absolute -o without -od", named({"-b", "-o", "/abs/folder/room"}, false),
            Block::MissingFolder, "abs/folder/room_lightmap_tpIllumination.exr", 12,
            {"[WARNING]  Output name /abs/folder/room is placed inside the output folder ./; an absolute folder goes "
             "in -od\n",
                "[ERROR]    Could not write .//abs/folder/room_lightmap_tpIllumination.exr: No such file or "
                "directory\n"},
            {}, FILE_SIZE_LIMIT, NO_WORK},
        {"a bake's -o into a folder the output folder does not hold", named({"-b", "-o", "renders/room"}, true),
            Block::MissingFolder, "out/renders/room_lightmap_tpIllumination.exr", 12,
            {"[ERROR]    Could not write out/renders/room_lightmap_tpIllumination.exr: No such file or directory\n"},
            {}, FILE_SIZE_LIMIT, NO_WORK},
        // A folder that is there but takes no new file from the user, for
        // every action.
        {"a bake's -o into a folder the user may not write", named({"-b", "-o", "renders/room"}, true),
            Block::ReadOnlyFolder, "out/renders/room_lightmap_tpIllumination.exr", 12,
            {"[ERROR]    Could not write out/renders/room_lightmap_tpIllumination.exr: Permission denied\n"}, {},
            FILE_SIZE_LIMIT, NO_WORK},
        {"a vertex bake's cloud into a folder the user may not write", clouds({"-vb", "-o", "clouds/r"}),
            Block::ReadOnlyFolder, "out/clouds/r_targets_beauty.pc", 12,
            {"[ERROR]    Could not write out/clouds/r_targets_beauty.pc: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Rendering"}},
        {"a point cloud bake's cloud into a folder the user may not write", clouds({"-pb", "-o", "clouds/r"}),
            Block::ReadOnlyFolder, "out/clouds/r_lights.pc", 12,
            {"[ERROR]    Could not write out/clouds/r_lights.pc: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            NO_WORK},
        {"a merge's -o into a folder the user may not write", mergeInto({"-pm", "a.pc", "b.pc", "-o", "sub/m.pc"}),
            Block::ReadOnlyFolder, "sub/m.pc", 1, {"[ERROR]    Could not write ./sub/m.pc: Permission denied\n"}, {},
            FILE_SIZE_LIMIT, {"Reading file"}},
        {"a boundary merge's -o into a folder the user may not write",
            mergeInto({"-pmb", "0.1", "a.pc", "b.pc", "-o", "sub/m"}), Block::ReadOnlyFolder, "sub/m_a.pc", 1,
            {"[ERROR]    Could not write sub/m_a.pc: Permission denied\n"}, {}, FILE_SIZE_LIMIT, {"Loading points"}},
        {"the packed configuration of -uvpack into a folder the user may not write",
            named({"-uvpack", "-o", "packed/p"}, true), Block::ReadOnlyFolder, "out/packed/p.xml", 12,
            {"[ERROR]    Could not write out/packed/p.xml: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Loading Scene File", "Error creating xml writer"}},
        {"a split part beside a configuration in a folder the user may not write",
            [](const zrtest::TempDir& dir) {
                writeRoom(dir, [](ZRConfigBase&) {});
                std::filesystem::create_directory(dir.file("cfg"));
                std::filesystem::copy_file(dir.file("bake.xml"), dir.file("cfg/bake.xml"));
                return std::vector<std::string>{"-spl", "2", "-x", "cfg/bake.xml"};
            },
            Block::ReadOnlyFolder, "cfg/bake.xml.0", 12,
            {"[ERROR]    Could not write cfg/bake.xml.0: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Error creating xml writer"}},
        {"a light map the user may not write", bake("-e"), Block::ReadOnlyFile, exr.c_str(), 12,
            {"[ERROR]    Could not write " + exr + ": Permission denied\n"}, {}, FILE_SIZE_LIMIT, NO_WORK},
        {"a vertex bake's cloud into a folder the output folder does not hold", clouds({"-vb", "-o", "clouds/r"}),
            Block::MissingFolder, "out/clouds/r_targets_beauty.pc", 12,
            {"[ERROR]    Could not write out/clouds/r_targets_beauty.pc: No such file or directory\n"}, {},
            FILE_SIZE_LIMIT, {"Rendering"}},
        {"a point cloud bake's cloud the user may not write", clouds({"-pb"}), Block::ReadOnlyFile,
            "out/result_lights.pc", 12, {"[ERROR]    Could not write out/result_lights.pc: Permission denied\n"}, {},
            FILE_SIZE_LIMIT, NO_WORK},
        {"a merge's absolute -o without -od",
            [](const zrtest::TempDir& dir) {
                for (const char* name : {"a.pc", "b.pc"}) {
                    WexelPointCloud cloud;
                    cloud.addSample(Vec3<float>(0.5f, 0.5f, 0.5f), 0u, Vec3<float>(0.0f, 1.0f, 0.0f));
                    EXPECT_TRUE(savePointCloud(dir.file(name), cloud));
                }
                return std::vector<std::string>{"-pm", "a.pc", "b.pc", "-o", "/abs/merged.pc"};
            },
            Block::MissingFolder, "abs/merged.pc", 1,
            {"[WARNING]  Output name /abs/merged.pc is placed inside the output folder ./; an absolute folder goes in "
             "-od\n",
                "[ERROR]    Could not write .//abs/merged.pc: No such file or directory\n"},
            {}},
        {"a split part the user may not write",
            [](const zrtest::TempDir& dir) {
                writeRoom(dir, [](ZRConfigBase&) {});
                return std::vector<std::string>{"-spl", "2", "-x", "bake.xml"};
            },
            Block::ReadOnlyFile, "bake.xml.0", 12, {"[ERROR]    Could not write bake.xml.0: Permission denied\n"}, {},
            FILE_SIZE_LIMIT, {"Error creating xml writer"}},
        {"config.xml the user may not write", only({"-c"}), Block::ReadOnlyFile, "config.xml", 13,
            {"[ERROR]    Could not write config.xml: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Writing a default xml file"}},
        {"config.xsd the user may not write", only({"-xs"}), Block::ReadOnlyFile, "config.xsd", 13,
            {"[ERROR]    Could not write config.xsd: Permission denied\n"}, {}, FILE_SIZE_LIMIT,
            {"Writing a default xml schema file"}},
    };
    const std::string leftOut = runCases(cases);
    if (!leftOut.empty()) {
        GTEST_SKIP() << "not run, as the program cannot run as an unprivileged user here: " << leftOut;
    }
}

// A cache the run never comes to write is not checked before the work: its
// folder may be missing, and the bake goes on as before. The caustics map
// with caustics off; the adaptive occlusion's file where nothing computes
// occlusion.
TEST(FailedWrites, ACacheTheRunNeverWritesIsNotCheckedBeforeTheWork)
{
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
    } rows[] = {
        {"a caustics map with caustics off",
            [](ZRConfigBase& c) {
                c.giSettings.enableCaustics.value = false;
                c.giSettings.causticsPhotonMapFile.value = "sub/c.pm";
                c.giSettings.causticsPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
            }},
        {"an occlusion file where nothing computes occlusion",
            [](ZRConfigBase& c) {
                c.aoSettings.aoUseFile.value = true;
                c.aoSettings.aoFile.value = "sub/a.ao";
            }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        std::vector<std::string> args = writeRoom(dir, row.edit);
        std::filesystem::create_directory(dir.file("out"));
        args.insert(args.end(), {"-b", "-o", "room"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/room_lightmap_tpIllumination.exr")));
    }
}

// The XML writers' failures at a write, a close or a sync are followed by
// the file and the reason, as every failed write.
TEST(FailedWrites, XMLFilesOnAFullDiskNameTheReason)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const auto bake = [](const std::function<void(ZRConfigBase&)>& edit, const char* action) {
        return [edit, action](const zrtest::TempDir& dir) {
            std::vector<std::string> args = writeRoom(dir, edit);
            args.push_back(action);
            return args;
        };
    };
    const auto full = [](const std::string& file) {
        return "[ERROR]    Error writing xml file " + file + "\n[ERROR]    Could not write " + file +
               ": No space left on device\n";
    };
    const std::vector<FailedWriteCase> cases = {
        {"config.xml", only({"-c"}), Block::FullDevice, "config.xml", ENOSPC,
            {full("config.xml") + "[PROGRESS] Done!\n"}, {}},
        {"config.xsd", only({"-xs"}), Block::FullDevice, "config.xsd", ENOSPC,
            {full("config.xsd") + "[PROGRESS] Done!\n"}, {}},
        {"a split part",
            [](const zrtest::TempDir& dir) {
                writeRoom(dir, [](ZRConfigBase&) {});
                return std::vector<std::string>{"-spl", "2", "-x", "bake.xml"};
            },
            Block::FullDevice, "bake.xml.0", 12, {full("bake.xml.0")}, {}},
        {"the value ranges of a texture bake",
            bake([](ZRConfigBase& c) { c.textureBakeSettings.normalize.normalizeValues.value = true; }, "-b"),
            Block::FullDevice, "out/result_lightmap_tpIllumination.xml", 12,
            {full("out/result_lightmap_tpIllumination.xml")}, {LIGHT_MAP}},
        {"the packed configuration of a surface transfer", bake(apptest::addPackedAtlas, "-s"), Block::FullDevice,
            "out/result.xml", 12, {full("out/result.xml")}, {"out/result_atlas_0_tpIllumination.exr"}},
    };
    EXPECT_EQ(runCases(cases), "");
}

} // namespace
} // namespace zr
