// Named benchmarks: per-thread timers of named stretches of work, summed over
// all threads in one summary at the end of a run.
//
// A benchmark is registered once, usually as a static object, and gets an
// index. Every thread that measures owns a BenchmarkTable (reached through
// its TLSData) with one Timer per index; starting and stopping takes no lock.
// Threads without TLSData or without a table measure nothing.
#pragma once

#include "platform/timer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// One thread's timers, entry i measuring the benchmark with index i.
class BenchmarkTable {
public:
    static constexpr uint32_t SIZE = 100;

    BenchmarkTable() : timers(SIZE) {}

    std::vector<Timer> timers;
};

class Benchmark {
public:
    // The index of a refused registration.
    static constexpr uint32_t NO_INDEX = 0xFFFFFFFFu;

    // Registers `name` under the next index. A name may be registered twice;
    // it then gets two indices. Beyond BenchmarkTable::SIZE benchmarks the
    // registration is refused with an error and the benchmark measures
    // nothing.
    explicit Benchmark(const std::string& name);
    Benchmark(const Benchmark&) = delete;
    Benchmark& operator=(const Benchmark&) = delete;

    uint32_t getIndex() const { return m_index; }

    // Starts the calling thread's timer of this benchmark; nested starts
    // count once.
    void start() const;
    // Stops it and returns the seconds of the interval that ended (0 for an
    // inner stop of a nested pair, and when the thread has no timer table).
    double stop() const;

private:
    friend class ScopedBenchmark;
    // The calling thread's timer of this benchmark, or null.
    Timer* threadTimer() const;

    uint32_t m_index;
};

// Measures the enclosing scope on the calling thread.
class ScopedBenchmark {
public:
    explicit ScopedBenchmark(const Benchmark& benchmark) : m_timer(benchmark.threadTimer())
    {
        if (m_timer) {
            m_timer->start(false);
        }
    }
    ~ScopedBenchmark()
    {
        if (m_timer) {
            m_timer->stop();
        }
    }
    ScopedBenchmark(const ScopedBenchmark&) = delete;
    ScopedBenchmark& operator=(const ScopedBenchmark&) = delete;

private:
    Timer* m_timer;
};

// A new timer table, kept in the registry for the rest of the process so
// that the summary includes threads that have ended. The caller stores it in
// the TLSData of the thread it is for and never frees it.
BenchmarkTable* createThreadBenchmarks();

// Logs, per benchmark that measured more than 0.001 seconds on some thread,
// a header, one line per such thread in the order the tables were created and
// their total. Call it when the measured threads have ended.
void printBenchmarks();

} // namespace zr
