/*
 * Checks how a sample set hands out work and collects results. Creating a set sorts instances by
 * their sampling kind, after which nextVertex serves the per-vertex ones, nextTriangle the
 * subdivided ones and nextBuffer the result buffers. Samples that were handed out are given back
 * with values and corner weights, which the set adds to the instance's buffer. The cursors move
 * forward until rewind, and abort ends the hand-out for good.
 */
#include "tilerender/vertexsampleset.h"

#include "vertexbaketest.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace zr;
using namespace vertexbaketest;

namespace {

using Handed = std::tuple<const Instance*, uint32_t, uint32_t>; // instance, vertex, corner

// Reads the set to its end without adding results, so the buffers stay as they were and just the
// order is compared.
std::vector<Handed> drainVertices(VertexSampleSet& set)
{
    std::vector<Handed> out;
    VertexSample s;
    while (set.nextVertex(s)) {
        out.emplace_back(s.instance, s.triangle->getVertexIndex(int(s.corner)), s.corner);
    }
    return out;
}

} // namespace

TEST(VertexSampleSet, HandsOutEachUsedVertexOnceAtItsFirstCorner)
{
    Meshes meshes;
    // Vertex 4 is used by no triangle.
    Shape* quad = meshes.add(mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2, 0, 2, 3}));
    Instance* a = meshes.instance(quad);
    Instance* b = meshes.instance(quad, translation(3, 0, 0));
    VertexSampleSet set;
    createVertexSampleSet(set, {a, b, a}, false, 4, nullptr);

    EXPECT_EQ(set.instanceCount(), 3u);
    // Three listed instances times 5 vertices each. The estimate counts the unused vertex 4 as
    // well, although it is not handed out.
    EXPECT_EQ(set.sampleEstimate, 15u);
    EXPECT_EQ(set.buffers.size(), 2u);
    // Vertex 3 first appears as the last corner of the second triangle (0, 2, 3), hence corner 2.
    // Vertices 0 and 2 were already handed out with the first triangle and are skipped there.
    const std::vector<Handed> once = {{a, 0, 0}, {a, 1, 1}, {a, 2, 2}, {a, 3, 2}};
    std::vector<Handed> expected = once;
    for (const Handed& h : once) {
        expected.emplace_back(b, std::get<1>(h), std::get<2>(h));
    }
    expected.insert(expected.end(), once.begin(), once.end());

    std::vector<Handed> handed;
    VertexSample s;
    const float one[4] = {1, 1, 1, 1};
    // The weights are 1 for the whole triangle, yet just the sampled corner may receive one. If
    // its neighbours were credited too, the totals checked below would exceed one per listing.
    const float weights[3] = {1, 1, 1};
    while (set.nextVertex(s)) {
        handed.emplace_back(s.instance, s.triangle->getVertexIndex(int(s.corner)), s.corner);
        EXPECT_TRUE(set.addVertexSample(s, one, 4, weights));
    }
    EXPECT_EQ(handed, expected);
    // The instance listed twice adds into its one buffer; the unused
    // vertex keeps weight 0.
    EXPECT_EQ(set.buffers[a].weights, (std::vector<float>{2, 2, 2, 2, 0}));
    EXPECT_EQ(set.buffers[b].weights, (std::vector<float>{1, 1, 1, 1, 0}));

    set.rewind();
    EXPECT_EQ(drainVertices(set), expected);
}

TEST(VertexSampleSet, ProgressCountsTriangles)
{
    Meshes meshes;
    const SamplingOptions options = subdivision(1, 4);
    std::vector<const Instance*> targets;
    for (uint32_t n : {10u, 20u, 70u}) {
        targets.push_back(meshes.instance(meshes.add(triangleRow(n)), Mtx4<float>::identity(), &options));
    }
    VertexSampleSet set;
    // With zero channels and the flag set, no buffers are made, and the set serves purely as a
    // source of triangles.
    createVertexSampleSet(set, targets, true, 0, nullptr);
    // 10 + 20 + 70 = 100 triangles at 4 samples each.
    EXPECT_EQ(set.sampleEstimate, 400u);
    EXPECT_TRUE(set.buffers.empty());

    VertexSample v;
    EXPECT_FALSE(set.nextVertex(v));
    TriangleSample t;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(set.nextTriangle(t));
    }
    float fraction = 0.0f;
    EXPECT_TRUE(set.getProgress(fraction));
    // After 50 triangles the set is 20 into the third instance. Progress is 50 / 100 by triangles,
    // where counting finished instances would give 2 / 3.
    EXPECT_EQ(fraction, 0.5f);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(set.nextTriangle(t));
    }
    EXPECT_EQ(t.instance, targets[2]);
    EXPECT_EQ(t.triangle, &targets[2]->shape->triangles[69]);
    EXPECT_FALSE(set.nextTriangle(t));
    // Asking again past the end must stay false and must not push the fraction beyond 1.
    EXPECT_FALSE(set.nextTriangle(t));
    EXPECT_FALSE(set.getProgress(fraction));
    EXPECT_EQ(fraction, 1.0f);
}

TEST(VertexSampleSet, SortsBySamplingAndHandsOutSubdivisionBuffersFirst)
{
    Meshes meshes;
    const SamplingOptions subdiv = subdivision(1, 8);
    SamplingOptions perVertex;
    perVertex.Type.setValue(VertexSamplingType::PerVertex);
    Shape* quad = meshes.add(unitQuad());
    Instance* plain = meshes.instance(quad);
    Instance* own = meshes.instance(quad, Mtx4<float>::identity(), &subdiv);
    Instance* explicitPerVertex = meshes.instance(quad, Mtx4<float>::identity(), &perVertex);

    struct Case {
        const VertexBakeSamplingOptionsBase* defaults;
        std::vector<const Instance*> buffersInOrder;
    };
    const Case cases[] = {
        // No options anywhere: per-vertex.
        {nullptr, {own, plain, explicitPerVertex}},
        // The default applies to the instance without options only.
        {&subdiv, {plain, own, explicitPerVertex}},
    };
    // Within one sampling kind the listed order is kept. With the subdivision default, `plain`
    // counts as subdivided and comes before `own`, as it does in the list, while the explicit
    // per-vertex option beats the default and goes last.
    for (const Case& c : cases) {
        VertexSampleSet set;
        createVertexSampleSet(set, {plain, own, explicitPerVertex}, false, 4, c.defaults);
        set.rewind();
        // Progress is now measured against the number of instances, as one buffer is handed out
        // for each. Once the loop has drained them, getProgress reports that nothing is left.
        set.setTotal(int32_t(set.instanceCount()));
        std::vector<const Instance*> order;
        while (VertexBakeBuffer* buffer = set.nextBuffer()) {
            order.push_back(buffer->instance);
        }
        EXPECT_EQ(order, c.buffersInOrder);
        float fraction = 0.0f;
        EXPECT_FALSE(set.getProgress(fraction));
    }
}

TEST(VertexSampleSet, AnAbortedSetHandsOutNothing)
{
    Meshes meshes;
    const SamplingOptions subdiv = subdivision(1, 8);
    Shape* quad = meshes.add(unitQuad());
    VertexSampleSet set;
    // One instance of each sampling kind, so both the vertex and the triangle queue would have
    // work if the abort did not hold.
    createVertexSampleSet(set, {meshes.instance(quad), meshes.instance(quad, Mtx4<float>::identity(), &subdiv)},
        false, 4, nullptr);
    set.abort();
    // Rewinding resets the cursors but must not revive an aborted set.
    set.rewind();
    VertexSample v;
    TriangleSample t;
    EXPECT_FALSE(set.nextVertex(v));
    EXPECT_FALSE(set.nextTriangle(t));
    EXPECT_EQ(set.nextBuffer(), nullptr);
}

TEST(VertexSampleSet, TriangleSamplesSpreadByTheirWeights)
{
    Meshes meshes;
    const SamplingOptions subdiv = subdivision(1, 8);
    Instance* quad = meshes.instance(meshes.add(unitQuad()), Mtx4<float>::identity(), &subdiv);
    VertexSampleSet set;
    createVertexSampleSet(set, {quad}, false, 2, nullptr);
    EXPECT_FLOAT_EQ(set.minTriangleArea, 0.5f);
    EXPECT_FLOAT_EQ(set.maxTriangleArea, 0.5f);
    TriangleSample t;
    ASSERT_TRUE(set.nextTriangle(t));
    const float values[2] = {2.0f, 4.0f};
    const float weights[3] = {0.5f, 0.25f, 0.25f};
    EXPECT_TRUE(set.addTriangleSample(t, values, 2, weights));
    const VertexBakeBuffer& buffer = set.buffers[quad];
    // The sample belongs to triangle (0, 1, 2), so vertex 3 stays at zero. Buffers store weighted
    // sums: vertex 0 gets (2, 4) * 0.5 = (1, 2), and vertices 1 and 2 get (2, 4) * 0.25 = (0.5,
    // 1).
    EXPECT_EQ(buffer.weights, (std::vector<float>{0.5f, 0.25f, 0.25f, 0.0f}));
    EXPECT_EQ(buffer.values, (std::vector<float>{1, 2, 0.5f, 1, 0.5f, 1, 0, 0}));
}
