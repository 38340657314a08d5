// The main job in process: the example room's light-map bake with its GI
// settings, at 256 x 256 and 512 x 512, on 1, 2, 4 and 8 render threads, no
// preview. Reports texels per second, the speed-up over one thread and the
// light map's noise: the standard deviation over the mean of a patch in the
// middle of the ceiling, a flat face lit by GI alone, so runs can be set
// against time-to-noise. The preview's conversion: 64 x 64 colour tiles
// notified from 1 and 8 threads, Mpixel/s (the whole conversion runs under
// the preview's mutex, so the one-thread time per tile is its time under
// the mutex). The boundary merge (-pmb) of 20 clouds of 250k points (and a
// small size that runs anywhere) on 1 to 8 worker threads, points per
// second of all inputs.
#include "app/boundarymerge.h"
#include "app/globserver.h"
#include "app/imagebake.h"
#include "app/outputformat.h"
#include "app/rioimpl.h"
#include "app/runinputs.h"
#include "app/startup.h"
#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "platform/log.h"
#include "platform/outputfile.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "platform/runstatistics.h"
#include "schema/configroot.h"
#include "xml/xmldeserializer.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zr;

const std::vector<std::string> SCENE_FILES = {THEQUARN_EXAMPLES_DIR "/room.xml", THEQUARN_EXAMPLES_DIR "/room.qtm",
    THEQUARN_EXAMPLES_DIR "/tallBox.qtm", THEQUARN_EXAMPLES_DIR "/shortBox.qtm"};

// Standard deviation over mean of the covered texels of a square patch.
double patchNoise(Frame& frame, const Region& patch)
{
    LayerT<Color>* layer = frame.getColorLayer("tpIllumination");
    if (!layer) {
        return -1.0;
    }
    std::vector<Color> pixels(size_t(patch.width()) * size_t(patch.height()));
    layer->readRegion(patch, pixels.data(), -1);
    double sum = 0.0;
    double squares = 0.0;
    int count = 0;
    for (const Color& c : pixels) {
        if (c.a <= 0.0f) {
            continue;
        }
        const double v = (double(c.r) + double(c.g) + double(c.b)) / 3.0;
        sum += v;
        squares += v * v;
        ++count;
    }
    if (count < 2 || sum <= 0.0) {
        return -1.0;
    }
    const double mean = sum / count;
    return std::sqrt(std::max(squares / count - mean * mean, 0.0)) / mean;
}

void BM_MainJob(benchmark::State& state)
{
    const int size = int(state.range(0));
    const unsigned threads = unsigned(state.range(1));
    Logger::instance().setLevelEnabled(LOG_INFO, false);
    Logger::instance().setLevelEnabled(LOG_PROGRESS, false);
    Logger::instance().setLevelEnabled(LOG_WARNING, false);
    registerCreationHooks();
    double noise = -1.0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ZRCComplexTypeInstantiator<ZRConfigBase> configuration;
        readConfigXML(THEQUARN_EXAMPLES_DIR "/bake.xml", configuration);
        configuration.frameSettings.resolution.value = Vec2<int>(size, size);
        configuration.frameSettings.autoThreads.value = false;
        configuration.frameSettings.renderThreads.value = threads;
        RioImpl reporter(0.1f);
        RunStatistics statistics("Quarn");
        LayerObserver* observer = nullptr;
        Frame frame(Resolution(0, 0));
        const uint32_t code = runImageBakeAction(SCENE_FILES, "", "bench", configuration, 2, false, false,
            OUTPUT_NONE, statistics, &observer, reporter, false, frame);
        delete observer;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != 0) {
            state.SkipWithError("the bake failed");
            break;
        }
        // The ceiling's chart spans texels 89 to 166 by 4 to 81 of 256
        // (examples/make_meshes.cpp); a sixteenth of the map around its
        // centre.
        const int x0 = size * 120 / 256;
        const int y0 = size * 35 / 256;
        noise = patchNoise(frame, Region(x0, y0, x0 + size / 16, y0 + size / 16, true));
    }
    state.counters["texels/s"] =
        benchmark::Counter(double(size) * size * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["noise"] = noise;
    // Against the one-thread run of the same size, which runs first.
    static std::map<int, double> oneThreadSeconds;
    if (threads == 1) {
        oneThreadSeconds[size] = seconds;
    }
    const auto reference = oneThreadSeconds.find(size);
    if (reference != oneThreadSeconds.end() && seconds > 0.0) {
        state.counters["speed-up"] = reference->second / seconds;
    }
}
BENCHMARK(BM_MainJob)
    ->ArgsProduct({{256, 512}, {1, 2, 4, 8}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Shared by the notifying threads of one run.
GLObserver* sharedPreview = nullptr;
RioImpl* sharedReporter = nullptr;

void BM_PreviewNotify(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        sharedReporter = new RioImpl(0.1f);
        sharedPreview = new GLObserver(sharedReporter, 2.2f, false);
        sharedPreview->setSize(Vec2<int>(1024, 1024));
    }
    std::vector<Color> tile(64 * 64, Color(0.3f, 0.5f, 0.7f, 1.0f));
    int index = state.thread_index();
    for (auto _ : state) {
        const int x = (index % 16) * 64;
        const int y = (index / 16 % 16) * 64;
        sharedPreview->notify(Region(x, y, x + 64, y + 64, true), tile.data(), 64, "beauty");
        index += state.threads();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(64.0 * 64.0 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        delete sharedPreview;
        delete sharedReporter;
    }
}
BENCHMARK(BM_PreviewNotify)->Threads(1)->Threads(8)->UseRealTime();

// 20 photon clouds on a 5 x 4 grid of unit tiles, each reaching 0.02 into
// its neighbours, written once per size into a temporary folder.
class MergeClouds {
public:
    static constexpr int COUNT = 20;

    explicit MergeClouds(int points)
    {
        char pattern[] = "/tmp/pmbbenchXXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made ? made : "";
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(-0.02f, 1.02f);
        for (int c = 0; c < COUNT; ++c) {
            PhotonPointCloud cloud;
            for (int i = 0; i < points; ++i) {
                PointSample* sample = cloud.getFactory().createSample();
                sample->position = Vec3<float>(float(c % 5) + spread(random), float(c / 5) + spread(random), 0.0f);
                cloud.addSample(sample);
            }
            // The outputs are named after the inputs as listed: relative
            // names, read from within the folder.
            inputs.push_back("c" + std::to_string(c) + ".pc");
            savePointCloud(folder + "/" + inputs.back(), cloud);
        }
        std::filesystem::create_directory(folder + "/out");
    }
    ~MergeClouds() { std::filesystem::remove_all(folder); }

    std::string folder;
    std::vector<std::string> inputs;
};

MergeClouds& mergeClouds(int points)
{
    static std::map<int, std::unique_ptr<MergeClouds>> made;
    std::unique_ptr<MergeClouds>& clouds = made[points];
    if (!clouds) {
        clouds.reset(new MergeClouds(points));
    }
    return *clouds;
}

// Holds the calling thread (and the workers it starts) to the first `count`
// processors it may use, which the merge counts as its cores.
class ProcessorLimit {
public:
    explicit ProcessorLimit(int count)
    {
        sched_getaffinity(0, sizeof(previous), &previous);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &previous)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        }
        available = taken;
        sched_setaffinity(0, sizeof(limited), &limited);
    }
    ~ProcessorLimit() { sched_setaffinity(0, sizeof(previous), &previous); }

    int available = 0;

private:
    cpu_set_t previous;
};

void BM_BoundaryMerge(benchmark::State& state)
{
    const int points = int(state.range(0));
    const int threads = int(state.range(1));
    Logger::instance().setLevelEnabled(LOG_INFO, false);
    Logger::instance().setLevelEnabled(LOG_PROGRESS, false);
    Logger::instance().setLevelEnabled(LOG_BENCH, false);
    MergeClouds& clouds = mergeClouds(points);
    ProcessorLimit limit(threads);
    if (limit.available < threads) {
        state.SkipWithError("fewer processors than threads");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(clouds.folder);
    for (auto _ : state) {
        if (runBoundaryMergeAction(clouds.inputs, "out/", "m", 0.01f) != 0) {
            state.SkipWithError("the merge failed");
            break;
        }
    }
    std::filesystem::current_path(previous);
    state.counters["points/s"] = benchmark::Counter(
        double(points) * MergeClouds::COUNT * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BoundaryMerge)
    ->ArgsProduct({{250000}, {1, 2, 4, 8}})
    ->Args({20000, 1})
    ->Args({20000, 4})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// An output opened once the run's check has passed, as -pmb opens one per
// input, over an earlier run's file: its temporary file made and removed,
// the check made as it opens comparing it with every input, `range(0)` of
// them, as its path names it then.
void BM_OutputOpenedUnderTheRunsCheck(benchmark::State& state)
{
    const int count = int(state.range(0));
    char pattern[] = "/tmp/outcheckbenchXXXXXX";
    const char* made = mkdtemp(pattern);
    const std::string folder = made ? made : "";
    RunInputs inputs;
    std::vector<RunOutput> outputs;
    for (int i = 0; i < count; ++i) {
        const std::string input = folder + "/c" + std::to_string(i) + ".pc";
        std::FILE* file = std::fopen(input.c_str(), "w");
        if (file) {
            std::fclose(file);
        }
        inputs.add(input);
        // An earlier run's output, which the check looks at (a new file
        // replaces nothing and is not compared).
        outputs.push_back({folder + "/m_c" + std::to_string(i) + ".pc", "the boundary merge of " + input});
        file = std::fopen(outputs.back().path.c_str(), "w");
        if (file) {
            std::fclose(file);
        }
    }
    if (!inputs.allowsOutputs(outputs)) {
        state.SkipWithError("the outputs were refused");
    }
    size_t next = 0;
    for (auto _ : state) {
        OutputFile output(outputs[next].path);
        benchmark::DoNotOptimize(output.isOpen());
        output.discard();
        next = (next + 1) % outputs.size();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OutputOpenedUnderTheRunsCheck)->Arg(1)->Arg(400);

} // namespace
