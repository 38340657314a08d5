// Throughput of the frame filters on baked frames of 4096^2 and 8192^2
// texels, 60 percent covered by round charts: the bilinear filter followed by
// the edge dilation over a colour and a 16-component layer, the premultiply
// filter through the post-filter loop, and the image merge of four 4096^2
// inputs of 20 layers. Peak RSS is the process's; run one benchmark at a time
// (--benchmark_filter) to read it for that benchmark alone. The large frames
// and inputs live in temporary files (up to about 9 GB for 8192^2 with 16
// components, 5.4 GB for the merge inputs).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "quietio.h"

#include <benchmark/benchmark.h>

#include "config/instantiator.h"
#include "filters/bilinearfilter.h"
#include "filters/edgedilationfilter.h"
#include "filters/mergeactions.h"
#include "filters/postfilter.h"
#include "filters/premultiplyfilter.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"
#include "imageio/exrwriter.h"
#include "platform/filesystem.h"
#include "platform/runstatistics.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/uvtransform.h"
#include "scene/vertexlist.h"
#include "schema/configroot.h"
#include "tilerender/meshsearch.h"

namespace {

using namespace zr;

// Charts are disks centred in cells of 256 texels; a radius of 112 covers
// pi 112^2 / 256^2, about 60 percent.
constexpr int CELL = 256;
constexpr float CHART_RADIUS = 112.0f;

bool insideChart(int x, int y) {
    const float dx = float(x % CELL) + 0.5f - CELL / 2, dy = float(y % CELL) + 0.5f - CELL / 2;
    return dx * dx + dy * dy <= CHART_RADIUS * CHART_RADIUS;
}

using NullIO = benchio::QuietIO;

long peakRssMiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A baked frame: "Z" (covered texels 1, empty -1) and "beauty", a tiled
// colour layer or a 16-component layer, filled band by band.
std::unique_ptr<Frame> makeBakedFrame(int size, uint32_t components) {
    std::unique_ptr<Frame> frame(new Frame(Resolution(size, size)));
    auto* z = new LinearMemoryLayerT<float>("Z", frame->getResolution());
    Layer* beauty = components == 0
                        ? static_cast<Layer*>(new TiledMemoryLayerT<Color>("beauty", frame->getResolution(),
                                                                           Vec2<int>(64, 64)))
                        : new LinearMemoryLayerCF("beauty", frame->getResolution(), components);
    const int band = 64;
    std::vector<float> zRows(size_t(size) * band);
    std::vector<Color> colorRows(components == 0 ? size_t(size) * band : 0);
    std::vector<float> cfRows(size_t(size) * band * components);
    for (int y0 = 0; y0 < size; y0 += band) {
        for (int y = y0; y < y0 + band; ++y)
            for (int x = 0; x < size; ++x) {
                const size_t i = size_t(y - y0) * size + x;
                const bool covered = insideChart(x, y);
                zRows[i] = covered ? 1.0f : -1.0f;
                const float v = covered ? float((x ^ y) & 255) / 255.0f : 0.0f;
                if (components == 0)
                    colorRows[i] = Color(v, 0.5f * v, 1.0f - v, covered ? 1.0f : 0.0f);
                else
                    for (uint32_t c = 0; c < components; ++c)
                        cfRows[i * components + c] = v * float(c + 1);
            }
        const Region rows(0, y0, size, y0 + band, true);
        z->pasteRegion(rows, zRows.data(), PACKED_STRIDE);
        if (components == 0)
            static_cast<LayerT<Color>*>(beauty)->pasteRegion(rows, colorRows.data(), PACKED_STRIDE);
        else
            static_cast<CustomFloatLayer*>(beauty)->pasteRegion(rows, cfRows.data(), PACKED_STRIDE);
    }
    frame->addLayer(z);
    frame->addLayer(beauty);
    return frame;
}

void setCounters(benchmark::State& state, int size) {
    state.counters["Mpixel/s"] = benchmark::Counter(double(size) * size / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak RSS MiB"] = double(peakRssMiB());
}

// The charts as UV triangle fans of 32 segments, one instance, and the
// search over them.
struct ChartSearch {
    explicit ChartSearch(int size) {
        const int cells = size / CELL, segments = 32;
        auto* list = new VertexList(uint64_t(cells) * cells * (segments + 1), 1, 0, true);
        std::vector<uint32_t> indices;
        uint64_t v = 0;
        for (int cy = 0; cy < cells; ++cy)
            for (int cx = 0; cx < cells; ++cx) {
                const float u0 = (float(cx) + 0.5f) * CELL / float(size);
                const float v0 = (float(cy) + 0.5f) * CELL / float(size);
                const float r = CHART_RADIUS / float(size);
                const uint64_t centre = v;
                auto put = [&](float u, float w) {
                    list->setVertex(v, Vec3<float>(u, w, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f));
                    list->setUVFrame(v, 0, Vec2<float>(u, w), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
                    ++v;
                };
                put(u0, v0);
                for (int k = 0; k < segments; ++k) {
                    const float angle = 6.2831853f * float(k) / float(segments);
                    put(u0 + r * std::cos(angle), v0 + r * std::sin(angle));
                }
                for (int k = 0; k < segments; ++k)
                    indices.insert(indices.end(), {uint32_t(centre), uint32_t(centre + 1 + k),
                                                   uint32_t(centre + 1 + (k + 1) % segments)});
            }
        shape.reset(createTriangleShape("charts", list, indices,
                                        std::vector<MaterialInterface*>(indices.size() / 3, nullptr)));
        instance.reset(new Instance("charts", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(1)));
        BakeInstanceEntry entry;
        entry.instance = instance.get();
        entry.uvTransform = &identity;
        search.build({entry}, 1, UVRange(), UVRange());
    }

    UVTransform identity;
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> instance;
    MeshSearch search;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The texture bake's order: bilinear filter, then edge dilation. Args: size,
// radius, components (0: colour).
void BM_BilinearThenDilation(benchmark::State& state) {
    const int size = int(state.range(0));
    std::unique_ptr<Frame> frame = makeBakedFrame(size, uint32_t(state.range(2)));
    ChartSearch charts(size);
    std::vector<LayerObserver*> observers;
    NullIO io;
    double bilinearSeconds = 0.0, dilationSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BilinearFilter bilinear(&charts.search, "beauty", Region(size, size));
        if (!bilinear.execute(*frame, observers, io))
            state.SkipWithError("bilinear filter failed");
        bilinearSeconds += secondsSince(start);
        const auto middle = std::chrono::steady_clock::now();
        EdgeDilationFilter dilation(int32_t(state.range(1)), Color(0, 0, 0, 0), "beauty");
        if (!dilation.execute(*frame, observers, io))
            state.SkipWithError("dilation failed");
        dilationSeconds += secondsSince(middle);
    }
    const double mpixels = double(size) * size / 1e6 * double(state.iterations());
    state.counters["bilinear Mpixel/s"] = mpixels / bilinearSeconds;
    state.counters["dilation Mpixel/s"] = mpixels / dilationSeconds;
    state.counters["peak RSS MiB"] = double(peakRssMiB());
}
BENCHMARK(BM_BilinearThenDilation)
    ->ArgsProduct({{4096, 8192}, {5, 32}, {0, 16}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The loop alone: prepare and finish stay outside the timing. The argument
// is the source's component count, 0 for a colour layer (a custom-float
// layer passes through).
void BM_PremultiplyLoop(benchmark::State& state) {
    const int size = 4096;
    std::unique_ptr<Frame> frame = makeBakedFrame(size, uint32_t(state.range(0)));
    std::vector<LayerObserver*> observers;
    NullIO io;
    for (auto _ : state) {
        state.PauseTiming();
        PremultiplyFilter filter("beauty", 0.0f, Color(0.25f, 0.25f, 0.25f, 1.0f));
        filter.prepare(*frame, observers);
        state.ResumeTiming();
        applyPostFilter(Region(frame->getResolution()), filter, io);
        state.PauseTiming();
        filter.finish(*frame, observers);
        state.ResumeTiming();
    }
    setCounters(state, size);
}
BENCHMARK(BM_PremultiplyLoop)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Four 4096^2 inputs of 20 float layers (Z and 19 others), each covering a
// quadrant, blended into one frame; the driver stand-in returns at once.
void BM_ImageMerge(benchmark::State& state) {
    const int size = 4096, layers = 20;
    const std::string reserved = FileSystemUtilities::instance()->getTempFileName();
    const std::string directory = reserved + "-mergebench/";
    FileSystemUtilities::instance()->createDirectory(directory);
    std::vector<std::string> inputs;
    for (int q = 0; q < 4; ++q) {
        Frame frame(Resolution(size, size));
        std::vector<float> rows(size_t(size) * 64);
        for (int l = 0; l < layers; ++l) {
            auto* layer = new LinearMemoryLayerT<float>(l == 0 ? std::string("Z") : "layer" + std::to_string(l),
                                                         frame.getResolution());
            for (int y0 = 0; y0 < size; y0 += 64) {
                for (int y = y0; y < y0 + 64; ++y)
                    for (int x = 0; x < size; ++x) {
                        const bool mine = (x >= size / 2) == (q & 1) && (y >= size / 2) == ((q >> 1) & 1);
                        rows[size_t(y - y0) * size + x] = l == 0 ? (mine ? 1.0f : -1.0f) : float(q + l);
                    }
                layer->pasteRegion(Region(0, y0, size, y0 + 64, true), rows.data(), PACKED_STRIDE);
            }
            frame.addLayer(layer);
        }
        inputs.push_back(directory + "input" + std::to_string(q) + ".exr");
        if (!writeTiledEXRFrame(inputs.back(), frame, false)) {
            state.SkipWithError("cannot write the inputs");
            break;
        }
    }
    const ImageBakeDriver driver = [](const std::vector<std::string>&, const std::string&,
                                      const std::string&, ZRConfigBase&, uint32_t, bool, bool, uint32_t,
                                      RunStatistics&, LayerObserver**, RenderIOInterface&, bool,
                                      Frame&) -> uint32_t { return 0; };
    NullIO io;
    RunStatistics statistics("bench");
    // A benchmark skipped with an error does not enter the loop.
    for (auto _ : state) {
        ZRCComplexTypeInstantiator<ZRConfigBase> config;
        config.frameSettings.renderType.setValue(RenderType::TextureBake);
        config.frameSettings.resolution.value = Vec2<int>(size, size);
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "floor";
        config.textureBakeSettings.targets.add(&target);
        LayerObserver* slot = nullptr;
        if (runImageMergeAction(inputs, "floor", {}, config, "out", directory, false, 2, statistics, &slot,
                                io, driver) != 0)
            state.SkipWithError("merge failed");
    }
    state.counters["peak RSS MiB"] = double(peakRssMiB());
    for (const std::string& input : inputs)
        FileSystemUtilities::instance()->deleteFile(input);
    std::remove(directory.c_str());
    std::remove(reserved.c_str());
}
BENCHMARK(BM_ImageMerge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
