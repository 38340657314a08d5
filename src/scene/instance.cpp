/*
 * Picks the displacement shader of a placed mesh; a missing or empty shape gives null even when an
 * override material is set.
 */
#include "scene/instance.h"

#include "scene/materialinterface.h"
#include "scene/shape.h"

namespace zr {

DisplacementShaderInterface* Instance::getDisplacement() const
{
    if (!shape || shape->triangles.empty()) {
        return nullptr;
    }
    const MaterialInterface* m = material ? material : shape->triangles.front().getMaterial();
    return m ? m->displacementShader : nullptr;
}

} // namespace zr
