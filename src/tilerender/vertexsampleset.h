// The work list and result store of one vertex bake target: the target
// instances sorted into per-vertex and per-triangle sampling, handed out to
// the bake threads one vertex or triangle at a time, and one accumulation
// buffer of weighted value sums per instance.
#pragma once

#include "scene/instance.h"
#include "scene/triangle.h"
#include "tilerender/bakeprogress.h"

#include <cstdint>
#include <map>
#include <vector>

namespace zr {

class VertexBakeSamplingOptionsBase;

// Weighted value sums of one instance, vertex-major: value c of vertex v at
// v x channelCount + c. The average of a vertex is its sums divided by its
// weight.
struct VertexBakeBuffer {
    const Instance* instance = nullptr;
    uint64_t vertexCount = 0;
    uint64_t channelCount = 0;
    std::vector<float> values;
    std::vector<float> weights;
};

// A vertex to sample: the one at `corner` (0 to 2) of `triangle`.
// `listIndex` is the instance's place in its list, so that an instance
// listed twice is told apart.
struct VertexSample {
    const Instance* instance = nullptr;
    const Triangle* triangle = nullptr;
    uint32_t corner = 0;
    uint32_t listIndex = 0;
};

// A triangle to sample at random points.
struct TriangleSample {
    const Instance* instance = nullptr;
    const Triangle* triangle = nullptr;
    uint32_t listIndex = 0;
};

class VertexSampleSet : public BakeProgress {
public:
    static constexpr int PER_VERTEX = 0;
    static constexpr int TRIANGLE_SUBDIV = 1;

    VertexSampleSet() : resultLock(createMutex(true, true)) {}
    ~VertexSampleSet() { delete resultLock; }

    // The instance's own sampling options, else the set's default (may be
    // null).
    const VertexBakeSamplingOptionsBase* optionsFor(const Instance& instance) const;

    // Starts both lists again; leaves the abort flag, the total and the
    // buffers alone.
    void rewind();
    uint64_t instanceCount() const { return lists[0].size() + lists[1].size(); }
    // The next vertex of the per-vertex list not handed out yet, at the
    // first corner that names it; false when the list is exhausted or the
    // set was aborted.
    bool nextVertex(VertexSample& out);
    // The next triangle of the per-triangle list; false as above.
    bool nextTriangle(TriangleSample& out);
    // Adds `count` values (at most the buffer's channels) weighted by the
    // sample's corner weight to its vertex; false when the instance has no
    // buffer.
    bool addVertexSample(const VertexSample& sample, const float* values, uint64_t count, const float weights[3]);
    // Spreads the values over the triangle's three vertices by `weights`.
    bool addTriangleSample(const TriangleSample& sample, const float* values, uint64_t count,
        const float weights[3]);
    void setTotal(int32_t count);
    // Each instance's buffer once, the per-triangle list first; null when
    // none is left, for an instance without a buffer, or after an abort.
    VertexBakeBuffer* nextBuffer();

    // Guards the buffers' contents.
    ZRMutex* resultLock;
    const VertexBakeSamplingOptionsBase* defaultOptions = nullptr;
    // The targets as given.
    std::vector<const Instance*> instances;
    // PER_VERTEX and TRIANGLE_SUBDIV instances, each in target order.
    std::vector<const Instance*> lists[2];
    float minTriangleArea = 3.4028235e38f;
    float maxTriangleArea = -3.4028235e38f;
    uint64_t sampleEstimate = 0;
    // Above 0: every per-triangle instance takes this many samples per
    // unit of world area, whatever its options' counts (see
    // sampleByArea).
    double samplesPerArea = 0.0;
    bool storeResults = false;
    std::map<const Instance*, VertexBakeBuffer> buffers;

private:
    friend VertexSampleSet& createVertexSampleSet(VertexSampleSet&, const std::vector<const Instance*>&, bool,
        uint32_t, const VertexBakeSamplingOptionsBase*, bool);

    // Makes list `list`'s instance under the cursor current.
    void enterInstance(int list);
    bool addSample(const Instance* instance, const Triangle& triangle, int firstCorner, int lastCorner,
        const float* values, uint64_t count, const float weights[3]);

    int32_t count[2] = {0, 0};
    int32_t triangleCount[2] = {0, 0};
    int32_t cornerLimit[2] = {0, 0};
    int32_t instanceCursor[2] = {0, 0};
    int32_t triangleCursor[2] = {0, 0};
    int32_t cornerCursor[2] = {0, 0};
    // One bit per vertex of the current per-vertex instance: handed out.
    std::vector<bool> done;
};

// Fills `set` over `targets`: sorts them by their sampling type, sums the
// triangle total and the sample estimate, finds the smallest and largest
// world triangle area and, unless `noResults`, makes one zeroed buffer of
// `channelCount` values per vertex for each instance. With
// `insideTriangles` every instance is sampled inside its triangles
// whatever its options, by their counts until sampleByArea sets others:
// the cover of the surfaces that a cache the gathers read needs.
VertexSampleSet& createVertexSampleSet(VertexSampleSet& set, const std::vector<const Instance*>& targets,
    bool noResults, uint32_t channelCount, const VertexBakeSamplingOptionsBase* defaultOptions,
    bool insideTriangles = false);

// Samples the set's per-triangle instances at `density` samples per unit of
// world area instead of their options' counts: a triangle of area a takes
// the integer part of a x density, and one more with the probability of its
// fraction, so that the samples lie evenly over the surfaces however their
// triangles are cut. Sets the estimate to the expected total.
void sampleByArea(VertexSampleSet& set, double density);

// The world area of the triangles of `targets`, each instance as often as
// it is listed.
double worldAreaOf(const std::vector<const Instance*>& targets);

// Divides every vertex's sums by its weight and sets the weight to 1. A
// vertex that was never sampled (weight 0) becomes zeros; an averaged
// buffer stays as it is.
void averageVertexBuffer(VertexBakeBuffer& buffer);

// The world position and unit normal (zero stays zero) of vertex `vertex`
// of the instance's vertex list; false for NO_VERTEX or a vertex beyond
// the list.
bool worldVertex(const Instance& instance, uint32_t vertex, Vec3<float>& position, Vec3<float>& normal);

// Half the length of the cross product of the triangle's world edges.
float worldTriangleArea(const Triangle& triangle, const Instance& instance);

} // namespace zr
