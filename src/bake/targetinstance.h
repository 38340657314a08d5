// The line a bake target's instance name gives when the scene has no such
// instance.
#pragma once

#include <string>

namespace zr {

// Logs ERROR "Instance <name> not found, make sure it exists in the scene";
// a name left empty, which is what a target written in another form than
// its own reads as, gives instead "<who> names no instance: write it as
// <form>", `form` the configuration's way of naming one, such as
// "<targetSurfaces><element>box</element></targetSurfaces> in
// VertexBakeSettings".
void logTargetInstanceNotFound(const std::string& name, const std::string& who, const std::string& form);

} // namespace zr
