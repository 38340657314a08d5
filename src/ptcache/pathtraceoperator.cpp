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
    const auto trace = [&]() {
        uint32_t depth = 0;
        Color c;
        preRenderer->tracePath(c, context, depth);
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
