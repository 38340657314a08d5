/*
 * Turns the baked buffers of a vertex sample set into point-cloud samples. For each instance it
 * averages the buffer, then follows the list's source-vertex map from entry to vertex, taking
 * position and normal from worldVertex and the values from the buffer.
 */
#include "tilerender/vertexexport.h"

#include "platform/log.h"
#include "pointcloud/arraysamples.h"
#include "tilerender/vertexsampleset.h"

#include <algorithm>
#include <vector>

namespace zr {

bool exportVertexColorsToPointCloud(VertexSampleSet& set, FloatArrayPointCloud* cloud)
{
    if (set.buffers.empty()) {
        return false;
    }
    logMessage(LOG_INFO, 6, "Exporting vertex color data to point cloud...");
    const uint64_t cloudValues = cloud->getValueCount();
    for (const Instance* instance : set.instances) {
        const auto found = set.buffers.find(instance);
        if (found == set.buffers.end()) {
            continue;
        }
        VertexBakeBuffer& buffer = found->second;
        // Done before the map is looked for, so a buffer whose instance has no map is averaged as
        // well.
        averageVertexBuffer(buffer);
        const VertexList* list = instance->shape ? instance->shape->vertexList : nullptr;
        const std::vector<uint32_t>* map = list ? list->getSourceVertexMap() : nullptr;
        if (!map) {
            continue;
        }
        // The cloud copies its own value count from every sample: a buffer
        // of fewer channels is padded with zeros.
        const uint64_t channels = buffer.channelCount;
        const std::vector<float> zeros(size_t(std::max(cloudValues, channels)), 0.0f);
        std::vector<float> padded = zeros;
        for (size_t j = 0; j < map->size(); ++j) {
            Vec3<float> position, normal;
            if (!worldVertex(*instance, (*map)[j], position, normal)) {
                // A sample is added even here, so that the entries after it keep their places.
                cloud->addSample(Vec3<float>(0.0f, 0.0f, 0.0f), uint32_t(j), Vec3<float>(0.0f, 0.0f, 0.0f),
                    zeros.data());
                continue;
            }
            // The offset goes by the vertex, not by the entry: with 4 channels, an entry naming
            // vertex 5 reads from value 20.
            const float* values = buffer.values.data() + uint64_t((*map)[j]) * channels;
            if (cloudValues > channels) {
                // Only the first channels are overwritten, so the tail of padded stays zero from
                // one sample to the next.
                std::copy(values, values + channels, padded.begin());
                values = padded.data();
            }
            cloud->addSample(position, uint32_t(j), normal, values);
        }
    }
    return true;
}

} // namespace zr
