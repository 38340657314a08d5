// The image samplers' own cost: every kind drives a 2048 x 2048 image in
// 64 x 64 tiles through the tile renderer's calling order, on an analytic
// shader (a disc on a checkerboard, about 50 ns a sample) whose time is
// measured apart and left out. Reports the sampler's nanoseconds per sample
// and the samples per pixel, on one thread and on every hardware thread.
#include "config/instantiator.h"
#include "sampling/antialiasinterface.h"
#include "sampling/distancefieldsampler.h"
#include "scene/ray.h"
#include "schema/aasettings.h"
#include "shading/shadingintersection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using AASettings = zr::ZRCComplexTypeInstantiator<zr::AASettingsBase>;

// Must be a multiple of TILE, as BM_Sampler divides without a remainder: 2048 / 64 = 32 tiles per
// row, 1024 in all.
constexpr int IMAGE = 2048;
constexpr int TILE = 64;

// A shaded disc of radius 700 on a checkerboard of 16-pixel squares; the
// disc is a surface hit, the board background.
void shade(const zr::SampleRequest& q, float* values, zr::ShadingIntersection& hit)
{
    // The centre is half of IMAGE, written out as a number; a change of IMAGE has to be carried
    // over here.
    const float dx = q.x - 1024.0f;
    const float dy = q.y - 1024.0f;
    const bool disc = dx * dx + dy * dy < 700.0f * 700.0f;
    // floor puts x = -3 in square -1, where the cast alone would give 0 and make that square twice
    // as wide. Example: (20, 5) lies in squares 1 and 0, an odd sum, so 0.9.
    float v = ((int(std::floor(q.x / 16.0f)) + int(std::floor(q.y / 16.0f))) & 1) ? 0.9f : 0.1f;
    // Outside the disc hit isn't touched and keeps the state the caller gave it.
    if (disc) {
        v = 0.5f + 0.4f * std::sin(0.02f * q.x) * std::cos(0.017f * q.y);
        hit.flags = zr::ShadingIntersection::FLAG_SURFACE;
        // Depth grows from 10 at the centre to 10.7 at the rim, so it varies across the surface.
        hit.t = 10.0f + 0.001f * std::sqrt(dx * dx + dy * dy);
        hit.position = zr::Vec3<float>(q.x, q.y, 0.0f);
        hit.normal = zr::Vec3<float>(0.0f, 0.0f, 1.0f);
    }
    values[0] = v;
    values[1] = v * 0.5f;
    values[2] = 1.0f - v;
    values[3] = disc ? 1.0f : 0.0f;
}

// The values are the benchmark's arguments. kinds() runs from GRID_DEFAULT to FIELD, so a new kind
// must lie between these two.
enum Kind { GRID_DEFAULT, GRID_FINE, EDGE_TRACING, EDGE_PLAIN, TEXTURE_BAKE, TEMPORAL, FIELD };

// Changes the caller's settings before handing them to the sampler. BM_Sampler declares the
// settings first, so they outlive the sampler.
std::unique_ptr<zr::AntialiasInterface> makeSampler(int kind, AASettings& settings)
{
    switch (kind) {
    case GRID_DEFAULT:
        break;
    case GRID_FINE:
        settings.minSampleRate.value = 0;
        settings.maxSampleRate.value = 2;
        break;
    case EDGE_TRACING:
    case EDGE_PLAIN:
    case TEXTURE_BAKE:
    case TEMPORAL:
        // Mode 4 for the bake, 5 for temporal, 2 for both edge kinds, which differ only in the
        // edgeTracing switch below.
        settings.samplingMode.setValue(kind == TEXTURE_BAKE ? 4 : (kind == TEMPORAL ? 5 : 2));
        settings.minSampleRate.value = 0;
        settings.maxSampleRate.value = 2;
        settings.edgeTracing.value = kind != EDGE_PLAIN;
        settings.dofSamples.value = kind == TEMPORAL ? 4 : 0;
        break;
    case FIELD:
        // Built directly, bypassing createAntialiasSampler, with the settings left at their
        // defaults.
        return std::unique_ptr<zr::AntialiasInterface>(new zr::DistanceFieldSampler(4, true, false, settings, 20, 50.0f));
    }
    return std::unique_ptr<zr::AntialiasInterface>(zr::createAntialiasSampler(settings, 4, true, false));
}

void BM_Sampler(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int threads = state.threads();
    // The library calls this function once on each thread, so sampler, settings and buffers belong
    // to one thread and need no lock.
    AASettings settings;
    std::unique_ptr<zr::AntialiasInterface> sampler = makeSampler(kind, settings);
    const int tilesPerRow = IMAGE / TILE;
    std::vector<zr::SampleRequest> list;
    std::vector<float> values;
    std::vector<zr::ShadingIntersection> hits;
    zr::Ray ray;
    double shadeSeconds = 0.0;
    double totalSeconds = 0.0;
    uint64_t samples = 0;
    uint64_t pixels = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // Deals the tiles out in turn: of 4 threads, thread 1 takes tiles 1, 5, 9 and so on. Each
        // tile is done by exactly one thread.
        for (int tile = state.thread_index(); tile < tilesPerRow * tilesPerRow; tile += threads) {
            const int x0 = (tile % tilesPerRow) * TILE;
            const int y0 = (tile / tilesPerRow) * TILE;
            // The corners are inclusive: tile 33 covers 64 to 127 in both directions.
            sampler->beginTile(zr::TileRect{x0, y0, x0 + TILE - 1, y0 + TILE - 1, true});
            // One round per pass: fetch the samples, shade them, hand them back, then ask
            // nextPass, whose true ends the tile.
            for (;;) {
                list.clear();
                sampler->getSamples(list);
                const Clock::time_point shadeStart = Clock::now();
                values.resize(list.size() * 4);
                // assign resets every hit, where resize would keep old ones. shade() writes hits
                // on the disc alone, so a board sample could otherwise inherit a surface flag from
                // an earlier pass.
                hits.assign(list.size(), zr::ShadingIntersection());
                for (size_t i = 0; i < list.size(); ++i) {
                    shade(list[i], values.data() + i * 4, hits[i]);
                }
                // Sizing the buffers falls in this span too, so it isn't charged to the sampler.
                shadeSeconds += std::chrono::duration<double>(Clock::now() - shadeStart).count();
                // A loop of its own, which keeps addSample out of the shading time.
                for (size_t i = 0; i < list.size(); ++i) {
                    sampler->addSample(values.data() + i * 4, list[i], hits[i], ray);
                }
                samples += list.size();
                if (sampler->nextPass()) {
                    break;
                }
            }
            // Resolving the tile and fetching its buffers count as sampler time.
            benchmark::DoNotOptimize(sampler->resolveTile());
            benchmark::DoNotOptimize(sampler->depthBuffer());
            benchmark::DoNotOptimize(sampler->motionBuffer());
            pixels += TILE * TILE;
        }
        totalSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // With 3 s in total, 1 s of shading and 40 million samples this gives 50 ns. A thread beyond
    // the 1024th gets no tile, hence the test for 0. kAvgThreads turns the sum over the threads
    // into their mean.
    state.counters["sampler_ns_per_sample"] =
        benchmark::Counter(samples ? (totalSeconds - shadeSeconds) * 1e9 / double(samples) : 0.0,
            benchmark::Counter::kAvgThreads);
    state.counters["shader_ns_per_sample"] =
        benchmark::Counter(samples ? shadeSeconds * 1e9 / double(samples) : 0.0, benchmark::Counter::kAvgThreads);
    state.counters["samples_per_pixel"] =
        benchmark::Counter(pixels ? double(samples) / double(pixels) : 0.0, benchmark::Counter::kAvgThreads);
}

void kinds(benchmark::internal::Benchmark* b)
{
    for (int kind = GRID_DEFAULT; kind <= FIELD; ++kind) {
        b->Arg(kind);
    }
}

// The library may report 0 for an unknown count, but Threads() needs at least 1.
const int hardwareThreads = int(std::max(1u, std::thread::hardware_concurrency()));

} // namespace

// 0 grid (defaults), 1 grid (rates 0/2), 2 edge with tracing, 3 edge without,
// 4 texture bake, 5 temporal (4 lens samples), 6 distance field.
BENCHMARK(BM_Sampler)->Apply(kinds)->Threads(1)->Threads(hardwareThreads)->UseRealTime()->Unit(benchmark::kMillisecond);
