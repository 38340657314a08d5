// The long sweep: allocations spread over the whole run of each action, on
// the main thread and on the others, each failing in a run of its own (see
// allocationsweep.h for how every run must end). The allocations are
// counted in a run of the action first, so that the failures reach its last
// allocation however many the program makes.
#include "allocationsweep.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using apptest::AllocationSweep;

class AllocationSweepOfAnAction : public ::testing::TestWithParam<const char*> {};

TEST_P(AllocationSweepOfAnAction, EveryRunEndsAsPromised)
{
#ifndef FAILALLOC_SHIM
    GTEST_SKIP() << "the failing allocator cannot be preloaded into a sanitizer build";
#else
    AllocationSweep sweep(apptest::sweepAction(GetParam()));
    for (const apptest::SweepPlace place : {apptest::SweepPlace{"main()", "main"},
             apptest::SweepPlace{"main()", "other"}}) {
        // Every action allocates on its main thread; some start no other.
        const long total = sweep.count(place);
        EXPECT_TRUE(total > 0 || std::string(place.threads) == "other") << place.threads;
        sweep.sweep(place, apptest::sweepSpread(total, 40));
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Actions, AllocationSweepOfAnAction,
    ::testing::Values("-c", "-xs", "-spl", "-uvpack", "-b", "-b photon map", "-b Lua", "-vb", "-pb", "-rm", "-pm",
        "-pmb"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name;
        for (const char* c = info.param; *c; ++c) {
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) {
                name += *c;
            }
        }
        return name;
    });

} // namespace
} // namespace zr
