// Growing a set of point clouds by every input point near them (-pmb),
// keeping only the positions of at most 400 output clouds in memory and
// streaming the inputs past them.
#pragma once

#include "app/runinputs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class BoundingBox;
class PointCloud;
class PointCloudHeader;

// Writes, for each input X, the points of all inputs strictly within
// `radius` of a point of X to outputDirectory + outputName + "_" + X (or
// outputDirectory + X without outputName), in batches of at most 400
// outputs, fewer where the limit on open files leaves room for fewer (each
// open output holds two descriptors).
// 0x20000002 when neither outputName nor outputDirectory is given, or when
// the run's check refuses the outputs (one that would be one of the inputs
// or of `runInputs`, two outputs that are one file, an output that is the
// log; refused before anything opens); otherwise the result of the first
// batch that fails, else 0. The radius is squared in double precision, so
// that the tiniest radius still takes coincident points.
uint32_t runBoundaryMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, float radius, const RunInputs& runInputs = noRunInputs());

// One batch: 0; 0x20000005 without inputs; 0x20000000 for a batch cloud
// that cannot be read, is of another kind than the first or whose output
// cannot be opened; 0x2000000b for a first batch cloud of a kind with no
// empty cloud, or an input of another kind; 2 for an input that cannot be
// loaded. Each output gets `record` beside it (saveWithLightRecord; none
// where it is empty).
uint32_t mergeBoundaryBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& batch,
    const std::string& outputDirectory, const std::string& outputName, float radius,
    const std::string& record = std::string());

// An empty cloud of the header's kind for irradiance, radiance, path tracer
// and photon points; null for every other kind. Owned by the caller.
PointCloud* createPointCloudForHeader(const PointCloudHeader& header, const BoundingBox& bounds, bool threaded);

} // namespace zr
