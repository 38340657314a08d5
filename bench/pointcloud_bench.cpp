// Speed of the point clouds: whole binary files of 10M Wexel points against
// plain fwrite/fread of the same bytes, streams of 10M irradiance records,
// XML files of 1M points with their peak memory, additions from 1 and 8
// threads, the boundary search between two 500k clouds, and sample creation
// on 16 threads; the kind check of a cache read for reuse on an XML cache of
// 100k points.
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zr;

namespace {

// Callers that pass the same name share one file: BM_PlainFwrite and BM_PlainFread both use
// "plain", while the binary save and load benchmarks take different names, so removing one file
// leaves the other alone.
std::string benchPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("zr_pointcloud_bench_") + name)).string();
}

// Draws from the caller's generator, so a seeded one repeats its points in every run of the same
// build. Which draw goes to x, y or z is up to the compiler, because function arguments have no
// fixed order of evaluation.
Vec3<float> randomPoint(std::mt19937& rng, bool clustered)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    if (!clustered) {
        return Vec3<float>(unit(rng) * 100, unit(rng) * 100, unit(rng) * 100);
    }
    // A few dense clusters, as surface samples gather on small objects.
    const int c = int(rng() % 16);
    // For c = 13 the cluster spans x 78 to 79, y 20 to 21 (13 % 4 = 1) and z 0 to 0.1. The largest
    // x is 15 * 6 + 1 = 91, so clusters stay inside the 0 to 100 box that BM_AddSample uses.
    return Vec3<float>(float(c * 6) + unit(rng), float(c % 4) * 20 + unit(rng), unit(rng) * 0.1f);
}

// Seeds its own generator, so calls with the same count and flag add the same points in the same
// order, and separate benchmarks work on equal data.
void fillWexel(WexelPointCloud& cloud, size_t count, bool clustered = false)
{
    std::mt19937 rng(5);
    for (size_t i = 0; i < count; ++i) {
        cloud.addSample(randomPoint(rng, clustered), uint32_t(i), Vec3<float>(0, 0, 1));
    }
}

// The log's "Reading file" and "Writing file" lines are left on.
constexpr size_t WEXEL_POINTS = 10000000;

void BM_BinarySaveWexel(benchmark::State& state)
{
    WexelPointCloud cloud;
    // Filled once ahead of the loop, so the saves alone are timed; each pass writes the same cloud
    // over the same file.
    fillWexel(cloud, WEXEL_POINTS);
    const std::string path = benchPath("wexel.pc");
    for (auto _ : state) {
        if (!savePointCloud(path, cloud)) {
            state.SkipWithError("save failed");
        }
    }
    const double bytes = double(std::filesystem::file_size(path));
    // The amount given is that of one pass: with this flag the library multiplies it by the
    // iteration count before dividing by time. Three passes of 280 MB in 1.5 s would show 560
    // MB/s.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = benchmark::Counter(double(WEXEL_POINTS), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
// A fixed count makes the library run the function once. Without it, the function is called again
// with growing counts, and the ten-million-point setup is repeated each time.
BENCHMARK(BM_BinarySaveWexel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BinaryLoadWexel(benchmark::State& state)
{
    const std::string path = benchPath("wexel_load.pc");
    {
        // The enclosing block destroys this source cloud before the loop, so it is not held in
        // memory beside the clouds being loaded.
        WexelPointCloud cloud;
        fillWexel(cloud, WEXEL_POINTS);
        savePointCloud(path, cloud);
    }
    for (auto _ : state) {
        std::unique_ptr<WexelPointCloud> cloud(new WexelPointCloud());
        if (!loadPointCloud(path, *cloud)) {
            state.SkipWithError("load failed");
        }
        // The cloud's release is not the reader's time.
        state.PauseTiming();
        cloud.reset();
        state.ResumeTiming();
    }
    const double bytes = double(std::filesystem::file_size(path));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = benchmark::Counter(double(WEXEL_POINTS), benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_BinaryLoadWexel)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same 280 MB written and read back with plain stdio.
constexpr size_t PLAIN_BYTES = WEXEL_POINTS * 28;

void BM_PlainFwrite(benchmark::State& state)
{
    std::vector<char> data(PLAIN_BYTES, 1);
    const std::string path = benchPath("plain");
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        // Closing writes out what stdio still buffers, so it belongs inside the timed pass.
        std::fclose(f);
    }
    state.counters["MB/s"] = benchmark::Counter(double(PLAIN_BYTES) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainFread(benchmark::State& state)
{
    std::vector<char> data(PLAIN_BYTES, 1);
    const std::string path = benchPath("plain");
    {
        // Writes its own input, so the benchmark also works when a filter leaves BM_PlainFwrite
        // out.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
    }
    state.counters["MB/s"] = benchmark::Counter(double(PLAIN_BYTES) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr uint32_t STREAM_RECORDS = 10000000;

void BM_IrradianceStreams(benchmark::State& state)
{
    using IrradianceCloud = KindPointCloud<IrradianceSampleFactory>;
    // No sample is added to this cloud: it supplies the factory for the one record that is reused
    // throughout, and the output streams are constructed from it.
    IrradianceCloud templateCloud(nullptr);
    IrradianceSample* s = static_cast<IrradianceSample*>(templateCloud.getFactory().createSample());
    s->normal = Vec3<float>(0, 0, 1);
    s->depth = 2;
    const std::string path = benchPath("irradiance.pc");
    const bool writing = state.range(0) == 0;
    if (!writing) {
        // The stream is destroyed at the end of this block, before the timed loop opens the same
        // path for reading.
        PointCloudOutputStream out(path, templateCloud);
        for (uint32_t i = 0; i < STREAM_RECORDS; ++i) {
            out.writeSample(*s);
        }
    }
    for (auto _ : state) {
        if (writing) {
            PointCloudOutputStream out(path, templateCloud);
            for (uint32_t i = 0; i < STREAM_RECORDS; ++i) {
                // Changes the record from write to write. Every i here is below 2^24 = 16,777,216,
                // so the conversion to float is exact.
                s->position.x = float(i);
                out.writeSample(*s);
            }
            if (!out.finish()) {
                state.SkipWithError("stream failed");
            }
        } else {
            PointCloudInputStream in(path);
            while (!in.atEnd()) {
                in.readSample(*s);
            }
        }
    }
    state.SetLabel(writing ? "write" : "read");
    // The size is calculated, not read from the file: 10,000,000 * 89 / 1e6 = 890 MB per pass. The
    // factor has to follow any change in the size of a stored record.
    state.counters["MB/s"] = benchmark::Counter(double(STREAM_RECORDS) * 89 / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = benchmark::Counter(double(STREAM_RECORDS), benchmark::Counter::kIsIterationInvariantRate);
    if (!writing) {
        std::filesystem::remove(path);
    }
}
BENCHMARK(BM_IrradianceStreams)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The process's peak resident memory in KiB, after resetting it.
void resetPeakMemory()
{
    // On Linux this write sets the VmHWM value back to the memory resident now, not to zero, so
    // whatever is still held counts in the next peak. The temporary stream is flushed and closed
    // at the end of the statement. If the file cannot be opened, the old peak stays.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Looks for the VmHWM line, whose label is six characters long; stod skips the blanks after it and
// stops at the unit. "VmHWM:   204800 kB" gives 204800, which callers divide by 1024 to get 200
// MiB. Returns 0 when there is no such line.
double peakMemoryKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            return std::stod(line.substr(6));
        }
    }
    return 0.0;
}

constexpr size_t XML_POINTS = 1000000;

void BM_XMLWexel(benchmark::State& state)
{
    const std::string path = benchPath("wexel.xml");
    const bool saving = state.range(0) == 0;
    WexelPointCloud cloud;
    fillWexel(cloud, XML_POINTS);
    if (!saving) {
        savePointCloud(path, cloud);
        // The points have served to write the file; kept, they would count in the peak measured
        // for the load.
        cloud.clear();
    }
    // Comes after the setup, whose own peak would otherwise hide that of the loop. When saving,
    // the filled cloud is still resident and is part of the figure.
    resetPeakMemory();
    for (auto _ : state) {
        if (saving) {
            savePointCloud(path, cloud);
        } else {
            std::unique_ptr<WexelPointCloud> loaded(new WexelPointCloud());
            loadPointCloud(path, *loaded);
            state.PauseTiming();
            loaded.reset();
            state.ResumeTiming();
        }
    }
    state.SetLabel(saving ? "save" : "load");
    state.counters["peakRSS_MiB"] = peakMemoryKiB() / 1024.0;
    state.counters["points/s"] = benchmark::Counter(double(XML_POINTS), benchmark::Counter::kIsIterationInvariantRate);
    if (!saving) {
        std::filesystem::remove(path);
    }
}
BENCHMARK(BM_XMLWexel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The kind check of a cache read for reuse on an XML irradiance cache of
// 100,000 samples: the header alone is parsed.
constexpr size_t KIND_CHECK_POINTS = 100000;

void BM_XMLCacheKindCheck(benchmark::State& state)
{
    const std::string path = benchPath("irradiance.xml");
    {
        // Lives only inside this block, so the cloud is gone before the peak is reset below.
        KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
        for (size_t i = 0; i < KIND_CHECK_POINTS; ++i) {
            cloud.addSample(cloud.getFactory().createSample());
        }
        savePointCloud(path, cloud);
    }
    resetPeakMemory();
    for (auto _ : state) {
        const PointCloudFileStart start = readPointCloudFileStart(path);
        benchmark::DoNotOptimize(start.typeId);
        if (start.typeId != POINT_SAMPLE_IRRADIANCE) {
            state.SkipWithError("the kind was not read");
        }
    }
    state.counters["peakRSS_MiB"] = peakMemoryKiB() / 1024.0;
    // Reported beside the peak for comparison: a reader that kept the whole file in memory would
    // raise the peak by about this much.
    state.counters["file_MiB"] = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::filesystem::remove(path);
}
BENCHMARK(BM_XMLCacheKindCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr size_t ADD_POINTS = 1000000;

// range(0): threads; range(1): 1 for clustered points.
void BM_AddSample(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const bool clustered = state.range(1) != 0;
    std::vector<std::vector<Vec3<float>>> points(threads);
    std::mt19937 rng(9);
    for (size_t i = 0; i < ADD_POINTS; ++i) {
        // Deals the points out in turn, 125,000 to each of 8 threads. The generator is used in the
        // same order for any thread count, so runs with 1 and 8 threads add the same set of
        // points.
        points[i % threads].push_back(randomPoint(rng, clustered));
    }
    const BoundingBox box(Vec3<float>(0, 0, 0), Vec3<float>(100, 100, 100));
    for (auto _ : state) {
        std::unique_ptr<WexelPointCloud> owned(new WexelPointCloud(box));
        WexelPointCloud& cloud = *owned;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while workers are already
            // running; the cloud and the points are shared by reference and must outlive the joins
            // below.
            workers.emplace_back([&cloud, &points, t] {
                // Counts per thread, so with 8 threads each index from 0 to 124,999 is passed
                // eight times.
                uint32_t index = 0;
                for (const Vec3<float>& p : points[t]) {
                    cloud.addSample(p, index++, Vec3<float>(0, 0, 1));
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
    state.SetLabel(clustered ? "clustered" : "random");
    state.counters["points/s"] = benchmark::Counter(double(ADD_POINTS), benchmark::Counter::kIsIterationInvariantRate);
}
// The work is done on other threads, whose processor time the library does not count for the
// calling thread; elapsed time makes the runs with 1 and 8 threads comparable.
BENCHMARK(BM_AddSample)
    ->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindBoundarySamples(benchmark::State& state)
{
    WexelPointCloud a, b;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Two slabs that touch along x = 50.
    for (int i = 0; i < 500000; ++i) {
        a.addSample(Vec3<float>(unit(rng) * 50, unit(rng) * 100, unit(rng) * 100), uint32_t(i), Vec3<float>(0, 0, 1));
        b.addSample(Vec3<float>(50 + unit(rng) * 50, unit(rng) * 100, unit(rng) * 100), uint32_t(i),
                    Vec3<float>(0, 0, 1));
    }
    // Done ahead of the loop so that its cost stays out of the search time.
    b.rebuildOctree();
    size_t found = 0;
    for (auto _ : state) {
        // New vectors for each pass keep the results from piling up, so found holds the count of
        // the last pass alone.
        std::vector<PointSample*> mine, theirs;
        a.findBoundarySamples(b, mine, theirs, 0.5f);
        found = mine.size() + theirs.size();
    }
    state.counters["copies"] = double(found);
    state.counters["queries/s"] = benchmark::Counter(500000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindBoundarySamples)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateSample16Threads(benchmark::State& state)
{
    const int threads = 16;
    const int perThread = 200000;
    for (auto _ : state) {
        std::unique_ptr<WexelPointSampleFactory> owned(new WexelPointSampleFactory());
        WexelPointSampleFactory& factory = *owned;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // perThread needs no capture because it is a const int with a constant initializer; a
            // value known only at run time would have to be captured. All 16 threads draw on the
            // one factory, 3,200,000 samples per pass.
            workers.emplace_back([&factory] {
                for (int i = 0; i < perThread; ++i) {
                    benchmark::DoNotOptimize(factory.createSample());
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        // The workers are joined by now, so the factory can be released, and with the clock
        // stopped.
        state.PauseTiming();
        owned.reset();
        state.ResumeTiming();
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(threads) * perThread, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CreateSample16Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
