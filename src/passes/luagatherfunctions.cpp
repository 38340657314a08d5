// Script functions over the sample's gather frame, its basis coefficients
// and its shading point.
#include "passes/luascriptapi.h"

#include "platform/densematrix.h"
#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/ray.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"

#include <lua.hpp>

#include <algorithm>
#include <vector>

namespace zr {
namespace luaapi {

namespace {

constexpr double PI = 3.14159265358979323846;

// The weights add up to 1, so a grey keeps its value; (1, 0.5, 0) gives 0.299 + 0.2935 = 0.5925.
float luminance(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// The frame axes X, Y, Z of the sample's gather.
const Vec3<float>* gatherFrame(const LuaPassFunctions& state)
{
    // Without a sample set the gather frame is the world axes, so gatherToWorld and worldToGather
    // return their argument's values unchanged.
    static const Vec3<float> identity[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    return state.sampleSet ? state.sampleSet->frame : identity;
}

} // namespace

int getGatherSpaceVector(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getGatherSpaceVector");
    if (!state
        || !checkNumberArg(L, 1,
            "Lua pass, getGatherSpaceVector: argument 1 type error. Use getGatherSpaceVector(<number>)")) {
        return 0;
    }
    const int32_t i = indexArg(L, 1);
    // Scripts count the axes from 1, so 2 returns frame[1], the Y axis. A rejected call returns no
    // values.
    if (i < 1 || i > 3) {
        logMessage(LOG_ERROR, 3, "Lua pass, getGatherSpaceVector: index out of range");
        return 0;
    }
    return pushVector(L, gatherFrame(*state)[i - 1]);
}

// Channel 0 is luminance and 1 to 3 are red, green and blue. With the radiance cache the values
// are scaled copies of the stored harmonics; otherwise the sample set computes them with the basis
// matrix. The result is a table indexed from 1.
int getBasisCoefficients(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getBasisCoefficients");
    if (!state
        || !checkNumberArg(L, 1,
            "Lua pass, getBasisCoefficients: argument 1 type error. Use getBasisCoefficients(<number>)")) {
        return 0;
    }
    const int32_t channel = indexArg(L, 1);
    if (channel < 0 || channel > 3) {
        logMessage(LOG_ERROR, 3, "Lua pass, getBasisCoefficients: index out of range [0,3]");
        return 0;
    }
    // Without a matrix rows stays 0, which gives an empty table in the radiance cache branch and
    // an error in the other.
    uint32_t rows = 0, cols = 0;
    if (state->basisMatrix) {
        state->basisMatrix->getSize(rows, cols);
    }
    std::vector<float> values;
    if (state->settings && state->settings->useRadianceCache) {
        // Zeros remain if one of the three harmonics arrays is null, so the table keeps its
        // length.
        values.assign(rows, 0.0f);
        if (state->shRed && state->shGreen && state->shBlue) {
            const float* sh[3] = {state->shRed, state->shGreen, state->shBlue};
            // Nine coefficients are three bands (1 + 3 + 5). With 16 rows the last seven stay
            // zero; with 4 rows only four are read.
            for (uint32_t k = 0; k < std::min(rows, 9u); ++k) {
                const float c = channel == 0 ? luminance(sh[0][k], sh[1][k], sh[2][k]) : sh[channel - 1][k];
                // Multiplied in double and rounded once to float; a coefficient of 0.5 becomes
                // about 1.5708.
                values[k] = float(double(c) * PI);
            }
        }
    } else {
        if (rows < 1 || cols < 1 || !state->sampleSet || !state->sampleSet->distributor) {
            logMessage(LOG_ERROR, 3, "Lua pass, getBasisCoefficients: basis function not properly initialized");
            return 0;
        }
        // The channel shifts down by one, so the script's 0 arrives as -1 and its 3 as 2.
        state->sampleSet->computeBasisCoefficients(values, *state->basisMatrix, channel - 1);
    }
    pushFloatTable(L, values);
    return 1;
}

int evalSHBasis(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "evalSHBasis");
    if (!state) {
        return 0;
    }
    const float* d = checkVec3Arg(L, 1, "Lua pass, evalSHBasis: argument 1 type error. Use evalSHBasis(<vec3>, <number>)");
    if (!d || !checkNumberArg(L, 2, "Lua pass, evalSHBasis: argument 2 type error. Use evalSHBasis(<vec3>, <number>)")) {
        return 0;
    }
    // Scripts may pass a direction of other than unit length: (0, 0, 2) is evaluated as (0, 0, 1).
    const Vec3<float> unit = vecops::normalized(Vec3<float>(d[0], d[1], d[2]));
    const int32_t bands = indexArg(L, 2);
    // A full basis of n bands has n * n functions, so 3 bands mean 9 values and the limit of 10
    // means 100.
    if (bands < 1 || bands > 10) {
        logMessage(LOG_ERROR, 3, "Lua pass, evalSHBasis: number of bands out of range [1,10]");
        return 0;
    }
    const float direction[3] = {unit.x, unit.y, unit.z};
    std::vector<float> values;
    evalSHBasisDirection(values, direction, uint32_t(bands), true);
    pushFloatTable(L, values);
    return 1;
}

int gatherToWorld(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "gatherToWorld");
    if (!state) {
        return 0;
    }
    const float* v = checkVec3Arg(L, 1, "Lua pass, gatherToWorld: argument 1 type error. Use gatherToWorld(<vec3>)");
    if (!v) {
        return 0;
    }
    const Vec3<float>* F = gatherFrame(*state);
    Vec3<float> w;
    // The result is v[0] * X + v[1] * Y + v[2] * Z, with the axes as matrix columns; (0, 0, 1)
    // therefore gives the Z axis itself.
    w.x = F[0].x * v[0] + F[1].x * v[1] + F[2].x * v[2];
    w.y = F[0].y * v[0] + F[1].y * v[1] + F[2].y * v[2];
    w.z = F[0].z * v[0] + F[1].z * v[1] + F[2].z * v[2];
    return pushVector(L, w);
}

int worldToGather(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "worldToGather");
    if (!state) {
        return 0;
    }
    const float* v = checkVec3Arg(L, 1, "Lua pass, worldToGather: argument 1 type error. Use worldToGather(<vec3>)");
    if (!v) {
        return 0;
    }
    const Vec3<float>* F = gatherFrame(*state);
    const Vec3<float> V(v[0], v[1], v[2]);
    // Dividing by each axis's squared length makes this the inverse of gatherToWorld for axes that
    // are perpendicular but not of unit length. With X = (2, 0, 0), gather (1, 0, 0) becomes world
    // (2, 0, 0) and returns as 4 / 4 = 1. The axes must not be zero.
    return pushVector(L, Vec3<float>(vecops::dot(V, F[0]) / vecops::dot(F[0], F[0]),
                             vecops::dot(V, F[1]) / vecops::dot(F[1], F[1]),
                             vecops::dot(V, F[2]) / vecops::dot(F[2], F[2])));
}

namespace {

// The record's hit, or null (nothing pushed) without one.
const ShadingIntersection* hitOf(const LuaPassFunctions* state)
{
    return state && state->context ? state->context->hit : nullptr;
}

} // namespace

int getPoint(lua_State* L)
{
    const ShadingIntersection* hit = hitOf(bakeState(L, "getPoint"));
    // Returning 0 means no results, so a script that assigns the call gets nil.
    return hit ? pushVector(L, hit->position) : 0;
}

int getNormal(lua_State* L)
{
    // The normal and both tangents come from the record itself, so these three functions need no
    // hit.
    LuaPassFunctions* state = bakeState(L, "getNormal");
    return state ? pushVector(L, state->normal) : 0;
}

int getTangentU(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getTangentU");
    return state ? pushVector(L, state->tangentU) : 0;
}

int getTangentV(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getTangentV");
    return state ? pushVector(L, state->tangentV) : 0;
}

int getViewDir(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getViewDir");
    if (!state || !state->context || !state->context->ray) {
        return 0;
    }
    const Vec3<float>& d = state->context->ray->direction;
    // Reversed to point from the surface back along the ray. Subtracting from 0 keeps a zero
    // component at +0, where a unary minus would give -0.
    return pushVector(L, Vec3<float>(0.0f - d.x, 0.0f - d.y, 0.0f - d.z));
}

int getUV(lua_State* L)
{
    const ShadingIntersection* hit = hitOf(bakeState(L, "getUV"));
    // Padded with a zero z because scripts have only a three-component vector type.
    return hit ? pushVector(L, Vec3<float>(hit->uv.x, hit->uv.y, 0.0f)) : 0;
}

namespace {

int pushDerivative(lua_State* L, const char* name, bool second)
{
    LuaPassFunctions* state = bakeState(L, name);
    if (!state || !state->context) {
        return 0;
    }
    Vec2<float> dTdX(0.0f, 0.0f), dTdY(0.0f, 0.0f);
    // One call fills both derivatives, and second then picks the one to return; the other is
    // discarded.
    state->context->getTextureDerivatives(dTdX, dTdY, Vec2<float>(1.0f, 1.0f));
    const Vec2<float>& d = second ? dTdY : dTdX;
    return pushVector(L, Vec3<float>(d.x, d.y, 0.0f));
}

} // namespace

int getdTdX(lua_State* L)
{
    return pushDerivative(L, "getdTdX", false);
}

int getdTdY(lua_State* L)
{
    return pushDerivative(L, "getdTdY", true);
}

int getT(lua_State* L)
{
    const ShadingIntersection* hit = hitOf(bakeState(L, "getT"));
    if (!hit) {
        return 0;
    }
    // Pushes a plain number, unlike the vector getters above, and so reports its one result
    // itself.
    lua_pushnumber(L, hit->t);
    return 1;
}

} // namespace luaapi
} // namespace zr
