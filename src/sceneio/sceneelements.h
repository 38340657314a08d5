// Scene objects from the compact records of scene files: the scene box
// before any mesh is built, and the cameras.
#pragma once

#include "scene/boundingbox.h"
#include "xml/scenefactory.h"

#include <map>
#include <string>
#include <vector>

namespace zr {

class Camera;
struct CameraEnvironment;
class Instance;
class MaterialConverterInterface;
class Shape;
class XMLCameraCompact;
class XMLInstanceCompact;

// The box of every instance's mesh box (from the mesh headers) placed by
// the instance's matrix. An instance whose mesh was not pre-opened is
// reported and adds nothing; empty without any placed mesh.
BoundingBox computeSceneBox(const std::vector<SceneCompactBase*>& elements,
    const std::map<std::string, BoundingBox>& meshBounds);

// A new camera of the element's kind, keeping its own copy of the
// environment; null for an unknown kind.
Camera* createCamera(const XMLCameraCompact& element, const CameraEnvironment& environment);

// A new instance of the shape with the element's placement and render
// flags, its material override (only the first entry counts; more are
// reported) bound to the shape's UV sets, and its vertex-bake sampling
// options attached as a named record. An element whose matrix held an
// entry that is no finite number gets the identity, with a warning.
Instance* createInstance(const XMLInstanceCompact& element, Shape* shape, MaterialConverterInterface& converter,
    const std::vector<std::string>& materialOverrides);

} // namespace zr
