// The UV mesh search of the texture bake: building it over a procedural
// unwrapped mesh of 10k, 100k and 1M triangles, and 10^7 lookups in
// scanline and in random order over the 100k mesh, with the share of
// lookups the per-thread cache answers.
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "schema/texturebakesettings.h"
#include "tilerender/meshsearch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace zr;

// An n x n grid of cells over the uv square, two triangles each, with
// every inner vertex moved a little so that no two rows line up.
struct UnwrappedMesh {
    explicit UnwrappedMesh(int n)
    {
        const uint64_t side = uint64_t(n) + 1;
        VertexList* list = new VertexList(side * side, 1, 0, false);
        for (uint64_t j = 0; j < side; ++j) {
            for (uint64_t i = 0; i < side; ++i) {
                float u = float(i) / float(n);
                float v = float(j) / float(n);
                if (i > 0 && j > 0 && i < uint64_t(n) && j < uint64_t(n)) {
                    u += 0.2f / float(n) * std::sin(float(i * 7 + j * 13));
                    v += 0.2f / float(n) * std::cos(float(i * 11 + j * 5));
                }
                const uint64_t k = j * side + i;
                list->setVertex(k, Vec3<float>(u, v, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
                list->setUVFrame(k, 0, Vec2<float>(u, v), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f));
            }
        }
        std::vector<uint32_t> indices;
        indices.reserve(size_t(n) * size_t(n) * 6);
        for (uint32_t j = 0; j < uint32_t(n); ++j) {
            for (uint32_t i = 0; i < uint32_t(n); ++i) {
                const uint32_t a = j * uint32_t(side) + i;
                const uint32_t c = a + uint32_t(side);
                indices.insert(indices.end(), {a, c + 1, a + 1, a, c, c + 1});
            }
        }
        shape.reset(createTriangleShape("unwrapped", list, indices,
            std::vector<MaterialInterface*>(indices.size() / 3, nullptr)));
        instance.reset(new Instance("unwrapped", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(1)));
        BakeInstanceEntry entry;
        entry.instance = instance.get();
        entry.uvTransform = &identity;
        entries.push_back(entry);
    }

    UVTransform identity;
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    std::vector<BakeInstanceEntry> entries;
};

// Cells per side for about 10k, 100k and 1M triangles.
int cellsFor(int64_t triangles)
{
    return int(std::lround(std::sqrt(double(triangles) / 2.0)));
}

void BM_MeshSearchBuild(benchmark::State& state)
{
    const UnwrappedMesh mesh(cellsFor(state.range(0)));
    for (auto _ : state) {
        MeshSearch search;
        search.build(mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange());
        benchmark::DoNotOptimize(search.getTree());
    }
    state.counters["triangles"] = double(mesh.shape->triangles.size());
    state.counters["triangles/s"] = benchmark::Counter(double(mesh.shape->triangles.size()),
        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshSearchBuild)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

constexpr int64_t LOOKUPS = 10000000;

// Arg 0: scanline order over a square texture of 10^7 texels; 1: random.
void BM_MeshSearchLookup(benchmark::State& state)
{
    static const UnwrappedMesh mesh(cellsFor(100000));
    MeshSearch search;
    search.build(mesh.entries, WindingOrder::Clockwise, UVRange(), UVRange());
    const bool random = state.range(0) != 0;
    const int side = int(std::sqrt(double(LOOKUPS)));
    int64_t found = 0, cached = 0, done = 0;
    for (auto _ : state) {
        MeshSearchCache cache{};
        uint32_t seed = 12345;
        for (int64_t k = 0; k < LOOKUPS; ++k) {
            Vec2<float> p;
            if (random) {
                seed = seed * 1664525u + 1013904223u;
                const uint32_t a = seed >> 8;
                seed = seed * 1664525u + 1013904223u;
                p = Vec2<float>(float(a) * (1.0f / 16777216.0f), float(seed >> 8) * (1.0f / 16777216.0f));
            } else {
                p = Vec2<float>((float(k % side) + 0.5f) / float(side), (float(k / side % side) + 0.5f) / float(side));
            }
            const bool wasValid = cache.valid;
            const Triangle* before = cache.element.triangle;
            MeshSearchElement out;
            if (search.lookup(p, out, cache)) {
                ++found;
                cached += wasValid && cache.valid && cache.element.triangle == before;
            }
        }
        done += LOOKUPS;
    }
    state.counters["lookups/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
    state.counters["found"] = double(found) / double(done);
    state.counters["cache hits"] = double(cached) / double(done);
}
BENCHMARK(BM_MeshSearchLookup)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
