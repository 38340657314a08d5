// The per-sample operator of the path tracer cache's point cloud and vertex
// prepasses: traces a configured number of paths from each sample, which
// deposit into the cache, and writes their average.
#pragma once

#include "tilerender/vertexbakeoperator.h"

namespace zr {

class PathTracerPreRenderer;

class VertexBakePathTraceOperator : public VertexBakeOperator {
public:
    VertexBakePathTraceOperator(PathTracerPreRenderer* preRenderer_, float pathsPerSample_)
        : preRenderer(preRenderer_), pathsPerSample(pathsPerSample_)
    {
    }

    // Traces the integer part of the paths per sample, one more path with
    // the probability of the fraction, and writes the sum over the paths
    // per sample, which is right on average for any fraction.
    void evaluate(ShaderContext& context, float* values) override;

    PathTracerPreRenderer* preRenderer;
    float pathsPerSample;
};

} // namespace zr
