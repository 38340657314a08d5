/*
 * Shades one vertex or point sample into four floats. The current pass computes the colour when it
 * evaluates samples itself, otherwise the hit material's surface shader does. The begin and end
 * calls bracket that work with events on the borrowed handler.
 */
#include "bake/vertexbakeshadeoperator.h"

#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/color.h"
#include "scene/materialinterface.h"
#include "shading/gathereventhandler.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

namespace zr {

void VertexBakeShadeOperator::begin(uint64_t)
{
    handler->fireEvent(ShadeBegin);
}

void VertexBakeShadeOperator::end()
{
    handler->fireEvent(ShadeEnd);
}

void VertexBakeShadeOperator::evaluate(ShaderContext& context, float* values)
{
    // Alpha starts at 0 as well, so a hit without a shader yields four zeros.
    Color colour(0.0f, 0.0f, 0.0f, 0.0f);
    const MaterialInterface* material = context.hit->material;
    SurfaceShaderInterface* shader = material ? material->surfaceShader : nullptr;
    if (shader) {
        RenderPass* pass = context.passData ? context.passData->pass : nullptr;
        if (pass && pass->evaluatesSamples) {
            pass->evaluate(context, shader, colour);
        } else {
            shader->shade(context, colour);
        }
    }
    values[0] = colour.r;
    values[1] = colour.g;
    values[2] = colour.b;
    values[3] = colour.a;
}

} // namespace zr
