/*
 * Runs a user's Lua script for a render pass: once while the pass is constructed, then for each
 * primary sample that has a hit. Construction calls setup(), corrects the settings and fits the
 * basis matrix before the wide output is registered, because the output's size comes from the
 * final settings. evaluate() gathers radiance or reads it from the cache, turns it into outputSize
 * floats through bake() or the fitted basis, and writes them to the hit. Script states come from a
 * mutex-guarded pool through a lease, so one state serves one thread at a time. A failing sample
 * disables the pass for later ones, while an abort does not.
 */
#include "passes/luapass.h"

#include "passes/passtarget.h"
#include "platform/filesystem.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "scene/extradata.h"
#include "scene/ray.h"
#include "schema/gisettings.h"
#include "shading/distributor.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"
#include "shading/surfaceshaderinterface.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace zr {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int32_t BASIS_SEED = 262484787;
const char* const WIDE_OUTPUT_NAME = "luaPassWideOutput";

float luminance(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

} // namespace

// Makes no Lua state yet. The first acquire() does, so an unreadable script shows up there and not
// here.
LuaScriptPool::LuaScriptPool(const std::string& scriptPath_, RenderIOInterface* abortInterface_)
    : mutex(createMutex(true, true)), scriptPath(scriptPath_), abortInterface(abortInterface_)
{
}

// Frees the idle pairs only. A pair that is lent out belongs to its Lease, whose destructor calls
// back into this pool, so leases have to end before the pool does.
LuaScriptPool::~LuaScriptPool()
{
    for (Pair& pair : pairs) {
        destroy(pair);
    }
}

void LuaScriptPool::destroy(Pair& pair)
{
    // The state goes before the record, because LuaPassFunctions::of() fetches the record through
    // the state. Clearing the pair afterwards leaves the caller no dangling pointers.
    delete pair.lua;
    delete pair.functions;
    pair = Pair();
}

// Holds the lock for the whole call, script loading included, so threads that each need a new
// state make them one after another. Reusing an idle pair takes only a pop.
bool LuaScriptPool::acquire(Pair& out)
{
    // Cleared first, so that after a false return the caller holds null pointers, which release()
    // can take.
    out = Pair();
    ScopedLock lock(mutex.get());
    if (failed) {
        return false;
    }
    // The pool does not reset a reused pair: its record still has the phase and pointers of the
    // last call, so each borrower sets those it needs before calling the script.
    if (!pairs.empty()) {
        out = pairs.back();
        pairs.pop_back();
        return true;
    }
    std::unique_ptr<LuaInterfaceVantor> lua(new LuaInterfaceVantor(&budget, abortInterface));
    // `failed` is not set here, yet the pool still ends when the caller is a Lease: a lease
    // without a pair passes true to release().
    if (!lua->isUsable()) {
        return false;
    }
    if (!lua->loadScript(scriptPath)) {
        // A script that does not read (replaced since the run checked it)
        // ends the pool with its reason: it is not a script without
        // functions.
        const int fd = openInput(scriptPath);
        if (fd < 0) {
            // errno is saved before logging, since the calls made for the message may change it.
            unreadable = errno;
            failed = true;
            logMessage(LOG_ERROR, 6, "Could not read lua script %s: %s", scriptPath.c_str(),
                describeOpenFailure(scriptPath, unreadable).c_str());
            return false;
        }
        close(fd);
        // The state is used all the same: it finds no function.
        logMessage(LOG_ERROR, 6, "Failed to load lua script %s", scriptPath.c_str());
    }
    std::unique_ptr<LuaPassFunctions> functions(new LuaPassFunctions());
    lua->registerFunctions(*functions);
    // Up to this point the unique_ptrs free both objects if something throws. From here the caller
    // owns them as raw pointers until release().
    out.lua = lua.release();
    out.functions = functions.release();
    return true;
}

// Takes the pair back under the lock. One that returns in good order after the pool has ended is
// still stored, but acquire() tests `failed` first and so does not lend it again; the destructor
// frees it.
void LuaScriptPool::release(Pair& pair, bool failedNow)
{
    ScopedLock lock(mutex.get());
    // Only this pair and the idle ones can be deleted here. Pairs lent to other threads are still
    // in use and come back through their own leases.
    if (failedNow) {
        failed = true;
        destroy(pair);
        for (Pair& idle : pairs) {
            destroy(idle);
        }
        pairs.clear();
        return;
    }
    if (!pair.lua) {
        return;
    }
    // With 31 pairs idle, the next one returned is deleted. The limit is on stored states, not on
    // how many may be lent out at once.
    if (pairs.size() >= MAX_IDLE) {
        destroy(pair);
    } else {
        pairs.push_back(pair);
        pair = Pair();
    }
}

// The stored pointer serves states made later and the loop serves the idle ones. A lent pair is in
// neither group and would keep its old interface.
void LuaScriptPool::setAbortInterface(RenderIOInterface* abortInterface_)
{
    ScopedLock lock(mutex.get());
    abortInterface = abortInterface_;
    for (Pair& pair : pairs) {
        pair.lua->setAbortInterface(abortInterface);
    }
}

size_t LuaScriptPool::idleCount() const
{
    ScopedLock lock(mutex.get());
    return pairs.size();
}

bool LuaScriptPool::hasFailed() const
{
    ScopedLock lock(mutex.get());
    return failed;
}

int LuaScriptPool::readError() const
{
    ScopedLock lock(mutex.get());
    return unreadable;
}

// Borrows one pair for the length of a scope. Holders test `acquired` before using lua() or
// functions(), which dereference the pair's pointers. A lease that got no pair reports a failure
// on destruction, so one failed acquire() ends the pool for all threads.
class LuaPass::Lease {
public:
    explicit Lease(LuaScriptPool& pool_) : pool(pool_) { acquired = pool.acquire(pair); }
    ~Lease() { pool.release(pair, failed || !acquired); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    LuaInterfaceVantor& lua() { return *pair.lua; }
    LuaPassFunctions& functions() { return *pair.functions; }

    LuaScriptPool& pool;
    LuaScriptPool::Pair pair;
    bool acquired = false;
    // Set by the holder when the script call went wrong; the destructor then ends the pool instead
    // of storing the pair.
    bool failed = false;
};

LuaPass::LuaPass(const std::string& scriptPath, bool useTargetIntersection_, IntersectionExtraDataRegistry& registry,
    const GISettingsBase& gi, RenderIOInterface* abortInterface)
    : RenderPass("tpLua"), scriptPool(new LuaScriptPool(scriptPath, abortInterface)),
      useTargetIntersection(useTargetIntersection_)
{
    evaluatesSamples = true;
    // Has to come before the registry and mapper lines below, since the script may change
    // outputSize. The result is kept apart from `disabled` so that a failed set-up can be told
    // from a sample that failed later.
    disabledBySetup = !setup(gi);
    disabled.store(disabledBySetup);
    extraDataNames.insert(WIDE_OUTPUT_NAME);
    extraDataNames.insert("targetIntersection");
    // The slot is sized in bytes: an outputSize of 27 reserves 27 * 4 = 108.
    wideOutputSlot.extraDataIndex =
        registry.define(WIDE_OUTPUT_NAME, int32_t(settings.outputSize * sizeof(float)));
    wideOutputSlot.size = settings.outputSize;
    targetIntersectionSlot = registry.define("targetIntersection", int32_t(sizeof(ShadingIntersection)));
    wideOutputMapper.reset(new WideOutputMapper(WIDE_OUTPUT_NAME, settings.outputSize));
    constructed = true;
}

LuaPass::~LuaPass() = default;

int LuaPass::scriptReadError() const
{
    return scriptPool->readError();
}

void LuaPass::setAbortInterface(RenderIOInterface* abortInterface)
{
    scriptPool->setAbortInterface(abortInterface);
}

void LuaPass::disable()
{
    // exchange() lets just one thread see the change from false, so several samples failing
    // together log the message once.
    if (!disabled.exchange(true) && constructed) {
        logMessage(LOG_ERROR, 3, "Lua pass disabled: later samples get no values");
    }
}

// Calls the script's setup(), then corrects and checks the settings, and last fits the basis if
// the type needs one. A script without setup() keeps the defaults, but one whose setup() raises an
// error is refused. False leaves the pass disabled from the start.
bool LuaPass::setup(const GISettingsBase& gi)
{
    {
        // The inner scope gives this pair back before evalBasis() takes a lease of its own, which
        // can then reuse the same state.
        Lease lease(*scriptPool);
        if (!lease.acquired) {
            return false;
        }
        LuaInterfaceVantor& lua = lease.lua();
        lease.functions().phase = LuaPhase::Setup;
        lease.functions().settings = &settings;
        const bool ran = lua.callFunction("setup", false);
        // Tested before callRaised(), so that an abort is not logged as an error in the script.
        if (lua.wasAborted()) {
            return false;
        }
        if (lua.callRaised()) {
            // Baking on with the defaults would report a broken script as a
            // success.
            logMessage(LOG_ERROR, 3, "Lua pass: setup() failed: %s", lua.getCallError().c_str());
            return false;
        }
        logMessage(LOG_INFO, 3, ran ? "Lua pass: executing setup"
                                    : "Lua pass: setup function not found, using default settings");

        // The cache needs GI switched on, Final Gather as primary integrator, its Radiance SH
        // cache and basis type 2. If one is absent the pass falls back to an ordinary gather
        // instead of failing.
        if (settings.useRadianceCache) {
            const bool fits = gi.enableGI.value && gi.primaryIntegrator.getValue() == LightIntegratorType::FinalGather
                && gi.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH && settings.basisType == 2;
            if (!fits) {
                settings.useRadianceCache = false;
                logMessage(LOG_INFO, 3, "Lua pass: Enabled Radiance Cache without a compatible setup");
                logMessage(LOG_INFO, 3, "Lua pass: Make sure you use SH as basis and Final Gather as Primary GI");
                logMessage(LOG_INFO, 3, "Lua pass: Make sure that Final Gather \"Use Cache\" is set to \"Radiance SH\"");
            } else {
                logMessage(LOG_INFO, 3,
                    "Lua pass: Using Radiance Cache for Lua pass. min and max samples will be taken from the Final "
                    "Gather settings");
                // Three bands make 3 * 3 = 9 coefficients a channel, which is what the R, G and B
                // arrays in evaluate() hold.
                if (settings.shBands > 3) {
                    settings.shBands = 3;
                    logMessage(LOG_INFO, 3,
                        "Lua pass: Using more than 3 bands with Radiance Cache, result will be clamped to 3 bands");
                }
                // coneAngle is in radians here: 180 set by the script is stored as 3.1415927 and
                // passes without the message.
                if (std::fabs(settings.coneAngle - 3.1415927f) > 0.001f) {
                    logMessage(LOG_INFO, 3,
                        "Lua pass: Using non 180 degrees cone angle with Radiance Cache. Will force to 180 degrees");
                }
                settings.coneAngle = 6.2831855f;
                settings.gather.useHorizonColor = 1;
                settings.gather.horizonColor[0] = settings.gather.horizonColor[1] = settings.gather.horizonColor[2] =
                    0.0f;
            }
        }
        // With the gather off there are no samples to project on a basis, so type 0, where bake()
        // makes the values itself, is the only one accepted.
        if (!settings.gatherEnabled && settings.basisType != 0) {
            logMessage(LOG_ERROR, 3, "Lua pass: basis must be set to \"none\" if sample type is \"none\".");
            return false;
        }
        hasBake = lua.hasFunction("bake");
        // An abort during the lookup must not be taken for an absent function, so it is tested
        // before hasBake is judged.
        if (lua.wasAborted()) {
            return false;
        }
        if (settings.basisType == 0 && !hasBake) {
            logMessage(LOG_ERROR, 3, "Lua pass: function bake() not found (must be present for custom bake).");
            return false;
        }
        hasBasis = lua.hasFunction("basis");
        if (lua.wasAborted()) {
            return false;
        }
        if (settings.basisType == 3 && !hasBasis) {
            logMessage(LOG_ERROR, 3, "Lua pass: function basis() not found.");
            return false;
        }
        // Type 0 has no basis functions, so there is no matrix to fit.
        if (settings.basisType == 0) {
            return true;
        }
    }
    return evalBasis();
}

// Evaluates the basis in the direction of each gather sample and keeps the pseudo-inverse, with
// which evaluate() turns sampled radiance into coefficients. M has a row for each basis function
// and a column for each sample: 64 samples and a basis() that returns 4 numbers give a 4 by 64
// matrix.
bool LuaPass::evalBasis()
{
    SampleSetList list;
    // A constant seed makes the fit use the same random numbers on each run.
    RandomGenerator random(BASIS_SEED);
    SampleSet set;
    set.create(settings.distribution, settings.coneAngle, settings.gather.minSamples, 0, random, list);
    // Read back from the distributor instead of assuming minSamples, so that M gets one column for
    // each cell really made.
    const uint32_t n = set.distributor->cellCount;
    DenseMatrix M;
    uint32_t rows = 0;
    bool ok = true;
    bool released = false;
    Lease lease(*scriptPool);
    std::vector<float> v;
    std::string error;
    try {
        for (uint32_t i = 0; i < n && ok; ++i) {
            const Vec3<float>& d = set.distributor->cells[i].direction;
            switch (settings.basisType) {
            case 1:
                evalPTMBasis(v, d.x, d.y);
                break;
            case 2: {
                const float direction[3] = {d.x, d.y, d.z};
                evalSHBasisDirection(v, direction, settings.shBands, settings.shSignless);
                break;
            }
            default:
                // Without a basis function or a lease, v stays empty. Then rows is 0 and the fit
                // is refused after the loop.
                v.clear();
                if (hasBasis && lease.acquired) {
                    LuaInterfaceVantor& lua = lease.lua();
                    lease.functions().phase = LuaPhase::Basis;
                    lease.functions().settings = &settings;
                    lua.pushArgument(d.x);
                    lua.pushArgument(d.y);
                    lua.pushArgument(d.z);
                    const bool called = lua.callFunction("basis", true);
                    if (lua.wasAborted()) {
                        ok = false;
                        break;
                    }
                    error.clear();
                    if (!called || !lua.readFloatArray(v, error)) {
                        logMessage(LOG_ERROR, 3, "Lua pass, baking() function: error in basis function. %s",
                            error.c_str());
                        ok = false;
                    }
                }
                break;
            }
            // The breaks above leave only the switch; this one leaves the loop.
            if (!ok) {
                break;
            }
            if (i == 0) {
                rows = uint32_t(v.size());
                M.resize(rows, n);
            }
            // The first sample fixes the row count. If basis() returned 4 numbers first and 3
            // later, the copy below would read past the end of v.
            if (v.size() != rows) {
                logMessage(LOG_ERROR, 3, "Lua pass: error in basis function, returned array must have fixed size");
                ok = false;
                break;
            }
            for (uint32_t k = 0; k < rows; ++k) {
                M(k, i) = v[k];
            }
        }
        set.release();
        // Keeps the catch block from releasing the set a second time when the pseudo-inverse runs
        // out of memory.
        released = true;
        if (!ok) {
            return false;
        }
        // More functions than samples leave the fit singular.
        bool fits = rows > 0 && rows <= n;
        if (fits) {
            DenseMatrix::pseudoInverse(M, basisMatrix);
            // A nearly singular fit can give infinities or NaN, which would spread into the values
            // of every sample.
            for (float e : basisMatrix.getElements()) {
                if (!std::isfinite(e)) {
                    fits = false;
                    break;
                }
            }
        }
        if (!fits) {
            basisMatrix = DenseMatrix();
            logMessage(LOG_ERROR, 3, "Lua pass: cannot fit the basis to the gather samples");
        }
        return fits;
    } catch (const std::bad_alloc&) {
        // Memory that ran out ends the run, not as a basis that cannot fit.
        if (!released) {
            set.release();
        }
        basisMatrix = DenseMatrix();
        throw;
    }
}

// Runs the script's part for primary rays; other rays get the surface's own shading and nothing
// else. A primary sample that fails or is aborted leaves its wide output unwritten.
void LuaPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // A context without a ray counts as primary.
    const uint8_t rayType = context.ray ? context.ray->type : uint8_t(RAY_PRIMARY);
    if (rayType != RAY_PRIMARY) {
        if (shader) {
            shader->shade(context, out);
        }
        return;
    }
    // Set ahead of the early returns, so that each way out for a primary ray leaves a defined
    // colour.
    out = Color(1.0f, 0.0f, 0.0f, 1.0f);
    // Relaxed order is enough because the flag guards no other data: a thread that sees it late
    // merely works on one more sample.
    if (disabled.load(std::memory_order_relaxed) || !context.hit || !context.passData) {
        return;
    }
    // A copy, because the space and frame are changed for each sample while `settings` is shared
    // by the render threads.
    GatherParameters params = settings.gather;
    Vec3<float> U, V, N;
    if (!useTargetIntersection) {
        context.hit->getTangentU(U);
        context.hit->getTangentV(V);
        N = context.hit->normal;
    } else {
        ShadingIntersection target;
        // One hit without the target record disables the pass for all later samples, not just this
        // one.
        if (!readTargetRecord(context.hit->extraData, targetIntersectionSlot, target)) {
            logMessage(LOG_ERROR, 3, "Lua pass: sample has no target intersection");
            disable();
            return;
        }
        target.getTangentU(U);
        target.getTangentV(V);
        N = target.normal;
        // The frame comes from the target surface and not from the hit, so a tangent-space gather
        // is switched to the explicit frame filled in below.
        if (params.space == GatherSpace::Tangent) {
            params.space = GatherSpace::Explicit;
        }
    }
    params.frame[0] = U;
    params.frame[1] = V;
    params.frame[2] = N;

    PassThreadData& data = *context.passData;
    std::unique_ptr<SampleSetList> spare;
    SampleSetList& list = sampleSetsOf(data, spare);
    SampleSet set;
    set.create(settings.distribution, settings.coneAngle, params.minSamples, params.maxSamples, data.getRandom(),
        list);
    std::vector<float> values;
    bool aborted = false;
    if (!settings.useRadianceCache) {
        if (settings.gatherEnabled) {
            context.gather(set, params);
        }
        if (!hasBake && settings.basisType != 0) {
            if (!settings.basisRgb) {
                // Unlike the RGB branch, this one does not fit the result to outputSize. A
                // coefficient count that differs from output.size is caught at the end and
                // disables the pass.
                set.computeBasisCoefficients(values, basisMatrix, -1);
            } else {
                values.assign(settings.outputSize, 0.0f);
                // Channels are stored one after another: with outputSize 27, k is 9 and red starts
                // at 0, green at 9 and blue at 18.
                const size_t k = settings.outputSize / 3;
                std::vector<float> coefficients;
                for (int c = 0; c < 3; ++c) {
                    set.computeBasisCoefficients(coefficients, basisMatrix, c);
                    // A smaller output keeps what fits.
                    for (size_t j = 0; j < coefficients.size() && k * size_t(c) + j < values.size(); ++j) {
                        values[k * size_t(c) + j] = coefficients[j];
                    }
                }
            }
        } else if (hasBake) {
            const float* sh[3] = {nullptr, nullptr, nullptr};
            evaluateBake(context, params, set, sh, values, aborted);
        }
    } else {
        // Zeroed, so that without a GI manager the cached radiance is black instead of undefined.
        float R[9] = {}, G[9] = {}, B[9] = {};
        if (data.giManager) {
            data.giManager->getRadianceSH(context, R, G, B, 3);
        }
        if (params.space != GatherSpace::World) {
            // Read row by row, m has U, V and N as its columns. The coefficients are rotated in
            // place, and stay as they are for a world-space gather.
            const float m[9] = {U.x, V.x, N.x, U.y, V.y, N.y, U.z, V.z, N.z};
            rotateSH3(R, G, B, R, G, B, m);
        }
        if (!hasBake && settings.basisType == 2) {
            values.assign(settings.outputSize, 0.0f);
            if (!settings.basisRgb) {
                // At most 9 coefficients exist. An outputSize of 16 leaves the last 7 values at
                // zero, and one of 4 keeps the first 4 coefficients.
                for (uint32_t k = 0; k < std::min(settings.outputSize, 9u); ++k) {
                    values[k] = float(double(luminance(R[k], G[k], B[k])) * PI);
                }
            } else {
                const uint32_t j = settings.outputSize / 3;
                for (uint32_t k = 0; k < std::min(j, 9u); ++k) {
                    values[k] = float(double(R[k]) * PI);
                    values[j + k] = float(double(G[k]) * PI);
                    values[2 * j + k] = float(double(B[k]) * PI);
                }
            }
        } else if (hasBake) {
            // No gather runs on this path, so the set's space is prepared here for script
            // functions that map directions through its frame.
            context.setupGatherSpace(params, set);
            const float* sh[3] = {R, G, B};
            evaluateBake(context, params, set, sh, values, aborted);
        }
    }
    set.release();
    if (aborted) {
        // An abort writes nothing and leaves the pass enabled, unlike the size error below.
        return;
    }
    // Also catches a bake() that failed or got no script state, since `values` is then empty or of
    // the wrong size. With output.size 9, a bake() that returns 8 numbers disables the pass.
    if (values.empty() || values.size() != settings.outputSize) {
        logMessage(LOG_ERROR, 3, "Lua pass: output size incorrect");
        disable();
        return;
    }
    writeWideOutput(*context.hit, wideOutputSlot, values.data(), wideOutputSlot.size);
}

// Calls bake() for one sample and reads its array into `values`. When no state can be leased,
// `values` stays empty, which evaluate() treats as a wrong size and so disables the pass.
void LuaPass::evaluateBake(ShaderContext& context, const GatherParameters& params, SampleSet& set,
    const float* sh[3], std::vector<float>& values, bool& aborted)
{
    Lease lease(*scriptPool);
    if (!lease.acquired) {
        return;
    }
    // Without a gather nothing has prepared the set's space yet; on the cache path evaluate() has
    // already done it.
    if (!settings.gatherEnabled && !settings.useRadianceCache) {
        context.setupGatherSpace(params, set);
    }
    // The record points at objects of this one sample, some of them on the caller's stack, so its
    // pointers are good only until the call ends. The next bake() on this pair overwrites them.
    LuaPassFunctions& f = lease.functions();
    f.phase = LuaPhase::Bake;
    f.context = &context;
    f.sampleSet = &set;
    f.basisMatrix = &basisMatrix;
    f.tangentU = params.frame[0];
    f.tangentV = params.frame[1];
    f.normal = params.frame[2];
    f.settings = &settings;
    if (settings.useRadianceCache) {
        f.shRed = sh[0];
        f.shGreen = sh[1];
        f.shBlue = sh[2];
    }
    LuaInterfaceVantor& lua = lease.lua();
    const bool called = lua.callFunction("bake", true);
    if (!called && lua.wasAborted()) {
        // Not the script's fault: the pass and the pool stay as they are.
        aborted = true;
        return;
    }
    // There is no return here: the read below still runs, and a failure of either one marks the
    // lease.
    if (!called) {
        logMessage(LOG_ERROR, 3, "Lua pass: error in bake() function");
    }
    std::string error;
    const bool read = lua.readFloatArray(values, error);
    if (!read) {
        logMessage(LOG_ERROR, 3, "Lua pass: failed to read array returned from bake() function. %s", error.c_str());
    }
    // Ends the pool, so other threads get no state for their next bake() either.
    lease.failed = !called || !read;
}

} // namespace zr
