#include "ptcache/pathtraceoperator.h"

#include "platform/random.h"
#include "ptcache/pathtracerprerenderer.h"
#include "shading/shadercontext.h"

namespace zr {

void VertexBakePathTraceOperator::evaluate(ShaderContext& context, float* values)
{
    Color sum(0.0f, 0.0f, 0.0f, 0.0f);
    const float n = pathsPerSample;
    values[0] = values[1] = values[2] = values[3] = 0.0f;
    if (n < 0.00001f) {
        return;
    }
    // The whole path takes one shadow ray per light, as the frame
    // prepass's paths do.
    context.secondary = true;
    // A point's first bounces go to its two sides in turn, starting on a
    // side drawn for the point: a point that traces two paths or more
    // deposits where it stands (only a bounce on the normal's side does),
    // and the bounces behind it reach what lies there as often as before.
    const bool alternate = preRenderer->wholeSphereFirstBounce;
    uint32_t turn = alternate && context.getRandom().nextFloat() < 0.5f ? 1u : 0u;
    const auto trace = [&]() {
        uint32_t depth = 0;
        Color c;
        using Side = PathTracerPreRenderer::FirstSide;
        const Side side = !alternate ? Side::Drawn : (turn++ % 2u == 0u ? Side::Front : Side::Back);
        preRenderer->tracePath(c, context, depth, side);
        sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
    };
    const int64_t k = int64_t(n);
    for (int64_t i = 0; i < k; ++i) {
        trace();
    }
    const float f = n - float(k);
    if (f > 0.00001f && f >= context.getRandom().nextFloat()) {
        trace();
    }
    const float scale = 1.0f / n;
    values[0] = sum.r * scale;
    values[1] = sum.g * scale;
    values[2] = sum.b * scale;
    values[3] = sum.a * scale;
}

} // namespace zr
