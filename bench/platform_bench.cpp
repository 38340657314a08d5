// Benchmarks of the platform foundation: pasting tiles into memory blocks,
// timer start/stop pairs, disabled log calls and Hilbert indices. Run by
// hand.
#include "platform/hilbert.h"
#include "platform/log.h"
#include "platform/memorymappedfile.h"
#include "platform/timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int64_t MiB = 1024 * 1024;
constexpr int TILE = 64;
constexpr int PIXEL_BYTES = 16; // one colour of four floats

// Pastes every 64x64 tile of a square image of 16-byte pixels into a block,
// row by row, in scanline or random tile order. Arguments: block size in MiB,
// random order (0/1). Blocks above 256 MiB are file-backed.
void BM_MemoryMappedFileTilePaste(benchmark::State& state)
{
    const int64_t size = state.range(0) * MiB;
    const bool random = state.range(1) != 0;
    const int width = static_cast<int>(std::sqrt(static_cast<double>(size / PIXEL_BYTES)));
    const int tiles = width / TILE;

    zr::Logger::instance().setLevelEnabled(zr::LOG_INFO, false);
    std::unique_ptr<zr::MemoryMappedFile> block(zr::createMemoryMappedFile(size));
    zr::Logger::instance().setLevelEnabled(zr::LOG_INFO, true);
    if (!block) {
        state.SkipWithError("the block could not be created");
        return;
    }
    std::vector<int> order(static_cast<size_t>(tiles) * tiles);
    std::iota(order.begin(), order.end(), 0);
    if (random) {
        std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    }
    std::vector<char> tile(TILE * TILE * PIXEL_BYTES, 1);
    const int64_t rowBytes = TILE * PIXEL_BYTES;

    const int64_t mapsBefore = block->getViewMapCount();
    for (auto _ : state) {
        for (int index : order) {
            const int64_t tx = index % tiles;
            const int64_t ty = index / tiles;
            for (int y = 0; y < TILE; ++y) {
                const int64_t offset = ((ty * TILE + y) * width + tx * TILE) * PIXEL_BYTES;
                block->write(tile.data() + y * rowBytes, offset, rowBytes);
            }
        }
        benchmark::ClobberMemory();
    }
    const int64_t pasted = static_cast<int64_t>(order.size()) * TILE * rowBytes;
    state.SetBytesProcessed(state.iterations() * pasted);
    state.counters["fileBacked"] = block->isFileBacked() ? 1 : 0;
    state.counters["remapsPerPass"] = benchmark::Counter(
        static_cast<double>(block->getViewMapCount() - mapsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MemoryMappedFileTilePaste)
    ->ArgNames({"MiB", "random"})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TimerStartStopPair(benchmark::State& state)
{
    zr::Timer timer;
    for (auto _ : state) {
        timer.start(false);
        benchmark::DoNotOptimize(timer.stop());
    }
}
BENCHMARK(BM_TimerStartStopPair);

void BM_DisabledLogMessage(benchmark::State& state)
{
    int value = 7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        zr::logMessage(zr::LOG_DEBUG, 6, "disabled %d %s %f", value, "text", 1.5);
    }
}
BENCHMARK(BM_DisabledLogMessage);

// Indices of random points of a 1024-cell cube along the three-dimensional
// Hilbert curve, as the scene computes one per mesh corner before welding.
void BM_HilbertIndex3D(benchmark::State& state)
{
    std::mt19937 random(3);
    std::vector<uint32_t> points(3 * 4096);
    for (uint32_t& p : points)
        p = uint32_t(random()) & 1023u;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t i = 0; i < points.size(); i += 3)
            sum += zr::hilbertIndex(3, 10, &points[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size() / 3));
}
BENCHMARK(BM_HilbertIndex3D);

} // namespace
