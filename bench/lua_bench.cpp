// The Lua pass's evaluate over 256 x 256 points of a floor under occluding
// tiles and 64 shadow-casting point lights, with a 64-sample gather of the
// constant GI fake, on one thread and on every thread (samples/s): a bake()
// returning 4 numbers, the same under a 1000-line top level (rerun before
// every call), a bake() looping over the 64 lights, and no bake() with a
// 3-band SH basis.
#include "benchshading.h"
#include "config/instantiator.h"
#include "passes/luapass.h"
#include "passes/passthreaddata.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "schema/gisettings.h"
#include "shading/analyticlights.h"
#include "shading/attenuation.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/intersectionconverter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace benchshading;

constexpr int RASTER = 256;
constexpr int LIGHTS = 64;

struct LitTiles : Occluders {
    LitTiles()
    {
        zr::LightScales scales;
        scales.fill(1.0f);
        for (int l = 0; l < LIGHTS; ++l) {
            const float angle = 6.2831855f * float(l) / float(LIGHTS);
            const Vec3<float> at(6.0f * std::cos(angle), 6.0f * std::sin(angle), 4.0f);
            zr::Mtx4<float> m = zr::Mtx4<float>::identity();
            m.m[12] = at.x;
            m.m[13] = at.y;
            m.m[14] = at.z;
            scene.addLight(new zr::SimplePointLight(m, at, 3.4028235e38f, Color(1.0f, 1.0f, 1.0f, 1.0f), true,
                               new zr::StandardAttenuation(2.0f), 0, 0, 0.0f, 1, 0, 0.0f, {}, {}, scales,
                               "light" + std::to_string(l)),
                {}, zr::LIGHT_LINK_NONE);
        }
        zr::PassThreadData data(ads.get(), &pass, &renderSettings, scene.getLightSet(), &gi, nullptr, nullptr,
            nullptr, nullptr, true);
        for (int i = 0; i < RASTER; ++i) {
            for (int j = 0; j < RASTER; ++j) {
                Point p;
                // Rays start at the cell centres, from -9.96 to 9.96 in steps of 20 / 256, about
                // 0.078, and go straight down from height 0.5.
                p.ray.origin = Vec3<float>(-10.0f + 20.0f * (float(i) + 0.5f) / RASTER,
                    -10.0f + 20.0f * (float(j) + 0.5f) / RASTER, 0.5f);
                p.ray.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
                p.ray.differential = zr::RayDifferential{};
                p.ray.seedWord = 0;
                zr::Intersection hit;
                hit.clear();
                // A miss adds no point, so there can be fewer than 65,536. evaluateScript takes
                // its index modulo the number of points and so needs at least one hit.
                if (!ads->intersectUnbounded(p.ray, hit, data.rayCounter)) {
                    continue;
                }
                zr::IntersectionConverter converter(hit, p.ray, p.record, data);
                // Double dispatch: the primitive calls back into the converter, which fills
                // p.record from the hit and the ray. This has to come before push_back, which
                // copies p.
                hit.primitive->accept(converter);
                points.push_back(p);
            }
        }
        data.rayCounter.reset();
    }

    struct Point {
        zr::Ray ray;
        zr::ShadingIntersection record;
    };
    std::vector<Point> points;
};

// The first thread to get here builds the static while the others wait, as C++ guarantees for
// local statics. The call comes before the timed loop, so the building isn't measured.
LitTiles& litTiles()
{
    static LitTiles tiles;
    return tiles;
}

enum Script { BAKE4, TOP_LEVEL_1000, LIGHT_LOOP, SH3 };

std::string scriptSource(Script script)
{
    // The string leaves setup() open so that a script can add settings before the closing `end`,
    // as SH3 does. Equal minimum and maximum pin the gather at 64 samples.
    const std::string setup = "function setup() bset('gather.sampletype', 'ii') bset('gather.minsamples', 64) "
                              "bset('gather.maxsamples', 64) ";
    switch (script) {
    case BAKE4:
        return setup + "end\nfunction bake() return {1, 2, 3, 4} end\n";
    case TOP_LEVEL_1000: {
        std::string source;
        // The lines run from `x0 = 0` to `x999 = 999` and assign globals; as locals they would
        // break Lua's limit of 200 in one function.
        for (int i = 0; i < 1000; ++i) {
            source += "x" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        }
        return source + setup + "end\nfunction bake() return {1, 2, 3, 4} end\n";
    }
    case LIGHT_LOOP:
        return setup + "end\nfunction bake()\n  local c = vec3(0, 0, 0)\n"
                       "  for i = 1, getLights() do c = c + getLightCol(i) end\n"
                       "  return {getX(c), getY(c), getZ(c), 1}\nend\n";
    case SH3:
        // Three SH bands have 3 x 3 = 9 coefficients, so output.size has to change along with
        // basis.sh.bands.
        return setup + "bset('basis.type', 'sh') bset('basis.sh.bands', 3) bset('output.size', 9) end\n";
    }
    return "";
}

// One pass per script, shared by the threads; its file stays while it lives.
struct ScriptPass {
    explicit ScriptPass(Script script)
    {
        // mkstemp writes the chosen name over the six X's, so `name` must be a writable array and
        // is copied to `path` after the call.
        char name[] = "/tmp/lua_bench_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        const std::string source = scriptSource(script);
        // The file is closed before LuaPass gets its path. The `!` uses the result of write(),
        // because GCC can warn about an ignored one even under a cast to void.
        if (fd >= 0) {
            (void)!write(fd, source.data(), source.size());
            close(fd);
        }
        pass.reset(new zr::LuaPass(path, false, registry, gi, nullptr));
    }
    ~ScriptPass() { std::remove(path.c_str()); }

    std::string path;
    zr::ZRCComplexTypeInstantiator<zr::GISettingsBase> gi;
    zr::IntersectionExtraDataRegistry registry;
    // Declared last and so destroyed first: its constructor was given `registry` and `gi`.
    std::unique_ptr<zr::LuaPass> pass;
};

// The lock stays held while a pass is built, so threads asking for the same script wait and then
// share one object. The reference stays good after the unlock because no entry is removed from the
// map.
ScriptPass& scriptPass(Script script)
{
    static std::mutex lock;
    static std::map<int, std::unique_ptr<ScriptPass>> made;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<ScriptPass>& pass = made[int(script)];
    if (!pass) {
        pass.reset(new ScriptPass(script));
    }
    return *pass;
}

void evaluateScript(benchmark::State& state, Script script)
{
    flushDenormals();
    LitTiles& tiles = litTiles();
    ScriptPass& made = scriptPass(script);
    // Returning before the loop reports a script that failed as an error, not as a very short
    // time.
    if (made.pass->setupFailed()) {
        state.SkipWithError("the script's set-up failed");
        return;
    }
    zr::IntersectionExtraDataManager extra(nullptr, nullptr);
    zr::PassThreadData data(tiles.ads.get(), made.pass.get(), &tiles.renderSettings, tiles.scene.getLightSet(),
        &tiles.gi, nullptr, &extra, nullptr, nullptr, false);
    data.random.seed(int32_t(1 + state.thread_index()));
    zr::IntersectionExtraDataLayout layout(0, 0, made.pass->extraDataNames, made.registry);
    zr::IntersectionExtraDataStack stack;
    // Spreads the threads over the raster. If all rays hit, thread 1 starts at point 7919 = 30 x
    // 256 + 239, which is row 30, column 239.
    size_t next = size_t(state.thread_index()) * 7919;
    double sum = 0.0;
    for (auto _ : state) {
        LitTiles::Point& p = tiles.points[next++ % tiles.points.size()];
        stack.push();
        // The points are shared, so this thread's extraData pointer goes into a copy of the
        // record. The ray is copied too, as the context takes a non-const pointer to it.
        zr::ShadingIntersection record = p.record;
        record.extraData = stack.allocate(&layout);
        zr::Ray ray = p.ray;
        zr::ShaderContext context(&record, &ray, &data);
        Color out(0.0f, 0.0f, 0.0f, 0.0f);
        made.pass->evaluate(context, &tiles.shader, out);
        sum += out.r;
        stack.pop();
    }
    benchmark::DoNotOptimize(sum);
    // Tested after the loop because the pass can be disabled partway, which would make the
    // measured time meaningless.
    if (made.pass->disabledWhileRendering()) {
        state.SkipWithError("the pass was disabled");
    }
    // The counter is summed over the threads, so this is the throughput of all of them together,
    // not of one.
    state.counters["samples/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    data.rayCounter.reset();
}

void BM_LuaBakeFourNumbers(benchmark::State& state)
{
    evaluateScript(state, BAKE4);
}
void BM_LuaTopLevel1000Lines(benchmark::State& state)
{
    evaluateScript(state, TOP_LEVEL_1000);
}
void BM_LuaLoopOver64Lights(benchmark::State& state)
{
    evaluateScript(state, LIGHT_LOOP);
}
void BM_LuaNoBakeSH3(benchmark::State& state)
{
    evaluateScript(state, SH3);
}

const int ALL_THREADS = int(zr::detectCoreCount());

} // namespace

BENCHMARK(BM_LuaBakeFourNumbers)->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_LuaTopLevel1000Lines)->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_LuaLoopOver64Lights)->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
BENCHMARK(BM_LuaNoBakeSH3)->Threads(1)->Threads(ALL_THREADS)->UseRealTime();
