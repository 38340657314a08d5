// Runs of the program with one of its allocations failing (the shim
// failalloc.cpp, preloaded), judged against a run of the same action
// without it: every run ends with status 1 and the one line "Out of memory
// while <stage>", or with 0 and the outputs of the run without the shim,
// or with an ending docs/inputs-and-outputs.md documents for memory that runs out (the
// mesh building's own lines, the Lua pass's, a failed write named with its
// reason); never by a signal, with a temporary file left, a file it found
// changed into anything but the whole output, or 0 with a damaged file.
#pragma once

#include "examplebake.h"
#include "gi/cacheclouds.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "programrunner.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

// One action on inputs it makes in a fresh folder: the label, and the
// arguments after writing the inputs.
struct SweepAction {
    const char* label;
    std::function<std::vector<std::string>(const zrtest::TempDir&)> prepare;
    // A run that fails leaves every file as it found it (a -pmb batch puts
    // its outputs in place only once it has run to its end).
    bool failureWritesNothing = false;
    // The processors the runs may use: the first `cpus` of the test's own,
    // or all of them with 0. An action that starts a thread per processor
    // (-pmb, which takes no -rt) runs on one, so that the allocations a row
    // counts are the same on every machine.
    int cpus = 0;
};

// Where the failing allocation is counted from: after the log line holding
// `after` ("main()": from the program's main function on), on the threads
// `threads` ("main", "other", "worker" or "any"), the C allocator's calls
// included; the n-th counted allocation fails, once.
struct SweepPlace {
    const char* after;
    const char* threads;
};

const char SWEEP_EARLIER[] = "an earlier output, kept byte for byte";

inline std::vector<std::string> sweepSceneArguments(std::vector<std::string> tail)
{
    std::vector<std::string> args = exampleSceneFiles();
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The example's light-map bake into out/, the earlier light map there.
inline std::vector<std::string> prepareExampleBake(const zrtest::TempDir& dir,
    const std::function<void(zr::ZRConfigBase&)>& edit, const char* action = "-b",
    const char* earlier = "out/room_lightmap_tpIllumination.exr")
{
    EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    writeExampleBake(dir, "bake.xml", edit);
    if (earlier) {
        dir.write(earlier, SWEEP_EARLIER);
    }
    return sweepSceneArguments({action, "-x", "bake.xml", "-od", "out", "-o", "room", "-q", "-rt", "1"});
}

// A binary cloud of `count` points in a row, of the kind `cloud` is.
inline void writeSweepCloud(const std::string& path, zr::PointCloud* cloud, int count, float x0)
{
    std::unique_ptr<zr::PointCloud> owned(cloud);
    for (int i = 0; i < count; ++i) {
        zr::PointSample* sample = owned->getFactory().createSample();
        sample->position = zr::Vec3<float>(x0 + 0.01f * float(i), 0.0f, 0.0f);
        owned->addSample(sample);
    }
    EXPECT_TRUE(zr::savePointCloud(path, *owned)) << path;
}

// Every regular file below `folder`, by its path relative to it, with its
// bytes.
inline std::map<std::string, std::string> sweepFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = zrtest::readFile(entry.path().string());
        }
    }
    return files;
}

// The lines of `output` that hold `text`.
inline size_t sweepLines(const std::string& output, const std::string& text)
{
    size_t count = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// Runs `action` once without the shim and then with allocation n of each of
// `ns` at `place` failing, in fresh folders; every run must end as the
// header says. Returns the number of runs in which the failure happened.
class AllocationSweep {
public:
    explicit AllocationSweep(const SweepAction& action) : m_action(action)
    {
        zrtest::TempDir dir;
        const std::vector<std::string> args = m_action.prepare(dir);
        m_before = sweepFiles(dir.path());
        const ProgramRun run = runProgram(args, dir.path(), m_action.cpus);
        m_reference = sweepFiles(dir.path());
        EXPECT_EQ(run.status, 0) << m_action.label << "\n" << run.output;
    }

    // The allocations a run without a failure counts at `place`; 0 without
    // the shim. The sweeps count them when they start, so that they spread
    // their failures over the whole run of the program as it is now. Most
    // actions count the same in every run; a few vary by a few dozen in tens
    // of thousands (polls whose number follows the clock, on the main
    // thread and on the others), which sweepSpread absorbs.
    long count(const SweepPlace& place) const
    {
#ifndef FAILALLOC_SHIM
        (void)place;
        return 0;
#else
        zrtest::TempDir dir;
        const std::vector<std::string> args = m_action.prepare(dir);
        ChildSetup setup;
        setup.cpus = m_action.cpus;
        setup.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "ZR_FAIL_ALLOC_COUNT=" + dir.path() + ".count",
            std::string("ZR_FAIL_ALLOC_AFTER=") + place.after, std::string("ZR_FAIL_ALLOC_THREADS=") + place.threads,
            "ZR_FAIL_ALLOC_CALLS=all"};
        const ProgramRun run = runProgram(args, dir.path(), setup);
        EXPECT_EQ(run.status, 0) << run.output;
        const long total = std::atol(zrtest::readFile(dir.path() + ".count").c_str());
        std::filesystem::remove(dir.path() + ".count");
        return total;
#endif
    }

    int sweep(const SweepPlace& place, const std::vector<long>& ns, const char* calls = "all")
    {
#ifndef FAILALLOC_SHIM
        (void)place;
        (void)ns;
        (void)calls;
        return 0;
#else
        int failed = 0;
        for (const long n : ns) {
            SCOPED_TRACE(std::string(m_action.label) + ", allocation " + std::to_string(n) + " after \"" +
                place.after + "\" on " + place.threads + " threads");
            zrtest::TempDir dir;
            const std::vector<std::string> args = m_action.prepare(dir);
            ChildSetup setup;
            setup.cpus = m_action.cpus;
            setup.environment = {"LD_PRELOAD=" FAILALLOC_SHIM, "ZR_FAIL_ALLOC_AT=" + std::to_string(n),
                "ZR_FAIL_ALLOC_MARK=" + dir.path() + ".failed", std::string("ZR_FAIL_ALLOC_AFTER=") + place.after,
                std::string("ZR_FAIL_ALLOC_THREADS=") + place.threads, std::string("ZR_FAIL_ALLOC_CALLS=") + calls};
            setup.timeLimit = 120;
            const ProgramRun run = runProgram(args, dir.path(), setup);
            const bool hit = std::filesystem::exists(dir.path() + ".failed");
            std::filesystem::remove(dir.path() + ".failed");
            failed += hit ? 1 : 0;
            judge(run, dir, hit);
        }
        return failed;
#endif
    }

private:
    void judge(const ProgramRun& run, const zrtest::TempDir& dir, bool hit) const
    {
        ASSERT_FALSE(run.timedOut) << run.output;
        const std::vector<std::string> problems = problemsOf(run, dir, hit);
        if (problems.empty()) {
            return;
        }
        std::string text;
        for (const std::string& problem : problems) {
            text += problem + "\n";
        }
        ADD_FAILURE() << text << run.output;
    }

    std::vector<std::string> problemsOf(const ProgramRun& run, const zrtest::TempDir& dir, bool hit) const
    {
        std::vector<std::string> problems;
        if (run.signal != 0) {
            problems.push_back("ended by signal " + std::to_string(run.signal));
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind(".ZRR", 0) == 0) {
                problems.push_back("temporary file left: " + entry.path().string());
            }
        }
        const std::map<std::string, std::string> after = sweepFiles(dir.path());
        if (run.status == 0) {
            // A failure the run absorbed: the outputs of a run without it.
            for (const auto& file : m_reference) {
                const auto found = after.find(file.first);
                if (found == after.end() || found->second != file.second) {
                    problems.push_back(file.first + " differs from the run without a failure, status 0");
                }
            }
            return problems;
        }
        // Each file is what the run found there or the whole output.
        for (const auto& file : after) {
            if (file.first.find(".ZRR") != std::string::npos) {
                continue;
            }
            const auto earlier = m_before.find(file.first);
            const auto whole = m_reference.find(file.first);
            const bool kept = earlier != m_before.end() && earlier->second == file.second;
            const bool written = whole != m_reference.end() && whole->second == file.second;
            if (!kept && !written) {
                problems.push_back(file.first + " is neither the earlier file nor the whole output");
            } else if (!kept && m_action.failureWritesNothing) {
                problems.push_back(file.first + " was written by a run that failed");
            }
        }
        for (const auto& file : m_before) {
            if (after.count(file.first) == 0) {
                problems.push_back(file.first + " was removed");
            }
        }
        const size_t outOfMemory = sweepLines(run.output, "Out of memory while ");
        if (run.status == 1 && outOfMemory == 1) {
            if (!hit) {
                problems.push_back("out of memory without a failed allocation");
            }
            return problems;
        }
        // The endings docs/inputs-and-outputs.md documents for memory that runs out: the
        // mesh building's own lines, the Lua pass's, and a failed write
        // named with its reason where the library gives no sign of memory.
        const bool meshBuilding = run.status == 1 && outOfMemory == 0 &&
            (sweepLines(run.output, "[ERROR]    Out of memory: ") > 0 ||
                sweepLines(run.output, "[ERROR]    Out of memory building temporary mesh file ") > 0);
        const bool luaPass = (run.status == 10 || run.status == 1) &&
            sweepLines(run.output, "LUA memory allocation error") > 0 && outOfMemory == 0;
        const bool failedWrite = run.status == 12 &&
            (sweepLines(run.output, "Could not write ") > 0 || sweepLines(run.output, "Exr error: ") > 0 ||
                sweepLines(run.output, "Error writing exr file: ") > 0) &&
            sweepLines(run.output, "Cannot allocate memory") == 0 && outOfMemory == 0;
        if (!meshBuilding && !luaPass && !failedWrite) {
            problems.push_back("ended with status " + std::to_string(run.status) + " and " +
                std::to_string(outOfMemory) + " \"Out of memory while\" lines");
        }
        return problems;
    }

    SweepAction m_action;
    std::map<std::string, std::string> m_before;
    std::map<std::string, std::string> m_reference;
};

// The parts of the example's light map baked apart, lower and upper half,
// as -rm takes them; baked once per test program.
inline const zrtest::TempDir& sweepRegionParts()
{
    static const zrtest::TempDir parts;
    static const bool baked = [] {
        EXPECT_EQ(mkdir(parts.file("out").c_str(), 0777), 0);
        for (const char* half : {"lower", "upper"}) {
            const ProgramRun run = runProgram(sweepSceneArguments({"-b", "-me", "-x",
                std::string(THEQUARN_EXAMPLES_DIR "/") + half + ".xml", "-od", "out", "-o", half, "-q", "-rt", "1"}),
                parts.path());
            EXPECT_EQ(run.status, 0) << run.output;
        }
        return true;
    }();
    (void)baked;
    return parts;
}

// The actions swept, by the label the rows use.
inline const std::vector<SweepAction>& sweepActions()
{
    static const std::vector<SweepAction> actions = {
        {"-c", [](const zrtest::TempDir&) { return std::vector<std::string>{"-c"}; }},
        {"-xs", [](const zrtest::TempDir&) { return std::vector<std::string>{"-xs"}; }},
        {"-spl", [](const zrtest::TempDir& dir) {
             dir.write("job.xml", zrtest::readFile(THEQUARN_EXAMPLES_DIR "/bake.xml"));
             return std::vector<std::string>{"-spl", "2", "-x", "job.xml"};
         }},
        {"-uvpack", [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
             writeExampleBake(dir, "uvpack.xml", [](zr::ZRConfigBase& c) { addPackedAtlas(c); });
             return sweepSceneArguments({"-uvpack", "-x", "uvpack.xml", "-od", "out", "-o", "packed.xml", "-q", "-rt", "1"});
         }},
        {"-b", [](const zrtest::TempDir& dir) { return prepareExampleBake(dir, [](zr::ZRConfigBase&) {}); }},
        {"-b photon map", [](const zrtest::TempDir& dir) {
             return prepareExampleBake(dir, [](zr::ZRConfigBase& c) {
                 c.giSettings.secondaryIntegrator.setValue(zr::LightIntegratorType::GlobalPhotonMap);
                 c.giSettings.globalPhotonMapFile.value = "global.map";
                 c.giSettings.globalPhotonMapUseFile.setValue(zr::UseMapFileMode::Overwrite);
             });
         }},
        {"-b Lua", [](const zrtest::TempDir& dir) {
             return prepareExampleBake(dir, [](zr::ZRConfigBase& c) {
                 zr::RenderComponentsBase& components = c.textureBakeSettings.renderComponents;
                 components.illumination.value = false;
                 components.lua.value = true;
                 components.luaSettings.scriptFile.value = THEQUARN_EXAMPLES_DIR "/normals.lua";
                 c.giSettings.enableGI.value = false;
             }, "-b", "out/room_lightmap_tpLua.exr");
         }},
        {"-vb", [](const zrtest::TempDir& dir) {
             return prepareExampleBake(dir, [](zr::ZRConfigBase& c) {
                 zr::ZRCType<std::string> surface("element", "tallBox");
                 c.vertexBakeSettings.targetSurfaces.add(&surface);
                 c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
             }, "-vb", "out/room_targets_tpIllumination.pc");
         }},
        {"-pb", [](const zrtest::TempDir& dir) {
             zr::WexelPointCloud cloud;
             for (int i = 0; i < 100; ++i) {
                 cloud.addSample(zr::Vec3<float>(-0.9f + 0.18f * float(i % 10), 0.001f, -0.9f + 0.18f * float(i / 10)),
                     uint32_t(i), zr::Vec3<float>(0.0f, 1.0f, 0.0f));
             }
             EXPECT_TRUE(zr::savePointCloud(dir.file("in.pc"), cloud));
             // By a relative path: the configuration is the same in every
             // folder.
             return prepareExampleBake(dir, [&](zr::ZRConfigBase& c) {
                 c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
                 addPointCloudTarget(c, "in.pc", "cloud.pc");
             }, "-pb", "out/room_cloud.pc");
         }},
        {"-rm", [](const zrtest::TempDir& dir) {
             const zrtest::TempDir& parts = sweepRegionParts();
             EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
             for (const char* half : {"lower", "upper"}) {
                 const std::string name = std::string("out/") + half + "_lightmap.exr";
                 dir.write(name, zrtest::readFile(parts.file(name)));
             }
             dir.write("out/room_lightmap.exr", SWEEP_EARLIER);
             return sweepSceneArguments({"-x", THEQUARN_EXAMPLES_DIR "/bake.xml", "-od", "out", "-o", "room", "-q",
                 "-rm", "lightmap", "out/lower_lightmap.exr", "out/upper_lightmap.exr", "-me", "-rt", "1"});
         }},
        {"-pm", [](const zrtest::TempDir& dir) {
             writeSweepCloud(dir.file("a.irr"), new zr::IrradianceCacheOld(), 50, 0.0f);
             writeSweepCloud(dir.file("b.irr"), new zr::IrradianceCacheOld(), 50, 1.0f);
             dir.write("m.irr", SWEEP_EARLIER);
             return std::vector<std::string>{"-pm", "a.irr", "b.irr", "-o", "m.irr", "-q"};
         }},
        {"-pmb", [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
             writeSweepCloud(dir.file("a.irr"), new zr::IrradianceCacheOld(), 50, 0.0f);
             writeSweepCloud(dir.file("b.irr"), new zr::IrradianceCacheOld(), 50, 1.0f);
             return std::vector<std::string>{"-pmb", "0.5", "a.irr", "b.irr", "-od", "out", "-q"};
         }, true, 1},
    };
    return actions;
}

// Allocations `ns` at `place` in runs of `action`.
struct SweepRow {
    const char* action;
    SweepPlace place;
    std::vector<long> ns;
};

inline const SweepAction& sweepAction(const std::string& label)
{
    for (const SweepAction& action : sweepActions()) {
        if (label == action.label) {
            return action;
        }
    }
    ADD_FAILURE() << "no action " << label;
    return sweepActions().front();
}

// At most `count` values of n from 1 to `total`: the first quarter one by
// one, then every k-th allocation to the run's end, k the power of two that
// leaves at most the rest of `count` (so every stretch of k allocations of
// the run has one failing, however many the code makes; with a total of no
// more than `count` every allocation fails once). A count that moves a
// little from run to run (a poll's log line more or less on some thread)
// keeps k and so the same n, give or take the last.
inline std::vector<long> sweepSpread(long total, int count)
{
    std::vector<long> ns;
    const long dense = std::min<long>(total, count / 4);
    for (long n = 1; n <= dense; ++n) {
        ns.push_back(n);
    }
    const long rest = count - dense;
    if (rest <= 0 || total <= dense) {
        return ns;
    }
    long k = 1;
    while (k * rest < total - dense) {
        k *= 2;
    }
    for (long n = dense + k; n <= total; n += k) {
        ns.push_back(n);
    }
    return ns;
}

// n from `first` to `last`, every `step`-th.
inline std::vector<long> sweepRange(long first, long last, long step = 1)
{
    std::vector<long> ns;
    for (long n = first; n <= last; n += step) {
        ns.push_back(n);
    }
    return ns;
}

} // namespace apptest
