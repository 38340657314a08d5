// Many render threads pasting into one tiled layer at once, including into
// different pixels of one tile, must lose no pixel.
#include "frame/tiledlayer.h"

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace zr {
namespace {

constexpr int SIZE = 2048;
constexpr int THREADS = 32;

Color valueAt(int x, int y, int run) {
    return Color(float(x), float(y), float(run), float((x * 7 + y * 13 + run * 101) % 1009));
}

// Pastes every job (a region of the layer) once, the jobs shared out at
// random among the threads, then checks a full read-back bit for bit.
void pasteConcurrently(const std::vector<Region>& jobs, int run) {
    TiledMemoryLayerT<Color> layer("beauty", Resolution(SIZE, SIZE), Vec2<int>(64, 64));
    ASSERT_TRUE(layer.hasStorage());
    std::vector<std::vector<Region>> shares(THREADS);
    std::mt19937 rng(1234 + run);
    std::uniform_int_distribution<int> pick(0, THREADS - 1);
    for (const Region& r : jobs)
        shares[pick(rng)].push_back(r);

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            std::vector<Color> block;
            for (const Region& r : shares[t]) {
                block.clear();
                for (int y = r.minY; y < r.maxY; ++y)
                    for (int x = r.minX; x < r.maxX; ++x)
                        block.push_back(valueAt(x, y, run));
                layer.pasteRegion(r, block.data(), -1);
            }
        });
    for (auto& th : threads)
        th.join();

    std::vector<Color> all(size_t(SIZE) * SIZE);
    layer.readRegion(Region(Resolution(SIZE, SIZE)), all.data(), -1);
    size_t wrong = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x)
            wrong += all[size_t(y) * SIZE + x] != valueAt(x, y, run);
    EXPECT_EQ(wrong, 0u) << "run " << run;
}

TEST(TiledLayerStressTest, ThreadsPastingWholeTiles) {
    std::vector<Region> jobs;
    for (int y = 0; y < SIZE; y += 64)
        for (int x = 0; x < SIZE; x += 64)
            jobs.emplace_back(x, y, x + 64, y + 64, true);
    pasteConcurrently(jobs, 1);
}

TEST(TiledLayerStressTest, ThreadsPastingBlocksAcrossTiles) {
    // 40 x 40 blocks, not aligned to tiles; the last row and column 8 wide.
    std::vector<Region> jobs;
    for (int y = 0; y < SIZE; y += 40)
        for (int x = 0; x < SIZE; x += 40)
            jobs.emplace_back(x, y, std::min(x + 40, SIZE), std::min(y + 40, SIZE), true);
    pasteConcurrently(jobs, 2);
}

} // namespace
} // namespace zr
