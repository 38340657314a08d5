// Deposits into the path tracer cache from one and many threads: one
// thread gives what a brute-force nearest search over every point gives;
// many threads lose no update and never make two points where one would
// take both deposits, also when the two deposits fall on either side of a
// face or corner of the deposits' grid.
#include "ptcachetest.h"

#include "platform/thread.h"
#include "platform/vecops.h"
#include "ptcache/pathtracerquery.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace zr;
using pttest::deposit;

struct Deposit {
    Vec3<float> p;
    Vec3<float> n;
    Vec3<float> e;
};

// A reference cache: the nearest accepted point within the spacing over a
// plain list, or a new point.
struct BruteForce {
    struct Point {
        Vec3<float> p, n, e;
        int32_t count;
    };
    void add(const Deposit& d, float spacing, float cosine)
    {
        const float p[3] = {d.p.x, d.p.y, d.p.z};
        const float n[3] = {d.n.x, d.n.y, d.n.z};
        PathTracerQuery query;
        query.position = p;
        query.normal = n;
        query.normalThreshold = cosine;
        query.radiusSquared = spacing * spacing;
        Point* best = nullptr;
        float bestD2 = FLT_MAX;
        for (Point& c : points) {
            const float q[3] = {c.p.x, c.p.y, c.p.z};
            const float nq[3] = {c.n.x, c.n.y, c.n.z};
            float d2;
            if (query.accepts(q, nq, 0.0011f, false, d2) && d2 < bestD2) {
                bestD2 = d2;
                best = &c;
            }
        }
        if (best) {
            best->e = vecops::add(best->e, d.e);
            ++best->count;
        } else {
            points.push_back({d.p, d.n, d.e, 1});
        }
    }
    std::vector<Point> points;
};

const PathTracerSample& point(const PathTracerCache& cache, size_t i)
{
    return *static_cast<const PathTracerSample*>(cache.pointCloud->samples[i]);
}

TEST(PathTracerCacheDeposits, OneThreadFindsWhatABruteForceSearchFinds)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const Vec3<float> normals[] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {1, 0, 0}, {0, -1, 0}};
    std::vector<Deposit> deposits;
    for (int i = 0; i < 10000; ++i) {
        deposits.push_back({Vec3<float>(u(rng), u(rng), 0.2f * u(rng)), normals[rng() % 4],
            Vec3<float>(u(rng), u(rng), u(rng))});
    }
    for (const float spacing : {0.01f, 0.05f, 0.2f}) {
        PathTracerCache cache;
        cache.createPointCloud(pttest::box(1.0f), spacing, 0.9f, false);
        BruteForce reference;
        for (const Deposit& d : deposits) {
            deposit(cache, d.p, d.n, d.e);
            reference.add(d, spacing, 0.9f);
        }
        ASSERT_EQ(cache.pointCloud->samples.size(), reference.points.size()) << spacing;
        for (size_t i = 0; i < reference.points.size(); ++i) {
            const PathTracerSample& s = point(cache, i);
            const BruteForce::Point& r = reference.points[i];
            ASSERT_EQ(s.numSamples, r.count) << spacing << " " << i;
            ASSERT_EQ(s.position.x, r.p.x);
            ASSERT_EQ(s.irradiance.x, r.e.x);
            ASSERT_EQ(s.irradiance.z, r.e.z);
        }
    }
}

// Makes every deposit of a list once, starting at its own place in it.
class PairDepositor : public ZRThread {
public:
    PairDepositor(PathTracerCache& cache_, const std::vector<Deposit>& deposits_, size_t first_)
        : ZRThread(nullptr), cache(cache_), deposits(deposits_), first(first_)
    {
    }
    ~PairDepositor() override { join(); }
    void run() override
    {
        for (size_t k = 0; k < deposits.size(); ++k) {
            const Deposit& d = deposits[(first + k) % deposits.size()];
            deposit(cache, d.p, d.n, d.e);
        }
    }
    PathTracerCache& cache;
    const std::vector<Deposit>& deposits;
    size_t first;
};

TEST(PathTracerCacheDeposits, ManyThreadsMergeEveryPairAcrossTheGrid)
{
    // Spacing 0.04; the grid's cells are a little over twice that. Each
    // pair's two deposits lie 0.6 spacings apart, on either side of a cell
    // face, edge or corner, or within one cell; pairs are far apart.
    const float spacing = 0.04f;
    const float cell = 2.5f * spacing;
    const float half = 0.3f * spacing;
    // Offsets across the normal: a deposit in front of a point would not
    // merge into it (the leak test), which would make the outcome depend on
    // the order.
    struct Offset {
        Vec3<float> o;
        Vec3<float> n;
    };
    const float d = 0.57735f * half;
    const Offset offsets[] = {{{half, 0, 0}, {0, 0, 1}}, {{0, half, 0}, {0, 0, 1}}, {{0, 0, half}, {1, 0, 0}},
        {{d, d, d}, {0.70710677f, -0.70710677f, 0}}, {{0, 0, 0}, {0, 1, 0}}};
    std::vector<Deposit> deposits;
    uint32_t pairs = 0;
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 12; ++y) {
            const Offset& o = offsets[(x + y) % 5];
            // A cell corner or the middle of a cell edge.
            const Vec3<float> site(float(2 * x + 1) * cell, float(2 * y + 1) * cell + (x % 3 == 1 ? 0.5f * cell : 0.0f),
                x % 3 == 2 ? 0.5f * cell : 0.0f);
            deposits.push_back({vecops::sub(site, o.o), o.n, Vec3<float>(1, 2, 3)});
            deposits.push_back({vecops::add(site, o.o), o.n, Vec3<float>(1, 2, 3)});
            ++pairs;
        }
    }
    const uint32_t threads = 8;
    for (int run = 0; run < 4; ++run) {
        PathTracerCache cache;
        cache.createPointCloud(pttest::box(4.0f), spacing, 0.9f, false);
        {
            std::vector<std::unique_ptr<PairDepositor>> workers;
            for (uint32_t t = 0; t < threads; ++t) {
                workers.emplace_back(new PairDepositor(cache, deposits, t * 37));
                workers.back()->start();
            }
        }
        ASSERT_EQ(cache.pointCloud->samples.size(), pairs) << run;
        for (size_t i = 0; i < pairs; ++i) {
            const PathTracerSample& s = point(cache, i);
            EXPECT_EQ(s.numSamples, int32_t(2 * threads)) << i;
            EXPECT_EQ(s.irradiance.z, float(3 * 2 * threads)) << i;
        }
    }
}

} // namespace
