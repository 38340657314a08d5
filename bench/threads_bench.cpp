// Costs of the threading layer: work-server throughput, named benchmark
// guards and uncontended locks.
#include "platform/benchmark.h"
#include "platform/cputopology.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/workserver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

class NoOpItem : public zr::Work {
public:
    bool execute() override { return true; }
};

class MillisecondItem : public zr::Work {
public:
    bool execute() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
};

uint32_t workerCount(const benchmark::State& state)
{
    return state.range(0) == 0 ? zr::detectCoreCount() : static_cast<uint32_t>(state.range(0));
}

// Arguments: 1 worker, and 0 for as many workers as usable processors.
template <class Item>
void runBatch(benchmark::State& state, int items)
{
    zr::WorkServer server(workerCount(state), false);
    for (auto _ : state) {
        for (int i = 0; i < items; ++i) {
            server.addWork(new Item());
        }
        server.start();
        server.waitUntilDone();
    }
    state.counters["workers"] = workerCount(state);
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_WorkServerNoOpItems(benchmark::State& state)
{
    runBatch<NoOpItem>(state, 100000);
}
BENCHMARK(BM_WorkServerNoOpItems)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkServerMillisecondItems(benchmark::State& state)
{
    runBatch<MillisecondItem>(state, 1000);
}
BENCHMARK(BM_WorkServerMillisecondItems)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One item per batch: the cost of add, start (a dispatcher thread) and wait.
void BM_WorkServerBatchCycles(benchmark::State& state)
{
    constexpr int CYCLES = 1000;
    zr::WorkServer server(workerCount(state), false);
    for (auto _ : state) {
        for (int i = 0; i < CYCLES; ++i) {
            server.addWork(new NoOpItem());
            server.start();
            server.waitUntilDone();
        }
    }
    state.counters["workers"] = workerCount(state);
    state.SetItemsProcessed(state.iterations() * CYCLES);
}
BENCHMARK(BM_WorkServerBatchCycles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A server made, given one item and deleted, as every phase of a bake
// does with its own: the cost of starting and ending its threads.
void BM_WorkServerLifetime(benchmark::State& state)
{
    for (auto _ : state) {
        zr::WorkServer server(workerCount(state), false);
        server.addWork(new NoOpItem());
        server.start();
        server.waitUntilDone();
    }
    state.counters["workers"] = workerCount(state);
}
BENCHMARK(BM_WorkServerLifetime)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

zr::Benchmark s_guardBenchmark("Guard cost");

// 10^7 nested guard pairs; only the outer pair of each nest reads the clock.
void BM_ScopedBenchmarkPair(benchmark::State& state)
{
    constexpr int PAIRS = 10000000;
    zr::TLSData data;
    data.benchmarks = zr::createThreadBenchmarks();
    zr::registerMainThread(&data);
    for (auto _ : state) {
        zr::ScopedBenchmark outer(s_guardBenchmark);
        for (int i = 0; i < PAIRS; ++i) {
            zr::ScopedBenchmark inner(s_guardBenchmark);
            benchmark::ClobberMemory();
        }
    }
    zr::registerMainThread(nullptr);
    state.SetItemsProcessed(state.iterations() * PAIRS);
}
BENCHMARK(BM_ScopedBenchmarkPair)->Unit(benchmark::kMillisecond);

// A guard pair whose start and stop both measure: the two clock reads.
void BM_ScopedBenchmarkOuterPair(benchmark::State& state)
{
    zr::TLSData data;
    data.benchmarks = zr::createThreadBenchmarks();
    zr::registerMainThread(&data);
    for (auto _ : state) {
        zr::ScopedBenchmark guard(s_guardBenchmark);
        benchmark::ClobberMemory();
    }
    zr::registerMainThread(nullptr);
}
BENCHMARK(BM_ScopedBenchmarkOuterPair);

void BM_UncontendedScopedLock(benchmark::State& state)
{
    std::unique_ptr<zr::ZRMutex> mutex(zr::createMutex(true, true));
    for (auto _ : state) {
        zr::ScopedLock lock(mutex.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UncontendedScopedLock);

} // namespace
