/*
 * Registers the functions a Lua script may call and implements those for settings and gather
 * samples. Lua calls them as plain C functions, so their data travels in a LuaPassFunctions record
 * fetched from the lua_State, whose phase decides if a call is allowed. During setup() bset()
 * writes the settings; during bake() the sample functions read the sample set or cached
 * coefficients that the pass stored beforehand. A refused call logs its reason and returns no
 * result instead of raising an error, so the script carries on and sees nil.
 */
#include "passes/luapassfunctions.h"

#include "passes/luascriptapi.h"
#include "platform/log.h"
#include "platform/vecops.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"
#include "shading/shbasis.h"

#include <lua.hpp>

#include <cstring>
#include <string>

namespace zr {

// The strings are the names scripts use, so changing one breaks the scripts that call it, while
// the C++ names are free to change.
void LuaPassFunctions::registerAll(LuaInterface& lua)
{
    using namespace luaapi;
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"bset", bset},
        {"getSampleCount", getSampleCount},
        {"getSampleValue", getSampleValue},
        {"getSampleDirection", getSampleDirection},
        {"getSampleMean", getSampleMean},
        {"getSampleProjectedSum", getSampleProjectedSum},
        {"getGatherSpaceVector", getGatherSpaceVector},
        {"getBasisCoefficients", getBasisCoefficients},
        {"evalSHBasis", evalSHBasis},
        {"gatherToWorld", gatherToWorld},
        {"worldToGather", worldToGather},
        {"getPoint", getPoint},
        {"getNormal", getNormal},
        {"getTangentU", getTangentU},
        {"getTangentV", getTangentV},
        {"getViewDir", getViewDir},
        {"getUV", getUV},
        {"getdTdX", getdTdX},
        {"getdTdY", getdTdY},
        {"getT", getT},
        {"getLights", getLights},
        {"getLightDir", getLightDir},
        {"getLightDist", getLightDist},
        {"getLightCol", getLightCol},
        {"getLightColUnshadowed", getLightColUnshadowed},
        {"getLightAmb", getLightAmb},
        {"getLightInd", getLightInd},
        {"getLightName", getLightName},
        {"getLightCastShadows", getLightCastShadows},
        {"shootRay", shootRay},
        {"shootOccRay", shootOccRay},
    };
    for (const auto& f : functions) {
        lua.registerFunction(f.name, f.function);
    }
}

// The cast goes through LuaFunctions because a pointer must leave void* as the type it went in
// with; a direct cast could give a wrong address if that base were not at offset zero. Null stays
// null, which stateIn() tests.
LuaPassFunctions* LuaPassFunctions::of(lua_State* L)
{
    // Stored as the base the interface was given.
    return static_cast<LuaPassFunctions*>(static_cast<LuaFunctions*>(LuaInterface::getStatePointer(L)));
}

namespace luaapi {

// Fetches the record and checks that the running script function may make this call. On null the
// caller returns 0 results; a wrong phase has been logged by then, an absent record has not.
LuaPassFunctions* stateIn(lua_State* L, uint32_t phaseBit, const char* name)
{
    LuaPassFunctions* state = LuaPassFunctions::of(L);
    if (!state) {
        return nullptr;
    }
    // A bit test, so one mask can admit several phases.
    if (!(state->phase & phaseBit)) {
        logMessage(LOG_ERROR, 3, "Lua pass, %s: must be called from within %s function", name,
            phaseBit == LuaPhase::Setup ? "setup" : "bake");
        return nullptr;
    }
    return state;
}

bool checkNumberArg(lua_State* L, int position, const char* text)
{
    // Lua also counts a string that converts to a number, so "12" passes as well as 12.
    if (lua_isnumber(L, position)) {
        return true;
    }
    logMessage(LOG_ERROR, 3, "%s", text);
    return false;
}

bool checkStringArg(lua_State* L, int position, const char* text)
{
    // Numbers pass too, since Lua converts them. After this test lua_tostring() on the argument
    // does not give null.
    if (lua_isstring(L, position)) {
        return true;
    }
    logMessage(LOG_ERROR, 3, "%s", text);
    return false;
}

bool checkBooleanArg(lua_State* L, int position, const char* text)
{
    // Strict, unlike the two checks above: nil, 0 or 1 is refused although Lua could convert each
    // to a truth value.
    if (lua_type(L, position) == LUA_TBOOLEAN) {
        return true;
    }
    logMessage(LOG_ERROR, 3, "%s", text);
    return false;
}

const float* checkVec3Arg(lua_State* L, int position, const char* text)
{
    const float* v = toVec3(L, position);
    if (!v) {
        logMessage(LOG_ERROR, 3, "%s", text);
    }
    return v;
}

int32_t indexArg(lua_State* L, int position)
{
    return luaIndex(lua_tonumber(L, position));
}

int pushVector(lua_State* L, const Vec3<float>& v)
{
    pushVec3(L, v.x, v.y, v.z);
    return 1;
}

namespace {

// A sample's direction in gather space, or mapped through the set's frame
// and normalised.
Vec3<float> gatherSampleDirection(const SampleSet& set, uint32_t index, bool toWorld)
{
    const Vec3<float>& d = set.distributor->cells[index].direction;
    if (!toWorld) {
        return d;
    }
    // The frame's three vectors are weighted by x, y and z, so the gather direction (0, 0, 1) maps
    // to frame[2] at unit length.
    const Vec3<float> w = vecops::add(vecops::add(vecops::mul(set.frame[0], d.x), vecops::mul(set.frame[1], d.y)),
        vecops::mul(set.frame[2], d.z));
    return vecops::normalized(w);
}

// Gives 0 without a set or distributor, so an index checked against this count also shows that
// both pointers can be followed.
uint32_t sampleCount(const LuaPassFunctions& state)
{
    return state.sampleSet && state.sampleSet->distributor ? state.sampleSet->distributor->cellCount : 0;
}

// One keyword in its two accepted spellings with the number stored for it. The comparison is
// exact, so "OCC" does not match "occ".
struct Word {
    const char* shortName;
    const char* longName;
    uint32_t value;
};

// The value of a word, or false when it is none of them.
template <size_t N>
bool lookUpWord(const Word (&words)[N], const char* text, uint32_t& value)
{
    for (const Word& word : words) {
        if (std::strcmp(text, word.shortName) == 0 || std::strcmp(text, word.longName) == 0) {
            value = word.value;
            return true;
        }
    }
    return false;
}

enum class Kind { String, Number, Boolean };

// An integer setting within [low, high]; false after logging its range.
bool integerInRange(lua_State* L, const char* key, int32_t low, int32_t high, int32_t& value)
{
    // Written even when out of range, so callers use it only after a true return.
    value = indexArg(L, 2);
    if (value < low || value > high) {
        logMessage(LOG_ERROR, 3, "%s out of range [%d,%d]", key, int(low), int(high));
        return false;
    }
    return true;
}

// Stores one of the four string settings. bset() has already checked the type of argument 2, so
// `text` is not null. On an unknown word it logs, returns false and leaves the setting as it was.
bool storeString(lua_State* L, const std::string& key, LuaPassSettings& s)
{
    const char* text = lua_tostring(L, 2);
    uint32_t value = 0;
    if (key == "gather.sampletype") {
        // Not in the word table because it switches the gather off and leaves the stored sample
        // type alone.
        if (std::strcmp(text, "n") == 0 || std::strcmp(text, "none") == 0) {
            s.gatherEnabled = false;
            return true;
        }
        static const Word types[] = {{"occ", "occlusion", 0}, {"ii", "indirect illumination", 1},
            {"dyni", "dynamic illumination", 2}, {"ddyni", "direct dynamic illumination", 3},
            {"idyni", "indirect dynamic illumination", 4}};
        if (!lookUpWord(types, text, value)) {
            logMessage(LOG_ERROR, 3, "unknown gather.sampletype");
            return false;
        }
        s.gather.sampleType = value;
    } else if (key == "gather.space") {
        static const Word spaces[] = {{"ws", "world space", 0}, {"os", "object space", 1}, {"ts", "tangent space", 2},
            {"sos", "source orthonormal space", 3}};
        if (!lookUpWord(spaces, text, value)) {
            logMessage(LOG_ERROR, 3, "unknown gather.space");
            return false;
        }
        s.gather.space = value;
    } else if (key == "gather.distribution") {
        static const Word distributions[] = {{"cw", "cosine weighted", 0}, {"ea", "equiareal", 1}};
        if (!lookUpWord(distributions, text, value)) {
            logMessage(LOG_ERROR, 3, "unknown gather.distribution");
            return false;
        }
        s.distribution = value;
    } else {
        // Reached for basis.type, the one string key left in bset()'s table; a new string key
        // needs its own branch above. LuaPass tests these numbers directly, so they have to change
        // together.
        static const Word bases[] = {{"n", "none", 0}, {"ptm", "ptm", 1}, {"sh", "sh", 2}, {"c", "custom", 3}};
        if (!lookUpWord(bases, text, value)) {
            logMessage(LOG_ERROR, 3, "unknown basis.type");
            return false;
        }
        s.basisType = value;
    }
    return true;
}

// Stores one numeric setting. The sample counts, output size and band count are integers with
// limits, the cone angle is converted, and the remaining keys go to a float field without a range
// check.
bool storeNumber(lua_State* L, const std::string& key, LuaPassSettings& s)
{
    GatherParameters& g = s.gather;
    int32_t integer = 0;
    if (key == "gather.minsamples" || key == "gather.maxsamples") {
        if (!integerInRange(L, key.c_str(), 1, LUA_MAX_GATHER_SAMPLES, integer)) {
            return false;
        }
        (key == "gather.minsamples" ? g.minSamples : g.maxSamples) = uint32_t(integer);
        return true;
    }
    if (key == "output.size") {
        if (!integerInRange(L, key.c_str(), 1, int32_t(LUA_MAX_OUTPUT_SIZE), integer)) {
            return false;
        }
        s.outputSize = uint32_t(integer);
        return true;
    }
    if (key == "basis.sh.bands") {
        integer = indexArg(L, 2);
        // Ten bands already mean 10 * 10 = 100 basis functions. LuaPass::setup() lowers the number
        // to 3 when the radiance cache is used.
        if (integer < 1 || integer > 10) {
            logMessage(LOG_ERROR, 3, "basis.sh.bands out of range [1,10]");
            return false;
        }
        s.shBands = uint32_t(integer);
        return true;
    }
    const float value = float(lua_tonumber(L, 2));
    if (key == "gather.coneangle") {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(value >= 0.0f && value <= 360.0f)) {
            logMessage(LOG_ERROR, 3, "gather.coneangle out of range [0,360]");
            return false;
        }
        // Scripts give degrees and the pass works in radians: 90 is stored as about 1.5708.
        s.coneAngle = float(double(value) * 3.14159265358979323846 / 180.0);
        return true;
    }
    // Not static, unlike the word tables, because it holds pointers into the settings of this
    // call.
    const struct {
        const char* key;
        float* field;
    } floats[] = {
        {"gather.maxraylength", &g.maxRayLength},
        {"gather.attenuationstart", &g.attenuationStart},
        {"gather.attenuationstop", &g.attenuationStop},
        {"gather.falloffexponent", &g.falloffExponent},
        {"gather.aomaxdistance", &g.aoMaxDistance},
        {"gather.aoscale", &g.aoScale},
        {"gather.aocontrast", &g.aoContrast},
    };
    for (const auto& f : floats) {
        if (key == f.key) {
            *f.field = value;
        }
    }
    return true;
}

// The last branch takes gather.useRadianceCache, the one boolean key left in bset()'s table. A new
// boolean key without its own branch would change that setting.
void storeBoolean(lua_State* L, const std::string& key, LuaPassSettings& s)
{
    const bool value = lua_toboolean(L, 2) != 0;
    if (key == "gather.clamp") {
        s.gather.clamp = value;
    } else if (key == "gather.cosweighdynamic") {
        s.gather.cosWeighDynamic = value;
    } else if (key == "gather.obeytransparency") {
        s.gather.obeyTransparency = value;
    } else if (key == "basis.rgb") {
        s.basisRgb = value;
    } else if (key == "basis.sh.signless") {
        s.shSignless = value;
    } else {
        s.useRadianceCache = value;
    }
}

} // namespace

// Changes one setting from within setup(). The key is looked up in a table that gives the type of
// its value, then the matching store function checks and saves it. Success returns the value to
// the script, so bset("output.size", 9) gives 9; a failure is logged and gives nothing.
int bset(lua_State* L)
{
    LuaPassFunctions* state = stateIn(L, LuaPhase::Setup, "bset");
    if (!state || !state->settings) {
        return 0;
    }
    if (!checkStringArg(L, 1, "Lua pass, bset: argument 1 type error. Use bset(<string>, <->)")) {
        return 0;
    }
    const std::string key = lua_tostring(L, 1);
    // Decides which keys reach the store functions, whose final branches rely on no others getting
    // through. Keys are compared exactly, capitals included.
    static const struct {
        const char* key;
        Kind kind;
    } keys[] = {
        {"gather.sampletype", Kind::String},
        {"gather.space", Kind::String},
        {"gather.distribution", Kind::String},
        {"gather.minsamples", Kind::Number},
        {"gather.maxsamples", Kind::Number},
        {"gather.maxraylength", Kind::Number},
        {"gather.attenuationstart", Kind::Number},
        {"gather.attenuationstop", Kind::Number},
        {"gather.falloffexponent", Kind::Number},
        {"gather.aomaxdistance", Kind::Number},
        {"gather.aoscale", Kind::Number},
        {"gather.aocontrast", Kind::Number},
        {"gather.coneangle", Kind::Number},
        {"gather.clamp", Kind::Boolean},
        {"gather.cosweighdynamic", Kind::Boolean},
        {"gather.obeytransparency", Kind::Boolean},
        {"output.size", Kind::Number},
        {"basis.type", Kind::String},
        {"basis.rgb", Kind::Boolean},
        {"basis.sh.bands", Kind::Number},
        {"basis.sh.signless", Kind::Boolean},
        {"gather.useRadianceCache", Kind::Boolean},
    };
    for (const auto& k : keys) {
        if (key != k.key) {
            continue;
        }
        LuaPassSettings& s = *state->settings;
        const std::string mustBe = key + " must be ";
        switch (k.kind) {
        case Kind::String:
            if (!checkStringArg(L, 2, (mustBe + "string").c_str()) || !storeString(L, key, s)) {
                return 0;
            }
            break;
        case Kind::Number:
            if (!checkNumberArg(L, 2, (mustBe + "number").c_str()) || !storeNumber(L, key, s)) {
                return 0;
            }
            break;
        case Kind::Boolean:
            if (!checkBooleanArg(L, 2, (mustBe + "boolean").c_str())) {
                return 0;
            }
            storeBoolean(L, key, s);
            break;
        }
        // One result without a push: the topmost argument.
        return 1;
    }
    // An unknown key is only logged: setup() runs on and the settings keep their values.
    logMessage(LOG_ERROR, 3, "Lua pass, bset: unknown setting %s", key.c_str());
    return 0;
}

int getSampleCount(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getSampleCount");
    if (!state) {
        return 0;
    }
    // The cache path counts as a single sample, whatever number of cells the set has.
    const bool cache = state->settings && state->settings->useRadianceCache;
    lua_pushnumber(L, cache ? 1.0 : double(sampleCount(*state)));
    return 1;
}

namespace {

// The radiance cache has no samples; the three functions that need them
// refuse before their phase test.
bool refusedUnderCache(lua_State* L, const char* name)
{
    const LuaPassFunctions* state = LuaPassFunctions::of(L);
    if (state && state->settings && state->settings->useRadianceCache) {
        logMessage(LOG_ERROR, 3, "%s not supported when using Radiance Cache", name);
        return true;
    }
    return false;
}

} // namespace

// Gives the radiance of one sample as a vector. Indices start at 1 as in Lua tables: with 64
// samples, 1 to 64 are valid and read elements 0 to 63.
int getSampleValue(lua_State* L)
{
    if (refusedUnderCache(L, "getSampleValue")) {
        return 0;
    }
    LuaPassFunctions* state = bakeState(L, "getSampleValue");
    if (!state || !checkNumberArg(L, 1, "Lua pass, getSampleValue: argument 1 type error. Use getSampleValue(<number>)")) {
        return 0;
    }
    const int32_t i = indexArg(L, 1);
    // The test for i < 1 comes first because a negative index cast to unsigned would be huge. With
    // no samples the count is 0 and each index is refused, so the set is not touched.
    if (i < 1 || uint32_t(i) > sampleCount(*state)) {
        logMessage(LOG_ERROR, 3, "Lua pass, getSampleValue: index out of range");
        return 0;
    }
    const float* c = (*state->sampleSet->samples)[size_t(i - 1)].radiance;
    pushVec3(L, c[0], c[1], c[2]);
    return 1;
}

int getSampleDirection(lua_State* L)
{
    if (refusedUnderCache(L, "getSampleDirection")) {
        return 0;
    }
    LuaPassFunctions* state = bakeState(L, "getSampleDirection");
    // The chain stops at the first bad argument, so one wrong call logs one message.
    if (!state
        || !checkNumberArg(L, 1,
            "Lua pass, getSampleDirection: argument 1 type error. Use getSampleDirection(<number>, <boolean>)")
        || !checkBooleanArg(L, 2,
            "Lua pass, getSampleDirection: argument 2 type error. Use getSampleDirection(<number>, <boolean>)")) {
        return 0;
    }
    const int32_t i = indexArg(L, 1);
    const bool toWorld = lua_toboolean(L, 2) != 0;
    if (i < 1 || uint32_t(i) > sampleCount(*state)) {
        logMessage(LOG_ERROR, 3, "Lua pass, getSampleDirection: index out of range");
        return 0;
    }
    return pushVector(L, gatherSampleDirection(*state->sampleSet, uint32_t(i - 1), toWorld));
}

int getSampleMean(lua_State* L)
{
    if (refusedUnderCache(L, "getSampleMean")) {
        return 0;
    }
    LuaPassFunctions* state = bakeState(L, "getSampleMean");
    if (!state) {
        return 0;
    }
    // Stays black when there are no samples, in which case sampleSet may be null and must not be
    // used.
    float mean[3] = {0.0f, 0.0f, 0.0f};
    if (sampleCount(*state) > 0) {
        state->sampleSet->meanRadiance(mean, false);
    }
    pushVec3(L, mean[0], mean[1], mean[2]);
    return 1;
}

// Sums the samples' radiance, each weighted by its direction's dot product with the given vector.
// The vector is not normalised, so its length scales the result, and the sum is not divided by the
// sample count.
int getSampleProjectedSum(lua_State* L)
{
    LuaPassFunctions* state = bakeState(L, "getSampleProjectedSum");
    if (!state) {
        return 0;
    }
    const float* v = checkVec3Arg(L, 1,
        "Lua pass, getSampleProjectedSum: argument 1 type error. Use getSampleProjectedSum(<vec3>, <boolean>)");
    if (!v
        || !checkBooleanArg(L, 2,
            "Lua pass, getSampleProjectedSum: argument 2 type error. Use getSampleProjectedSum(<vec3>, <boolean>)")) {
        return 0;
    }
    const Vec3<float> V(v[0], v[1], v[2]);
    const bool isSigned = lua_toboolean(L, 2) != 0;
    // With the cache there is nothing to sum, so irradiance is computed from the stored
    // coefficients. The second argument is still checked but does not affect this branch.
    if (state->settings && state->settings->useRadianceCache) {
        float E[3] = {0.0f, 0.0f, 0.0f};
        if (state->shRed && state->shGreen && state->shBlue) {
            const float n[3] = {V.x, V.y, V.z};
            shIrradiance(E, n, state->shRed, state->shGreen, state->shBlue);
        }
        // Equals 1 / (2 * pi), about 0.159, so an irradiance of 6.2832 comes out as 1.
        // getSampleCount() gives 1 here, so a script that divides by the count leaves this value
        // unchanged.
        const float scale = (1.0f / 3.1415927f) * 0.5f;
        pushVec3(L, E[0] * scale, E[1] * scale, E[2] * scale);
        return 1;
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    const uint32_t n = sampleCount(*state);
    for (uint32_t j = 0; j < n; ++j) {
        // The direction stays in gather space, so the script's vector has to be in gather space as
        // well.
        const float c = vecops::dot(gatherSampleDirection(*state->sampleSet, j, false), V);
        // Samples facing away from the vector count only when the second argument is true:
        // radiance 2 at a dot product of -0.5 then adds -1, and otherwise adds nothing.
        if (c > 0.0f || isSigned) {
            const float* radiance = (*state->sampleSet->samples)[j].radiance;
            for (int k = 0; k < 3; ++k) {
                sum[k] += radiance[k] * c;
            }
        }
    }
    pushVec3(L, sum[0], sum[1], sum[2]);
    return 1;
}

} // namespace luaapi
} // namespace zr
