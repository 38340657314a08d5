/*
 * Tests how a topology object turns two readings, the processors the process may run on and the
 * list of all processors with their package and core, into core counts and affinity masks. A fake
 * source feeds fixed readings to zr::createCpuTopology. The sysfs test instead builds a directory
 * tree, reads it through the system source and then hands that source to the same factory. The
 * last test compares zr::detectCoreCount with what sched_getaffinity reports, so its expected
 * numbers depend on the machine.
 */
#include "platform/cputopology.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// A machine of four cores with two hardware threads each (siblings 0-1,
// 2-3, ...), on one package.
class FakeSource : public zr::CpuTopologySource {
public:
    // With knowsCpus false, readCpus still fills the list but reports failure, so a topology that
    // uses the list without looking at the result is caught.
    FakeSource(std::vector<uint32_t> allowed, bool knowsCpus = true) : m_allowed(std::move(allowed)), m_knowsCpus(knowsCpus)
    {
    }
    bool readAffinity(std::vector<uint32_t>& cpus) const override
    {
        cpus = m_allowed;
        return true;
    }
    bool readCpus(std::vector<zr::CpuCore>& cpus) const override
    {
        cpus.clear();
        for (uint32_t cpu = 0; cpu < 8; ++cpu) {
            // Siblings share cpu / 2, so processors 6 and 7 both lie on core 3 of package 0.
            cpus.push_back({cpu, 0, int32_t(cpu / 2)});
        }
        return m_knowsCpus;
    }

private:
    std::vector<uint32_t> m_allowed;
    bool m_knowsCpus;
};

TEST(CpuTopologyTest, CountsFollowTheAffinity)
{
    struct Case {
        std::vector<uint32_t> allowed;
        uint32_t usableCores;
        uint32_t usableLogical;
        uint64_t masks[5];
    };
    // Bit n of a mask stands for processor n, and a core keeps its index even when none of its
    // processors is allowed: {7} gives 0x80 at core 3 and zeros before it. In {0, 9}, processor 9
    // belongs to no known core, so it raises the logical count to 2 while one core stays usable.
    // The fifth mask asks for core 4, one past the last, and must be 0.
    const Case cases[] = {
        {{0, 2}, 2, 2, {0x1, 0x4, 0, 0, 0}},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 4, 8, {0x3, 0xC, 0x30, 0xC0, 0}},
        {{7}, 1, 1, {0, 0, 0, 0x80, 0}},
        // Processors outside the known topology still count as usable.
        {{0, 9}, 1, 2, {0x1, 0, 0, 0, 0}},
        {{}, 0, 1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<zr::ICpuTopology> topology(zr::createCpuTopology(new FakeSource(c.allowed)));
        SCOPED_TRACE(::testing::PrintToString(c.allowed));
        // The fake reports success here too, so the empty list itself has to lead to the fallback.
        if (c.allowed.empty()) {
            // Nothing allowed is a failed probe.
            EXPECT_TRUE(topology->isFallback());
            continue;
        }
        EXPECT_FALSE(topology->isFallback());
        EXPECT_EQ(topology->usableCoreCount(), c.usableCores);
        EXPECT_EQ(topology->systemCoreCount(), 4u);
        EXPECT_EQ(topology->usableLogicalProcessorCount(), c.usableLogical);
        for (uint32_t core = 0; core < 5; ++core) {
            EXPECT_EQ(topology->coreAffinityMask(core), c.masks[core]) << "core " << core;
        }
    }
}

TEST(CpuTopologyTest, FailedProbeGivesTheFallback)
{
    // The fallback is a single core that holds whatever the affinity allows: processors 1 and 3
    // give 0x2 + 0x8 = 0xA. Its logical count is still 1, not 2.
    std::unique_ptr<zr::ICpuTopology> topology(zr::createCpuTopology(new FakeSource({1, 3}, false)));
    EXPECT_TRUE(topology->isFallback());
    EXPECT_EQ(topology->usableCoreCount(), 1u);
    EXPECT_EQ(topology->systemCoreCount(), 1u);
    EXPECT_EQ(topology->usableLogicalProcessorCount(), 1u);
    EXPECT_EQ(topology->coreAffinityMask(0), 0xAu);
    EXPECT_EQ(topology->coreAffinityMask(1), 0u);
}

TEST(CpuTopologyTest, ReadsSysfs)
{
    zrtest::TempDir dir;
    struct Cpu {
        const char* name;
        const char* package;
        const char* core;
    };
    // Two packages with a core 0 each (two cores), a sibling thread, an
    // offline processor without topology and directories that are no
    // processors.
    const Cpu cpus[] = {{"cpu0", "0\n", "0\n"}, {"cpu1", "1\n", "0\n"}, {"cpu2", "0\n", "0\n"}, {"cpu10", "1\n", "4\n"}};
    for (const Cpu& cpu : cpus) {
        dir.write(std::string(cpu.name) + "/topology/physical_package_id", cpu.package);
        dir.write(std::string(cpu.name) + "/topology/core_id", cpu.core);
    }
    dir.write("cpu3/online", "0\n");
    dir.write("cpufreq/policy0", "");
    dir.write("cpu4x/topology/core_id", "9\n");

    std::unique_ptr<zr::CpuTopologySource> source(zr::createSystemCpuTopologySource(dir.path()));
    std::vector<zr::CpuCore> read;
    ASSERT_TRUE(source->readCpus(read));
    ASSERT_EQ(read.size(), 4u);
    // The directory may be read in any order, so sort before comparing by index.
    std::sort(read.begin(), read.end(), [](const zr::CpuCore& a, const zr::CpuCore& b) { return a.cpu < b.cpu; });
    const zr::CpuCore expected[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {10, 1, 4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read[i].cpu, expected[i].cpu);
        EXPECT_EQ(read[i].package, expected[i].package);
        EXPECT_EQ(read[i].core, expected[i].core);
    }
    std::unique_ptr<zr::ICpuTopology> topology(zr::createCpuTopology(source.release()));
    EXPECT_FALSE(topology->isFallback());
    // Cores are told apart by package and core together: (0, 0) is shared by cpu0 and cpu2, and
    // (1, 0) and (1, 4) make three.
    EXPECT_EQ(topology->systemCoreCount(), 3u);

    std::unique_ptr<zr::CpuTopologySource> missing(zr::createSystemCpuTopologySource(dir.file("nothing")));
    EXPECT_FALSE(missing->readCpus(read));
    EXPECT_TRUE(std::unique_ptr<zr::ICpuTopology>(zr::createCpuTopology(missing.release()))->isFallback());
}

// Processors the calling thread may run on, in ascending order; process id 0 means the caller
// itself.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

TEST(CpuTopologyTest, DetectCoreCountIsTheAffinityCount)
{
    const std::vector<int> cpus = allowedCpus();
    EXPECT_GE(zr::detectCoreCount(), 1u);
    EXPECT_EQ(zr::detectCoreCount(), cpus.size());
    if (cpus.size() < 2) {
        GTEST_SKIP() << "needs two processors";
    }
    // Affinity is per thread on Linux: restrict a helper thread to two
    // processors and count from there.
    uint32_t restricted = 0;
    // A failed ASSERT leaves only the lambda; restricted then stays 0 and the check after the join
    // fails.
    std::thread helper([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpus[0], &set);
        CPU_SET(cpus[1], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
        restricted = zr::detectCoreCount();
    });
    helper.join();
    EXPECT_EQ(restricted, 2u);
}

} // namespace
