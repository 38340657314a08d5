// Benchmarks of the scene model: building a mesh of one million triangles
// (adding, sorting, welding and tangent frames apart) and the per-hit
// triangle differentials with the per-thread plane cache. Run by hand.
#include "platform/log.h"
#include "platform/thread.h"
#include "platform/workserver.h"
#include "scene/instance.h"
#include "scene/meshificator.h"
#include "scene/ray.h"
#include "scene/shape.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace zr;

namespace {

constexpr int GRID_X = 1000;
constexpr int GRID_Y = 500; // 1000 x 500 quads: one million triangles

// A gently curved grid as a mesh file delivers it: two triangles per quad,
// one uv set, source indices, the loader's switches.
std::unique_ptr<meshificator> filledGridBuilder()
{
    std::unique_ptr<meshificator> builder(new meshificator(false, true, true, true, true, 1, 0.001f, nullptr, nullptr));
    // One million, the number of addTriangle calls below.
    builder->reserve(uint64_t(GRID_X) * GRID_Y * 2);
    // Points 0.01 apart, so the grid spans 10 by 5 with a height within 0.05 of zero.
    const auto vertex = [](int x, int y) {
        return Vec3<float>(float(x) * 0.01f, float(y) * 0.01f, 0.05f * std::sin(float(x) * 0.01f) * std::cos(float(y) * 0.02f));
    };
    const auto uv = [](int x, int y) { return Vec2<float>(float(x) / GRID_X, float(y) / GRID_Y); };
    // Row by row, with GRID_X + 1 points in a row: (0, 1) is 1001 and the last point, (1000, 500),
    // is 501500.
    const auto id = [](int x, int y) { return uint32_t(y * (GRID_X + 1) + x); };
    const Vec3<float> up(0.0f, 0.0f, 1.0f);
    // One normal for all corners despite the curve. Corners that meet at a grid point therefore
    // agree in position, normal, uv and source index.
    const Vec3<float> normals[3] = {up, up, up};
    for (int y = 0; y < GRID_Y; ++y) {
        for (int x = 0; x < GRID_X; ++x) {
            const Vec3<float> a[3] = {vertex(x, y), vertex(x + 1, y), vertex(x + 1, y + 1)};
            const Vec2<float> ua[3] = {uv(x, y), uv(x + 1, y), uv(x + 1, y + 1)};
            const uint32_t sa[3] = {id(x, y), id(x + 1, y), id(x + 1, y + 1)};
            builder->addTriangle(a, normals, ua, nullptr, sa, nullptr);
            // Shares the diagonal from (x, y) to (x + 1, y + 1) with the first triangle and has
            // the same winding.
            const Vec3<float> b[3] = {vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1)};
            const Vec2<float> ub[3] = {uv(x, y), uv(x + 1, y + 1), uv(x, y + 1)};
            const uint32_t sb[3] = {id(x, y), id(x + 1, y + 1), id(x, y + 1)};
            builder->addTriangle(b, normals, ub, nullptr, sb, nullptr);
        }
    }
    return builder;
}

// 1001 * 501 = 501501, one more than the greatest index id() yields.
constexpr uint32_t SOURCE_VERTICES = (GRID_X + 1) * (GRID_Y + 1);

void BM_MeshAddTriangles(benchmark::State& state)
{
    for (auto _ : state) {
        // Created and destroyed inside the loop, so allocating and freeing the builder are part of
        // the measured time.
        auto builder = filledGridBuilder();
        benchmark::DoNotOptimize(builder->cornerCount);
    }
    state.SetItemsProcessed(state.iterations() * GRID_X * GRID_Y * 2);
}
BENCHMARK(BM_MeshAddTriangles)->Unit(benchmark::kMillisecond);

void BM_MeshSortCorners(benchmark::State& state)
{
    auto builder = filledGridBuilder();
    // A copy in the order of adding. Sorting corners that are already sorted would measure
    // something else, so each iteration puts this copy and the bounds back with the timer stopped.
    const auto added = builder->corners;
    const BoundingBox bounds = builder->bounds;
    for (auto _ : state) {
        state.PauseTiming();
        builder->corners = added;
        builder->bounds = bounds;
        state.ResumeTiming();
        builder->sortCorners();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(added.size()));
}
BENCHMARK(BM_MeshSortCorners)->Unit(benchmark::kMillisecond);

// The argument: the threads the builder's work is shared out on (1: the
// calling thread alone).
std::unique_ptr<WorkServer> shareWork(meshificator& builder, const benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    // Stays null for one thread, and the builder is then not told of any server. Otherwise the
    // builder works with a raw pointer, so the caller must hold the returned server for as long as
    // the builder shares work.
    std::unique_ptr<WorkServer> server;
    if (threads > 1) {
        server.reset(new WorkServer(threads, false));
        builder.shareWork(server.get(), threads);
    }
    return server;
}

void BM_MeshWeld(benchmark::State& state)
{
    auto builder = filledGridBuilder();
    // Welding expects sorted corners. The sort is done once, outside the loop, and each iteration
    // welds the same corners into the same mesh again.
    builder->sortCorners();
    const auto server = shareWork(*builder, state);
    WeldedMesh mesh;
    for (auto _ : state) {
        builder->weldSortedCorners(mesh, SOURCE_VERTICES, "grid");
        benchmark::DoNotOptimize(mesh.positions.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(builder->corners.size()));
}
// Wall time, because the calling thread's CPU time would leave out what the server's threads do.
BENCHMARK(BM_MeshWeld)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MeshTangentFrames(benchmark::State& state)
{
    auto builder = filledGridBuilder();
    builder->sortCorners();
    WeldedMesh mesh;
    builder->weldSortedCorners(mesh, SOURCE_VERTICES, "grid");
    // Attached after sorting and welding, so the server serves just the step that is measured.
    const auto server = shareWork(*builder, state);
    for (auto _ : state) {
        builder->buildTangentFrames(mesh);
        benchmark::DoNotOptimize(mesh.tangents[0].data());
    }
    state.SetItemsProcessed(state.iterations() * GRID_X * GRID_Y * 2);
}
BENCHMARK(BM_MeshTangentFrames)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole build step after adding: sort, weld, frames, vertex list and
// triangle ordering.
void BM_MeshBuild(benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    // One server for all iterations, which keeps the creation of its threads out of the timing.
    // For one thread the pointer is null and is passed on as such.
    std::unique_ptr<WorkServer> server(threads > 1 ? new WorkServer(threads, false) : nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        auto builder = filledGridBuilder();
        builder->shareWork(server.get(), threads);
        state.ResumeTiming();
        std::vector<std::string> names = {"map1"};
        // The unique_ptr takes over the shape that build returns.
        std::unique_ptr<Shape> shape(builder->build("grid", names, SOURCE_VERTICES));
        benchmark::DoNotOptimize(shape.get());
        // Freeing a million triangles is left out of the time. The timer must run again before the
        // loop goes round, because the next iteration starts by pausing it.
        state.PauseTiming();
        shape.reset();
        builder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * GRID_X * GRID_Y * 2);
}
BENCHMARK(BM_MeshBuild)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The main thread as a render thread sees it: a 64-entry plane cache.
void ensureThreadCache()
{
    // Static because the registered thread data is used after this function returns. The flag
    // makes the second benchmark reuse the first one's registration. There is no lock, so it has
    // to be called from the main thread.
    static TLSEntryTable table(64);
    static TLSData data;
    static bool done = false;
    if (!done) {
        table.init(64, 56);
        data.table64 = &table;
        registerMainThread(&data);
        done = true;
    }
}

// The instances point to the shape; being declared after it, they are destroyed before it.
struct HitScene {
    std::unique_ptr<Shape> shape;
    std::unique_ptr<Instance> first, second;

    HitScene()
    {
        VertexList* list = new VertexList(3, 1, 0, false);
        const Vec3<float> p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        // The normals lean differently and two aren't of unit length, so the interpolated normal
        // changes across the triangle.
        const Vec3<float> n[3] = {{0, 0, 1}, {0.2f, 0, 1}, {0, 0.2f, 1}};
        for (uint32_t v = 0; v < 3; ++v) {
            list->setVertex(v, p[v], n[v]);
            // uv equals the x and y of the point, so it moves one for one with the position in
            // object space.
            list->setUVFrame(v, 0, Vec2<float>(p[v].x, p[v].y), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
        }
        shape.reset(createTriangleShape("tri", list, {0, 1, 2}, {nullptr}));
        Mtx4<float> a = Mtx4<float>::identity(), b = Mtx4<float>::identity();
        a.m[12] = 1.0f;
        b.m[0] = b.m[5] = b.m[10] = 2.0f;
        first.reset(new Instance("first", a, shape.get(), nullptr, RenderStats(0x4EDFF)));
        second.reset(new Instance("second", b, shape.get(), nullptr, RenderStats(0x4EDFF)));
    }
};

// Argument: 1 instance (the planes stay cached) or 2 alternating (every
// call recomputes them).
void BM_TriangleFillHit(benchmark::State& state)
{
    ensureThreadCache();
    HitScene scene;
    // With argument 1 both slots hold the same instance, so the loop below is identical in both
    // cases and only the pointer pattern differs.
    const Transform* instances[2] = {scene.first.get(), state.range(0) == 2 ? scene.second.get() : scene.first.get()};
    Ray ray;
    ray.direction = Vec3<float>(0, 0, -1);
    // Inside the triangle for both instances: moving back by 1 gives (0.25, 0.25), halving gives
    // (0.625, 0.125), and both sums are below 1.
    const Vec3<float> position(1.25f, 0.25f, 0), normal(0, 0, 1);
    size_t i = 0;
    for (auto _ : state) {
        // Set anew for each call, as fillHit gets the ray itself and what it leaves there must not
        // feed the next call. These stores are timed too.
        ray.differential.dPdx = Vec3<float>(0.01f, 0, 0);
        ray.differential.dPdy = Vec3<float>(0, 0.01f, 0);
        ray.differential.dDdx = Vec3<float>(0.001f, 0, 0);
        ray.differential.dDdy = Vec3<float>(0, 0.001f, 0);
        scene.shape->triangles[0].fillHit(ray, instances[i++ & 1], false, position, normal);
        benchmark::DoNotOptimize(ray.differential);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriangleFillHit)->Arg(1)->Arg(2);

void BM_TriangleGetUVDifferentials(benchmark::State& state)
{
    ensureThreadCache();
    HitScene scene;
    const Transform* instances[2] = {scene.first.get(), state.range(0) == 2 ? scene.second.get() : scene.first.get()};
    const Vec3<float> dPdx(0.01f, 0, 0), dPdy(0, 0.01f, 0);
    Vec2<float> dx, dy;
    size_t i = 0;
    for (auto _ : state) {
        // Here the position differentials are constant inputs and the results go to dx and dy, so
        // nothing needs resetting.
        scene.shape->triangles[0].getUVDifferentials(dx, dy, dPdx, dPdy, 0, instances[i++ & 1]);
        benchmark::DoNotOptimize(dx);
        benchmark::DoNotOptimize(dy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TriangleGetUVDifferentials)->Arg(1)->Arg(2);

} // namespace
