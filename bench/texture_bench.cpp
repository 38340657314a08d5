// Texture lookups per kind on 2048^2 RGBA8 and float textures, the first
// read of the coarsest level of an 8192^2 texture (which computes every
// level), and whole-image against tiled (cache file) lookups on one 8k
// texture.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "imageio/imagereader.h"
#include "platform/cputopology.h"
#include "platform/filesystem.h"
#include "texture/ewatexture.h"
#include "texture/simpletexelbuffer.h"
#include "texture/texturecache.h"
#include "texture/texturefactory.h"

namespace {

// A procedural picture with detail at every scale.
class PatternReader : public zr::ImageReader {
public:
    PatternReader(int size, bool hdr) : size(size), hdr(hdr) {}
    bool isHDR() const override { return hdr; }
    // Both corners are inclusive, so a request from (0, 0) to (3, 1) writes eight pixels, row
    // after row without gaps. The serializer sets the pixel format and its size in bytes.
    void readPixels(const zr::Vec2<int>& min, const zr::Vec2<int>& max, void* destination,
                    zr::ColorSerializer& serializer) override {
        char* out = static_cast<char*>(destination);
        for (int y = min.y; y <= max.y; ++y)
            for (int x = min.x; x <= max.x; ++x) {
                // Red repeats every 256 pixels, green every 64 and blue every 97 rows, each within
                // 0 to 1. At x = 5, y = 3, red is 6 / 255, about 0.024. Alpha falls from 1 to 0.5
                // as red rises.
                const float a = float((x ^ y) & 255) / 255.0f;
                serializer.fromColor(zr::Color(a, float(x & 63) / 63.0f, float(y % 97) / 96.0f,
                                               1.0f - a * 0.5f),
                                     out);
                out += serializer.getPixelSize();
            }
    }
    int32_t getWidth() const override { return size; }
    int32_t getHeight() const override { return size; }
    std::string getFileName() const override { return "pattern"; }

private:
    int size;
    bool hdr;
};

// A chain held by one reference, every level loaded.
struct Chain {
    Chain(int size, int bits) {
        first = zr::createMipChain(bits, false, true, new PatternReader(size, bits == 32));
        first->addRef();
        zr::Color c;
        // One texel read from each level loads it here, outside the timed loops.
        for (zr::TexelBuffer* b = first; b; b = b->getNextLevel())
            b->getTexel(c, zr::Vec2<int>(0, 0));
    }
    ~Chain() { first->release(); }
    zr::TexelBuffer* first;
};

// One lookup's arguments: a position and its two derivatives.
struct Query {
    zr::Vec2<float> uv, dx, dy;
};

// uv in [-2, 2]; derivative lengths log-uniform in 1e-5 .. 0.2 in a random
// direction; the second derivative shorter by up to 1:40.
const std::vector<Query>& queries() {
    // Built once, on the first call, and read by all threads afterwards. The fixed seed gives
    // every texture kind the same queries.
    static const std::vector<Query> q = [] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> coord(-2.0f, 2.0f), angle(0.0f, 6.2831853f),
            logLength(std::log(1e-5f), std::log(0.2f)), ratio(0.0f, std::log(40.0f));
        // The count must stay a power of two, because runLookups wraps its index with a mask.
        std::vector<Query> v(1 << 16);
        for (Query& e : v) {
            const float l = std::exp(logLength(rng)), a = angle(rng);
            // The ratio lies between 1 and 40: l = 0.2 with the largest ratio gives m = 0.005.
            const float m = l / std::exp(ratio(rng));
            e.uv = zr::Vec2<float>(coord(rng), coord(rng));
            e.dx = zr::Vec2<float>(l * std::cos(a), l * std::sin(a));
            // At right angles to dx, since the two products in their dot product cancel.
            e.dy = zr::Vec2<float>(-m * std::sin(a), m * std::cos(a));
        }
        return v;
    }();
    return q;
}

void runLookups(benchmark::State& state, const zr::ZRTexture& texture) {
    const std::vector<Query>& q = queries();
    // Threads start 7919 queries apart, so they don't read the same texels in step. Thread 9
    // starts at 71271, which the mask wraps to 5735.
    size_t i = size_t(state.thread_index()) * 7919;
    float sum = 0.0f;
    for (auto _ : state) {
        const Query& e = q[i++ & (q.size() - 1)];
        sum += texture.lookup(e.uv, e.dx, e.dy).r;
    }
    // Keeps the sum in use, so the compiler can't drop the lookups.
    benchmark::DoNotOptimize(sum);
    // An inverted rate is seconds per iteration: 50 ns is stored as 5e-8, which the console prints
    // as 50n.
    state.counters["ns/lookup"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Indexed by the same kind number that goes to createTexture, so the order must follow those
// numbers.
const char* KIND_NAMES[] = {"simple", "ewa", "mipmap", "aniso", "prepass"};

// Args: kind, bits (8 or 32).
void BM_Lookup(benchmark::State& state) {
    // Both chains are built on the first call, before any timing, and shared by later runs and
    // threads.
    static Chain rgba8(2048, 8), rgbaFloat(2048, 32);
    const int kind = int(state.range(0));
    const Chain& chain = state.range(1) == 8 ? rgba8 : rgbaFloat;
    std::unique_ptr<zr::ZRTexture> texture(zr::TextureFactory::createTexture(chain.first, kind));
    state.SetLabel(std::string(KIND_NAMES[kind]) + (state.range(1) == 8 ? " rgba8" : " float"));
    runLookups(state, *texture);
}

long peakRssMiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB. It is the peak of the whole process so far, so earlier
    // benchmarks count too.
    return usage.ru_maxrss / 1024;
}

// The first read of the coarsest level computes the whole chain.
void BM_FirstCoarsestRead8k(benchmark::State& state) {
    uint32_t held = 0;
    for (auto _ : state) {
        // Each iteration needs a fresh chain, since levels already computed would leave nothing to
        // time.
        zr::TexelBuffer* first = zr::createMipChain(8, false, true, new PatternReader(8192, false));
        first->addRef();
        zr::TexelBuffer* coarsest = first;
        while (coarsest->getNextLevel())
            coarsest = coarsest->getNextLevel();
        zr::Color c;
        coarsest->getTexel(c, zr::Vec2<int>(0, 0));
        // Must come before the release below, which gives up the reference that holds the chain.
        held = first->getMemoryUsage();
        benchmark::DoNotOptimize(c);
        first->release();
    }
    state.counters["MiB held"] = double(held) / (1 << 20);
    state.counters["peak RSS MiB"] = double(peakRssMiB());
}

// One 8192^2 RGBA8 texture, in memory and through an uncompressed cache
// file (about 680 MB in the temporary directory while the runs last).
struct EightK {
    EightK() : chain(8192, 8) {
        reserved = zr::FileSystemUtilities::instance()->getTempFileName();
        directory = reserved + "-texbench/";
        zr::FileSystemUtilities::instance()->createDirectory(directory);
        cache.reset(zr::TextureCache::create(directory, 0, true, false));
        tiled = cache->cacheTexture("pattern8k", "||||", chain.first);
        // On failure tiled stays null, which the benchmark and the destructor both check.
        if (!tiled)
            return;
        tiled->addRef();
        // Loads every tile the queries reach, so the runs time lookups on
        // loaded tiles rather than the file.
        for (int kind : {zr::TEXTURE_EWA, zr::TEXTURE_MIPMAP}) {
            std::unique_ptr<zr::ZRTexture> t(zr::TextureFactory::createTexture(tiled, kind));
            for (const Query& e : queries())
                benchmark::DoNotOptimize(t->lookup(e.uv, e.dx, e.dy));
        }
    }
    ~EightK() {
        if (tiled)
            tiled->release();
        // The file goes before its directory, because std::remove deletes only an empty directory.
        // The cache is still alive here to name the file, as members are destroyed after this
        // body.
        zr::FileSystemUtilities::instance()->deleteFile(cache->cacheFileName("pattern8k", "||||"));
        std::remove(directory.c_str());
        std::remove(reserved.c_str());
    }
    // Declared first, so it is built before the cache uses it and destroyed after the cache.
    Chain chain;
    std::string reserved;
    std::string directory;
    std::unique_ptr<zr::TextureCache> cache;
    zr::TexelBuffer* tiled = nullptr;
};

// Building on first use spares runs that filter this benchmark out the cost of the large texture
// and its file.
EightK& eightK() {
    static EightK e;
    return e;
}

// Args: kind, tiled (0 or 1).
void BM_WholeVersusTiled8k(benchmark::State& state) {
    EightK& e = eightK();
    zr::TexelBuffer* buffer = state.range(1) ? e.tiled : e.chain.first;
    // Each thread makes this check for itself and leaves before its timing loop.
    if (!buffer) {
        state.SkipWithError("the cache file could not be written");
        return;
    }
    std::unique_ptr<zr::ZRTexture> texture(
        zr::TextureFactory::createTexture(buffer, int(state.range(0))));
    state.SetLabel(std::string(KIND_NAMES[state.range(0)]) + (state.range(1) ? " tiled" : " whole"));
    runLookups(state, *texture);
}

// Defined above the registrations because they read it during static initialization, which runs in
// order of definition within a file.
const int ALL_THREADS = int(zr::detectCoreCount());

} // namespace

BENCHMARK(BM_Lookup)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {8, 32}})
    ->Threads(1)
    ->Threads(ALL_THREADS)
    ->UseRealTime();
BENCHMARK(BM_FirstCoarsestRead8k)->Unit(benchmark::kMillisecond)->Iterations(2);
// Kinds 1 and 2 are the ones labelled ewa and mipmap, matching the kinds EightK preloads tiles
// for.
BENCHMARK(BM_WholeVersusTiled8k)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Threads(1)
    ->Threads(ALL_THREADS)
    ->UseRealTime();
