/*
 * Defined out of line because reading the context's hit needs the full ShaderContext, which the
 * header only forward-declares.
 */
#include "shading/shadingsample.h"

#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

namespace zr {

Vec3<float>& ShadingSampleInterface::getShadingNormal(Vec3<float>& out, ShaderContext& context) const
{
    out = context.hit ? context.hit->normal : Vec3<float>(0.0f, 0.0f, 0.0f);
    return out;
}

} // namespace zr
