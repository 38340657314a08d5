// The functions a Lua pass script may call, and the per-state record they
// work on: one LuaPassFunctions per script state, filled by the pass before
// each call into the script. None raises a Lua error: a wrong phase,
// argument or index is logged and the function returns nothing.
#pragma once

#include "passes/luainterface.h"
#include "platform/vec.h"
#include "shading/gatherparameters.h"

#include <cstdint>

namespace zr {

class DenseMatrix;
class SampleSet;
class ShaderContext;

// The settings a script changes with bset during setup().
struct LuaPassSettings {
    bool gatherEnabled = true;
    GatherParameters gather;
    // 0 cosine weighted, 1 equiareal.
    uint32_t distribution = 1;
    // Radians.
    float coneAngle = 3.1415927f;
    // 0 none, 1 ptm, 2 sh, 3 custom.
    uint32_t basisType = 0;
    uint32_t outputSize = 4;
    bool basisRgb = false;
    uint32_t shBands = 2;
    bool shSignless = true;
    bool useRadianceCache = false;
};

struct LuaPhase {
    enum Value : uint32_t {
        Setup = 2,
        Bake = 4,
        // Neither: every function refuses while basis() runs.
        Basis = 8,
    };
};

// Bounds that keep bset's values from asking for unbounded work.
constexpr uint32_t LUA_MAX_OUTPUT_SIZE = 1024;
// One less than the angle bits of the distributor cache's key allow.
constexpr int32_t LUA_MAX_GATHER_SAMPLES = 524287;

class LuaPassFunctions : public LuaFunctions {
public:
    // Registers the 31 script functions.
    void registerAll(LuaInterface& lua) override;
    // The record of the state the calling script runs in.
    static LuaPassFunctions* of(lua_State* L);

    ShaderContext* context = nullptr;
    SampleSet* sampleSet = nullptr;
    LuaPassSettings* settings = nullptr;
    // Three bands per channel from the radiance cache.
    const float* shRed = nullptr;
    const float* shGreen = nullptr;
    const float* shBlue = nullptr;
    const DenseMatrix* basisMatrix = nullptr;
    uint32_t phase = 0;
    Vec3<float> tangentU{0.0f, 0.0f, 0.0f};
    Vec3<float> tangentV{0.0f, 0.0f, 0.0f};
    Vec3<float> normal{0.0f, 0.0f, 0.0f};
};

} // namespace zr
