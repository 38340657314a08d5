// What a vertex or point bake does with each surface sample: shade it
// through the pass, gather it into a GI cache or path-trace it. The bake
// commands call begin and end on their own thread around the run, and
// evaluate from every bake thread at once.
#pragma once

#include <cstdint>

namespace zr {

class ShaderContext;

class VertexBakeOperator {
public:
    virtual ~VertexBakeOperator() = default;
    // Once before the threads start; `sampleEstimate` is the bake's
    // estimated sample count. Nothing by default.
    virtual void begin(uint64_t sampleEstimate) { (void)sampleEstimate; }
    // Once after every thread has been joined. Nothing by default.
    virtual void end() {}
    // Writes the sample's four values (r, g, b, a); a pass with wide outputs
    // writes into the hit's extra data instead.
    virtual void evaluate(ShaderContext& context, float* values) = 0;
};

} // namespace zr
