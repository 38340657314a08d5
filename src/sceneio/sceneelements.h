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

// Whether the element's ObjectToWorld can place its instance: four rows
// of four numbers whose fourth row is (0, 0, 0, 1) (within 1e-5), as a
// matrix written row by row has. Otherwise false, with an error naming the
// instance, `file` and the element's line: a matrix written by columns puts
// the translation in the fourth row, which placing ignores, and a short one
// leaves the identity.
bool checkInstanceTransform(const XMLInstanceCompact& element, const std::string& file);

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
