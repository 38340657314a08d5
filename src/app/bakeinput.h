// The input point clouds of a point cloud bake: read from a point cloud file
// or made from the vertices of a scene instance, each once per run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zr {

class PointCloud;
class Scene;

// Keyed by (input name, PCSourceEnum); owns its clouds.
using BakeInputCloudMap = std::map<std::pair<std::string, uint32_t>, PointCloud*>;

// Deletes every cloud and empties the map.
void clearBakeInputClouds(BakeInputCloudMap& clouds);

// The cloud of (input, sourceType), made and stored on first request: the
// Wexel samples of the named instance's vertices with its transform, or the
// Wexel point cloud file `input`. 0 with `cloud` set, or 0x20000000 after a
// logged error (nothing stored).
uint32_t loadBakeInputPointCloud(BakeInputCloudMap& clouds, const Scene& scene, const std::string& input,
    uint32_t sourceType, PointCloud*& cloud);

} // namespace zr
