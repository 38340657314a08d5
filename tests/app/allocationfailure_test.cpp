// An allocation that fails anywhere in a run, on any thread, the C
// allocator's calls included: each run ends with status 1 and the one line
// "Out of memory while <stage>", or as a run without the failure does, or
// with an ending docs/inputs-and-outputs.md documents (see allocationsweep.h). Each row
// aims at allocations near one place where a failure once ended otherwise,
// counted from a log line before it; the counts move with every change to
// the program, so the rows cover a stretch around each place. The sweep
// over whole runs is in allocationsweep_large.cpp (label "large").
#include "allocationsweep.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using apptest::AllocationSweep;
using apptest::SweepRow;
using apptest::sweepRange;

#ifndef FAILALLOC_SHIM
#define SKIP_WITHOUT_SHIM() GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build"
#else
#define SKIP_WITHOUT_SHIM() (void)0
#endif

void runRows(const std::vector<SweepRow>& rows)
{
    for (const SweepRow& row : rows) {
        AllocationSweep sweep(apptest::sweepAction(row.action));
        EXPECT_GT(sweep.sweep(row.place, row.ns), 0) << row.action << ": no allocation failed";
    }
}

// The signal thread and its start, before any handler existed, aborted.
TEST(AllocationFailure, BeforeTheHandlersEndsAsOutOfMemoryWhileStartingUp)
{
    SKIP_WITHOUT_SHIM();
    runRows({{"-xs", {"main()", "main"}, sweepRange(1, 3)}});
}

// Out of memory on the main thread while an output is created: the main
// thread's end removes the temporaries, as the workers' does.
TEST(AllocationFailure, MainThreadOutOfMemoryLeavesNoTemporary)
{
    SKIP_WITHOUT_SHIM();
    runRows({
        {"-c", {"Writing a default", "main"}, sweepRange(1, 12)},
        {"-xs", {"Writing a default", "main"}, sweepRange(1, 12)},
    });
}

// Memory that runs out inside a library call ends the run as out of memory
// rather than as a bad input.
TEST(AllocationFailure, OutOfMemoryInLibraryCallsIsNamedAsSuch)
{
    SKIP_WITHOUT_SHIM();
    runRows({
        // libxml2 parsing the configuration.
        {"-b", {"Gravenor Quarn", "main"}, sweepRange(2350, 2750, 25)},
        // The scene reader, and the mesh files opened on other threads.
        {"-b", {"Loading Scene File", "main"}, {20, 100, 300}},
        // The XML library inside the scene reader: failures it only prints
        // ("Cannot initialize memory for new link") or ends the parse with.
        {"-uvpack", {"Loading Scene File", "main"}, {34, 35, 36, 37, 122, 130, 368, 371, 377}},
        {"-b", {"Loading meshes", "other"}, sweepRange(1, 6)},
        // The cloud readers of the merges.
        {"-pm", {"Reading file b.irr", "main"}, sweepRange(1, 6)},
        {"-pmb", {"Reading file a.irr", "any"}, sweepRange(1, 6)},
        // OpenEXR reading the parts of -rm.
        {"-rm", {"Processing region from 'out/lower", "main"}, {20, 100, 200, 300}},
        // Lua: the state, its functions registered, the script loaded.
        {"-b Lua", {"Successfully loaded QMX-File", "any"}, sweepRange(41, 521, 40)},
        // zlib inside the OpenEXR writer: its ENOMEM as the write failed
        // ends the run as out of memory.
        {"-b", {"Successfully executed command Edge Dilation", "any"}, sweepRange(300, 460, 40)},
    });
}

// Out of memory on the main thread while a merge creates its outputs.
TEST(AllocationFailure, MergeOutputsLeaveNoTemporary)
{
    SKIP_WITHOUT_SHIM();
    runRows({{"-pmb", {"Loading points from output", "any"}, sweepRange(30, 45)}});
}

// A -pmb batch that runs out of memory from building its search on, its
// workers' shut-down included, leaves none of its outputs (the -pmb action
// of the sweep takes no written output from a failed run). Its runs have one
// processor, so one worker: the main thread makes 121 allocations from the
// line on, the last of them the shut-down's and the outputs'.
TEST(AllocationFailure, AFailedBoundaryMergeBatchLeavesNoOutput)
{
    SKIP_WITHOUT_SHIM();
    runRows({{"-pmb", {"Building octree for output points", "main"}, sweepRange(101, 122)}});
}

// A few allocations on the main thread and on the others in each action.
TEST(AllocationFailure, EveryActionEndsAsPromised)
{
    SKIP_WITHOUT_SHIM();
    for (const char* action : {"-spl", "-uvpack", "-b photon map", "-vb", "-pb"}) {
        AllocationSweep sweep(apptest::sweepAction(action));
        for (const apptest::SweepPlace place : {apptest::SweepPlace{"main()", "main"},
                 apptest::SweepPlace{"main()", "other"}}) {
            sweep.sweep(place, apptest::sweepSpread(sweep.count(place), 4));
        }
    }
}

} // namespace
} // namespace zr
