// The operator of the vertex and point bakes: every sample takes the value
// the current pass gives it, as a rendered pixel would.
#pragma once

#include "tilerender/vertexbakeoperator.h"

namespace zr {

class GatherEventHandler;

class VertexBakeShadeOperator : public VertexBakeOperator {
public:
    // Borrows the GI manager's handler.
    explicit VertexBakeShadeOperator(GatherEventHandler* handler_) : handler(handler_) {}

    // The shading brackets of the GI integrators' callbacks.
    void begin(uint64_t sampleEstimate) override;
    void end() override;
    // The pass's own value when it computes one, else the surface shader's
    // colour; zeros on a hit without a surface shader.
    void evaluate(ShaderContext& context, float* values) override;

    GatherEventHandler* handler;
};

} // namespace zr
