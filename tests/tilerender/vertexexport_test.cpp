/*
 * Checks the export of vertex bake sums to a point cloud, with buffers filled by hand instead of
 * by a bake so that each average is known in advance. The cloud gets one point per source-map
 * entry and instance, instance after instance, carrying the averaged values and the world position
 * and normal. Exporting also normalises the set's buffers in place, so the main test exports the
 * same set twice and expects equal results.
 */
#include "tilerender/vertexexport.h"

#include "pointcloud/arraysamples.h"
#include "testsupport.h"
#include "tilerender/vertexsampleset.h"
#include "vertexbaketest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zr;
using namespace vertexbaketest;
using ::testing::HasSubstr;

namespace {

const FloatArrayPointSample& sampleAt(const FloatArrayPointCloud& cloud, size_t i)
{
    return static_cast<const FloatArrayPointSample&>(*cloud.samples[i]);
}

// Fills every vertex of every buffer with sums (v + 1) x weight, weight
// v + 1 (0 for the last vertex, which stays unsampled).
void fill(VertexSampleSet& set)
{
    // The average of vertex v comes out as v + 1: vertex 1 of 4 has weight 2 and sum 4, hence 2.
    // The last vertex has sum and weight 0, which tests the division by zero weight.
    for (auto& entry : set.buffers) {
        VertexBakeBuffer& b = entry.second;
        for (uint64_t v = 0; v < b.vertexCount; ++v) {
            const float w = v + 1 < b.vertexCount ? float(v + 1) : 0.0f;
            b.weights[v] = w;
            for (uint64_t c = 0; c < b.channelCount; ++c) {
                b.values[v * b.channelCount + c] = float(v + 1) * w;
            }
        }
    }
}

} // namespace

TEST(VertexExport, OnePointPerSourceVertexWithItsAverage)
{
    Meshes meshes;
    // Source vertex 1 was merged into 0; source vertex 3 names nothing.
    Shape* shape = meshes.add(mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2},
        {0, 0, 1, VertexList::NO_VERTEX, 2, 3}));
    Mtx4<float> stretch = translation(10, 0, 0);
    stretch.m[0] = 2.0f; // x doubled
    Instance* a = meshes.instance(shape);
    Instance* b = meshes.instance(shape, stretch);
    // A vertex of slanted normal shows the normal matrix at work.
    shape->vertexList->setVertex(2, Vec3<float>(0, 1, 0), vecops::normalized(Vec3<float>(1, 0, 1)));
    VertexSampleSet set;
    createVertexSampleSet(set, {a, b}, false, 2, nullptr);
    fill(set);

    // The second pass reads buffers the first has already divided; it only matches if the weights
    // were reset along with the values.
    for (int run = 0; run < 2; ++run) {
        FloatArrayPointCloud cloud(2);
        zrtest::StdoutCapture capture;
        ASSERT_TRUE(exportVertexColorsToPointCloud(set, &cloud));
        EXPECT_THAT(capture.text(), HasSubstr("[INFO]     Exporting vertex color data to point cloud..."));
        // Six source-map entries for each of two instances; vertices are not counted.
        ASSERT_EQ(cloud.sampleCount(), 12u);
        // Mirrors the source map given to the mesh, so entries 0 and 1 must yield the same vertex.
        const uint32_t vertexOf[6] = {0, 0, 1, VertexList::NO_VERTEX, 2, 3};
        for (size_t i = 0; i < 12; ++i) {
            const FloatArrayPointSample& s = sampleAt(cloud, i);
            const size_t j = i % 6;
            // The index is the source vertex within its instance, so it restarts at 0 for the
            // second one.
            EXPECT_EQ(s.index, uint32_t(j));
            const uint32_t v = vertexOf[j];
            const float expected = v == VertexList::NO_VERTEX || v == 3 ? 0.0f : float(v + 1);
            EXPECT_EQ(s.values[0], expected) << i;
            EXPECT_EQ(s.values[1], expected) << i;
            // An entry without a vertex still takes its place in the cloud, with zeros, so later
            // indices do not shift.
            if (v == VertexList::NO_VERTEX) {
                EXPECT_EQ(s.position.x, 0.0f);
                EXPECT_EQ(s.normal.z, 0.0f);
            }
        }
        // The second instance is stretched along x and moved.
        EXPECT_FLOAT_EQ(sampleAt(cloud, 6 + 2).position.x, 12.0f);
        // Source vertex 4 is mesh vertex 2, with normal (1, 0, 1) before scaling. Normals take the
        // inverse transpose, so doubling x halves the normal's x: (0.5, 0, 1), normalised to (1,
        // 0, 2) / sqrt(5).
        const Vec3<float> n = sampleAt(cloud, 6 + 4).normal;
        EXPECT_NEAR(n.x, 1.0f / std::sqrt(5.0f), 1e-3f);
        EXPECT_NEAR(n.z, 2.0f / std::sqrt(5.0f), 1e-3f);
        EXPECT_NEAR(vecops::lengthSquared(n), 1.0f, 1e-3f);
    }
    for (const auto& entry : set.buffers) {
        // Even the unsampled last vertex ends with weight 1, its values staying 0.
        EXPECT_EQ(entry.second.weights, (std::vector<float>(4, 1.0f)));
    }
}

TEST(VertexExport, ASetWithoutBuffersExportsNothing)
{
    Meshes meshes;
    VertexSampleSet set;
    // Created with these arguments the set has an instance but no buffers; the export then fails
    // before it logs or adds a point.
    createVertexSampleSet(set, {meshes.instance(meshes.add(unitQuad()))}, true, 0, nullptr);
    FloatArrayPointCloud cloud(4);
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(exportVertexColorsToPointCloud(set, &cloud));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(cloud.sampleCount(), 0u);
}
