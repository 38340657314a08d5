/*
 * Measures named pieces of code per thread and logs the times. A Benchmark takes a slot number
 * when constructed, and that number selects its timer in every thread's table. Starting and
 * stopping touch only the calling thread's table and need no lock; the shared registry of names
 * and tables is locked for registering and printing.
 */
#include "platform/benchmark.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace zr {

namespace {

// 0.001 as a float, compared as a double.
constexpr double REPORT_THRESHOLD = double(0.001f);

// A name's position in names is its timer's index in each table, so names may only be appended.
// Tables are not taken out here, so one must stay allocated for as long as printBenchmarks may
// run.
struct Registry {
    ZRMutex* mutex = createMutex(true, true);
    std::vector<std::string> names;
    std::vector<BenchmarkTable*> tables;
};

// Benchmarks are static objects of other files, so the registry must exist
// before the first of them whatever the order of initialisation; it is never
// destroyed, so that threads and static destructors may still use it.
Registry& registry()
{
    static Registry* instance = new Registry();
    return *instance;
}

} // namespace

Benchmark::Benchmark(const std::string& name) : m_index(Benchmark::NO_INDEX)
{
    Registry& reg = registry();
    ScopedLock lock(reg.mutex);
    // A benchmark beyond the table's size keeps NO_INDEX, which turns its start and stop into
    // no-ops.
    if (reg.names.size() >= BenchmarkTable::SIZE) {
        logMessage(LOG_ERROR, 6, "Too many benchmarks: \"%s\" is not measured (at most %u)", name.c_str(),
                   BenchmarkTable::SIZE);
        return;
    }
    m_index = static_cast<uint32_t>(reg.names.size());
    reg.names.push_back(name);
}

Timer* Benchmark::threadTimer() const
{
    if (m_index == NO_INDEX) {
        return nullptr;
    }
    TLSData* data = getCurrentThreadData();
    // A thread without a table is not measured: start does nothing and stop returns 0.
    if (!data || !data->benchmarks) {
        return nullptr;
    }
    return &data->benchmarks->timers[m_index];
}

void Benchmark::start() const
{
    if (Timer* timer = threadTimer()) {
        timer->start(false);
    }
}

double Benchmark::stop() const
{
    Timer* timer = threadTimer();
    return timer ? timer->stop() : 0.0;
}

BenchmarkTable* createThreadBenchmarks()
{
    BenchmarkTable* table = new BenchmarkTable();
    Registry& reg = registry();
    ScopedLock lock(reg.mutex);
    reg.tables.push_back(table);
    return table;
}

void printBenchmarks()
{
    Registry& reg = registry();
    ScopedLock lock(reg.mutex);
    for (size_t index = 0; index < reg.names.size(); ++index) {
        bool measured = false;
        for (const BenchmarkTable* table : reg.tables) {
            // The threshold applies to each thread alone, not to the sum: ten threads with 0.0005
            // s each print nothing.
            measured = measured || table->timers[index].getSeconds() > REPORT_THRESHOLD;
        }
        if (!measured) {
            continue;
        }
        logMessage(LOG_BENCH, 6, "Benchmark for %s:", reg.names[index].c_str());
        Timer total;
        for (const BenchmarkTable* table : reg.tables) {
            const Timer& timer = table->timers[index];
            if (timer.getSeconds() > REPORT_THRESHOLD) {
                // The total adds up just the threads printed, leaving out those at or below the
                // threshold.
                total.add(timer);
                logMessage(LOG_BENCH, 6, " %s: %s (%d)", "", timer.format().c_str(), timer.getCount());
            }
        }
        logMessage(LOG_BENCH, 6, " Total:    %s", total.format().c_str());
    }
}

} // namespace zr
