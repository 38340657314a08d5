/*
 * Supplies the input clouds of a point cloud bake and keeps each in a map, so a repeated request
 * gets the same cloud back. A new cloud is filled either from an instance's vertices or from a
 * file, and it enters the map only when filling succeeded. The map owns the clouds: pointers
 * handed out last until clearBakeInputClouds runs.
 */
#include "app/bakeinput.h"

#include "bake/targetinstance.h"
#include "platform/log.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/pcbaketarget.h"

#include <memory>

namespace zr {

namespace {

constexpr uint32_t WEXEL_KIND = POINT_SAMPLE_WEXEL;

bool fillFromInstance(WexelPointCloud& cloud, const Scene& scene, const std::string& name)
{
    const Instance* instance = scene.findInstance(name);
    if (!instance) {
        logTargetInstanceNotFound(name, "A PCBakeTarget of sourceType Shape",
            "<input>name</input> in the PCBakeTarget");
        return false;
    }
    // An instance without a shape or vertex list gives an empty cloud and still succeeds; only an
    // unknown name is an error.
    const VertexList* vertices = instance->shape ? instance->shape->vertexList : nullptr;
    const uint64_t count = vertices ? vertices->getVertexCount() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        cloud.addSample(vertices->getPosition(i), uint32_t(i), vertices->getNormal(i));
    }
    // The samples keep the vertex list's own coordinates; the instance's matrix travels beside
    // them instead of being applied.
    cloud.objectToWorld = instance->matrix;
    return true;
}

bool fillFromFile(WexelPointCloud& cloud, const std::string& fileName)
{
    PointCloudHeader header;
    if (!readPointCloudHeader(fileName, header)) {
        logMessage(LOG_ERROR, 6, "Error reading header in file %s", fileName.c_str());
        return false;
    }
    // The kind is checked on the header alone, so a file of another kind is refused before its
    // samples are loaded.
    if (header.typeId != WEXEL_KIND) {
        logMessage(LOG_ERROR, 6,
            "Unsupported point cloud type for bake action (input must be Wexel Point Cloud), in file %s",
            fileName.c_str());
        return false;
    }
    if (!loadPointCloud(fileName, cloud)) {
        logMessage(LOG_ERROR, 6, "Error reading data in file %s", fileName.c_str());
        return false;
    }
    return true;
}

} // namespace

void clearBakeInputClouds(BakeInputCloudMap& clouds)
{
    for (auto& entry : clouds) {
        delete entry.second;
    }
    clouds.clear();
}

uint32_t loadBakeInputPointCloud(BakeInputCloudMap& clouds, const Scene& scene, const std::string& input,
    uint32_t sourceType, PointCloud*& cloud)
{
    // The source type is part of the key, so an instance and a file of the same name stay
    // separate.
    const auto key = std::make_pair(input, sourceType);
    auto found = clouds.find(key);
    if (found != clouds.end()) {
        cloud = found->second;
        return 0;
    }
    auto made = std::make_unique<WexelPointCloud>();
    // Every source type other than Shape is read as a file name.
    const bool filled = sourceType == PCSourceEnum::Shape ? fillFromInstance(*made, scene, input)
                                                          : fillFromFile(*made, input);
    // Returning here frees the partly filled cloud, and a later request for the same key tries
    // again.
    if (!filled) {
        return 0x20000000;
    }
    cloud = made.release();
    clouds.emplace(key, cloud);
    return 0;
}

} // namespace zr
