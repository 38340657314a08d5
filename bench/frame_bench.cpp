// Throughput of frame layers: render threads pasting tiles into a tiled and
// a linear colour layer and reading them back, and per-pixel access through
// a block cache against a plain array.
#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/layercache.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"

namespace {

using namespace zr;

constexpr int SIZE = 4096;
constexpr int TILE = 64;
constexpr int TILES_PER_ROW = SIZE / TILE;

// Tile indices in scanline order, or shuffled.
std::vector<int> tileOrder(bool random) {
    std::vector<int> order(TILES_PER_ROW * TILES_PER_ROW);
    std::iota(order.begin(), order.end(), 0);
    if (random)
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

Region tileRegion(int index) {
    const int x = (index % TILES_PER_ROW) * TILE, y = (index / TILES_PER_ROW) * TILE;
    return Region(x, y, x + TILE, y + TILE, true);
}

// `threads` threads take tiles from a shared counter, as render threads do,
// and paste (or read) each one.
void runTiles(LayerT<Color>& layer, const std::vector<int>& order, int threads, bool paste) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::vector<Color> block(TILE * TILE, Color(float(t), 0.5f, 0.25f, 1.0f));
            for (size_t i; (i = next.fetch_add(1)) < order.size();) {
                if (paste)
                    layer.pasteRegion(tileRegion(order[i]), block.data(), PACKED_STRIDE);
                else
                    layer.readRegion(tileRegion(order[i]), block.data(), PACKED_STRIDE);
            }
            benchmark::DoNotOptimize(block.data());
        });
    for (auto& th : pool)
        th.join();
}

// Arguments: thread count, random order (0 or 1). Counts pixels pasted and
// read back.
template <class MakeLayer>
void pasteAndReadBack(benchmark::State& state, MakeLayer make) {
    const int threads = static_cast<int>(state.range(0));
    const std::vector<int> order = tileOrder(state.range(1) != 0);
    std::unique_ptr<LayerT<Color>> layer(make());
    for (auto _ : state) {
        runTiles(*layer, order, threads, true);
        runTiles(*layer, order, threads, false);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(SIZE) * SIZE * 2);
    state.counters["pixels/s"] = benchmark::Counter(double(state.iterations()) * SIZE * SIZE * 2,
                                                    benchmark::Counter::kIsRate);
}

void BM_TiledLayerPaste(benchmark::State& state) {
    pasteAndReadBack(state, [] {
        return new TiledMemoryLayerT<Color>("beauty", Resolution(SIZE, SIZE), Vec2<int>(TILE, TILE));
    });
}

void BM_LinearLayerPaste(benchmark::State& state) {
    pasteAndReadBack(state, [] {
        return new LinearMemoryLayerT<Color>("beauty", Resolution(SIZE, SIZE));
    });
}

BENCHMARK(BM_TiledLayerPaste)
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1}})
    ->ArgNames({"threads", "random"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearLayerPaste)
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1}})
    ->ArgNames({"threads", "random"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Row scan of a 4096 x 4096 float layer through a read-only block cache of
// 64 x 64 blocks, as the filters read, once all blocks are loaded.
void BM_LayerCacheRowScan(benchmark::State& state) {
    LinearMemoryLayerT<float> layer("f", Resolution(SIZE, SIZE));
    std::vector<float> row(SIZE);
    for (int y = 0; y < SIZE; ++y) {
        std::fill(row.begin(), row.end(), float(y));
        layer.pasteRegion(Region(0, y, SIZE, y + 1, true), row.data(), PACKED_STRIDE);
    }
    // Every block resident: the loop measures getPixel's hits.
    LayerCacheGCT<float, 0> cache(&layer, 100000000, 6);
    for (int y = 0; y < SIZE; y += 64)
        for (int x = 0; x < SIZE; x += 64)
            cache.getPixel(x, y);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                sum += cache.getPixel(x, y);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(SIZE) * SIZE);
}
BENCHMARK(BM_LayerCacheRowScan)->Unit(benchmark::kMillisecond);

void BM_PlainArrayRowScan(benchmark::State& state) {
    std::vector<float> pixels(size_t(SIZE) * SIZE);
    for (int y = 0; y < SIZE; ++y)
        std::fill(pixels.begin() + size_t(y) * SIZE, pixels.begin() + size_t(y + 1) * SIZE, float(y));
    for (auto _ : state) {
        float sum = 0.0f;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                sum += pixels[size_t(y) * SIZE + x];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(SIZE) * SIZE);
}
BENCHMARK(BM_PlainArrayRowScan)->Unit(benchmark::kMillisecond);

} // namespace
