// Vertex bakes over a procedural mesh of about 10^6 vertices (a 999 x 999
// grid of quads with a wavy height): per-vertex sampling and triangle
// subdivision (MaxSamples 8) with an operator that only writes the
// position, on 1, 2, 4 and 8 bake threads, reporting samples per second
// and the scaling against one thread (the set's per-item and result locks
// are the shared parts). The vertex filter at "filterSize" 0.05 over 10^6
// vertices in 64 instances of a 124 x 124 grid, on 8 filter threads,
// reporting the samples tested per vertex.
#include "quietio.h"

#include "config/instantiator.h"
#include "passes/passthreaddata.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/vertexbakesettings.h"
#include "shading/shadercontext.h"
#include "tilerender/vertexbakecommand.h"
#include "tilerender/vertexbakeoperator.h"
#include "tilerender/vertexfilters.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace zr;

// An n x n grid of quads over [0, n]^2 with a wavy height, its normals
// from the height's slope and an identity source map.
Shape* wavyGrid(uint32_t n)
{
    const uint64_t side = uint64_t(n) + 1;
    VertexList* list = new VertexList(side * side, 1, side * side, false);
    for (uint64_t y = 0; y < side; ++y) {
        for (uint64_t x = 0; x < side; ++x) {
            const float fx = float(x), fy = float(y);
            const float h = 0.5f * std::sin(0.1f * fx) * std::cos(0.13f * fy);
            const float dx = 0.05f * std::cos(0.1f * fx) * std::cos(0.13f * fy);
            const float dy = -0.065f * std::sin(0.1f * fx) * std::sin(0.13f * fy);
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            list->setVertex(y * side + x, Vec3<float>(fx, fy, h), Vec3<float>(-dx / len, -dy / len, 1.0f / len));
            list->setSourceVertex(y * side + x, uint32_t(y * side + x));
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(n) * n * 6);
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t a = uint32_t(y * side + x);
            const uint32_t s = uint32_t(side);
            indices.insert(indices.end(), {a, a + 1, a + s + 1, a, a + s + 1, a + s});
        }
    }
    return createTriangleShape("grid", list, indices, std::vector<MaterialInterface*>(indices.size() / 3, nullptr));
}

class PositionOperator : public VertexBakeOperator {
public:
    void evaluate(ShaderContext& context, float* values) override
    {
        const Vec3<float>& p = context.hit->position;
        values[0] = p.x;
        values[1] = p.y;
        values[2] = p.z;
        values[3] = 1.0f;
    }
};

struct BakeWorld {
    BakeWorld()
        : shape(wavyGrid(999)),
          instance(new Instance("grid", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats()))
    {
        renderSettings.bias.value = 0.01f;
        vertexBake.vertexBias.value = 0.0f;
    }
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBake;
};

BakeWorld& world()
{
    static BakeWorld w;
    return w;
}

// Samples per second of the one-thread run of each mode, for the scaling.
std::map<bool, double>& singleThreadRate()
{
    static std::map<bool, double> rates;
    return rates;
}

void BM_VertexBake(benchmark::State& state)
{
    const bool subdivide = state.range(0) != 0;
    const uint32_t threads = uint32_t(state.range(1));
    BakeWorld& w = world();
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    frameSettings.renderThreads.value = threads;
    ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase> options;
    options.Type.setValue(subdivide ? VertexSamplingType::TriangleSubdiv : VertexSamplingType::PerVertex);
    options.MinSamples.value = 1;
    options.MaxSamples.value = 8;
    options.SubDivStepSize.value = 0;
    IntersectionExtraDataRegistry registry;
    PassThreadData threadData(nullptr, nullptr, &w.renderSettings, nullptr, nullptr, nullptr, nullptr, &frameSettings,
        nullptr, false);
    VertexBakeSampleGenerator generator(w.vertexBake, registry);
    PositionOperator op;
    benchio::QuietIO io;
    uint64_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        VertexSampleSet set;
        createVertexSampleSet(set, {w.instance.get()}, false, 4, &options);
        VertexBakeCommand command(&set, &generator, &op, &threadData, &w.vertexBake, &registry, "Baking Vertices",
            "Vertex Bake");
        command.execute(io);
        // Every triangle of the grid has the largest area: MaxSamples each.
        samples += subdivide ? w.shape->triangles.size() * 8 : w.shape->vertexList->getVertexCount();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadData.rayCounter.reset();
    const double rate = double(samples) / std::max(1e-9, seconds);
    state.counters["samples/s"] = rate;
    if (threads == 1) {
        singleThreadRate()[subdivide] = rate;
    }
    const auto one = singleThreadRate().find(subdivide);
    if (one != singleThreadRate().end()) {
        state.counters["efficiency"] = rate / (one->second * double(threads));
    }
}

void BM_VertexFilter(benchmark::State& state)
{
    static std::unique_ptr<Shape> shape(wavyGrid(124));
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<const Instance*> targets;
    for (int i = 0; i < 64; ++i) {
        Mtx4<float> m = Mtx4<float>::identity();
        m.m[12] = float(i % 8) * 130.0f;
        m.m[13] = float(i / 8) * 130.0f;
        instances.emplace_back(new Instance("grid", m, shape.get(), nullptr, RenderStats()));
        targets.push_back(instances.back().get());
    }
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> settings;
    settings.filterSize.value = 0.05f;
    benchio::QuietIO io;
    // The tests per vertex of one instance, filtered alone: all are alike.
    {
        VertexSampleSet set;
        createVertexSampleSet(set, {targets[0]}, false, 4, nullptr);
        VertexBakeBuffer& buffer = set.buffers.begin()->second;
        std::fill(buffer.weights.begin(), buffer.weights.end(), 1.0f);
        const uint64_t tested = filterVertexBuffer(buffer, 0.05f, 1.1f, 6.0f);
        state.counters["tested/vertex"] = double(tested) / double(buffer.vertexCount);
    }
    for (auto _ : state) {
        state.PauseTiming();
        VertexSampleSet set;
        createVertexSampleSet(set, targets, false, 4, nullptr);
        for (auto& entry : set.buffers) {
            std::fill(entry.second.values.begin(), entry.second.values.end(), 1.0f);
            std::fill(entry.second.weights.begin(), entry.second.weights.end(), 1.0f);
        }
        state.ResumeTiming();
        VertexFilterCommand command(&set, &settings, 8, "Filtering Vertex Colors");
        command.execute(io);
    }
    state.counters["vertices"] = double(targets.size() * shape->vertexList->getVertexCount());
}

} // namespace

BENCHMARK(BM_VertexBake)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->ArgNames({"subdivide", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_VertexFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
