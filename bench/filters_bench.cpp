// Throughput of the frame filters on baked frames of 4096^2 and 8192^2
// texels, 60 percent covered by round charts: the edge dilation over a colour
// and a 16-component layer, and the premultiply filter through the
// post-filter loop. Peak RSS is the process's; run one benchmark at a time
// (--benchmark_filter) to read it for that benchmark alone. The large frames
// live in temporary files (up to about 9 GB for 8192^2 with 16 components).
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "filters/edgedilationfilter.h"
#include "filters/postfilter.h"
#include "filters/premultiplyfilter.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "frame/tiledlayer.h"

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

class NullIO : public RenderIOInterface {
public:
    bool isAborted() override { return false; }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    void abort() override {}
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}
};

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

// Args: size, radius, components (0: colour).
void BM_EdgeDilation(benchmark::State& state) {
    const int size = int(state.range(0));
    std::unique_ptr<Frame> frame = makeBakedFrame(size, uint32_t(state.range(2)));
    std::vector<LayerObserver*> observers;
    NullIO io;
    for (auto _ : state) {
        EdgeDilationFilter filter(int32_t(state.range(1)), Color(0, 0, 0, 0), "beauty");
        if (!filter.execute(*frame, observers, io))
            state.SkipWithError("dilation failed");
    }
    setCounters(state, size);
}
BENCHMARK(BM_EdgeDilation)
    ->ArgsProduct({{4096, 8192}, {5, 32}, {0, 16}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The loop alone: prepare and finish stay outside the timing.
void BM_PremultiplyLoop(benchmark::State& state) {
    const int size = 4096;
    std::unique_ptr<Frame> frame = makeBakedFrame(size, 0);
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
BENCHMARK(BM_PremultiplyLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
