/*
 * Turns an environment shader into a light by aiming a temporary ray from the lit point along the
 * normal and shading a copy of the context with it.
 */
#include "shading/environmentlight.h"

#include "scene/ray.h"
#include "shading/shadercontext.h"

namespace zr {

EnvironmentLight::EnvironmentLight(std::unique_ptr<EnvironmentShaderInterface> shader_, bool castShadows_,
    std::string name_)
    : LightSource(name_), shader(shader_.release()), castShadows(castShadows_)
{
    setAmbient(true);
}

EnvironmentLight::~EnvironmentLight()
{
    delete shader;
}

void EnvironmentLight::illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal,
    ShaderContext& context, bool shadowed)
{
    if (!shader) {
        out = Color::BLACK;
        return;
    }
    if (shadowed && castShadows) {
        context.environmentShaders.insert(shader);
        out = Color::BLACK;
        return;
    }
    Ray along = context.ray ? *context.ray : Ray();
    // The copy gets a new origin and direction, so it must not keep the incoming ray's pointer.
    along.simdData = nullptr;
    along.origin = point;
    along.direction = normal;
    ShaderContext looking(context);
    looking.ray = &along;
    shader->shade(out, looking);
}

} // namespace zr
