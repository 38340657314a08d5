// Per-ray run services, intersection extra data and random numbers.
#include "passes/renderpass.h"
#include "platform/random.h"
#include "platform/raycounter.h"
#include "platform/renderstats.h"
#include "platform/thread.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The load is fixed per thread, not in total, so on n threads n times as many rays run and
// ns_per_ray stays level as long as the threads don't slow each other.
const uint64_t kRaysPerThread = 100000000; // 10^8

enum class Service { AssignRayId, CountRay, TestMask, Transfer };

// One render-like thread: its own TLSData and RayCounter, running one
// service kRaysPerThread times.
class ServiceThread : public zr::ZRThread {
public:
    // The base is built before the members, so what it receives is the address of an m_data that
    // isn't constructed yet.
    explicit ServiceThread(Service service)
        : ZRThread(&m_data)
        , m_service(service)
    {
    }
    // run() uses m_data and m_counter, which are destroyed right after this body, so the thread
    // must have ended by then. perRay has joined already on its normal path; this join covers an
    // early unwind.
    ~ServiceThread() override { join(); }

    // The switch stands outside the loops, so choosing the service costs nothing per ray.
    void run() override
    {
        switch (m_service) {
        case Service::AssignRayId: {
            zr::Ray ray;
            for (uint64_t i = 0; i < kRaysPerThread; ++i) {
                benchmark::DoNotOptimize(zr::assignRayId(ray));
                // Makes the compiler assume memory was read and written, so stores of one pass
                // can't be merged with those of the next.
                benchmark::ClobberMemory();
            }
            break;
        }
        case Service::CountRay:
            for (uint64_t i = 0; i < kRaysPerThread; ++i) {
                // Cycles the argument through 0 to 7; ray 8 passes 0 again.
                m_counter.countRay(int(i & 7));
                benchmark::ClobberMemory();
            }
            // Runs once inside the timed span, so its cost is spread over the thread's 10^8 rays.
            m_counter.reset();
            break;
        case Service::TestMask: {
            zr::RenderStats object(0x4EDFF);
            uint64_t visible = 0;
            for (uint64_t i = 0; i < kRaysPerThread; ++i) {
                // A single bit that walks through all 32 positions: i = 9 gives 0x200 and i = 32
                // is back at 1. The & 31 keeps the shift below the width of the type. Of the 32
                // masks, 15 share a bit with 0x4EDFF.
                zr::RenderStats rayMask(1u << (i & 31));
                // Hides the mask from the optimizer, which could otherwise work out the tests
                // ahead of time.
                benchmark::DoNotOptimize(rayMask);
                visible += object.test(rayMask);
            }
            // Uses the sum, without which the whole loop could be dropped.
            benchmark::DoNotOptimize(visible);
            break;
        }
        case Service::Transfer: {
            zr::RayDifferential d;
            d.dPdx = zr::Vec3<float>(1, 0, 0.5f);
            d.dPdy = zr::Vec3<float>(0, 1, -0.25f);
            d.dDdx = zr::Vec3<float>(0.1f, 0, 0);
            d.dDdy = zr::Vec3<float>(0, 0.2f, 0.05f);
            zr::Vec3<float> normal(0, 0.1f, 1);
            const zr::Vec3<float> dir(0.3f, 0.2f, -1);
            zr::RayDifferential out;
            for (uint64_t i = 0; i < kRaysPerThread; ++i) {
                // Treated as changed on each pass, so transfer can't be moved out of the loop. The
                // result goes to out and never back into d, so the inputs don't drift.
                benchmark::DoNotOptimize(normal);
                d.transfer(out, normal, dir, 2.5f);
                benchmark::DoNotOptimize(out);
            }
            break;
        }
        }
    }

private:
    zr::TLSData m_data;
    zr::RayCounter m_counter;
    Service m_service;
};

// Runs the service on range(0) threads at once; reports ns per ray on each
// thread (wall time / rays per thread) and the total rate.
void perRay(benchmark::State& state, Service service)
{
    const int threads = int(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<ServiceThread>> pool;
        // The thread objects are built before the clock is read; starting and joining them is
        // timed.
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(new ServiceThread(service));
        const auto begin = std::chrono::steady_clock::now();
        for (auto& t : pool)
            t->start();
        // The clock stops when the slowest thread is done.
        for (auto& t : pool)
            t->join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Required by UseManualTime in threadCounts. With 0.2 s measured, ns_per_ray is 0.2e9 /
        // 1e8 = 2.
        state.SetIterationTime(seconds);
        state.counters["ns_per_ray"] = seconds * 1e9 / double(kRaysPerThread);
    }
    // kIsRate divides by the manual time: 4 threads taking 0.2 s give 4e8 / 0.2 = 2e9 rays per
    // second.
    state.counters["rays_per_s"] = benchmark::Counter(double(kRaysPerThread) * threads * double(state.iterations()),
        benchmark::Counter::kIsRate);
}

void threadCounts(benchmark::internal::Benchmark* b)
{
    // May be 0 when the count is unknown; then, as with 1, just the single-thread run is
    // registered.
    const int n = int(std::thread::hardware_concurrency());
    b->Arg(1);
    if (n > 1)
        b->Arg(n);
    // One iteration is enough, since each thread already loops 10^8 times inside it.
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

void BM_AssignRayId(benchmark::State& state) { perRay(state, Service::AssignRayId); }
void BM_CountRay(benchmark::State& state) { perRay(state, Service::CountRay); }
void BM_RenderStatsTest(benchmark::State& state) { perRay(state, Service::TestMask); }
void BM_Transfer(benchmark::State& state) { perRay(state, Service::Transfer); }
BENCHMARK(BM_AssignRayId)->Apply(threadCounts);
BENCHMARK(BM_CountRay)->Apply(threadCounts);
BENCHMARK(BM_RenderStatsTest)->Apply(threadCounts);
BENCHMARK(BM_Transfer)->Apply(threadCounts);

// 1000 instances with 1 to 3 uv sets, two passes with named entries; for
// each pass and instance, range(0) nested push + allocate, then the pops.
void BM_ExtraDataAllocate(benchmark::State& state)
{
    const int depth = int(state.range(0));
    const int instanceCount = 1000;

    zr::IntersectionExtraDataRegistry registry;
    registry.define("bakeNormal", 12);
    registry.define("shadowTerm", 4);
    registry.define("rnmBasis", 36);
    zr::RenderPass passes[2];
    passes[0].extraDataNames = { "bakeNormal", "shadowTerm" };
    passes[1].extraDataNames = { "rnmBasis" };

    std::vector<std::unique_ptr<zr::Shape>> shapes;
    std::vector<zr::Instance> instances(instanceCount);
    // shapes owns the shapes and the instances point into them. The pointers stay valid while the
    // vector grows, because it moves the unique_ptrs and not the shapes.
    for (int i = 0; i < instanceCount; ++i) {
        shapes.emplace_back(new zr::Shape);
        shapes.back()->vertexList = new zr::VertexList;
        // Cycles through 1, 2, 3: instance 3 has one uv set again.
        shapes.back()->vertexList->uvSets.resize(size_t(1 + i % 3));
        instances[size_t(i)].shape = shapes.back().get();
    }
    // The managers are given addresses of the registry and of the name lists, so both are filled
    // in first and stay in place for the whole run.
    zr::IntersectionExtraDataManager managers[2] = {
        zr::IntersectionExtraDataManager(&registry, &passes[0].extraDataNames),
        zr::IntersectionExtraDataManager(&registry, &passes[1].extraDataNames),
    };

    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (zr::IntersectionExtraDataManager& m : managers)
            for (zr::Instance& inst : instances) {
                for (int d = 0; d < depth; ++d) {
                    m.push();
                    benchmark::DoNotOptimize(m.allocate(&inst));
                }
                // As many pops as pushes, so the next instance starts at the same level.
                for (int d = 0; d < depth; ++d)
                    m.pop();
            }
    }
    // At depth 8 an iteration makes 2 * 1000 * 8 = 16000 allocations, the divisor below.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Push and pop included: the cost of one sample's extra data.
    state.counters["ns_per_allocate"] = seconds * 1e9 / (double(state.iterations()) * 2 * instanceCount * depth);
}
BENCHMARK(BM_ExtraDataAllocate)->DenseRange(1, 8);

void BM_NextFloat(benchmark::State& state)
{
    zr::RandomGenerator rng;
    for (auto _ : state)
        benchmark::DoNotOptimize(rng.nextFloat());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextFloat);

} // namespace
