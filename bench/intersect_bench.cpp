// Rays per second per thread through the complete grid, on procedural
// scenes of tessellated spheres of uneven density on a ground plane, for
// camera-like coherent rays and random incoherent bounce rays; and the
// build time and size of the structure.
#include "benchmeshes.h"
#include "config/instantiator.h"
#include "intersect/completegrid.h"
#include "intersect/grid.h"
#include "platform/cputopology.h"
#include "platform/raycounter.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

using zr::Vec3;

constexpr uint32_t ALL_VISIBLE = 0x1 | 0x2 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x10000 | 0x20000;

using benchmeshes::Mesh;
using benchmeshes::flushDenormals;
using benchmeshes::sphere;

void addShape(zr::Scene& scene, const std::string& name, const Mesh& mesh)
{
    benchmeshes::addShape(scene, name, mesh, ALL_VISIBLE);
}

// Appends one triangle of its own corners, facing +z.
void addTriangle(Mesh& m, const Vec3<float>& p, const Vec3<float>& q, const Vec3<float>& r)
{
    const uint32_t first = uint32_t(m.positions.size());
    m.positions.insert(m.positions.end(), {p, q, r});
    m.normals.insert(m.normals.end(), 3, Vec3<float>(0.0f, 0.0f, 1.0f));
    m.indices.insert(m.indices.end(), {first, first + 1, first + 2});
}

Mesh ground(float size, int cells)
{
    Mesh m;
    for (int i = 0; i <= cells; ++i) {
        for (int j = 0; j <= cells; ++j) {
            m.positions.emplace_back(-size + 2 * size * float(i) / float(cells), 0.0f,
                -size + 2 * size * float(j) / float(cells));
            m.normals.emplace_back(0.0f, 1.0f, 0.0f);
        }
    }
    const uint32_t row = uint32_t(cells + 1);
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            const uint32_t a = uint32_t(i) * row + uint32_t(j);
            m.indices.insert(m.indices.end(), {a, a + 1, a + row, a + 1, a + row + 1, a + row});
        }
    }
    return m;
}

// A scene with its structures (default nesting, and one flat grid with
// nesting off) and bounce rays from random points of its surfaces.
struct BenchScene {
    struct Incoherent {
        Vec3<float> origin, direction;
    };

    // Builds the default structure and the bounce rays.
    void finish(std::mt19937& rng)
    {
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
        ads.reset(zr::createCompleteGrid(scene, settings, nullptr, 0, nullptr, nullptr));

        // Incoherent rays: from random surface points, cosine-distributed
        // about the geometric normal.
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        for (int i = 0; i < 1 << 16; ++i) {
            const zr::Instance* inst = scene.getInstance(uint32_t(uni(rng) * float(scene.getInstanceCount() - 1)));
            const auto& tris = inst->shape->triangles;
            const zr::Triangle& t = tris[size_t(uni(rng) * float(tris.size() - 1))];
            float a = uni(rng), b = uni(rng);
            if (a + b > 1) {
                a = 1 - a;
                b = 1 - b;
            }
            Vec3<float> n = t.getGeometricNormal();
            n.normalize();
            const Vec3<float> p = t.interpolatePosition(a, b);
            // Orthonormal frame about n.
            const Vec3<float> h = std::fabs(n.x) > 0.5f ? Vec3<float>(0, 1, 0) : Vec3<float>(1, 0, 0);
            Vec3<float> u(h.y * n.z - h.z * n.y, h.z * n.x - h.x * n.z, h.x * n.y - h.y * n.x);
            u.normalize();
            const Vec3<float> v(n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x);
            const float r1 = uni(rng), r2 = uni(rng);
            const float s = std::sqrt(r1), phi = 6.2831853f * r2, z = std::sqrt(1 - r1);
            const float x = s * std::cos(phi), y = s * std::sin(phi);
            Incoherent ray;
            ray.origin = Vec3<float>(p.x + 1e-3f * n.x, p.y + 1e-3f * n.y, p.z + 1e-3f * n.z);
            ray.direction = Vec3<float>(x * u.x + y * v.x + z * n.x, x * u.y + y * v.y + z * n.y,
                x * u.z + y * v.z + z * n.z);
            incoherent.push_back(ray);
        }
    }

    // The structure with nesting (`flat` false) or without.
    zr::ADSInterface& structure(bool flat)
    {
        if (!flat) {
            return *ads;
        }
        if (!flatAds) {
            flatSettings.gridMaxDepth.value = 0;
            flatAds.reset(zr::createCompleteGrid(scene, flatSettings, nullptr, 0, nullptr, nullptr));
        }
        return *flatAds;
    }

    zr::Scene scene;
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> settings;
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> flatSettings;
    std::unique_ptr<zr::ADSInterface> ads;
    std::unique_ptr<zr::ADSInterface> flatAds;
    std::vector<Incoherent> incoherent;
    size_t triangleCount = 0;
    // The instancing mode the build uses (-1: the default).
    int instancing = -1;
};

// About `target` triangles: a ground of 20% of them and spheres of random
// sizes and tessellations for the rest.
struct TestScene : BenchScene {
    explicit TestScene(size_t target)
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const int cells = int(std::sqrt(double(target) * 0.2 / 2.0));
        addShape(scene, "ground", ground(50.0f, cells));
        size_t triangles = size_t(cells) * size_t(cells) * 2;
        int n = 0;
        while (triangles < target) {
            const float r = 1.0f + 5.0f * uni(rng);
            const Vec3<float> c(-40.0f + 80.0f * uni(rng), r, -40.0f + 80.0f * uni(rng));
            // Uneven density: from a few hundred to tens of thousands.
            const int rings = 8 + int(std::pow(uni(rng), 2.0f) * float(target) / 3200.0f);
            Mesh m = sphere(c, r, rings, 2 * rings);
            triangles += m.indices.size() / 3;
            addShape(scene, "sphere" + std::to_string(n++), m);
        }
        triangleCount = triangles;
        finish(rng);
    }
};

// Long slivers: 80 x 80 upright pipes of 16 sides (32 triangles each, every
// one as long as the pipe) across a box of 100 x 100 x 100, 204,800
// triangles. Each triangle crosses a whole column of voxels.
constexpr int64_t SLIVERS = 204800;
// The slivers beside one huge triangle of side 10^2, 10^4 or 10^6, leaning
// across all three axes away from them (few rays reach it): the root grid's
// box is the triangle's, the rays the pipes'.
constexpr int64_t SLIVERS_HUGE_1E2 = -2;
constexpr int64_t SLIVERS_HUGE_1E4 = -4;
constexpr int64_t SLIVERS_HUGE_1E6 = -6;
// The 10^2 one again with gridDensity 8.
constexpr int64_t SLIVERS_HUGE_1E2_DENSE = -3;
// 10^5 copies of one triangle in one shape (build only: every ray that
// meets them tests them all).
constexpr int64_t COINCIDENT = -1;
constexpr int COINCIDENT_COPIES = 100000;

// Copies and near-copies (build only): 2 x 10^4 copies of one triangle
// among 2,000 small triangles; 10^4 copies each moved by up to 10^-7;
// 2 x 10^4 copies 0 to 3 ulps apart; 2,000 instances of a 60-triangle
// sphere each moved by up to 10^-6 (copied into the scene); 200 instances
// of it at one place under instancing Always; 1,000 and 4,000 under
// AutoDetect (copied).
constexpr int64_t COPIES_AMONG_OTHERS = -10;
constexpr int64_t NEAR_COPIES = -11;
constexpr int64_t ULP_COPIES = -12;
constexpr int64_t MOVED_INSTANCES = -13;
constexpr int64_t COINCIDENT_ALWAYS = -14;
constexpr int64_t COINCIDENT_AUTO_1000 = -15;
constexpr int64_t COINCIDENT_AUTO_4000 = -16;

struct CopyScene : BenchScene {
    explicit CopyScene(int64_t kind)
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const Vec3<float> a(0.0f, 0.0f, 0.0f), b(1.0f, 0.2f, 0.3f), c(0.1f, 1.0f, 0.6f);
        Mesh m;
        auto triangle = [&](const Vec3<float>& p, const Vec3<float>& q, const Vec3<float>& r) {
            addTriangle(m, p, q, r);
        };
        auto moved = [&](const Vec3<float>& p, const Vec3<float>& d) { return Vec3<float>(p.x + d.x, p.y + d.y, p.z + d.z); };
        auto ulps = [&](const Vec3<float>& p) {
            float v[3] = {p.x, p.y, p.z};
            for (float& x : v) {
                for (int k = int(uni(rng) * 3.999f); k > 0; --k) {
                    x = std::nextafter(x, 2.0f);
                }
            }
            return Vec3<float>(v[0], v[1], v[2]);
        };
        if (kind == COPIES_AMONG_OTHERS) {
            for (int i = 0; i < 20000; ++i) {
                triangle(a, b, c);
            }
            for (int i = 0; i < 2000; ++i) {
                const Vec3<float> p(uni(rng), uni(rng), uni(rng));
                triangle(p, Vec3<float>(p.x + 0.02f, p.y, p.z), Vec3<float>(p.x, p.y + 0.02f, p.z + 0.01f));
            }
        } else if (kind == NEAR_COPIES) {
            for (int i = 0; i < 10000; ++i) {
                const Vec3<float> d(1e-7f * uni(rng), 1e-7f * uni(rng), 1e-7f * uni(rng));
                triangle(moved(a, d), moved(b, d), moved(c, d));
            }
        } else if (kind == ULP_COPIES) {
            for (int i = 0; i < 20000; ++i) {
                triangle(ulps(a), ulps(b), ulps(c));
            }
        }
        if (!m.indices.empty()) {
            triangleCount = m.indices.size() / 3;
            addShape(scene, "copies", m);
        } else {
            // Instances of one small sphere.
            const Mesh ball = sphere(Vec3<float>(0.0f, 0.0f, 0.0f), 1.0f, 4, 10);
            const int count = kind == MOVED_INSTANCES ? 2000 : kind == COINCIDENT_ALWAYS ? 200
                              : kind == COINCIDENT_AUTO_1000 ? 1000 : 4000;
            if (kind == COINCIDENT_ALWAYS) {
                instancing = 2;
            }
            zr::Shape* shape = benchmeshes::addMeshShape(scene, "ball", ball);
            for (int i = 0; i < count; ++i) {
                zr::Mtx4<float> at = zr::Mtx4<float>::identity();
                if (kind == MOVED_INSTANCES) {
                    at.m[12] = 1e-6f * uni(rng);
                    at.m[13] = 1e-6f * uni(rng);
                    at.m[14] = 1e-6f * uni(rng);
                }
                scene.addInstance(new zr::Instance("ball" + std::to_string(i), at, shape, nullptr,
                                      zr::RenderStats(ALL_VISIBLE)),
                    {}, zr::LIGHT_LINK_NONE);
            }
            triangleCount = size_t(count) * (ball.indices.size() / 3);
        }
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }
};

struct SliverScene : BenchScene {
    explicit SliverScene(float hugeSide = 0.0f, float density = 1.0f)
    {
        settings.gridDensity.value = density;
        flatSettings.gridDensity.value = density;
        constexpr int PIPES = 80, SIDES = 16;
        constexpr float SIZE = 100.0f, RADIUS = 0.3f;
        Mesh m;
        for (int i = 0; i < PIPES; ++i) {
            for (int j = 0; j < PIPES; ++j) {
                const float cx = (float(i) + 0.5f) * SIZE / PIPES, cz = (float(j) + 0.5f) * SIZE / PIPES;
                const uint32_t first = uint32_t(m.positions.size());
                for (int k = 0; k < SIDES; ++k) {
                    const float phi = 6.2831853f * float(k) / SIDES;
                    const Vec3<float> n(std::cos(phi), 0.0f, std::sin(phi));
                    m.positions.emplace_back(cx + RADIUS * n.x, 0.0f, cz + RADIUS * n.z);
                    m.positions.emplace_back(cx + RADIUS * n.x, SIZE, cz + RADIUS * n.z);
                    m.normals.push_back(n);
                    m.normals.push_back(n);
                }
                for (int k = 0; k < SIDES; ++k) {
                    const uint32_t a = first + uint32_t(2 * k), b = first + uint32_t(2 * ((k + 1) % SIDES));
                    m.indices.insert(m.indices.end(), {a, a + 1, b, b, a + 1, b + 1});
                }
            }
        }
        triangleCount = m.indices.size() / 3;
        // First: the bounce rays start on the first instance.
        addShape(scene, "pipes", m);
        if (hugeSide > 0.0f) {
            const float s = hugeSide, at = 2.0f * std::max(hugeSide, SIZE);
            Mesh huge;
            huge.positions = {
                Vec3<float>(at, 0.0f, at), Vec3<float>(at, s, at + s), Vec3<float>(at + s, 0.5f * s, at)};
            huge.normals.assign(3, Vec3<float>(0.0f, 1.0f, 0.0f));
            huge.indices = {0, 1, 2};
            addShape(scene, "huge", huge);
            triangleCount += 1;
        }
        std::mt19937 rng(7);
        finish(rng);
    }
};

struct CoincidentScene : BenchScene {
    CoincidentScene()
    {
        Mesh m;
        m.positions = {Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.2f, 0.3f), Vec3<float>(0.1f, 1.0f, 0.6f)};
        m.normals.assign(3, Vec3<float>(0.0f, 0.0f, 1.0f));
        for (int i = 0; i < COINCIDENT_COPIES; ++i) {
            m.indices.insert(m.indices.end(), {0, 1, 2});
        }
        triangleCount = COINCIDENT_COPIES;
        addShape(scene, "copies", m);
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }
};

BenchScene& sceneOf(int64_t size)
{
    if (size == SLIVERS) {
        static SliverScene slivers;
        return slivers;
    }
    if (size == SLIVERS_HUGE_1E2) {
        static SliverScene slivers(1e2f);
        return slivers;
    }
    if (size == SLIVERS_HUGE_1E2_DENSE) {
        static SliverScene slivers(1e2f, 8.0f);
        return slivers;
    }
    if (size == SLIVERS_HUGE_1E4) {
        static SliverScene slivers(1e4f);
        return slivers;
    }
    if (size == SLIVERS_HUGE_1E6) {
        static SliverScene slivers(1e6f);
        return slivers;
    }
    if (size == COINCIDENT) {
        static CoincidentScene copies;
        return copies;
    }
    if (size <= COPIES_AMONG_OTHERS && size >= COINCIDENT_AUTO_4000) {
        // One at a time: each is built for its own rows only.
        static std::unique_ptr<CopyScene> copies;
        static int64_t kind = 0;
        if (kind != size) {
            copies.reset();
            copies.reset(new CopyScene(size));
            kind = size;
        }
        return *copies;
    }
    if (size <= 100000) {
        static TestScene small(100000);
        return small;
    }
    static TestScene large(1000000);
    return large;
}

constexpr int IMAGE = 1024;
constexpr int TILE = 32;

// Primary rays of a 1024 x 1024 pinhole camera, one 32 x 32 tile per
// iteration, tiles taken in turn by the threads.
void BM_CoherentRays(benchmark::State& state)
{
    flushDenormals();
    BenchScene& s = sceneOf(state.range(0));
    zr::ADSInterface& ads = s.structure(state.range(1) != 0);
    zr::RayCounter counter;
    zr::Ray ray;
    zr::Intersection hit;
    const Vec3<float> eye(0.0f, 25.0f, -70.0f);
    const int tilesPerRow = IMAGE / TILE;
    int tile = state.thread_index();
    int64_t rays = 0, hits = 0;
    for (auto _ : state) {
        const int tx = (tile % tilesPerRow) * TILE, ty = ((tile / tilesPerRow) % tilesPerRow) * TILE;
        for (int y = ty; y < ty + TILE; ++y) {
            for (int x = tx; x < tx + TILE; ++x) {
                const float sx = (float(x) + 0.5f) / IMAGE * 2.0f - 1.0f;
                const float sy = (float(y) + 0.5f) / IMAGE * 2.0f - 1.0f;
                ray.origin = eye;
                ray.direction = Vec3<float>(sx, sy - 0.35f, 1.0f);
                ray.type = 0;
                hits += ads.intersectUnbounded(ray, hit, counter);
            }
        }
        rays += TILE * TILE;
        tile += state.threads();
    }
    benchmark::DoNotOptimize(hits);
    state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate |
        benchmark::Counter::kAvgThreads);
    state.counters["hit%"] = benchmark::Counter(rays ? 100.0 * double(hits) / double(rays) : 0.0,
        benchmark::Counter::kAvgThreads);
    counter.reset();
}

// Bounce rays from random surface points, 1024 per iteration.
void BM_IncoherentRays(benchmark::State& state)
{
    flushDenormals();
    BenchScene& s = sceneOf(state.range(0));
    zr::ADSInterface& ads = s.structure(state.range(1) != 0);
    zr::RayCounter counter;
    zr::Ray ray;
    zr::Intersection hit;
    size_t next = size_t(state.thread_index()) * 4099;
    int64_t rays = 0, hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            const BenchScene::Incoherent& r = s.incoherent[next++ & (s.incoherent.size() - 1)];
            ray.origin = r.origin;
            ray.direction = r.direction;
            ray.type = 5;
            hits += ads.intersectUnbounded(ray, hit, counter);
        }
        rays += 1024;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate |
        benchmark::Counter::kAvgThreads);
    state.counters["hit%"] = benchmark::Counter(rays ? 100.0 * double(hits) / double(rays) : 0.0,
        benchmark::Counter::kAvgThreads);
    counter.reset();
}

// Building the structure over the scene on range(1) threads, with nesting
// off when range(2) is set; reports its size.
void BM_Build(benchmark::State& state)
{
    flushDenormals();
    BenchScene& s = sceneOf(state.range(0));
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> settings;
    if (state.range(2)) {
        settings.gridMaxDepth.value = 0;
    }
    if (s.instancing >= 0) {
        settings.useInstancing.setValue(uint32_t(s.instancing));
    }
    uint32_t bytes = 0, voxels = 0;
    uint64_t entries = 0, nestedPairs = 0, nestedTests = 0;
    for (auto _ : state) {
        std::unique_ptr<zr::ADSInterface> ads(zr::createCompleteGrid(s.scene, settings, nullptr, 0, nullptr, nullptr,
            uint32_t(state.range(1))));
        const zr::CompleteGrid& grid = static_cast<zr::CompleteGrid&>(*ads);
        bytes = grid.memorySize();
        voxels = grid.root->voxelCount;
        nestedPairs = grid.root->nestedLayoutPairs();
        nestedTests = grid.root->nestedOverlapTests();
        entries = 0;
        for (int64_t v = 0; v < int64_t(voxels); ++v) {
            entries += grid.root->voxelElementCount(v);
        }
    }
    state.counters["triangles"] = double(s.triangleCount);
    // The root grid's voxels and (voxel, element) entries.
    state.counters["voxels"] = double(voxels);
    state.counters["entries"] = double(entries);
    state.counters["memoryMiB"] = double(bytes) / (1024.0 * 1024.0);
    // The root grid's nested grids' work: the pairs their layouts listed
    // and the overlap tests those made.
    state.counters["nestedPairs"] = double(nestedPairs);
    state.counters["nestedTests"] = double(nestedTests);
}

// Near-copies against their flat build: `count` copies of one triangle of
// extent about 1, each moved by up to `offset` on every axis, alone or
// among 2,000 small triangles across the same box; the same with each
// corner moved on its own (a doubled face exported again), also beside one
// triangle of side 10 across their box (which sizes the root grid's cells
// like theirs); a face of `count` triangles over the unit square in eight
// layers `offset` apart along its normal; `count` instances of a
// 60-triangle ball under one matrix beside 1,500 placed at random; or
// `count` copies of a 960-triangle ball in one mesh (a re-exported asset),
// alone or on a ground of 20,000 triangles 100 wide (which makes the root
// grid's cells as large as the ball): each vertex moved by up to
// `offset`, each triangle's corners listed from a corner picked at random,
// or as they are.
enum NearKind {
    NEAR_ALONE,
    NEAR_AMONG_OTHERS,
    NEAR_FACE_LAYERS,
    CORNERS_ALONE,
    CORNERS_AMONG_OTHERS,
    CORNERS_BESIDE_LARGE,
    INSTANCES_AT_ONE_PLACE,
    BALL_MOVED,
    BALL_ROTATED,
    BALL_COPIES,
    BALL_MOVED_ON_GROUND,
    BALL_ROTATED_ON_GROUND,
    BALL_COPIES_ON_GROUND
};

struct NearCopyScene : BenchScene {
    NearCopyScene(int count, float offset, int kind)
    {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        if (kind == INSTANCES_AT_ONE_PLACE) {
            addBalls(count, rng);
            return;
        }
        if (kind >= BALL_MOVED) {
            addBallCopies(count, offset, kind, rng);
            return;
        }
        Mesh m;
        auto triangle = [&](const Vec3<float>& p, const Vec3<float>& q, const Vec3<float>& r) {
            addTriangle(m, p, q, r);
        };
        if (kind == NEAR_FACE_LAYERS) {
            const int side = std::max(1, int(std::sqrt(double(count) / 16.0)));
            for (int layer = 0; layer < 8; ++layer) {
                const float z = float(layer) * offset;
                for (int i = 0; i < side; ++i) {
                    for (int j = 0; j < side; ++j) {
                        const float x0 = float(i) / float(side), x1 = float(i + 1) / float(side);
                        const float y0 = float(j) / float(side), y1 = float(j + 1) / float(side);
                        triangle(Vec3<float>(x0, y0, z), Vec3<float>(x1, y0, z), Vec3<float>(x0, y1, z));
                        triangle(Vec3<float>(x1, y0, z), Vec3<float>(x1, y1, z), Vec3<float>(x0, y1, z));
                    }
                }
            }
        } else {
            const bool ownCorners =
                kind == CORNERS_ALONE || kind == CORNERS_AMONG_OTHERS || kind == CORNERS_BESIDE_LARGE;
            const Vec3<float> a(0.0f, 0.0f, 0.0f), b(1.0f, 0.2f, 0.3f), c(0.1f, 1.0f, 0.6f);
            auto move = [&]() { return Vec3<float>(offset * uni(rng), offset * uni(rng), offset * uni(rng)); };
            auto moved = [](const Vec3<float>& p, const Vec3<float>& d) {
                return Vec3<float>(p.x + d.x, p.y + d.y, p.z + d.z);
            };
            for (int i = 0; i < count; ++i) {
                const Vec3<float> d = move();
                if (ownCorners) {
                    const Vec3<float> e = move(), f = move();
                    triangle(moved(a, d), moved(b, e), moved(c, f));
                } else {
                    triangle(moved(a, d), moved(b, d), moved(c, d));
                }
            }
            if (kind == NEAR_AMONG_OTHERS || kind == CORNERS_AMONG_OTHERS) {
                for (int i = 0; i < 2000; ++i) {
                    const Vec3<float> p(uni(rng), uni(rng), uni(rng));
                    triangle(p, Vec3<float>(p.x + 0.02f, p.y, p.z), Vec3<float>(p.x, p.y + 0.02f, p.z + 0.01f));
                }
            }
            if (kind == CORNERS_BESIDE_LARGE) {
                triangle(Vec3<float>(-5.0f, 0.0f, -5.0f), Vec3<float>(-5.0f, 10.0f, 5.0f),
                    Vec3<float>(5.0f, 5.0f, -5.0f));
            }
        }
        triangleCount = m.indices.size() / 3;
        addShape(scene, "near", m);
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }

    // `count` instances of one ball at the origin, and 1,500 more each at a
    // random place within 20 of it.
    void addBalls(int count, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> uni(-20.0f, 20.0f);
        const Mesh ball = sphere(Vec3<float>(0.0f, 0.0f, 0.0f), 1.0f, 4, 10);
        zr::Shape* shape = benchmeshes::addMeshShape(scene, "ball", ball);
        for (int i = 0; i < count + 1500; ++i) {
            zr::Mtx4<float> at = zr::Mtx4<float>::identity();
            if (i >= count) {
                at.m[12] = uni(rng);
                at.m[13] = uni(rng);
                at.m[14] = uni(rng);
            }
            scene.addInstance(
                new zr::Instance("ball" + std::to_string(i), at, shape, nullptr, zr::RenderStats(ALL_VISIBLE)), {},
                zr::LIGHT_LINK_NONE);
        }
        triangleCount = size_t(count + 1500) * (ball.indices.size() / 3);
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }

    // `count` copies of a ball of 16 rings and 32 segments (960 triangles)
    // of radius 1, in one mesh.
    void addBallCopies(int count, float offset, int kind, std::mt19937& rng)
    {
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const bool onGround = kind >= BALL_MOVED_ON_GROUND;
        const int copying = onGround ? kind - (BALL_MOVED_ON_GROUND - BALL_MOVED) : kind;
        const Mesh ball = sphere(Vec3<float>(0.0f, onGround ? 1.0f : 0.0f, 0.0f), 1.0f, 16, 32);
        Mesh m;
        for (int i = 0; i < count; ++i) {
            const uint32_t first = uint32_t(m.positions.size());
            for (const Vec3<float>& p : ball.positions) {
                m.positions.push_back(copying == BALL_MOVED ? Vec3<float>(p.x + offset * uni(rng),
                                                                  p.y + offset * uni(rng), p.z + offset * uni(rng))
                                                            : p);
            }
            m.normals.insert(m.normals.end(), ball.normals.begin(), ball.normals.end());
            for (size_t t = 0; t < ball.indices.size(); t += 3) {
                const size_t from = copying == BALL_ROTATED ? size_t(uni(rng) * 2.999f) : 0;
                for (size_t k = 0; k < 3; ++k) {
                    m.indices.push_back(first + ball.indices[t + (from + k) % 3]);
                }
            }
        }
        triangleCount = m.indices.size() / 3;
        addShape(scene, "balls", m);
        if (onGround) {
            const Mesh floor = ground(50.0f, 100);
            triangleCount += floor.indices.size() / 3;
            addShape(scene, "ground", floor);
        }
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }
};

// The near-copies built at the default depth and at gridMaxDepth 0, one
// after the other in the same run, on one thread: the ratios of their
// build times (the least of three each, in real time and in the process's
// CPU time, which a loaded machine moves less) and sizes. Arguments: the
// count, the offset as mantissa and decimal exponent, the kind.
void BM_NearCopiesAgainstFlat(benchmark::State& state)
{
    flushDenormals();
    const float offset = float(state.range(1)) * std::pow(10.0f, float(state.range(2)));
    const NearCopyScene s(int(state.range(0)), offset, int(state.range(3)));
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> nested, flat;
    flat.gridMaxDepth.value = 0;
    struct Least {
        double seconds = INFINITY, cpuSeconds = INFINITY, bytes = 0.0;
    };
    auto build = [&](const zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase>& settings, Least& least) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        std::unique_ptr<zr::ADSInterface> ads(
            zr::createCompleteGrid(s.scene, settings, nullptr, 0, nullptr, nullptr, 1));
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        least.seconds = std::min(least.seconds, seconds);
        least.cpuSeconds = std::min(least.cpuSeconds, cpu);
        least.bytes = double(static_cast<zr::CompleteGrid&>(*ads).memorySize());
    };
    // Three builds each, taken in turn: both see the same load.
    Least withNesting, without;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            build(nested, withNesting);
            build(flat, without);
        }
    }
    auto ratio = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
    state.counters["triangles"] = double(s.triangleCount);
    state.counters["nestedMs"] = 1e3 * withNesting.seconds;
    state.counters["flatMs"] = 1e3 * without.seconds;
    state.counters["timeRatio"] = ratio(withNesting.seconds, without.seconds);
    state.counters["cpuRatio"] = ratio(withNesting.cpuSeconds, without.cpuSeconds);
    state.counters["nestedMiB"] = withNesting.bytes / (1024.0 * 1024.0);
    state.counters["memoryRatio"] = ratio(withNesting.bytes, without.bytes);
}

void nearCopyRows(benchmark::internal::Benchmark* b)
{
    for (const int kind : {NEAR_ALONE, NEAR_AMONG_OTHERS}) {
        for (const int count : {1000, 5000, 20000}) {
            for (int exponent = -7; exponent <= -2; ++exponent) {
                b->Args({count, 1, exponent, kind});
            }
        }
    }
    for (int exponent = -4; exponent <= -2; ++exponent) {
        b->Args({8000, 1, exponent, NEAR_FACE_LAYERS});
    }
    // Corners moved on their own by 1e-3 to 3e-2.
    for (const int kind : {CORNERS_ALONE, CORNERS_AMONG_OTHERS, CORNERS_BESIDE_LARGE}) {
        for (const int count : {1000, 5000, 20000}) {
            for (const int exponent : {-3, -2}) {
                for (const int mantissa : {1, 3}) {
                    b->Args({count, mantissa, exponent, kind});
                }
            }
        }
    }
    for (const int count : {1000, 4000}) {
        b->Args({count, 0, 0, INSTANCES_AT_ONE_PLACE});
    }
    // A whole mesh copied in place: moved by 1e-3, corners listed from
    // another corner, as it is; alone and on a ground.
    for (const int ground : {0, BALL_MOVED_ON_GROUND - BALL_MOVED}) {
        for (const int count : {200, 400}) {
            b->Args({count, 1, -3, BALL_MOVED + ground});
            b->Args({count, 0, 0, BALL_ROTATED + ground});
            b->Args({count, 0, 0, BALL_COPIES + ground});
        }
    }
}

const int ALL_THREADS = int(zr::detectCoreCount());

// Arguments: the scene (its triangles, SLIVERS for the pipes, a negative
// code for the pipes beside a huge triangle or for the coincident copies),
// then for the build the threads, and whether nesting is off.
BENCHMARK(BM_Build)
    ->Args({100000, 1, 0})
    ->Args({1000000, 1, 0})
    ->Args({1000000, ALL_THREADS, 0})
    ->Args({1000000, 1, 1})
    ->Args({SLIVERS, 1, 0})
    ->Args({SLIVERS, 1, 1})
    ->Args({SLIVERS_HUGE_1E2, 1, 0})
    ->Args({SLIVERS_HUGE_1E4, 1, 0})
    ->Args({SLIVERS_HUGE_1E6, 1, 0})
    ->Args({SLIVERS_HUGE_1E6, 1, 1})
    ->Args({COINCIDENT, 1, 0})
    ->Args({COINCIDENT, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
// The copies and near-copies, once each, with nesting and without.
BENCHMARK(BM_Build)
    ->Args({COPIES_AMONG_OTHERS, 1, 0})
    ->Args({COPIES_AMONG_OTHERS, 1, 1})
    ->Args({NEAR_COPIES, 1, 0})
    ->Args({NEAR_COPIES, 1, 1})
    ->Args({ULP_COPIES, 1, 0})
    ->Args({ULP_COPIES, 1, 1})
    ->Args({MOVED_INSTANCES, 1, 0})
    ->Args({MOVED_INSTANCES, 1, 1})
    ->Args({COINCIDENT_ALWAYS, 1, 0})
    ->Args({COINCIDENT_ALWAYS, 1, 1})
    ->Args({COINCIDENT_AUTO_1000, 1, 0})
    ->Args({COINCIDENT_AUTO_1000, 1, 1})
    ->Args({COINCIDENT_AUTO_4000, 1, 0})
    ->Args({COINCIDENT_AUTO_4000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_NearCopiesAgainstFlat)->Apply(nearCopyRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CoherentRays)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Threads(1)
    ->Threads(ALL_THREADS)
    ->UseRealTime();
BENCHMARK(BM_IncoherentRays)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({SLIVERS, 0})
    ->Args({SLIVERS, 1})
    ->Args({SLIVERS_HUGE_1E2, 0})
    ->Args({SLIVERS_HUGE_1E2_DENSE, 0})
    ->Args({SLIVERS_HUGE_1E4, 0})
    ->Args({SLIVERS_HUGE_1E6, 0})
    ->Args({SLIVERS_HUGE_1E6, 1})
    ->Threads(1)
    ->Threads(ALL_THREADS)
    ->UseRealTime();

} // namespace
