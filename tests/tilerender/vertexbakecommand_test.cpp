/*
 * Runs whole vertex bakes on small meshes and checks the stored sums, the log output and the calls
 * made to the operator and the progress object. A Bake is configured first through its records;
 * run() then fills its sample set from the target instances and executes a command over it. The
 * set outlives the command, so a test reads the results afterwards from the set's buffers, which
 * are keyed by instance. Those buffers hold weighted sums, not colours: average() divides them by
 * the vertex weight, while the repeatability test compares them raw.
 */
#include "tilerender/vertexbakecommand.h"

#include "schema/surfacetransfersettings.h"
#include "testsupport.h"
#include "tilerender/vertexsamplegenerator.h"
#include "tilerender/vertexsampleset.h"
#include "vertexbaketest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zr;
using namespace vertexbaketest;
using ::testing::HasSubstr;

namespace {

// One vertex bake: its records, a generator, a set and the command over
// them.
class Bake {
public:
    explicit Bake(uint32_t threads = 1, RenderPass* pass = nullptr)
        : records(pass, threads), generator(records.vertexBake, records.registry)
    {
    }
    // Uses the member generator unless `with` is given. The sampling options passed here are the
    // bake-wide ones, PerVertex by default; an instance that carries its own options is sampled by
    // those instead, as the subdivision tests rely on.
    bool run(const std::vector<const Instance*>& targets, VertexBakeOperator& op, BakeIO& io, uint32_t channels = 4,
        const VertexSampleGenerator* with = nullptr)
    {
        createVertexSampleSet(set, targets, false, channels, &records.vertexBake.vertexBakeSamplingOptions);
        VertexBakeCommand command(&set, with ? with : &generator, &op, records.threadData.get(), &records.vertexBake,
            &records.registry, "Baking Vertices", "Vertex Bake");
        return command.execute(io);
    }
    // Vertex v's average.
    std::vector<float> average(const Instance* instance, uint64_t v)
    {
        // The instance must have been a target, since at() throws otherwise, and vertex v must
        // have a nonzero weight. Values are packed by vertex: with 4 channels, vertex 2 occupies
        // floats 8 to 11.
        const VertexBakeBuffer& b = set.buffers.at(instance);
        std::vector<float> out(b.values.begin() + ptrdiff_t(v * b.channelCount),
            b.values.begin() + ptrdiff_t((v + 1) * b.channelCount));
        for (float& x : out) {
            x /= b.weights[v];
        }
        return out;
    }
    // Must stay declared before the generator, which is constructed from its settings and
    // registry; members are initialised in declaration order.
    BakeRecords records;
    VertexBakeSampleGenerator generator;
    VertexSampleSet set;
};

// A flat grid of n x n quads over [0, n]^2.
Shape* grid(uint32_t n)
{
    std::vector<Vec3<float>> positions;
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y <= n; ++y) {
        for (uint32_t x = 0; x <= n; ++x) {
            positions.emplace_back(float(x), float(y), 0.0f);
        }
    }
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            // A row holds n + 1 vertices. For n = 6, the cell at x = 1, y = 2 has a = 15 and gives
            // the triangles 15 16 23 and 15 23 22.
            const uint32_t a = y * (n + 1) + x;
            indices.insert(indices.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
        }
    }
    return mesh(positions, indices);
}

} // namespace

TEST(TriangleSampleCount, FollowsTheAreaBetweenMinAndMaxSamples)
{
    struct Case {
        int minSamples, maxSamples, step;
        float area, maxArea;
        int64_t expected;
    };
    // With step 0 the count depends on the area's share of maxArea, but not linearly: half the
    // area between 2 and 8 gives 4, not 5. A zero or negative maxArea gives the minimum. With a
    // nonzero step the counts match area / step^2, rounded down and clamped: 20.7 gives 20 at step
    // 1, or 8 when that is the maximum, and 5 at step 2; 0.5 gives 0, raised to 2.
    const Case cases[] = {
        {2, 8, 0, 5.0f, 10.0f, 4},
        {2, 8, 0, 1e-6f, 10.0f, 2},
        {2, 8, 0, 10.0f, 10.0f, 8},
        // The largest triangle measured a little larger: still MaxSamples.
        {2, 8, 0, 10.000001f, 10.0f, 8},
        {2, 8, 0, 0.0f, 0.0f, 2},
        {2, 8, 0, 0.0f, -3.4028235e38f, 2},
        {0, 8, 0, 0.0f, 10.0f, 0},
        {2, 8, 1, 20.7f, 30.0f, 8},
        {2, 30, 1, 20.7f, 30.0f, 20},
        {2, 30, 2, 20.7f, 30.0f, 5},
        {2, 30, 1, 0.5f, 30.0f, 2},
    };
    for (const Case& c : cases) {
        const SamplingOptions options = subdivision(c.minSamples, c.maxSamples, c.step);
        EXPECT_EQ(triangleSampleCount(options, c.area, c.maxArea), c.expected)
            << c.minSamples << " " << c.maxSamples << " " << c.step << " " << c.area;
    }
}

TEST(VertexBakeCommand, RefusesAnEmptyBake)
{
    Meshes meshes;
    // A valid target without vertices, so the target list is not empty but there is still nothing
    // to sample.
    Instance* empty = meshes.instance(meshes.add(mesh({}, {})));
    struct Case {
        std::vector<const Instance*> targets;
        const char* message;
    };
    const Case cases[] = {
        {{}, "[ERROR]    No instances to bake, aborting"},
        {{empty}, "[ERROR]    No vertex samples to bake, aborting"},
    };
    for (const Case& c : cases) {
        Bake bake;
        PositionOperator op;
        BakeIO io;
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(bake.run(c.targets, op, io));
        EXPECT_THAT(capture.text(), HasSubstr(c.message));
        // The refusal comes before the operator and the progress are started, so neither needs an
        // end call.
        EXPECT_EQ(op.begins, 0);
        EXPECT_EQ(io.starts, 0);
    }
}

TEST(VertexBakeCommand, BakesEveryVertexAtItsPosition)
{
    Meshes meshes;
    // The shift by 2 in z tells world positions from object ones: every average must have z = 2.
    Instance* quad = meshes.instance(meshes.add(unitQuad()), translation(0, 0, 2));
    Bake bake;
    PositionOperator op;
    BakeIO io;
    EXPECT_TRUE(bake.run({quad}, op, io));
    EXPECT_EQ(op.begins, 1);
    EXPECT_EQ(op.ends, 1);
    EXPECT_EQ(op.sampleEstimate, 4u);
    EXPECT_EQ(op.evaluations.load(), 4);
    EXPECT_EQ(io.title, "Baking Vertices");
    EXPECT_EQ(io.ends, 1);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (uint64_t v = 0; v < 4; ++v) {
        EXPECT_EQ(bake.average(quad, v), (std::vector<float>{corners[v][0], corners[v][1], 2.0f, 1.0f}));
    }
}

TEST(VertexBakeCommand, AMissStoresTheBackgroundWithAlphaOne)
{
    using SurfaceTransferSettings = ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase>;
    Meshes meshes;
    Instance* quad = meshes.instance(meshes.add(unitQuad()));
    const Instance* far = meshes.instance(meshes.add(unitQuad()), translation(0, 0, 100));
    const TransferInstanceMap sources = {{quad, {far}}};
    SurfaceTransferSettings transfer;
    transfer.mismatchMode.setValue(SurfTransMismatchMode::Background);
    Bake bake;
    // The alpha of 0.5 differs from the expected 1, so a background copied with its own alpha
    // would fail.
    bake.records.vertexBake.bgColor.value = Color(0.2f, 0.3f, 0.4f, 0.5f);
    VertexTransferSampleGenerator generator(&sources, nullptr, bake.records.renderSettings, bake.records.vertexBake,
        transfer, bake.records.registry);
    PositionOperator op;
    BakeIO io;
    EXPECT_TRUE(bake.run({quad}, op, io, 4, &generator));
    // A miss bypasses the operator altogether; the stored colour comes from the settings.
    EXPECT_EQ(op.evaluations.load(), 0);
    const std::vector<float> stored = bake.average(quad, 2);
    const float expected[4] = {0.2f, 0.3f, 0.4f, 1.0f};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(stored[size_t(c)], expected[c], 1e-6f);
    }
}

TEST(VertexBakeCommand, SubdivisionIsRepeatableOnAnyThreadCount)
{
    Meshes meshes;
    const SamplingOptions options = subdivision(2, 8);
    // 6 x 6 cells make 72 triangles of equal area, so each one has the largest area and gets the
    // full 8 samples.
    Shape* shape = meshes.add(grid(6));
    Instance* a = meshes.instance(shape, Mtx4<float>::identity(), &options);
    Instance* b = meshes.instance(shape, translation(0, 0, 1), &options);
    std::vector<float> once;
    {
        Bake bake;
        PositionOperator op;
        BakeIO io;
        ASSERT_TRUE(bake.run({a}, op, io));
        once = bake.set.buffers.at(a).values;
    }
    std::vector<std::vector<float>> runs;
    // Each thread count runs twice, to compare both equal and different counts against the first
    // run.
    for (uint32_t threads : {1u, 4u, 4u, 1u}) {
        Bake bake(threads);
        PositionOperator op;
        BakeIO io;
        ASSERT_TRUE(bake.run({a, b, a}, op, io));
        // Three listed instances of 72 triangles with 8 samples each, 1728 in all; the repeated
        // `a` is sampled again, not skipped.
        EXPECT_EQ(op.evaluations.load(), 3 * 72 * 8);
        // A copy, because the sums of `b` are appended to it. Those of `a` stay in front, so index
        // i below addresses the same float in `once`.
        std::vector<float> values = bake.set.buffers.at(a).values;
        const std::vector<float>& other = bake.set.buffers.at(b).values;
        values.insert(values.end(), other.begin(), other.end());
        runs.push_back(values);
        // The second occurrence of `a` drew other positions than the
        // first: its sums are not twice those of `a` baked alone.
        bool differs = false;
        for (size_t i = 0; i < once.size(); ++i) {
            differs = differs || std::fabs(values[i] - 2.0f * once[i]) > 1e-3f;
        }
        EXPECT_TRUE(differs);
    }
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(runs[r].size(), runs[0].size());
        for (size_t i = 0; i < runs[0].size(); ++i) {
            // Threads may add to a vertex in a different order, which changes float rounding, so
            // the sums are compared with a relative tolerance, absolute below 1.
            EXPECT_NEAR(runs[r][i], runs[0][i], 1e-5f * std::max(1.0f, std::fabs(runs[0][i]))) << r << " " << i;
        }
    }
}

TEST(VertexBakeCommand, BakesOnOneThreadWhenNoneIsConfigured)
{
    Meshes meshes;
    Instance* quad = meshes.instance(meshes.add(unitQuad()));
    Bake bake(0);
    PositionOperator op;
    BakeIO io;
    // Capturing starts once the records already hold 0 threads, so the warning has to come from
    // the run itself.
    zrtest::StdoutCapture capture;
    EXPECT_TRUE(bake.run({quad}, op, io));
    EXPECT_THAT(capture.text(), HasSubstr("renderThreads = 0 is out of range, using 1"));
    EXPECT_EQ(op.evaluations.load(), 4);
}

TEST(VertexBakeCommand, AnAbortEndsTheBakeAfterEachThreadsCurrentItem)
{
    Meshes meshes;
    const SamplingOptions options = subdivision(1, 1);
    // 2 x 500^2 = 500 000 triangles, listed twice: a million items.
    Shape* shape = meshes.add(grid(500));
    Instance* big = meshes.instance(shape, Mtx4<float>::identity(), &options);
    Bake bake(4);
    PositionOperator op;
    BakeIO io;
    // Set before the run, so the abort is already pending when the first item is taken.
    io.aborted = true;
    EXPECT_FALSE(bake.run({big, big}, op, io));
    // An aborted bake still closes the operator and the progress, once each.
    EXPECT_EQ(op.ends, 1);
    EXPECT_EQ(io.ends, 1);
    // With one sample per triangle, a complete bake would evaluate exactly a million times.
    EXPECT_LT(op.evaluations.load(), 1000000);
    VertexSample v;
    TriangleSample t;
    // After the abort the set hands out no more work, although items were left.
    EXPECT_FALSE(bake.set.nextTriangle(t));
    EXPECT_FALSE(bake.set.nextVertex(v));
}
