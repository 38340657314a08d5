/*
 * Groups the system's logical processors into physical cores and answers how many of them the
 * process may run on. createCpuTopology probes its source once for the processor list and the
 * affinity, then hands the source to the measuring implementation, or to the fallback if either
 * probe fails or comes back empty. The measuring implementation fixes its core groups at
 * construction but asks for the affinity again in each usable count or mask, so those results can
 * change between calls.
 */
#include "platform/cputopology.h"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace zr {

namespace {

// Processor n becomes bit n, so 0, 2 and 5 give 0x25. Numbers from 64 up are dropped, since
// shifting a 64-bit value that far is undefined.
uint64_t maskOf(const std::vector<uint32_t>& cpus)
{
    uint64_t mask = 0;
    for (uint32_t cpu : cpus) {
        if (cpu < 64) {
            mask |= uint64_t(1) << cpu;
        }
    }
    return mask;
}

// A file that holds no number still sets value, to 0, so callers must look at the result.
bool readInt(const std::string& path, int32_t& value)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        return false;
    }
    long read = 0;
    const bool ok = std::fscanf(file, "%ld", &read) == 1;
    std::fclose(file);
    value = static_cast<int32_t>(read);
    return ok;
}

class SystemSource : public CpuTopologySource {
public:
    explicit SystemSource(std::string cpuDir) : m_cpuDir(std::move(cpuDir)) {}

    bool readAffinity(std::vector<uint32_t>& cpus) const override
    {
        cpus.clear();
        // Grow the set until the kernel's mask fits.
        for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
            cpu_set_t* set = CPU_ALLOC(count);
            if (!set) {
                return false;
            }
            const size_t size = CPU_ALLOC_SIZE(count);
            CPU_ZERO_S(size, set);
            if (sched_getaffinity(0, size, set) == 0) {
                for (int cpu = 0; cpu < count; ++cpu) {
                    if (CPU_ISSET_S(cpu, size, set)) {
                        cpus.push_back(static_cast<uint32_t>(cpu));
                    }
                }
                CPU_FREE(set);
                return true;
            }
            // Saved first because CPU_FREE may change errno. The kernel answers EINVAL when the
            // set is smaller than its own mask, so only that error leads to another try with twice
            // the size.
            const int error = errno;
            CPU_FREE(set);
            if (error != EINVAL) {
                return false;
            }
        }
        return false;
    }

    bool readCpus(std::vector<CpuCore>& cpus) const override
    {
        cpus.clear();
        DIR* dir = opendir(m_cpuDir.c_str());
        if (!dir) {
            return false;
        }
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            // The digit test lets cpu0 through and turns away entries such as cpufreq. A short
            // name stops the chain at its terminating zero, so nothing past it is read.
            if (name[0] != 'c' || name[1] != 'p' || name[2] != 'u' || name[3] < '0' || name[3] > '9') {
                continue;
            }
            char* end = nullptr;
            const unsigned long number = std::strtoul(name + 3, &end, 10);
            if (*end != '\0' || number > 0xFFFFFFFFul) {
                continue;
            }
            // Offline processors have no topology; they are not usable anyway.
            const std::string topology = m_cpuDir + "/" + name + "/topology/";
            CpuCore cpu{static_cast<uint32_t>(number), 0, 0};
            if (readInt(topology + "physical_package_id", cpu.package) && readInt(topology + "core_id", cpu.core)) {
                cpus.push_back(cpu);
            }
        }
        closedir(dir);
        return !cpus.empty();
    }

private:
    std::string m_cpuDir;
};

// Knows nothing: one of everything, so that callers always get at least 1.
class DefaultImpl : public ICpuTopology {
public:
    explicit DefaultImpl(std::unique_ptr<CpuTopologySource> source) : m_source(std::move(source)) {}

    bool isFallback() const override { return true; }
    uint32_t usableCoreCount() const override { return 1; }
    uint32_t systemCoreCount() const override { return 1; }
    uint32_t usableLogicalProcessorCount() const override { return 1; }
    // The single core stands for the whole machine, so its mask holds every allowed processor
    // below 64.
    uint64_t coreAffinityMask(uint32_t core) const override
    {
        std::vector<uint32_t> allowed;
        if (core != 0 || !m_source->readAffinity(allowed)) {
            return 0;
        }
        return maskOf(allowed);
    }

private:
    std::unique_ptr<CpuTopologySource> m_source;
};

// A core is a distinct package/core pair; cores are numbered in the order of
// their lowest processor number.
class LinuxCpuTopology : public ICpuTopology {
public:
    LinuxCpuTopology(std::unique_ptr<CpuTopologySource> source, std::vector<CpuCore> cpus)
        : m_source(std::move(source))
    {
        // The source promises no order, and readdir gives none; sorting is what fixes the core
        // numbers.
        std::sort(cpus.begin(), cpus.end(), [](const CpuCore& a, const CpuCore& b) { return a.cpu < b.cpu; });
        std::vector<std::pair<int32_t, int32_t>> ids;
        for (const CpuCore& cpu : cpus) {
            const std::pair<int32_t, int32_t> id(cpu.package, cpu.core);
            const auto found = std::find(ids.begin(), ids.end(), id);
            // ids and m_cores grow together, so a position in one is valid in the other. With
            // processors 0 to 3 on cores 0, 1, 0, 1 of one package, m_cores becomes {0, 2} and {1,
            // 3}. The package is part of the key because core ids may repeat in another package.
            if (found == ids.end()) {
                ids.push_back(id);
                m_cores.emplace_back(1, cpu.cpu);
            } else {
                m_cores[size_t(found - ids.begin())].push_back(cpu.cpu);
            }
        }
    }

    bool isFallback() const override { return false; }

    uint32_t usableCoreCount() const override
    {
        const std::vector<uint32_t> allowed = readAllowed();
        uint32_t count = 0;
        for (const std::vector<uint32_t>& core : m_cores) {
            // One allowed sibling is enough: with cores {0, 2} and {1, 3} and processors 0, 2 and
            // 3 allowed, this counts 2 cores while the logical count is 3.
            if (std::any_of(core.begin(), core.end(), [&](uint32_t cpu) { return isAllowed(allowed, cpu); })) {
                ++count;
            }
        }
        return count;
    }

    uint32_t systemCoreCount() const override { return static_cast<uint32_t>(m_cores.size()); }

    // Only the processors in the affinity mask: sibling threads the process
    // may not run on do not count.
    uint32_t usableLogicalProcessorCount() const override
    {
        const size_t count = readAllowed().size();
        return count == 0 ? 1 : static_cast<uint32_t>(std::min<size_t>(count, 0xFFFFFFFFu));
    }

    uint64_t coreAffinityMask(uint32_t core) const override
    {
        if (core >= m_cores.size()) {
            return 0;
        }
        const std::vector<uint32_t> allowed = readAllowed();
        uint64_t mask = 0;
        for (uint32_t cpu : m_cores[core]) {
            if (cpu < 64 && isAllowed(allowed, cpu)) {
                mask |= uint64_t(1) << cpu;
            }
        }
        return mask;
    }

private:
    std::vector<uint32_t> readAllowed() const
    {
        std::vector<uint32_t> allowed;
        // A failed read may leave entries behind; it is treated as an empty list, which gives a
        // mask of 0 and a logical count of 1.
        if (!m_source->readAffinity(allowed)) {
            allowed.clear();
        }
        std::sort(allowed.begin(), allowed.end());
        return allowed;
    }

    // allowed must be in ascending order for the binary search, which readAllowed sees to.
    static bool isAllowed(const std::vector<uint32_t>& allowed, uint32_t cpu)
    {
        return std::binary_search(allowed.begin(), allowed.end(), cpu);
    }

    std::unique_ptr<CpuTopologySource> m_source;
    // Processor numbers of each core.
    std::vector<std::vector<uint32_t>> m_cores;
};

} // namespace

CpuTopologySource* createSystemCpuTopologySource(const std::string& cpuDir)
{
    return new SystemSource(cpuDir);
}

ICpuTopology* createCpuTopology(bool /*forceCpuid*/)
{
    return createCpuTopology(createSystemCpuTopologySource());
}

ICpuTopology* createCpuTopology(CpuTopologySource* source)
{
    // Owned from the first statement, so the source is freed even if a probe throws.
    std::unique_ptr<CpuTopologySource> owned(source);
    std::vector<CpuCore> cpus;
    std::vector<uint32_t> allowed;
    if (!owned->readCpus(cpus) || cpus.empty() || !owned->readAffinity(allowed) || allowed.empty()) {
        return new DefaultImpl(std::move(owned));
    }
    return new LinuxCpuTopology(std::move(owned), std::move(cpus));
}

uint32_t detectCoreCount()
{
    // Each call scans the processor directory again and frees the topology afterwards.
    std::unique_ptr<ICpuTopology> topology(createCpuTopology(false));
    return topology->usableLogicalProcessorCount();
}

} // namespace zr
