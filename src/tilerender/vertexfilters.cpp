/*
 * Post-processes the per-vertex buffers of a finished bake. The vertex filter averages a buffer,
 * copies its sampled vertices into a point cloud with an octree, and replaces each vertex's values
 * with a weighted mean of the nearby samples that face a similar way. Its command runs this on
 * several threads, each taking whole buffers from the shared sample set. The second filter folds
 * three colours per vertex into one normalised mean colour and three maxima, and its command works
 * through the buffers on the calling thread. Both commands rewind the set before taking buffers.
 */
#include "tilerender/vertexfilters.h"

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/vecops.h"
#include "pointcloud/arraysamples.h"
#include "schema/vertexbakesettings.h"
#include "tilerender/bakeprogress.h"
#include "tilerender/vertexsampleset.h"
#include "tilerender/workerthreaddata.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zr {

using namespace vecops;

namespace {

constexpr float POLL_SECONDS = 0.01f;
// The warning in checkedFilterShape spells this number out in its text, so the two must change
// together.
constexpr float DEFAULT_FILTER_SHAPE = 1.1f;

// The weighted sum of the samples near one vertex.
struct NeighbourSum {
    // Position and normal change for each vertex; radius, limit, shape and channels hold for the
    // whole buffer.
    Vec3<float> position;
    Vec3<float> normal;
    float radius;
    float radius2;
    float limit;
    float shape;
    // Points straight at the vertex's values in the buffer, which must be zeroed before a search
    // adds to them.
    float* sums;
    uint64_t channels;
    float weightSum;
    // Runs on over all vertices of the buffer, unlike weightSum, which starts again at 0 for each.
    uint64_t tested;

    void testSamples(const std::vector<PointSample*>& samples)
    {
        for (const PointSample* base : samples) {
            const auto& sample = static_cast<const FloatArrayPointSample&>(*base);
            ++tested;
            const float d2 = lengthSquared(sub(position, sample.position));
            // One minus the cosine against the angle in radians: the
            // documented 6 degrees admit neighbours up to about 26.
            if (!(d2 < radius2) || !(std::max(0.0f, 1.0f - dot(sample.normal, normal)) < limit)) {
                continue;
            }
            // The weight falls in a straight line with distance. With a shape of 1.1 it is 1 at
            // the vertex, about 0.55 at half the radius and about 0.09 at the rim.
            const float w = 1.0f - std::sqrt(d2 / radius2) / shape;
            for (uint64_t c = 0; c < channels; ++c) {
                sums[c] += w * sample.values[c];
            }
            weightSum += w;
        }
    }

    void search(const PointOctree::Node& node)
    {
        if (!node.children) {
            testSamples(node.samples);
            return;
        }
        for (int i = 0; i < 8; ++i) {
            const PointOctree::Node& child = node.children[i];
            // Compares each axis with the child's cube grown by the radius. This can let in a cube
            // near a corner that the sphere misses, but skips none that it touches; testSamples
            // makes the exact test.
            const float reach = child.halfSize + radius;
            if (std::fabs(position.x - child.centre[0]) <= reach && std::fabs(position.y - child.centre[1]) <= reach &&
                std::fabs(position.z - child.centre[2]) <= reach) {
                search(child);
            }
        }
    }
};

} // namespace

float checkedFilterShape(const VertexBakeSettingsBase& settings, bool warn)
{
    const float shape = settings.filterShape.value;
    // The shape is a divisor in the sample weight, so 0, negative and non-finite values fall back
    // to the default.
    if (std::isfinite(shape) && shape > 0.0f) {
        return shape;
    }
    if (warn) {
        logMessage(LOG_WARNING, 6, "Vertex bake setting filterShape = %g is out of range, using 1.1", double(shape));
    }
    return DEFAULT_FILTER_SHAPE;
}

uint64_t filterVertexBuffer(VertexBakeBuffer& buffer, float filterSize, float filterShape, float filterNormalDev)
{
    if (buffer.vertexCount == 0) {
        return 0;
    }
    // A vertex never sampled has no value to lend its neighbours.
    std::vector<bool> sampled(size_t(buffer.vertexCount));
    // Must be read before averageVertexBuffer, which sets the weights to 1 and so hides which
    // vertices had samples.
    for (uint64_t v = 0; v < buffer.vertexCount; ++v) {
        sampled[size_t(v)] = buffer.weights[v] > 0.0f;
    }
    averageVertexBuffer(buffer);

    const Instance& instance = *buffer.instance;
    const uint64_t channels = buffer.channelCount;
    FloatArrayPointCloud cloud{uint32_t(channels)};
    const VertexList* list = instance.shape ? instance.shape->vertexList : nullptr;
    const std::vector<uint32_t>* map = list ? list->getSourceVertexMap() : nullptr;
    if (map) {
        for (size_t k = 0; k < map->size(); ++k) {
            const uint32_t e = (*map)[k];
            Vec3<float> position, normal;
            // worldVertex comes first because it turns down an entry that names no vertex, which
            // would index past the end of sampled.
            if (!worldVertex(instance, e, position, normal) || !sampled[e]) {
                continue;
            }
            // Two map entries that name the same vertex add two samples, so that vertex counts
            // twice in its neighbours' means.
            cloud.addSample(position, uint32_t(k), normal, buffer.values.data() + uint64_t(e) * channels);
        }
    }
    if (cloud.samples.empty()) {
        return 0;
    }
    cloud.rebuildOctree();

    NeighbourSum sum{};
    // filterSize is a fraction of the diagonal of the cloud's bounds: a box of 3 by 4 by 12 has a
    // diagonal of 13, so 0.01 gives a radius of 0.13.
    sum.radius = filterSize * std::sqrt(lengthSquared(sub(cloud.bounds.max, cloud.bounds.min)));
    sum.radius2 = sum.radius * sum.radius;
    sum.limit = filterNormalDev * 3.14159265358979f / 180.0f;
    sum.shape = filterShape;
    sum.channels = channels;
    std::vector<float> averaged(static_cast<size_t>(channels));
    // The sums read the cloud's samples and write to the buffer, so a vertex already filtered does
    // not feed into the next. Vertices that were never sampled are visited too and take their
    // value from neighbours in range.
    for (uint64_t v = 0; v < buffer.vertexCount; ++v) {
        float* values = buffer.values.data() + v * channels;
        if (!worldVertex(instance, uint32_t(v), sum.position, sum.normal)) {
            continue;
        }
        // Kept aside because the search adds into the same memory; it is put back below when no
        // sample carried weight.
        std::copy(values, values + channels, averaged.begin());
        std::fill(values, values + channels, 0.0f);
        sum.sums = values;
        sum.weightSum = 0.0f;
        cloud.lock->lockShared();
        sum.search(cloud.octree->root);
        cloud.lock->unlockShared();
        if (sum.weightSum > 0.0f) {
            for (uint64_t c = 0; c < channels; ++c) {
                values[c] /= sum.weightSum;
            }
        } else {
            std::copy(averaged.begin(), averaged.end(), values);
        }
    }
    return sum.tested;
}

VertexFilterThread::VertexFilterThread(uint32_t index_, VertexSampleSet* sampleSet_,
    const VertexBakeSettingsBase* vertexBakeSettings_)
    : index(index_), sampleSet(sampleSet_), vertexBakeSettings(vertexBakeSettings_)
{
}

VertexFilterThread::~VertexFilterThread()
{
    join();
}

void VertexFilterThread::run()
{
    const float shape = checkedFilterShape(*vertexBakeSettings, false);
    // A buffer is filtered from start to end by the thread that took it, so one large instance is
    // not split between threads.
    while (VertexBakeBuffer* buffer = sampleSet->nextBuffer()) {
        filterVertexBuffer(*buffer, vertexBakeSettings->filterSize.value, shape,
            vertexBakeSettings->filterNormalDev.value);
    }
}

VertexFilterCommand::VertexFilterCommand(VertexSampleSet* sampleSet_,
    const VertexBakeSettingsBase* vertexBakeSettings_, int32_t threadCount_, const std::string& progressTitle_)
    : CommandInterface("Vertex Filter", LOG_INFO, false), sampleSet(sampleSet_),
      vertexBakeSettings(vertexBakeSettings_), progressTitle(progressTitle_), threadCount(threadCount_)
{
}

bool VertexFilterCommand::execute(RenderIOInterface& io)
{
    io.setProgressTitle(progressTitle);
    io.startProgress();
    sampleSet->rewind();
    sampleSet->setTotal(int32_t(sampleSet->instanceCount()));
    // Called for its warning alone, with the result dropped: the threads check again without
    // warning, so the message appears once per run.
    checkedFilterShape(*vertexBakeSettings, true);
    const int32_t count = checkedRenderThreads(threadCount);
    std::vector<std::unique_ptr<VertexFilterThread>> threads;
    threads.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        threads.emplace_back(new VertexFilterThread(uint32_t(i), sampleSet, vertexBakeSettings));
    }
    startThreads(threads);
    const bool result = pollBakeProgress(*sampleSet, io, POLL_SECONDS);
    joinThreads(threads);
    threads.clear();
    io.endProgress();
    return result;
}

bool rnmAverageMaxFilter(VertexBakeBuffer& buffer)
{
    // A refused buffer is left as it was, neither averaged nor resized.
    if (buffer.channelCount < 12) {
        logMessage(LOG_ERROR, 6, "RNM Average/Max filter needs 12 values per vertex, instance %s has %d",
            buffer.instance ? buffer.instance->getName().c_str() : "", int(buffer.channelCount));
        return false;
    }
    // Averaged first: the weights of triangle sampling would otherwise
    // divide the normalised colour and the alphas a second time at export.
    averageVertexBuffer(buffer);
    const uint64_t channels = buffer.channelCount;
    std::vector<float> out(size_t(buffer.vertexCount * 8));
    for (uint64_t v = 0; v < buffer.vertexCount; ++v) {
        const float* c = buffer.values.data() + v * channels;
        float* o = out.data() + v * 8;
        float a[3];
        for (int k = 0; k < 3; ++k) {
            // Averages one component over the three colours, which start at values 0, 4 and 8.
            // Colours (0.9, 0.3, 0), (0.3, 0.3, 0) and (0.6, 0, 0) give (0.6, 0.2, 0), which the
            // division by its largest component turns into (1, 0.33, 0).
            a[k] = (c[k] + c[4 + k] + c[8 + k]) / 3.0f;
        }
        const float m = std::max(a[0], std::max(a[1], a[2]));
        // A black mean has no largest component to divide by and stays as it is.
        if (std::fabs(m) > 1e-7f) {
            for (float& x : a) {
                x /= m;
            }
        }
        o[0] = a[0];
        o[1] = a[1];
        o[2] = a[2];
        o[3] = 1.0f;
        for (int k = 0; k < 3; ++k) {
            const float* colour = c + 4 * k;
            // Keeps the brightness of each colour that the normalising took out: 0.9, 0.3 and 0.6
            // for the colours above.
            o[4 + k] = std::max(colour[0], std::max(colour[1], colour[2]));
        }
        o[7] = 1.0f;
    }
    // The values and the channel count must change together, since offsets into the buffer are the
    // vertex times the count. A second pass over the same buffer would be refused, as 8 is below
    // 12.
    buffer.values.swap(out);
    buffer.channelCount = 8;
    return true;
}

RNMAverageMaxVertexFilterCommand::RNMAverageMaxVertexFilterCommand(VertexSampleSet* sampleSet_,
    const std::string& progressTitle_)
    : CommandInterface("RNM Average/Max Vertex Filter", LOG_INFO, false), sampleSet(sampleSet_),
      progressTitle(progressTitle_)
{
}

bool RNMAverageMaxVertexFilterCommand::execute(RenderIOInterface& io)
{
    io.setProgressTitle(progressTitle);
    io.startProgress();
    sampleSet->rewind();
    sampleSet->setTotal(int32_t(sampleSet->instanceCount()));
    while (VertexBakeBuffer* buffer = sampleSet->nextBuffer()) {
        rnmAverageMaxFilter(*buffer);
        float fraction = 0.0f;
        sampleSet->getProgress(fraction);
        io.setProgress(fraction);
    }
    io.endProgress();
    return true;
}

} // namespace zr
