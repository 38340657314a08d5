// The complete grid against a BVH ray tracer (Embree 3) on the same
// triangles and the same single rays: tessellated spheres inside a closed
// room, camera rays from inside the room and bounce rays from visible
// surface points. Reports rays per second of both engines and their ratio
// from one run (so both suffer the same machine load), build time and
// structure memory of both, and the rays whose answers disagree.
//
//   build/bench/intersect_compare_bench --benchmark_filter=Compare/1000000
//
// Without Embree the benchmark measures the project alone.
#include "benchmeshes.h"
#include "config/instantiator.h"
#include "intersect/completegrid.h"
#include "platform/cputopology.h"
#include "platform/raycounter.h"
#include "platform/thread.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/triangle.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"

#include <benchmark/benchmark.h>

#ifdef THEQUARN_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using zr::Vec3;

// Every visibility bit, two-sided.
constexpr uint32_t FLAGS = 0x1 | 0x2 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x10000 | 0x20000 | 0x100;

using benchmeshes::Mesh;
using benchmeshes::flushDenormals;
using benchmeshes::sphere;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The six walls of a box, each an n x n grid of quads.
Mesh room(const Vec3<float>& lo, const Vec3<float>& hi, int n)
{
    Mesh m;
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
            const uint32_t base = uint32_t(m.positions.size());
            for (int i = 0; i <= n; ++i) {
                for (int j = 0; j <= n; ++j) {
                    float p[3];
                    p[axis] = side ? h[axis] : l[axis];
                    p[a1] = l[a1] + (h[a1] - l[a1]) * float(i) / float(n);
                    p[a2] = l[a2] + (h[a2] - l[a2]) * float(j) / float(n);
                    m.positions.emplace_back(p[0], p[1], p[2]);
                    float nv[3] = {0, 0, 0};
                    nv[axis] = side ? -1.0f : 1.0f;
                    m.normals.emplace_back(nv[0], nv[1], nv[2]);
                }
            }
            const uint32_t row = uint32_t(n + 1);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const uint32_t a = base + uint32_t(i) * row + uint32_t(j);
                    m.indices.insert(m.indices.end(), {a, a + 1, a + row, a + 1, a + row + 1, a + row});
                }
            }
        }
    }
    return m;
}

struct RaySet {
    std::vector<Vec3<float>> origins, directions;
};

// One engine's answer for one ray: the instance and triangle hit (or
// ~0u), the distance and the barycentric coordinates.
struct Answer {
    uint32_t geometry = ~0u;
    uint32_t primitive = ~0u;
    float t = -1.0f, u = 0.0f, v = 0.0f;
};

#ifdef THEQUARN_HAVE_EMBREE
std::atomic<int64_t> embreeBytes{0};

bool monitor(void*, ssize_t bytes, bool)
{
    embreeBytes += bytes;
    return true;
}

// An Embree scene over the scene's triangles, one geometry per instance
// with the positions the project's shapes hold.
struct EmbreeScene {
    EmbreeScene(const zr::Scene& scene, int threads)
    {
        const std::string config = threads > 0 ? "threads=" + std::to_string(threads) : "";
        device = rtcNewDevice(config.c_str());
        rtcSetDeviceMemoryMonitorFunction(device, monitor, nullptr);
        const int64_t before = embreeBytes.load();
        const double start = now();
        handle = rtcNewScene(device);
        for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
            const zr::Shape& shape = *scene.getInstance(i)->shape;
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            const size_t n = shape.triangles.size();
            float* v = static_cast<float*>(
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
            uint32_t* idx = static_cast<uint32_t*>(
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), n));
            for (size_t k = 0; k < n; ++k) {
                for (int c = 0; c < 3; ++c) {
                    const float* p = shape.triangles[k].getVertexPosition(c);
                    v[9 * k + 3 * c] = p[0];
                    v[9 * k + 3 * c + 1] = p[1];
                    v[9 * k + 3 * c + 2] = p[2];
                    idx[3 * k + c] = uint32_t(3 * k + c);
                }
            }
            rtcCommitGeometry(g);
            rtcAttachGeometryByID(handle, g, i);
            rtcReleaseGeometry(g);
        }
        // The vertex and index buffers are the scene's own data (the
        // project keeps its vertex lists outside the structure too); the
        // structure is what the build adds.
        bufferBytes = embreeBytes.load() - before;
        rtcCommitScene(handle);
        buildSeconds = now() - start;
        bytes = embreeBytes.load() - before - bufferBytes;
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(handle);
        rtcReleaseDevice(device);
    }

    void trace(const RaySet& rays, size_t i, Answer& a) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        rh.ray.org_x = rays.origins[i].x;
        rh.ray.org_y = rays.origins[i].y;
        rh.ray.org_z = rays.origins[i].z;
        rh.ray.dir_x = rays.directions[i].x;
        rh.ray.dir_y = rays.directions[i].y;
        rh.ray.dir_z = rays.directions[i].z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.time = 0.0f;
        rh.ray.mask = ~0u;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(handle, &context, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) {
            a = Answer();
            return;
        }
        a.geometry = rh.hit.geomID;
        a.primitive = rh.hit.primID;
        a.t = rh.ray.tfar;
        a.u = rh.hit.u;
        a.v = rh.hit.v;
    }

    RTCDevice device;
    RTCScene handle;
    double buildSeconds = 0.0;
    int64_t bytes = 0;
    int64_t bufferBytes = 0;
};
#endif

struct TestScene {
    explicit TestScene(size_t target) : size(target)
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        // The room takes about 5% of the triangles.
        const int cells = std::max(4, int(std::sqrt(double(target) * 0.05 / 12.0)));
        addMesh("room", room(Vec3<float>(-60, 0, -60), Vec3<float>(60, 40, 60), cells));
        size_t triangles = size_t(cells) * size_t(cells) * 12;
        int n = 0;
        while (triangles < target) {
            const float r = 1.0f + 5.0f * uni(rng);
            const Vec3<float> c(-50.0f + 100.0f * uni(rng), r + 25.0f * uni(rng), -50.0f + 100.0f * uni(rng));
            // Uneven density: from a few hundred to tens of thousands.
            const int rings = 8 + int(std::pow(uni(rng), 2.0f) * float(target) / 3200.0f);
            Mesh m = sphere(c, r, rings, 2 * rings);
            triangles += m.indices.size() / 3;
            addMesh("sphere" + std::to_string(n++), m);
        }
        triangleCount = triangles;
        for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
            instanceIndex[scene.getInstance(i)] = i;
        }
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
        buildProject();
#ifdef THEQUARN_HAVE_EMBREE
        embree.reset(new EmbreeScene(scene, 0));
#endif
        makeCameraRays();
        makeBounceRays(rng);
    }

    void addMesh(const std::string& name, const Mesh& mesh) { benchmeshes::addShape(scene, name, mesh, FLAGS); }

    void buildProject()
    {
        ads.reset();
        const double start = now();
        ads.reset(zr::createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));
        buildSeconds = now() - start;
        bytes = static_cast<zr::CompleteGrid&>(*ads).memorySize();
    }

    static constexpr int IMAGE = 1024;
    const Vec3<float> eye{0.0f, 20.0f, -58.0f};

    Vec3<float> cameraDirection(float px, float py) const
    {
        const float sx = px / IMAGE * 2.0f - 1.0f, sy = py / IMAGE * 2.0f - 1.0f;
        return {sx, sy * 0.8f - 0.1f, 1.0f};
    }

    // 1024 x 1024 pixel centres, taken in 32 x 32 tiles as a renderer does.
    void makeCameraRays()
    {
        for (int ty = 0; ty < IMAGE; ty += 32) {
            for (int tx = 0; tx < IMAGE; tx += 32) {
                for (int y = ty; y < ty + 32; ++y) {
                    for (int x = tx; x < tx + 32; ++x) {
                        camera.origins.push_back(eye);
                        camera.directions.push_back(cameraDirection(float(x) + 0.5f, float(y) + 0.5f));
                    }
                }
            }
        }
    }

    // 2 M rays from random points on triangles that the camera sees,
    // cosine-distributed about the geometric normal turned to the side
    // from which the point is seen. The seen triangle comes from the
    // project's own answer.
    void makeBounceRays(std::mt19937& rng)
    {
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        zr::RayCounter counter;
        zr::Ray ray;
        zr::Intersection hit;
        while (bounce.origins.size() < 2000000) {
            ray.origin = eye;
            ray.direction = cameraDirection(uni(rng) * IMAGE, uni(rng) * IMAGE);
            ray.type = 0;
            if (!ads->intersectUnbounded(ray, hit, counter)) {
                continue;
            }
            const zr::Triangle& t = *static_cast<const zr::Triangle*>(hit.primitive);
            float a = uni(rng), b = uni(rng);
            if (a + b > 1) {
                a = 1 - a;
                b = 1 - b;
            }
            Vec3<float> n = t.getGeometricNormal();
            n.normalize();
            if (n.x * ray.direction.x + n.y * ray.direction.y + n.z * ray.direction.z > 0) {
                n = Vec3<float>(-n.x, -n.y, -n.z);
            }
            const Vec3<float> p = t.interpolatePosition(a, b);
            const Vec3<float> h = std::fabs(n.x) > 0.5f ? Vec3<float>(0, 1, 0) : Vec3<float>(1, 0, 0);
            Vec3<float> u(h.y * n.z - h.z * n.y, h.z * n.x - h.x * n.z, h.x * n.y - h.y * n.x);
            u.normalize();
            const Vec3<float> v(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
            const float r1 = uni(rng), r2 = uni(rng);
            const float s = std::sqrt(r1), phi = 6.2831853f * r2, z = std::sqrt(1 - r1);
            const float x = s * std::cos(phi), y = s * std::sin(phi);
            bounce.origins.emplace_back(p.x + 1e-3f * n.x, p.y + 1e-3f * n.y, p.z + 1e-3f * n.z);
            bounce.directions.emplace_back(x * u.x + y * v.x + z * n.x, x * u.y + y * v.y + z * n.y,
                x * u.z + y * v.z + z * n.z);
        }
        counter.reset();
    }

    void traceProject(const RaySet& rays, size_t i, zr::Ray& ray, zr::Intersection& hit, zr::RayCounter& counter,
        Answer& a) const
    {
        ray.origin = rays.origins[i];
        ray.direction = rays.directions[i];
        ray.type = 5;
        if (!ads->intersectUnbounded(ray, hit, counter)) {
            a = Answer();
            return;
        }
        const zr::Triangle* t = static_cast<const zr::Triangle*>(hit.primitive);
        const zr::Shape& shape = *hit.instance->shape;
        a.geometry = instanceIndex.at(hit.instance);
        a.primitive = uint32_t(t - shape.triangles.data());
        a.t = hit.t;
        a.u = hit.u;
        a.v = hit.v;
    }

    size_t size;
    zr::Scene scene;
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> settings;
    std::unique_ptr<zr::ADSInterface> ads;
    double buildSeconds = 0.0;
    uint32_t bytes = 0;
#ifdef THEQUARN_HAVE_EMBREE
    std::unique_ptr<EmbreeScene> embree;
#endif
    std::unordered_map<const zr::Instance*, uint32_t> instanceIndex;
    size_t triangleCount = 0;
    RaySet camera, bounce;
};

// One scene at a time: the 1 M scene and its two structures take about a
// gigabyte.
TestScene& sceneOf(size_t size)
{
    static std::unique_ptr<TestScene> current;
    if (!current || current->size != size) {
        current.reset();
        current.reset(new TestScene(size));
    }
    return *current;
}

constexpr size_t CHUNK = 4096;

struct Times {
    double wall = 1e30;
    // Processor time of the whole process: on a loaded machine it counts
    // only the time the tracing threads actually ran.
    double cpu = 1e30;

    void keepBest(const Times& t)
    {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

// Runs `work(first, end)` over [0, n) in chunks on `threads` threads of the
// project's thread layer; returns the wall and processor time.
template <class Work>
Times parallel(size_t n, int threads, const Work& work)
{
    struct Worker final : zr::ZRThread {
        Worker(const Work& w_, std::atomic<size_t>& next_, size_t n_) : ZRThread(nullptr), w(w_), next(next_), n(n_)
        {
        }
        void run() override
        {
            flushDenormals();
            for (;;) {
                const size_t first = next.fetch_add(CHUNK);
                if (first >= n) {
                    return;
                }
                w(first, std::min(n, first + CHUNK));
            }
        }
        const Work& w;
        std::atomic<size_t>& next;
        size_t n;
    };
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back(new Worker(work, next, n));
    }
    const double start = now();
    const std::clock_t startCpu = std::clock();
    for (auto& w : workers) {
        w->start();
    }
    for (auto& w : workers) {
        w->join();
    }
    Times t;
    t.wall = now() - start;
    t.cpu = double(std::clock() - startCpu) / CLOCKS_PER_SEC;
    return t;
}

bool nearEdge(const Answer& a)
{
    return a.geometry != ~0u && std::min(std::min(a.u, a.v), 1.0f - a.u - a.v) < 1e-4f;
}

// Rays whose answers differ: a different hit or miss, or another triangle
// at another distance. "explained" counts those where one engine's hit lies
// within float tolerance of a triangle edge or of the near limit.
void compare(const std::vector<Answer>& p, const std::vector<Answer>& e, int64_t& differ, int64_t& unexplained)
{
    differ = unexplained = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Answer& a = p[i];
        const Answer& b = e[i];
        bool same = (a.geometry == ~0u) == (b.geometry == ~0u);
        if (same && a.geometry != ~0u) {
            same = (a.geometry == b.geometry && a.primitive == b.primitive) ||
                   std::fabs(a.t - b.t) <= 1e-4f * std::max(a.t, b.t) + 1e-5f;
        }
        if (same) {
            continue;
        }
        ++differ;
        const bool nearLimit = (a.geometry != ~0u && a.t < 1e-3f) || (b.geometry != ~0u && b.t < 1e-3f);
        if (!nearEdge(a) && !nearEdge(b) && !nearLimit) {
            ++unexplained;
        }
    }
}

const int ALL_THREADS = int(zr::detectCoreCount());

// args: scene size, ray set (0 camera, 1 bounce), threads. Each round
// traces the whole ray set through the project, then through Embree; each
// engine's best round counts.
void BM_Compare(benchmark::State& state)
{
    flushDenormals();
    TestScene& s = sceneOf(size_t(state.range(0)));
    const RaySet& rays = state.range(1) == 0 ? s.camera : s.bounce;
    const int threads = int(state.range(2));
    const size_t n = rays.origins.size();
    std::vector<Answer> project(n);
    Times bestProject;
#ifdef THEQUARN_HAVE_EMBREE
    std::vector<Answer> embree(n);
    Times bestEmbree;
#endif
    const int rounds = 3;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            bestProject.keepBest(parallel(n, threads, [&](size_t first, size_t end) {
                zr::RayCounter counter;
                zr::Ray ray;
                zr::Intersection hit;
                for (size_t i = first; i < end; ++i) {
                    s.traceProject(rays, i, ray, hit, counter, project[i]);
                }
                counter.reset();
            }));
#ifdef THEQUARN_HAVE_EMBREE
            bestEmbree.keepBest(parallel(n, threads, [&](size_t first, size_t end) {
                for (size_t i = first; i < end; ++i) {
                    s.embree->trace(rays, i, embree[i]);
                }
            }));
#endif
        }
        state.SetIterationTime(bestProject.wall);
    }
    // Per second of processor time (the rate of one thread that has a core
    // to itself), and in total per second of wall time.
    state.counters["project_Mrays/cpu_s"] = double(n) / bestProject.cpu * 1e-6;
    state.counters["project_Mrays/s"] = double(n) / bestProject.wall * 1e-6;
    state.counters["hit%"] = 100.0 * double(std::count_if(project.begin(), project.end(),
                                         [](const Answer& a) { return a.geometry != ~0u; })) /
                             double(n);
#ifdef THEQUARN_HAVE_EMBREE
    state.counters["embree_Mrays/cpu_s"] = double(n) / bestEmbree.cpu * 1e-6;
    state.counters["embree_Mrays/s"] = double(n) / bestEmbree.wall * 1e-6;
    state.counters["ratio"] = bestEmbree.wall / bestProject.wall;
    state.counters["ratio_cpu"] = bestEmbree.cpu / bestProject.cpu;
    int64_t differ = 0, unexplained = 0;
    compare(project, embree, differ, unexplained);
    state.counters["differ"] = double(differ);
    state.counters["unexplained"] = double(unexplained);
#endif
}

// Build time and memory of both structures, single-threaded (Embree on one
// thread) and, for Embree, on all threads.
void BM_CompareBuild(benchmark::State& state)
{
    flushDenormals();
    TestScene& s = sceneOf(size_t(state.range(0)));
    double project = 1e30;
#ifdef THEQUARN_HAVE_EMBREE
    double embreeOne = 1e30, embreeAll = 1e30;
    int64_t structureBytes = 0, bufferBytes = 0;
#endif
    for (auto _ : state) {
        s.buildProject();
        project = std::min(project, s.buildSeconds);
#ifdef THEQUARN_HAVE_EMBREE
        {
            EmbreeScene one(s.scene, 1);
            embreeOne = std::min(embreeOne, one.buildSeconds);
            structureBytes = one.bytes;
            bufferBytes = one.bufferBytes;
        }
        {
            EmbreeScene all(s.scene, ALL_THREADS);
            embreeAll = std::min(embreeAll, all.buildSeconds);
        }
#endif
        state.SetIterationTime(project);
    }
    state.counters["triangles"] = double(s.triangleCount);
    state.counters["project_build_s"] = project;
    state.counters["project_MiB"] = double(s.bytes) / (1024.0 * 1024.0);
#ifdef THEQUARN_HAVE_EMBREE
    state.counters["embree_build_1t_s"] = embreeOne;
    state.counters["embree_build_all_s"] = embreeAll;
    state.counters["embree_MiB"] = double(structureBytes) / (1024.0 * 1024.0);
    state.counters["embree_buffers_MiB"] = double(bufferBytes) / (1024.0 * 1024.0);
    state.counters["build_ratio"] = project / embreeOne;
    state.counters["memory_ratio"] = double(s.bytes) / double(structureBytes);
#endif
}

BENCHMARK(BM_CompareBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_Compare)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {1, ALL_THREADS}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

} // namespace
