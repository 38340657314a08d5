// Script functions over the lights at the shading point and the rays a
// script shoots from it. Lights are numbered from 1 in the order of the
// light query; nothing is cached, every call walks the query again.
#include "passes/luascriptapi.h"

#include "platform/log.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "scene/triangle.h"
#include "schema/rendersettings.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <lua.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zr {
namespace luaapi {

namespace {

// The light index: the last argument, 0 without any.
int32_t lightIndex(lua_State* L)
{
    return lua_gettop(L) > 0 ? luaIndex(lua_tonumber(L, -1)) : 0;
}

// Light `index` (from 1) of the query at the context's hit, or null past
// the last one.
LightSource* findLight(ShaderContext& context, int32_t index)
{
    LightSetIterator it;
    context.getLights(it);
    int32_t count = 0;
    while (LightSource* light = it.next()) {
        if (++count == index) {
            return light;
        }
    }
    return nullptr;
}

bool hasHit(const LuaPassFunctions* state)
{
    return state && state->context && state->context->hit && state->context->passData;
}

// Runs the indexed-light convention: phase, index, light; `push` pushes the
// light's value, `pushDefault` the value past the last light (or refuses).
template <typename Push, typename PushDefault>
int indexedLight(lua_State* L, const char* name, Push push, PushDefault pushDefault)
{
    LuaPassFunctions* state = bakeState(L, name);
    if (!hasHit(state)) {
        return 0;
    }
    const int32_t index = lightIndex(L);
    if (index < 1) {
        logMessage(LOG_ERROR, 3, "%s: index out of range [1, nLights]", name);
        return 0;
    }
    ShaderContext& context = *state->context;
    LightSource* light = findLight(context, index);
    return light ? push(*light, context) : pushDefault();
}

int pushColor(lua_State* L, const Color& c)
{
    pushVec3(L, c.r, c.g, c.b);
    return 1;
}

int pushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value);
    return 1;
}

template <uint32_t Bit>
int lightBit(lua_State* L, const char* name)
{
    return indexedLight(
        L, name, [L](LightSource& light, ShaderContext&) { return pushBoolean(L, (light.components & Bit) != 0); },
        [L] { return pushBoolean(L, false); });
}

int lightColor(lua_State* L, const char* name, bool shadowed)
{
    return indexedLight(
        L, name,
        [L, shadowed](LightSource& light, ShaderContext& context) {
            Color c;
            light.illuminate(c, context.hit->position, context.hit->normal, context, shadowed);
            return pushColor(L, c);
        },
        [L] { return pushColor(L, Color(0.0f, 0.0f, 0.0f, 0.0f)); });
}

// A copy of the context's ray with a fresh id, filled for the hit's
// primitive.
Ray rayFrom(const ShaderContext& context)
{
    Ray r(*context.ray);
    r.simdData = nullptr;
    assignRayId(r);
    const ShadingIntersection& hit = *context.hit;
    if (hit.primitive) {
        hit.primitive->fillHit(r, hit.instance, hit.isFlipped(), hit.position, hit.normal);
    }
    return r;
}

// A script's ray from the point `from` along `direction` (normalised
// here): the point is most often the shading point, on its own surface, so
// the ray starts past it along its own line by the render bias, or a float
// spacing of the point where that is larger. `lift` is how far it moved,
// which the script's lengths do not see.
void startScriptRay(Ray& r, const ShaderContext& context, const float* from, const float* direction, float& lift)
{
    const Vec3<float> p(from[0], from[1], from[2]);
    const RenderSettingsBase* settings = context.passData->renderSettings;
    lift = surfaceOffset(p, settings ? settings->bias.value : 0.005f);
    r.direction = vecops::normalized(Vec3<float>(direction[0], direction[1], direction[2]));
    r.origin = vecops::add(p, vecops::mul(r.direction, lift));
}

float displacementBound(const ShadingIntersection& hit)
{
    const DisplacementShaderInterface* displacement = hit.instance ? hit.instance->getDisplacement() : nullptr;
    if (!displacement) {
        return 0.0f;
    }
    float lo = 0.0f, hi = 0.0f;
    displacement->getDisplacementRange(lo, hi, dynamic_cast<const Triangle*>(hit.primitive), hit.instance);
    return std::max(std::fabs(lo), std::fabs(hi));
}

} // namespace

int getLights(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getLights");
    if (!hasHit(state)) {
        return 0;
    }
    LightSetIterator it;
    state->context->getLights(it);
    uint32_t count = 0;
    while (it.next()) {
        ++count;
    }
    lua_pushnumber(L, count);
    return 1;
}

int getLightDir(lua_State* L)
{
    return indexedLight(
        L, "getLightDir",
        [L](LightSource& light, ShaderContext& context) {
            Vec3<float> d;
            light.getDirection(d, context.hit->position);
            return pushVector(L, d);
        },
        [L] { return pushVector(L, Vec3<float>(0.0f, 0.0f, 0.0f)); });
}

int getLightDist(lua_State* L)
{
    return indexedLight(
        L, "getLightDist",
        [L](LightSource& light, ShaderContext& context) {
            lua_pushnumber(L, light.getDistance(context.hit->position));
            return 1;
        },
        [L] {
            lua_pushnumber(L, -1.0);
            return 1;
        });
}

int getLightCol(lua_State* L)
{
    return lightColor(L, "getLightCol", true);
}

int getLightColUnshadowed(lua_State* L)
{
    return lightColor(L, "getLightColUnshadowed", false);
}

int getLightAmb(lua_State* L)
{
    return lightBit<ComponentAmbient>(L, "getLightAmb");
}

int getLightInd(lua_State* L)
{
    return lightBit<ComponentIndirect>(L, "getLightInd");
}

int getLightCastShadows(lua_State* L)
{
    return lightBit<ComponentShadow>(L, "getLightCastShadows");
}

int getLightName(lua_State* L)
{
    return indexedLight(
        L, "getLightName",
        [L](LightSource& light, ShaderContext&) {
            lua_pushstring(L, light.getName().c_str());
            return 1;
        },
        [] {
            logMessage(LOG_ERROR, 3, "getLightName: index out of range [1, nLights]");
            return 0;
        });
}

int shootRay(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "shootRay");
    if (!hasHit(state) || !state->context->ray) {
        return 0;
    }
    const float* origin = toVec3(L, 1);
    const float* direction = toVec3(L, 2);
    if (!origin || !direction) {
        return 0;
    }
    ShaderContext& context = *state->context;
    Ray r = rayFrom(context);
    float lift = 0.0f;
    startScriptRay(r, context, origin, direction, lift);
    r.rayDepth = uint8_t(r.rayDepth + 1);
    const RenderSettingsBase* settings = context.passData->renderSettings;
    const uint32_t maxDepth = settings ? settings->maxRayDepth.value : 6u;
    r.type = r.rayDepth < maxDepth ? RAY_REFLECTION : RAY_ENVIRONMENT;
    Color seen;
    context.shootRay(seen, r);
    return pushColor(L, seen);
}

int shootOccRay(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "shootOccRay");
    if (!hasHit(state) || !state->context->ray || !state->settings) {
        return 0;
    }
    const float* origin = toVec3(L, 1);
    const float* direction = toVec3(L, 2);
    if (!origin || !direction) {
        return 0;
    }
    const float maxDistance = lua_isnumber(L, 3) ? float(lua_tonumber(L, 3)) : FLT_MAX;
    ShaderContext& context = *state->context;
    Ray r = rayFrom(context);
    r.type = RAY_OCCLUSION;
    float lift = 0.0f;
    startScriptRay(r, context, origin, direction, lift);
    r.rayDepth = uint8_t(r.rayDepth + 1);
    // The reach and the distance found count from the script's point.
    GatherParameters params = state->settings->gather;
    params.maxRayLength = maxDistance - lift;
    params.aoMaxDistance = maxDistance - lift;
    float visibility = 1.0f, distance = 0.0f;
    const bool blocked = params.aoMaxDistance > 0.0f &&
        context.shootOcclusionRay(r, params, displacementBound(*context.hit), visibility, distance);
    lua_pushnumber(L, blocked ? double(distance + lift) : -1.0);
    return 1;
}

} // namespace luaapi
} // namespace zr
