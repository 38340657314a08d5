/*
 * Checks two steps that run over finished vertex bake buffers: the reduction of three RNM colours
 * to an average and a maximum, and the smoothing of values between near vertices with similar
 * normals. Buffers hold weighted sums, so the tests start from sums and expect the filters to
 * divide by the weight. The reduction runs on hand-built buffers and through its command, the
 * smoothing on a four-vertex mesh. Both work in place, so results are read back from the same
 * buffers.
 */
#include "tilerender/vertexfilters.h"

#include "testsupport.h"
#include "tilerender/vertexsampleset.h"
#include "vertexbaketest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace zr;
using namespace vertexbaketest;
using ::testing::HasSubstr;

namespace {

using Values = std::vector<float>;

Values vertexValues(const VertexBakeBuffer& buffer, uint64_t v)
{
    // Values are stored vertex after vertex: with 8 channels, vertex 1 covers indices 8 to 15.
    return Values(buffer.values.begin() + ptrdiff_t(v * buffer.channelCount),
        buffer.values.begin() + ptrdiff_t((v + 1) * buffer.channelCount));
}

// A buffer of one vertex per row of `sums`, each with `weight`.
VertexBakeBuffer rnmBuffer(const std::vector<Values>& sums, float weight)
{
    VertexBakeBuffer b;
    b.vertexCount = sums.size();
    // The first row sets the width, so `sums` must not be empty and its rows must be equally long.
    b.channelCount = sums[0].size();
    for (const Values& row : sums) {
        b.values.insert(b.values.end(), row.begin(), row.end());
        b.weights.push_back(weight);
    }
    return b;
}

// Two close vertices (0 at the origin facing +z, 1 at x = 0.1 with its
// normal turned by `degrees` about y) and two far ones that make the
// filter radius about 0.7; vertex values 0, 1, 5, 5, each stored as a sum
// of weight 2.
class Neighbours {
public:
    Neighbours(float degrees, std::vector<uint32_t> sourceMap = {0, 1, 2, 3})
    {
        const float a = degrees * 3.14159265f / 180.0f;
        const Vec3<float> up(0, 0, 1);
        // The far vertices stretch the bounds to 10 by 10 with a diagonal of sqrt(200) = 14.14,
        // and a filter size of 0.05 of that gives the radius 0.707. Vertices 2 and 3 lie outside
        // that radius of the others and keep their 5.
        shape = meshes.add(mesh({{0, 0, 0}, {0.1f, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {0, 1, 2, 0, 2, 3}, sourceMap,
            {up, {std::sin(a), 0, std::cos(a)}, up, up}));
        instance = meshes.instance(shape);
        createVertexSampleSet(set, {instance}, false, 1, nullptr);
        VertexBakeBuffer& b = buffer();
        b.values = {0, 2, 10, 10};
        b.weights = {2, 2, 2, 2};
    }
    VertexBakeBuffer& buffer() { return set.buffers.at(instance); }

    Meshes meshes;
    Shape* shape;
    Instance* instance;
    VertexSampleSet set;
};

} // namespace

TEST(RNMAverageMaxFilter, KeepsTheNormalisedAverageAndEachColoursMaximum)
{
    struct Case {
        std::vector<Values> sums;
        float weight;
        std::vector<Values> expected;
    };
    const Values white = {1, 1, 1, 1, 1, 1, 1, 1};
    // White arises because the average (1/3, 1/3, 1/3) is scaled until its largest component is 1.
    // Doubling both sums and weight must change nothing. Alpha comes out as 1 even for a vertex of
    // zeros, whose black average has no largest component to scale by. In the last row the average
    // red 0.5 / 3 scales up to 1, while the maximum stays 0.5.
    const Case cases[] = {
        {{{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}}, 1.0f, {white}},
        {{{2, 0, 0, 2, 0, 2, 0, 2, 0, 0, 2, 2}}, 2.0f, {white}},
        {{Values(12, 0.0f)}, 1.0f, {{0, 0, 0, 1, 0, 0, 0, 1}}},
        // The normal colour of a 16-channel buffer is dropped.
        {{{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 9, 9, 9, 9}, {0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9, 9}}, 1.0f,
            {white, {1, 0, 0, 1, 0.5f, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        VertexBakeBuffer b = rnmBuffer(c.sums, c.weight);
        EXPECT_TRUE(rnmAverageMaxFilter(b));
        ASSERT_EQ(b.channelCount, 8u);
        for (size_t v = 0; v < c.expected.size(); ++v) {
            const Values got = vertexValues(b, v);
            for (size_t k = 0; k < 8; ++k) {
                EXPECT_NEAR(got[k], c.expected[v][k], 1e-6f) << v << " " << k;
            }
        }
    }
}

TEST(RNMAverageMaxFilter, LeavesANarrowBufferAlone)
{
    Meshes meshes;
    VertexSampleSet set;
    Instance* quad = meshes.instance(meshes.add(unitQuad()));
    createVertexSampleSet(set, {quad}, false, 4, nullptr);
    set.buffers.at(quad).values[0] = 3.0f;
    RNMAverageMaxVertexFilterCommand command(&set, "Applying RNM Average/Max filter");
    BakeIO io;
    zrtest::StdoutCapture capture;
    // A buffer too narrow for the filter is reported without failing the command, which returns
    // true and still reports full progress.
    EXPECT_TRUE(command.execute(io));
    EXPECT_THAT(capture.text(), HasSubstr("[ERROR]    RNM Average/Max filter needs 12 values per vertex, instance "
                                          "i0 has 4"));
    EXPECT_EQ(set.buffers.at(quad).channelCount, 4u);
    EXPECT_EQ(set.buffers.at(quad).values[0], 3.0f);
    EXPECT_EQ(io.reports, (std::vector<float>{1.0f}));
}

TEST(VertexFilter, AveragesNeighboursWhoseNormalsAgree)
{
    using Settings = VertexBakeSettings;
    struct Case {
        const char* name;
        float degrees;
        float size, normalDev;
        bool withMap;
        Values expected;
    };
    // The neighbour's weight at distance 0.1 of the radius r.
    const float r = 0.05f * std::sqrt(200.0f);
    // The weight falls linearly with distance: 0.1 / 0.707 = 0.141, divided by the shape 1.1 is
    // 0.129, so w = 0.871. Vertex 0 becomes 0.871 / 1.871 = 0.466 and vertex 1 becomes 1 / 1.871 =
    // 0.534.
    const float w = 1.0f - (0.1f / r) / 1.1f;
    const Case cases[] = {
        {"25 degrees", 25.0f, 0.05f, 6.0f, true, {w / (1.0f + w), 1.0f / (1.0f + w), 5, 5}},
        {"27 degrees", 27.0f, 0.05f, 6.0f, true, {0, 1, 5, 5}},
        {"filterSize 0", 25.0f, 0.0f, 6.0f, true, {0, 1, 5, 5}},
        {"filterNormalDev 0", 25.0f, 0.05f, 0.0f, true, {0, 1, 5, 5}},
        {"no map", 25.0f, 0.05f, 6.0f, false, {0, 1, 5, 5}},
    };
    for (const Case& c : cases) {
        Neighbours n(c.degrees, c.withMap ? std::vector<uint32_t>{0, 1, 2, 3} : std::vector<uint32_t>{});
        Settings settings;
        settings.filterSize.value = c.size;
        settings.filterNormalDev.value = c.normalDev;
        VertexFilterCommand command(&n.set, &settings, 2, "Filtering Vertex Colors");
        BakeIO io;
        EXPECT_TRUE(command.execute(io)) << c.name;
        EXPECT_EQ(io.title, "Filtering Vertex Colors");
        const VertexBakeBuffer& b = n.buffer();
        for (size_t v = 0; v < 4; ++v) {
            EXPECT_NEAR(b.values[v], c.expected[v], 1e-5f) << c.name << " " << v;
        }
        // Cases without smoothing still have their sums divided, so the stored 2 of vertex 1
        // becomes 1 with weight 1.
        EXPECT_EQ(b.weights, Values(4, 1.0f));
    }
}

TEST(VertexFilter, IgnoresEntriesThatNameNoVertex)
{
    Neighbours plain(25.0f);
    // The extra entry makes the map longer than the vertex list and shifts the later entries by
    // one. Exact equality shows that it adds nothing to the averages.
    Neighbours holes(25.0f, {0, VertexList::NO_VERTEX, 1, 2, 3});
    filterVertexBuffer(plain.buffer(), 0.05f, 1.1f, 6.0f);
    filterVertexBuffer(holes.buffer(), 0.05f, 1.1f, 6.0f);
    EXPECT_EQ(holes.buffer().values, plain.buffer().values);
}

TEST(VertexFilter, AShapeOutOfRangeWarnsAndActsAsTheDefault)
{
    Neighbours reference(25.0f);
    Neighbours zero(25.0f);
    VertexBakeSettings settings;
    settings.filterShape.value = 1.1f;
    VertexFilterCommand defaults(&reference.set, &settings, 1, "Filtering Vertex Colors");
    BakeIO io;
    ASSERT_TRUE(defaults.execute(io));

    settings.filterShape.value = 0.0f;
    VertexFilterCommand command(&zero.set, &settings, 1, "Filtering Vertex Colors");
    // Capturing starts after the reference run, so the text holds just the output of the command
    // with shape 0.
    zrtest::StdoutCapture capture;
    ASSERT_TRUE(command.execute(io));
    EXPECT_THAT(capture.text(),
        HasSubstr("[WARNING]  Vertex bake setting filterShape = 0 is out of range, using 1.1"));
    EXPECT_EQ(zero.buffer().values, reference.buffer().values);
}
