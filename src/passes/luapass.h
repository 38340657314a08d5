// "tpLua": the pass whose per-sample values a user's Lua script computes.
// The script's setup() changes the settings once, its bake() turns each
// sample's gather into outputSize numbers, and basis() defines a custom
// basis; without bake() the pass outputs the gathered radiance's basis
// coefficients. The numbers go to the wide output "luaPassWideOutput"; the
// colour of a primary ray is always red. Render threads take script states
// from the pass's pool for one call each.
#pragma once

#include "passes/luainterface.h"
#include "passes/luapassfunctions.h"
#include "platform/densematrix.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class GISettingsBase;
class IntersectionExtraDataRegistry;
class RenderIOInterface;
class ZRMutex;

// The idle script states of one pass, each with its functions record.
class LuaScriptPool {
public:
    struct Pair {
        LuaInterfaceVantor* lua = nullptr;
        LuaPassFunctions* functions = nullptr;
    };
    // The most idle pairs kept.
    static constexpr size_t MAX_IDLE = 31;

    LuaScriptPool(const std::string& scriptPath, RenderIOInterface* abortInterface);
    ~LuaScriptPool();
    LuaScriptPool(const LuaScriptPool&) = delete;
    LuaScriptPool& operator=(const LuaScriptPool&) = delete;

    // A pair for the calling thread, made (and its script read) when none is
    // idle. False once the pool failed, or when no state can be made.
    bool acquire(Pair& out);
    // Gives a pair back; `failed` ends the pool, deleting every idle pair.
    void release(Pair& pair, bool failed);

    // For pairs made from now on and every idle one. Call while no pair is
    // lent out.
    void setAbortInterface(RenderIOInterface* abortInterface);

    size_t idleCount() const;
    bool hasFailed() const;
    // The errno of a script that could not be read when a state was made
    // (INPUT_REPLACED for one replaced since the run checked it), which
    // ended the pool; 0 for none.
    int readError() const;
    const LuaMemoryBudget& getBudget() const { return budget; }

private:
    static void destroy(Pair& pair);

    std::unique_ptr<ZRMutex> mutex;
    std::string scriptPath;
    std::vector<Pair> pairs;
    bool failed = false;
    int unreadable = 0;
    LuaMemoryBudget budget;
    RenderIOInterface* abortInterface;
};

class LuaPass : public RenderPass {
public:
    // Runs the script's set-up at once. `abortInterface` (borrowed, may be
    // null) ends scripts that run on after an abort.
    LuaPass(const std::string& scriptPath, bool useTargetIntersection, IntersectionExtraDataRegistry& registry,
        const GISettingsBase& gi, RenderIOInterface* abortInterface);
    ~LuaPass() override;

    void evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out) override;
    WideOutputMapper* getWideOutputMapper() override { return wideOutputMapper.get(); }

    // The pass is disabled: its set-up failed, or a sample failed since.
    bool setupFailed() const { return disabled.load(); }
    // Why the script could not be read, when that ended its set-up: an
    // errno (see LuaScriptPool::readError); 0 otherwise.
    int scriptReadError() const;
    // Disabled by a sample after a successful set-up: the outputs are
    // incomplete.
    bool disabledWhileRendering() const { return disabled.load() && !disabledBySetup; }
    // Before rendering, while no thread evaluates.
    void setAbortInterface(RenderIOInterface* abortInterface);

    const LuaPassSettings& getSettings() const { return settings; }
    const DenseMatrix& getBasisMatrix() const { return basisMatrix; }
    const WideOutputSlot& getWideOutputSlot() const { return wideOutputSlot; }
    const LuaScriptPool& getPool() const { return *scriptPool; }

private:
    // A leased pair, given back on every way out.
    class Lease;

    bool setup(const GISettingsBase& gi);
    bool evalBasis();
    // Sets `disabled`; its first change after construction is logged.
    void disable();
    void evaluateBake(ShaderContext& context, const GatherParameters& params, SampleSet& set,
        const float* sh[3], std::vector<float>& values, bool& aborted);

    LuaPassSettings settings;
    DenseMatrix basisMatrix;
    std::unique_ptr<LuaScriptPool> scriptPool;
    bool useTargetIntersection;
    bool hasBake = false;
    bool hasBasis = false;
    std::atomic<bool> disabled{false};
    bool disabledBySetup = false;
    bool constructed = false;
    WideOutputSlot wideOutputSlot;
    int32_t targetIntersectionSlot = -1;
    std::unique_ptr<WideOutputMapper> wideOutputMapper;
};

} // namespace zr
