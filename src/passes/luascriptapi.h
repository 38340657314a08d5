// The convention every Lua pass script function follows, shared by the
// files that define them: fetch the record, test the phase, test the
// arguments in order, log a refusal and return nothing.
#pragma once

#include "passes/luapassfunctions.h"

struct lua_State;

namespace zr {
namespace luaapi {

// The record when its phase has `phaseBit`, else null after logging
// "Lua pass, <name>: must be called from within <bake|setup> function".
LuaPassFunctions* stateIn(lua_State* L, uint32_t phaseBit, const char* name);
inline LuaPassFunctions* bakeState(lua_State* L, const char* name) { return stateIn(L, LuaPhase::Bake, name); }

// True when the argument has the type, else false after logging `text`.
bool checkNumberArg(lua_State* L, int position, const char* text);
bool checkStringArg(lua_State* L, int position, const char* text);
bool checkBooleanArg(lua_State* L, int position, const char* text);
// The floats of a vec3 argument, or null after logging `text`.
const float* checkVec3Arg(lua_State* L, int position, const char* text);

// The index of a number argument, truncated and saturated.
int32_t indexArg(lua_State* L, int position);

int pushVector(lua_State* L, const Vec3<float>& v);

// Settings and gathered samples.
int bset(lua_State* L);
int getSampleCount(lua_State* L);
int getSampleValue(lua_State* L);
int getSampleDirection(lua_State* L);
int getSampleMean(lua_State* L);
int getSampleProjectedSum(lua_State* L);
// Basis and gather space.
int getGatherSpaceVector(lua_State* L);
int getBasisCoefficients(lua_State* L);
int evalSHBasis(lua_State* L);
int gatherToWorld(lua_State* L);
int worldToGather(lua_State* L);
// The shading point.
int getPoint(lua_State* L);
int getNormal(lua_State* L);
int getTangentU(lua_State* L);
int getTangentV(lua_State* L);
int getViewDir(lua_State* L);
int getUV(lua_State* L);
int getdTdX(lua_State* L);
int getdTdY(lua_State* L);
int getT(lua_State* L);
// Lights and rays.
int getLights(lua_State* L);
int getLightDir(lua_State* L);
int getLightDist(lua_State* L);
int getLightCol(lua_State* L);
int getLightColUnshadowed(lua_State* L);
int getLightAmb(lua_State* L);
int getLightInd(lua_State* L);
int getLightName(lua_State* L);
int getLightCastShadows(lua_State* L);
int shootRay(lua_State* L);
int shootOccRay(lua_State* L);

} // namespace luaapi
} // namespace zr
