// Gather sample sets: borrowing, the initial pass, adaptive refinement and
// its invariants, and the statistics of a finished set.
#include "platform/random.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace zr;

const float PI = 3.14159265f;
// A budget no test reaches: the pilot refines until the tree is complete.
const uint32_t UNBOUNDED = 0xFFFFFFFFu;

// Hands every due sample the result of `value` at its jittered point, as
// the gather does; returns the number of results stored.
uint32_t run(SampleSet& set, const std::function<float(const GatherSample&)>& value, uint32_t budget = 100000,
    const std::function<void()>& afterEach = nullptr)
{
    uint32_t n = 0;
    while (!set.isComplete() && n < budget) {
        set.jitteredDirection(false);
        const float v = value((*set.samples)[size_t(set.getTotalIndex())]);
        const float rgb[3] = {v, v, v};
        set.adaptiveGather(rgb, 0.0f, 1.0f, 0);
        ++n;
        if (afterEach) {
            afterEach();
        }
    }
    return n;
}

TEST(SampleSet, NestedSetsBorrowInOrderAndKeepCapacity)
{
    SampleSetList list;
    RandomGenerator rng(1);
    SampleSet outer, inner;
    outer.create(0, PI, 16, UNBOUNDED, rng, list);
    inner.create(1, PI, 64, UNBOUNDED, rng, list);
    EXPECT_EQ(list.inUse, 2);
    ASSERT_EQ(list.storages.size(), 2u);
    EXPECT_EQ(outer.storage, list.storages[0]);
    EXPECT_EQ(inner.storage, list.storages[1]);
    // Refine the inner set deeply, then give both back.
    run(inner, [](const GatherSample& s) { return s.samplePhiPos < 2048 ? 0.0f : 1.0f; });
    const size_t capacity = inner.samples->capacity();
    ASSERT_GT(inner.samples->size(), size_t(inner.distributor->cellCount));
    inner.release();
    outer.release();
    EXPECT_EQ(list.inUse, 0);

    SampleSet again, reused;
    again.create(0, PI, 16, UNBOUNDED, rng, list);
    reused.create(1, PI, 64, UNBOUNDED, rng, list);
    EXPECT_EQ(reused.storage, list.storages[1]);
    EXPECT_EQ(reused.samples->capacity(), capacity);
    EXPECT_EQ(reused.samples->size(), size_t(reused.distributor->cellCount));
    for (const GatherSample& s : *reused.samples) {
        EXPECT_EQ(s.count, 0u);
        EXPECT_EQ(s.error, 0.0f);
        EXPECT_EQ(s.heapPos, -1);
        EXPECT_EQ(s.flags, 1);
    }
    reused.release();
    again.release();
    list.clear();
    EXPECT_TRUE(list.storages.empty());
}

TEST(SampleSet, OneRingWrapsInPhi)
{
    SampleSetList list;
    RandomGenerator rng(1);
    SampleSet set;
    set.create(1, PI, 0, 0, rng, list);
    ASSERT_EQ(set.thetaCount, 1u);
    ASSERT_EQ(set.phiCount, 3u);
    const GatherSample& last = (*set.samples)[2];
    EXPECT_EQ(last.neighbours[3], 0);
    EXPECT_EQ(last.neighbours[7], 1);
    for (int k : {0, 1, 2, 4, 5, 6}) {
        EXPECT_EQ(last.neighbours[k], -1);
    }
    set.release();
}

// The pilot ends after the cells; then one fresh ray a cell.
TEST(SampleSet, EqualResultsEndAfterTheCells)
{
    SampleSetList list;
    RandomGenerator rng(3);
    for (uint32_t count : {0u, 64u, 256u}) {
        SampleSet set;
        set.create(0, PI, count, UNBOUNDED, rng, list);
        EXPECT_EQ(run(set, [](const GatherSample&) { return 0.5f; }), 2 * set.distributor->cellCount);
        EXPECT_EQ(set.samples->size(), size_t(set.distributor->cellCount));
        EXPECT_TRUE(set.isComplete());
        set.release();
    }
}

// All cells 0 but one, which differs by d.
bool splitsWithOneOddCell(float d)
{
    SampleSetList list;
    RandomGenerator rng(5);
    SampleSet set;
    set.create(1, PI, 64, UNBOUNDED, rng, list);
    const int32_t odd = 37;
    const uint32_t N = set.distributor->cellCount;
    for (uint32_t i = 0; i < N; ++i) {
        const float v = int32_t(i) == odd ? d : 0.0f;
        const float rgb[3] = {v, v, v};
        set.adaptiveGather(rgb, 0.0f, 1.0f, 0);
    }
    const bool split = set.samples->size() > N;
    if (split) {
        EXPECT_NEAR((*set.samples)[odd].error, d * d / 12.0f, 1e-6f);
    }
    set.release();
    return split;
}

TEST(SampleSet, RefinementThreshold)
{
    EXPECT_TRUE(splitsWithOneOddCell(0.5f));
    EXPECT_FALSE(splitsWithOneOddCell(0.48f));
}

TEST(SampleSet, ChildHoldingTheParentsRayIsNotTracedAgain)
{
    SampleSetList list;
    RandomGenerator rng(5);
    SampleSet set;
    set.create(1, PI, 64, UNBOUNDED, rng, list);
    const uint32_t N = set.distributor->cellCount;
    for (uint32_t i = 0; i < N; ++i) {
        GatherSample& s = (*set.samples)[i];
        // Every ray went through child 2 (high theta, low phi).
        s.sampleThetaPos = s.thetaPos + 768;
        s.samplePhiPos = s.phiPos + 256;
        const float v = i == 37 ? 1.0f : 0.0f;
        const float rgb[3] = {v, v, v};
        set.adaptiveGather(rgb, 0.0f, 1.0f, 0);
    }
    ASSERT_FALSE(set.isComplete());
    const int32_t parent = set.splittingSquare();
    const int32_t first = (*set.samples)[size_t(parent)].firstChild;
    const float inherited = (*set.samples)[size_t(parent)].radiance[0];
    ASSERT_NE(first, -1);
    std::vector<int32_t> traced;
    const float values[4] = {0.25f, 0.5f, -1.0f, 0.75f};
    while (set.splittingSquare() == parent) {
        const int32_t i = set.getTotalIndex();
        traced.push_back(i - first);
        const float v = values[i - first];
        const float rgb[3] = {v, v, v};
        GatherSample& s = (*set.samples)[size_t(i)];
        s.sampleThetaPos = s.thetaPos;
        s.samplePhiPos = s.phiPos;
        set.adaptiveGather(rgb, 0.0f, 1.0f, 0);
    }
    EXPECT_EQ(traced, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ((*set.samples)[size_t(first + 2)].radiance[0], inherited);
    EXPECT_NEAR((*set.samples)[size_t(parent)].radiance[0], (0.25f + 0.5f + inherited + 0.75f) / 4.0f, 1e-6f);
    set.release();
}

// ---- invariants after every split ----

int32_t wrap(int32_t phi, int32_t span)
{
    phi %= span;
    return phi < 0 ? phi + span : phi;
}

bool contains(const GatherSample& s, int32_t theta, int32_t phi)
{
    return theta >= s.thetaPos && theta < s.thetaPos + s.size && phi >= s.phiPos && phi < s.phiPos + s.size;
}

// The deepest square not deeper than `depth` that contains the position.
int32_t deepest(const SampleSet& set, int32_t theta, int32_t phi, int32_t depth)
{
    const std::vector<GatherSample>& S = *set.samples;
    int32_t at = (theta / 1024) * int32_t(set.phiCount) + phi / 1024;
    while (S[size_t(at)].firstChild != -1 && S[size_t(at)].depth < depth) {
        int32_t next = -1;
        for (int c = 0; c < 4; ++c) {
            if (contains(S[size_t(S[size_t(at)].firstChild + c)], theta, phi)) {
                next = S[size_t(at)].firstChild + c;
            }
        }
        if (next == -1) {
            return -2;
        }
        at = next;
    }
    return at;
}

void checkHeap(const SampleSet& set, const SampleHeap& heap, const char* which)
{
    const std::vector<GatherSample>& S = *set.samples;
    ASSERT_GE(heap.entries.size(), 1u);
    EXPECT_EQ(heap.entries[0], -1);
    for (int32_t i = 1; i <= heap.size(); ++i) {
        const int32_t s = heap.entries[size_t(i)];
        ASSERT_EQ(S[size_t(s)].heapPos, i) << which;
        if (i > 1) {
            ASSERT_LE(S[size_t(s)].error, S[size_t(heap.entries[size_t(i / 2)])].error) << which;
        }
    }
}

void checkInvariants(const SampleSet& set)
{
    const std::vector<GatherSample>& S = *set.samples;
    const int32_t span = 1024 * int32_t(set.phiCount);
    const int32_t height = 1024 * int32_t(set.thetaCount);
    const int dT[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    const int dP[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (size_t i = 0; i < S.size(); ++i) {
        const GatherSample& s = S[i];
        if (s.firstChild != -1) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            const int32_t theta = dT[k] < 0 ? s.thetaPos - 1 : (dT[k] > 0 ? s.thetaPos + s.size : s.thetaPos);
            const int32_t phi = wrap(dP[k] < 0 ? s.phiPos - 1 : (dP[k] > 0 ? s.phiPos + s.size : s.phiPos), span);
            const int32_t expected = (theta < 0 || theta >= height) ? -1 : deepest(set, theta, phi, s.depth);
            ASSERT_EQ(s.neighbours[k], expected) << "square " << i << " slot " << k;
        }
    }
    if (!set.heap->empty() || set.cellHeaps->size()) {
        checkHeap(set, *set.heap, "top");
        for (const SampleHeap& h : *set.cellHeaps) {
            checkHeap(set, h, "cell");
        }
    }
}

TEST(SampleSet, RefinementKeepsHeapsAndLinksAndEnds)
{
    std::mt19937 random(2024);
    SampleSetList list;
    RandomGenerator rng(9);
    int totalSplits = 0, roundsSplit = 0;
    for (int round = 0; round < 12; ++round) {
        const uint32_t kind = uint32_t(round % 2);
        const uint32_t count = std::vector<uint32_t>{0, 16, 30, 64}[size_t(round % 4)];
        // A soft and a sharp edge at random places in the grid.
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float a = unit(random), b = unit(random), c = unit(random) * 6.0f;
        SampleSet set;
        set.create(kind, PI, count, UNBOUNDED, rng, list);
        const float span = 1024.0f * float(set.phiCount), height = 1024.0f * float(set.thetaCount);
        const auto value = [&](const GatherSample& s) {
            const float u = float(s.sampleThetaPos) / height, v = float(s.samplePhiPos) / span;
            const float sharp = u + 0.3f * std::sin(c * v * 6.2831853f) > a ? 1.0f : 0.0f;
            return sharp + 0.5f * std::sin(6.2831853f * (b + v)) * u;
        };
        size_t lastSize = set.samples->size();
        int splits = 0;
        const uint32_t stored = run(set, value, 200000, [&]() {
            if (set.samples->size() != lastSize) {
                lastSize = set.samples->size();
                ++splits;
                checkInvariants(set);
            }
        });
        EXPECT_TRUE(set.isComplete()) << "round " << round << " after " << stored;
        totalSplits += splits;
        roundsSplit += splits > 0 ? 1 : 0;
        checkInvariants(set);
        set.release();
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GE(roundsSplit, 8);
    EXPECT_GT(totalSplits, 200);
    std::printf("%d splits in %d rounds\n", totalSplits, roundsSplit);
}

// A cell whose leaves can no longer be split (in a real run all of size 2
// or less after a full refinement of about 262,000 splits) while its summed
// error stays high leaves the top heap, and the refinement still ends. The
// test takes the leaves out of the cell's heap instead of splitting them all.
TEST(SampleSet, RefinementEndsWhenACellRunsOutOfSquares)
{
    SampleSetList list;
    RandomGenerator rng(11);
    SampleSet set;
    set.create(1, PI, 16, UNBOUNDED, rng, list);
    const float height = 1024.0f * float(set.thetaCount), span = 1024.0f * float(set.phiCount);
    const auto value = [&](const GatherSample& s) {
        const float u = float(s.sampleThetaPos) / height, v = float(s.samplePhiPos) / span;
        return u + 0.2f * v > 0.55f ? 10.0f : 0.0f;
    };
    int32_t emptied = -1;
    const uint32_t stored = run(set, value, 100000, [&]() {
        const int32_t square = set.splittingSquare();
        // Only as a split begins: its first child is due.
        if (emptied != -1 || square == -1 || set.getTotalIndex() != (*set.samples)[size_t(square)].firstChild) {
            return;
        }
        const int32_t splitting = (*set.samples)[size_t(square)].cell;
        for (size_t c = 0; c < set.cellHeaps->size(); ++c) {
            SampleHeap& cellHeap = (*set.cellHeaps)[c];
            if (int32_t(c) != splitting && !cellHeap.empty() && (*set.samples)[c].error > 0.02f) {
                while (!cellHeap.empty()) {
                    cellHeap.remove(cellHeap.top());
                }
                emptied = int32_t(c);
                return;
            }
        }
    });
    ASSERT_NE(emptied, -1);
    EXPECT_TRUE(set.isComplete()) << stored;
    const GatherSample& cell = (*set.samples)[size_t(emptied)];
    EXPECT_EQ(cell.heapPos, -1);
    EXPECT_GT(cell.error, 0.02f);
    checkInvariants(set);
    set.release();
}

// ---- the estimate ----

// A pattern with sharp edges that keeps the pilot splitting.
float stripes(const SampleSet& set, const GatherSample& s)
{
    const float u = float(s.sampleThetaPos) / (1024.0f * float(set.thetaCount));
    const float v = float(s.samplePhiPos) / (1024.0f * float(set.phiCount));
    return std::fmod(7.0f * u + 5.0f * v, 1.0f) < 0.5f ? 100.0f : 0.0f;
}

// The pilot sees stripes, the fresh rays a constant: the estimate, every
// top-level record, holds only the fresh results, each leaf traced once.
TEST(SampleSet, OnlyTheFreshRaysEnterTheEstimate)
{
    SampleSetList list;
    RandomGenerator rng(21);
    for (uint32_t kind : {0u, 1u}) {
        SampleSet set;
        set.create(kind, PI, 64, 400, rng, list);
        std::vector<int32_t> fresh;
        uint32_t rays = 0;
        while (!set.isComplete() && rays < 1000) {
            set.jitteredDirection(false);
            const int32_t i = set.getTotalIndex();
            if (set.isFreshRayDue()) {
                fresh.push_back(i);
                const float rgb[3] = {0.25f, 0.5f, 0.75f};
                set.adaptiveGather(rgb, 0.5f, 2.0f, 4);
            } else {
                const float v = stripes(set, (*set.samples)[size_t(i)]);
                const float rgb[3] = {v, v, v};
                set.adaptiveGather(rgb, 1.0f, 9.0f, 2);
            }
            ++rays;
        }
        ASSERT_TRUE(set.isComplete());
        const std::vector<GatherSample>& S = *set.samples;
        ASSERT_GT(S.size(), size_t(set.distributor->cellCount)) << "the pilot split nothing";
        std::vector<int32_t> leaves;
        for (size_t i = 0; i < S.size(); ++i) {
            if (S[i].firstChild == -1) {
                leaves.push_back(int32_t(i));
            }
        }
        EXPECT_EQ(fresh, leaves);
        for (uint32_t i = 0; i < set.distributor->cellCount; ++i) {
            EXPECT_NEAR(S[i].radiance[0], 0.25f, 1e-6f) << i;
            EXPECT_NEAR(S[i].radiance[2], 0.75f, 1e-6f) << i;
            EXPECT_NEAR(S[i].occlusion, 0.5f, 1e-6f) << i;
            EXPECT_NEAR(S[i].distance, 2.0f, 1e-6f) << i;
            EXPECT_EQ(S[i].flags, 5) << i;
        }
        set.release();
    }
}

// Pilot and fresh rays together stay within max(cells, budget), and come
// within three of the budget where the pilot stops for want of room; a
// budget below two rays a cell plus a split's four gets one fresh ray a
// cell and no pilot.
TEST(SampleSet, RaysStayWithinTheBudget)
{
    SampleSetList list;
    RandomGenerator rng(23);
    for (uint32_t budget : {0u, 10u, 80u, 160u, 163u, 164u, 300u, 1000u}) {
        SampleSet set;
        set.create(0, PI, 64, budget, rng, list);
        const uint32_t N = set.distributor->cellCount;
        ASSERT_EQ(N, 80u);
        EXPECT_EQ(set.isFreshRayDue(), budget < 2 * N + 4) << budget;
        const uint32_t rays = run(set, [&](const GatherSample& s) { return stripes(set, s); }, 100000);
        EXPECT_TRUE(set.isComplete());
        EXPECT_EQ(set.raysTraced(), rays);
        if (budget < 2 * N + 4) {
            EXPECT_EQ(rays, N) << budget;
            EXPECT_EQ(set.samples->size(), size_t(N)) << budget;
        } else {
            EXPECT_LE(rays, budget);
            EXPECT_GE(rays + 3, budget);
        }
        set.release();
    }
}

// The rays of one gather as each caller makes its set (the distributor's
// kind and cone, its cells and budget from the caller's settings), where the
// light is flat (nothing to split) and where it is striped (the pilot splits
// all it can).
TEST(SampleSet, RaysPerGatherAsEachCallerSetsTheSet)
{
    struct Case {
        const char* caller;
        uint32_t kind;
        float cone;
        uint32_t cells;
        uint32_t budget;
        uint32_t flat;
        // The striped gather's rays lie in [noisyLeast, noisyMost].
        uint32_t noisyLeast;
        uint32_t noisyMost;
    };
    const float SPHERE = 2.0f * PI;
    const Case cases[] = {
        // `samples` 300 as both counts: 310 cells.
        {"RNM pass, samples 300", 1, PI, 300, 300, 310, 310, 310},
        // 700 cells asked, 1000 rays: 705 cells.
        {"SH outputs", 1, SPHERE, 700, 1000, 705, 705, 705},
        {"occlusion, minRays = maxRays = 64", 0, PI, 64, 64, 80, 80, 80},
        // The AO defaults: room to split, so a flat pilot's cells are traced
        // again.
        {"occlusion, aoMinRay 64, aoMaxRay 256", 0, PI, 64, 256, 160, 253, 256},
        // Three tenths of fgRays 300 as cells: 80 cells.
        {"final gather and brute force, fgRays 300", 0, PI, 90, 300, 160, 297, 300},
        // Twice fgRays, three tenths of them as cells: 200 cells.
        {"RadianceSH, fgRays 300", 1, SPHERE, 180, 600, 400, 597, 600},
        // Three cells.
        {"MonteCarlo, mcRays 16", 0, PI, 4, 16, 6, 13, 16},
        // The defaults: 114 cells.
        {"Lua gather, gather.minsamples 128, gather.maxsamples 256", 1, PI, 128, 256, 228, 253, 256},
    };
    SampleSetList list;
    RandomGenerator rng(29);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        SampleSet flat;
        flat.create(c.kind, c.cone, c.cells, c.budget, rng, list);
        const uint32_t N = flat.distributor->cellCount;
        EXPECT_EQ(run(flat, [](const GatherSample&) { return 0.5f; }), c.flat) << N << " cells";
        flat.release();
        SampleSet noisy;
        noisy.create(c.kind, c.cone, c.cells, c.budget, rng, list);
        const uint32_t rays = run(noisy, [&](const GatherSample& s) { return stripes(noisy, s); });
        EXPECT_GE(rays, c.noisyLeast);
        EXPECT_LE(rays, c.noisyMost);
        EXPECT_LE(rays, std::max(N, c.budget));
        noisy.release();
    }
}

// The mean of the gathers' cosine-weighted means over `rounds` seeds and its
// standard error, for a disc of radiance `brightness` on a black hemisphere,
// gathered over `cells` cells within `budget` rays; the most rays a gather
// traced.
struct DiscEstimate {
    double mean;
    double standardError;
    uint32_t mostRays;
    uint32_t cellCount;
};

DiscEstimate gatherDisc(uint32_t cells, uint32_t budget, float brightness, int rounds)
{
    const float radius = 10.0f * PI / 180.0f, zenith = 60.0f * PI / 180.0f;
    const Vec3<float> centre(std::sin(zenith), 0.0f, std::cos(zenith));
    const float cosRadius = std::cos(radius);
    SampleSetList list;
    double sum = 0.0, sumSquares = 0.0;
    uint32_t mostRays = 0, cellCount = 0;
    for (int round = 0; round < rounds; ++round) {
        RandomGenerator rng(uint32_t(1000 + round));
        SampleSet set;
        set.create(0, PI, cells, budget, rng, list);
        cellCount = set.distributor->cellCount;
        while (!set.isComplete()) {
            const Vec3<float> d = set.jitteredDirection(false);
            const float cosine = d.x * centre.x + d.y * centre.y + d.z * centre.z;
            const float v = cosine >= cosRadius * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) ? brightness : 0.0f;
            const float rgb[3] = {v, v, v};
            set.adaptiveGather(rgb, 0.0f, 1.0f, 0);
        }
        mostRays = std::max(mostRays, set.raysTraced());
        float mean[3];
        set.meanRadiance(mean, false);
        sum += mean[0];
        sumSquares += double(mean[0]) * mean[0];
        set.release();
    }
    const double m = sum / rounds;
    const double variance = std::max(0.0, (sumSquares / rounds - m * m) * rounds / (rounds - 1));
    return {m, std::sqrt(variance / rounds), mostRays, cellCount};
}

// A small bright source splits the squares its pilot rays hit; the estimate
// must still average to the source's integral, at every brightness, with a
// pilot (budgets above two rays a cell) and without (below: each cell's one
// ray, however few rays that leaves).
TEST(SampleSet, SmallBrightDiscAveragesToItsIntegral)
{
    const double sine = std::sin(10.0 * 3.141592653589793 / 180.0);
    const double exact = sine * sine * std::cos(60.0 * 3.141592653589793 / 180.0);
    struct Case {
        uint32_t cells;
        uint32_t budget;
        float brightness;
        int rounds;
        // The most rays a gather may trace.
        uint32_t mostRays;
    };
    const Case cases[] = {
        // Above: a pilot, then fresh rays (the integrators' three tenths of
        // the rays as cells).
        {4, 16, 1.0f, 20000, 16},
        {4, 16, 100.0f, 20000, 16},
        {90, 300, 1.0f, 1000, 300},
        {90, 300, 100.0f, 1000, 300},
        // Below: one ray a cell, also where the budget exceeds the cells.
        {64, 64, 1.0f, 2000, 80},
        {64, 64, 100.0f, 2000, 80},
        {64, 150, 100.0f, 2000, 80},
        {300, 300, 100.0f, 1000, 310},
        {700, 1000, 100.0f, 500, 705},
    };
    for (const Case& c : cases) {
        const DiscEstimate e = gatherDisc(c.cells, c.budget, c.brightness, c.rounds);
        const double expected = exact * c.brightness;
        std::printf("%u cells, budget %u, brightness %g: %+.1f %% (standard error %.1f %%), at most %u rays\n",
            e.cellCount, c.budget, double(c.brightness), 100.0 * (e.mean / expected - 1.0),
            100.0 * e.standardError / expected, e.mostRays);
        EXPECT_NEAR(e.mean, expected, 3.0 * e.standardError)
            << c.cells << " cells, budget " << c.budget << ", brightness " << c.brightness;
        EXPECT_LE(e.mostRays, c.mostRays) << c.cells << " cells, budget " << c.budget;
    }
}

TEST(SampleSet, Statistics)
{
    SampleSetList list;
    RandomGenerator rng(1);
    SampleSet set;
    set.create(1, PI, 0, 0, rng, list);
    ASSERT_EQ(set.distributor->cellCount, 3u);
    const float distances[3] = {1.0f, 1.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        GatherSample& s = (*set.samples)[size_t(i)];
        s.distance = distances[i];
        s.occlusion = 0.25f * float(i);
        s.radiance[0] = float(i);
        s.flags = 1;
    }
    EXPECT_NEAR(set.harmonicMeanDistance(), 1.3333f, 1e-4f);
    EXPECT_EQ(set.minDistance(4), 3.4028235e38f);
    EXPECT_EQ(set.minDistance(255), 1.0f);
    (*set.samples)[2].flags |= 4;
    EXPECT_EQ(set.minDistance(4), 4.0f);
    float mean[3];
    set.meanRadiance(mean, false);
    EXPECT_FLOAT_EQ(mean[0], 1.0f);
    set.meanRadiance(mean, true);
    EXPECT_FLOAT_EQ(mean[0], 1.0f);
    // Mean occlusion 0.25: contrast 1 gives min(scale mean, 1).
    EXPECT_FLOAT_EQ(set.meanOcclusion(2.0f, 1.0f, false), 0.5f);
    EXPECT_FLOAT_EQ(set.meanOcclusion(8.0f, 1.0f, false), 1.0f);
    EXPECT_FLOAT_EQ(set.meanOcclusion(1.0f, -1.0f, false), 0.0f);
    set.release();
}

TEST(SampleSet, IrradianceGradientsVanishForEqualRadiance)
{
    SampleSetList list;
    RandomGenerator rng(1);
    SampleSet set;
    set.create(0, PI, 64, UNBOUNDED, rng, list);
    run(set, [](const GatherSample&) { return 0.7f; });
    float t[3], r[3];
    set.irradianceGradients(0.7f, t, r);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t[i], 0.0f, 1e-6f);
        EXPECT_NEAR(r[i], 0.0f, 1e-6f);
    }
    // A bright side gives a rotational gradient, never longer than 1.
    for (uint32_t i = 0; i < set.distributor->cellCount; ++i) {
        (*set.samples)[i].radiance[0] = set.distributor->cells[i].direction.x > 0.0f ? 100.0f : 0.0f;
    }
    set.irradianceGradients(0.1f, t, r);
    EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1.0f, 1e-5f);
    set.release();
}

} // namespace
