/*
 * Hands out sampling work from two instance lists and gathers the weighted results per vertex.
 * createVertexSampleSet must run first, and sampleByArea after it if wanted, since creation clears
 * the density. Threads then draw vertices or triangles and add their values, and averaging turns
 * the sums into final values. One lock guards the cursors and another the sums, so adding results
 * does not hold up the handing out. Sampling and nextBuffer advance the same instance cursors, so
 * a rewind is needed between the two.
 */
#include "tilerender/vertexsampleset.h"

#include "platform/vecops.h"
#include "schema/vertexbakesamplingoptions.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

int32_t triangleCountOf(const Instance* instance)
{
    return instance->shape ? int32_t(instance->shape->triangles.size()) : 0;
}

uint64_t vertexCountOf(const Instance* instance)
{
    const Shape* shape = instance->shape;
    return shape && shape->vertexList ? shape->vertexList->getVertexCount() : 0;
}

} // namespace

// Takes no lock, so no thread may still be adding samples to this buffer. Sums of 6 with weight 2
// become 3 with weight 1; the new weight is what makes a second call harmless.
void averageVertexBuffer(VertexBakeBuffer& buffer)
{
    const uint64_t channels = buffer.channelCount;
    for (uint64_t v = 0; v < buffer.vertexCount; ++v) {
        float* sums = buffer.values.data() + v * channels;
        const float weight = buffer.weights[v];
        for (uint64_t c = 0; c < channels; ++c) {
            sums[c] = weight != 0.0f ? sums[c] / weight : 0.0f;
        }
        buffer.weights[v] = 1.0f;
    }
}

// The normal goes through the normal matrix, which keeps it perpendicular to the surface under
// uneven scaling, and is normalized because that matrix can change its length. On false both
// outputs are left as they were.
bool worldVertex(const Instance& instance, uint32_t vertex, Vec3<float>& position, Vec3<float>& normal)
{
    const VertexList* list = instance.shape ? instance.shape->vertexList : nullptr;
    if (!list || vertex == VertexList::NO_VERTEX || vertex >= list->getVertexCount()) {
        return false;
    }
    position = applyPoint(instance.matrix, list->getPosition(vertex));
    normal = vecops::normalized(applyVector(instance.normalMatrix, list->getNormal(vertex)));
    return true;
}

float worldTriangleArea(const Triangle& triangle, const Instance& instance)
{
    return triangle.getTransformedArea(instance.matrix);
}

double worldAreaOf(const std::vector<const Instance*>& targets)
{
    // Summed in double so that small triangles still count beside a large running total.
    double area = 0.0;
    for (const Instance* instance : targets) {
        if (instance && instance->shape) {
            for (const Triangle& triangle : instance->shape->triangles) {
                area += double(worldTriangleArea(triangle, *instance));
            }
        }
    }
    return area;
}

void sampleByArea(VertexSampleSet& set, double density)
{
    // A negative or NaN density fails the comparison and becomes 0.
    set.samplesPerArea = density > 0.0 ? density : 0.0;
    const double expected = worldAreaOf(set.lists[VertexSampleSet::TRIANGLE_SUBDIV]) * set.samplesPerArea;
    // Replaces the estimate made at creation. An area of 10 at density 2.25 expects 22.5 samples,
    // rounded up to 23.
    set.sampleEstimate = uint64_t(std::ceil(expected));
}

const VertexBakeSamplingOptionsBase* VertexSampleSet::optionsFor(const Instance& instance) const
{
    // The cast gives null for an object of another type as well, so such an object also falls back
    // to the default.
    const auto* own = dynamic_cast<const VertexBakeSamplingOptionsBase*>(
        instance.findNamedObject("VertexBakeSamplingOptions"));
    return own ? own : defaultOptions;
}

// Only the progress fields are reset under the lock; the lists and buffers are rebuilt without it,
// so no thread may be using the set meanwhile. Targets must not be null, as each is dereferenced.
VertexSampleSet& createVertexSampleSet(VertexSampleSet& set, const std::vector<const Instance*>& targets,
    bool noResults, uint32_t channelCount, const VertexBakeSamplingOptionsBase* defaultOptions,
    bool insideTriangles)
{
    {
        ScopedLock guard(set.lock);
        set.aborted = false;
        set.handedOut = 0;
        set.total = 0;
    }
    set.defaultOptions = defaultOptions;
    set.lists[0].clear();
    set.lists[1].clear();
    set.buffers.clear();
    set.sampleEstimate = 0;
    set.samplesPerArea = 0.0;
    // Starting values that the first triangle replaces. Without any triangles the minimum stays
    // above the maximum.
    set.minTriangleArea = 3.4028235e38f;
    set.maxTriangleArea = -3.4028235e38f;
    set.storeResults = !noResults;

    int32_t total = 0;
    for (const Instance* instance : targets) {
        const VertexBakeSamplingOptionsBase* options = set.optionsFor(*instance);
        const int32_t triangles = triangleCountOf(instance);
        if (insideTriangles || (options && options->Type.getValue() == VertexSamplingType::TriangleSubdiv)) {
            set.lists[VertexSampleSet::TRIANGLE_SUBDIV].push_back(instance);
            // A negative setting is clamped before the unsigned conversion, which would turn it
            // into a huge count. With 16 samples and 100 triangles the estimate grows by 1600.
            const int64_t maxSamples = options ? std::max<int64_t>(0, options->MaxSamples.value) : 0;
            set.sampleEstimate += uint64_t(maxSamples) * uint64_t(triangles);
        } else {
            set.lists[VertexSampleSet::PER_VERTEX].push_back(instance);
            set.sampleEstimate += vertexCountOf(instance);
        }
        // Progress is counted in triangles for both lists, because nextVertex also reports whole
        // triangles.
        total += triangles;
        if (instance->shape) {
            for (const Triangle& triangle : instance->shape->triangles) {
                const float area = worldTriangleArea(triangle, *instance);
                set.minTriangleArea = std::min(set.minTriangleArea, area);
                set.maxTriangleArea = std::max(set.maxTriangleArea, area);
            }
        }
    }
    set.setTotal(total);

    if (set.storeResults) {
        for (const Instance* instance : targets) {
            // An instance listed twice shares one buffer, although it is sampled and counted once
            // per listing.
            if (set.buffers.count(instance)) {
                continue;
            }
            // Map entries keep their address when others are inserted, so the pointers that
            // nextBuffer returns remain valid until the map is cleared.
            VertexBakeBuffer& buffer = set.buffers[instance];
            buffer.instance = instance;
            buffer.vertexCount = vertexCountOf(instance);
            buffer.channelCount = channelCount;
            buffer.values.assign(buffer.vertexCount * channelCount, 0.0f);
            buffer.weights.assign(buffer.vertexCount, 0.0f);
        }
    }
    set.instances = targets;
    // Must follow the filling of the lists, whose sizes it copies into the cursor limits.
    set.rewind();
    return set;
}

// Call with the lock held whenever sampling moves an instance cursor. Past the end it leaves a
// triangle count of 0; for the per-vertex list it also clears the marks, which are indexed by the
// current instance's vertices.
void VertexSampleSet::enterInstance(int list)
{
    triangleCursor[list] = 0;
    cornerCursor[list] = 0;
    if (instanceCursor[list] >= count[list]) {
        triangleCount[list] = 0;
        return;
    }
    const Instance* instance = lists[list][size_t(instanceCursor[list])];
    triangleCount[list] = triangleCountOf(instance);
    if (list == PER_VERTEX) {
        done.assign(size_t(vertexCountOf(instance)), false);
    }
}

void VertexSampleSet::rewind()
{
    ScopedLock guard(lock);
    for (int list = 0; list < 2; ++list) {
        instanceCursor[list] = 0;
        count[list] = int32_t(lists[list].size());
        cornerLimit[list] = count[list] > 0 ? 3 : 0;
        enterInstance(list);
    }
    handedOut = 0;
}

// Walks the corners of each triangle and skips marked vertices. For triangles (0, 1, 2) and (0, 2,
// 3) it gives 0, 1 and 2 from the first, then 3 at corner 2 of the second. A vertex that no
// triangle names is never handed out.
bool VertexSampleSet::nextVertex(VertexSample& out)
{
    ScopedLock guard(lock);
    if (aborted) {
        return false;
    }
    while (instanceCursor[0] < count[0]) {
        const Instance* instance = lists[0][size_t(instanceCursor[0])];
        while (triangleCursor[0] < triangleCount[0]) {
            const Triangle& triangle = instance->shape->triangles[size_t(triangleCursor[0])];
            while (cornerCursor[0] < cornerLimit[0]) {
                const int corner = cornerCursor[0]++;
                const uint32_t vertex = triangle.getVertexIndex(corner);
                if (!done[vertex]) {
                    done[vertex] = true;
                    out.instance = instance;
                    out.triangle = &triangle;
                    out.corner = uint32_t(corner);
                    out.listIndex = uint32_t(instanceCursor[0]);
                    return true;
                }
            }
            cornerCursor[0] = 0;
            ++triangleCursor[0];
            // A triangle is counted once its corners are exhausted, which a later call than the
            // one giving its last vertex finds out.
            countHandedOut();
        }
        ++instanceCursor[0];
        enterInstance(0);
    }
    return false;
}

bool VertexSampleSet::nextTriangle(TriangleSample& out)
{
    ScopedLock guard(lock);
    if (aborted) {
        return false;
    }
    // Loops rather than tests once, so that instances without triangles are passed over.
    while (instanceCursor[1] < count[1]) {
        if (triangleCursor[1] < triangleCount[1]) {
            const Instance* instance = lists[1][size_t(instanceCursor[1])];
            out.instance = instance;
            out.triangle = &instance->shape->triangles[size_t(triangleCursor[1])];
            out.listIndex = uint32_t(instanceCursor[1]);
            ++triangleCursor[1];
            countHandedOut();
            return true;
        }
        ++instanceCursor[1];
        enterInstance(1);
    }
    return false;
}

bool VertexSampleSet::addSample(const Instance* instance, const Triangle& triangle, int firstCorner, int lastCorner,
    const float* values, uint64_t count_, const float weights[3])
{
    // Held for the whole sample, so the weight and sums of a vertex always change together.
    ScopedLock guard(resultLock);
    const auto found = buffers.find(instance);
    if (found == buffers.end()) {
        return false;
    }
    VertexBakeBuffer& buffer = found->second;
    // Surplus values are ignored. If fewer arrive, the remaining channels gain nothing while the
    // weight still grows, which lowers their average.
    const uint64_t channels = std::min(buffer.channelCount, count_);
    for (int corner = firstCorner; corner <= lastCorner; ++corner) {
        const uint64_t vertex = triangle.getVertexIndex(corner);
        if (vertex >= buffer.vertexCount) {
            continue;
        }
        const float w = weights[corner];
        buffer.weights[vertex] += w;
        // The stride is the buffer's own channel count, not the possibly smaller number of values
        // added. A value of 10 with corner weights 0.5, 0.3 and 0.2 adds 5, 3 and 2; dividing by
        // those weights gives 10 again at each vertex.
        float* sums = buffer.values.data() + vertex * buffer.channelCount;
        for (uint64_t c = 0; c < channels; ++c) {
            sums[c] += w * values[c];
        }
    }
    return true;
}

bool VertexSampleSet::addVertexSample(const VertexSample& sample, const float* values, uint64_t count_,
    const float weights[3])
{
    const int corner = int(sample.corner);
    // Only the weight at the sample's own corner is read, so the caller must fill that entry of
    // the three.
    return addSample(sample.instance, *sample.triangle, corner, corner, values, count_, weights);
}

bool VertexSampleSet::addTriangleSample(const TriangleSample& sample, const float* values, uint64_t count_,
    const float weights[3])
{
    return addSample(sample.instance, *sample.triangle, 0, 2, values, count_, weights);
}

void VertexSampleSet::setTotal(int32_t count_)
{
    ScopedLock guard(lock);
    total = count_;
}

VertexBakeBuffer* VertexSampleSet::nextBuffer()
{
    ScopedLock guard(lock);
    if (aborted) {
        return nullptr;
    }
    for (int list : {TRIANGLE_SUBDIV, PER_VERTEX}) {
        if (instanceCursor[list] < count[list]) {
            const Instance* instance = lists[list][size_t(instanceCursor[list])];
            // Moves on without entering the next instance, so the triangle cursors no longer match
            // it and sampling needs a rewind first.
            ++instanceCursor[list];
            countHandedOut();
            const auto found = buffers.find(instance);
            return found == buffers.end() ? nullptr : &found->second;
        }
    }
    return nullptr;
}

} // namespace zr
