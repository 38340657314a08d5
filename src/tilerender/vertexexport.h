// The end of a vertex bake: the averaged per-vertex values of every target
// instance as point-cloud samples, one per vertex of the mesh as it was
// read.
#pragma once

namespace zr {

class FloatArrayPointCloud;
class VertexSampleSet;

// Averages every buffer in place (weights become 1) and adds, for each
// instance in target order, one sample per entry of its vertex list's
// source-vertex map: the world position, the unit world normal, the entry's
// number and the vertex's values. An entry that names no vertex gives the
// origin, a zero normal and zeros; an instance without a map adds nothing.
// False, silently, when the set has no buffers.
bool exportVertexColorsToPointCloud(VertexSampleSet& set, FloatArrayPointCloud* cloud);

} // namespace zr
