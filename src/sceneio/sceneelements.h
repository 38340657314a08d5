// Scene objects from the compact records of scene files: the scene box
// before any mesh is built, and the cameras.
#pragma once

#include "intersect/boundingbox.h"
#include "xml/scenefactory.h"

#include <map>
#include <string>
#include <vector>

namespace zr {

class Camera;
struct CameraEnvironment;
class XMLCameraCompact;

// The box of every instance's mesh box (from the mesh headers) placed by
// the instance's matrix. An instance whose mesh was not pre-opened is
// reported and adds nothing; empty without any placed mesh.
BoundingBox computeSceneBox(const std::vector<SceneCompactBase*>& elements,
    const std::map<std::string, BoundingBox>& meshBounds);

// A new camera of the element's kind, keeping its own copy of the
// environment; null for an unknown kind.
Camera* createCamera(const XMLCameraCompact& element, const CameraEnvironment& environment);

} // namespace zr
