// How many processors the process may use, and how they group into cores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class ICpuTopology {
public:
    virtual ~ICpuTopology() = default;
    // True for the fallback that knows nothing and reports one of everything.
    virtual bool isFallback() const = 0;
    // Physical cores with at least one processor the process may run on.
    virtual uint32_t usableCoreCount() const = 0;
    // All physical cores of the system.
    virtual uint32_t systemCoreCount() const = 0;
    // Logical processors (hardware threads) the process may run on, at
    // least 1.
    virtual uint32_t usableLogicalProcessorCount() const = 0;
    // The processors of core `core` (in order of their lowest processor
    // number) that the process may run on, for processors 0 to 63; 0 for an
    // index out of range.
    virtual uint64_t coreAffinityMask(uint32_t core) const = 0;
};

// One logical processor and the physical core it belongs to.
struct CpuCore {
    uint32_t cpu;
    int32_t package;
    int32_t core;
};

// Where the topology comes from: the operating system, or a fake in tests.
class CpuTopologySource {
public:
    virtual ~CpuTopologySource() = default;
    // The processors the process may run on now; false when unknown.
    virtual bool readAffinity(std::vector<uint32_t>& cpus) const = 0;
    // Package and core of every processor of the system; false when unknown.
    virtual bool readCpus(std::vector<CpuCore>& cpus) const = 0;
};

// Affinity from the scheduler, cores from the sysfs directory `cpuDir`
// ("cpuN/topology/physical_package_id" and "cpuN/topology/core_id").
CpuTopologySource* createSystemCpuTopologySource(const std::string& cpuDir = "/sys/devices/system/cpu");

// The system's topology, or the fallback when probing fails. There is one
// measuring implementation here, so `forceCpuid` changes nothing. Owned by
// the caller. Every query reads the affinity afresh.
ICpuTopology* createCpuTopology(bool forceCpuid);
// The same over `source`, which the result owns.
ICpuTopology* createCpuTopology(CpuTopologySource* source);

// The number of hardware threads the process may use, at least 1.
uint32_t detectCoreCount();

} // namespace zr
