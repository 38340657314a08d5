// The check of a loaded configuration against the chosen action, made before
// any driver starts, so that a doomed run fails at once rather than late.
#pragma once

#include "schema/configroot.h"
#include "schema/gisettings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class Scene;

// True when the primary or the secondary GI integrator is `type`.
bool usesIntegrator(const ZRConfigBase& configuration, LightIntegratorType::Value type);

// 0 when the configuration passes. Otherwise, after one logged error:
// 0x20000004 for light passes with a vertex bake, 0x20000008 when the first
// texture bake or surface transfer target has no pixels, or, for an input
// file that cannot be opened, the error number of that open (0x20000000
// when it left none or one of the program's own, failureCodeOf). A cache
// read for reuse whose name came to hold another file since the run
// checked it passes, with a warning: it is computed again. Changes nothing.
uint32_t checkConfiguration(uint32_t action, const ZRConfigBase& configuration);

// A light pass entry bakes a surface only when one of its affected targets
// is that surface's name; a name no surface of the bake has leaves the pass
// black with status 0. Warns once for each such target of a texture bake,
// surface transfer or vertex transfer, naming the entry (counted from 1) and
// the target. Changes nothing.
void warnUnmatchedLightPassTargets(uint32_t action, const ZRConfigBase& configuration);

// Likewise a light name of an entry that no light of the loaded scene has:
// the entry's lights are found by name, so it bakes without that light.
// Warns once for each such name of an entry.
void warnUnmatchedLightPassLights(uint32_t action, const ZRConfigBase& configuration, const Scene& scene);

// The names of the instances the action's targets name (its BakeShapes'
// targets, a surface transfer's targets and sources, the vertex bake's
// target surfaces, the point cloud bake's Shape inputs), sorted, each once.
std::vector<std::string> targetInstanceNames(uint32_t action, const ZRConfigBase& configuration);

// Two instances or two lights of the scene files with one name: the scene
// keeps both, and what names them reaches the one its lookup finds (a
// target the first in list order, the scene's light links the last, a
// light pass every one). Warns once for each such name, naming the files
// and, for each kind of use the run makes of the name, which object it
// reaches (objects left unnamed are not). Changes nothing.
void warnSharedNames(uint32_t action, const ZRConfigBase& configuration, const Scene& scene);

} // namespace zr
