/*
 * Computes two lighting results for one sample and writes them side by side into the hit's wide
 * output, either as plain colours or as spherical harmonics. Per target, prepare sorts the scene's
 * lights into a fully baked set and a set of other direct lights, and evaluate then reads both.
 * Indirect light is computed once and starts off both results; baked lights are added to both, the
 * other lights to the full result alone. Standard mode reaches the sets by swapping the context's
 * thread record, while harmonics mode loops over their lights directly.
 */
#include "passes/combinedilluminationpass.h"

#include "config/type.h"
#include "passes/savedmember.h"
#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "schema/fullandindirectilluminationsettings.h"
#include "schema/gisettings.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <vector>

namespace zr {

namespace {

// The render flags whose instances bound the light trees.
constexpr uint32_t BOUNDS_RENDER_FLAGS = 0x4EDFF;

// A record like `source`, with its own caches, over `lights`; its draws
// continue the source's sequence.
std::unique_ptr<PassThreadData> lightSetRecord(PassThreadData& source, LightSet* lights)
{
    std::unique_ptr<PassThreadData> record = makeRecordOver(source, lights);
    // This points into the source, so the source must outlive the record.
    record->randomOverride = &source.getRandom();
    return record;
}

} // namespace

CombinedIlluminationPass::CombinedIlluminationPass(const FullAndIndirectIlluminationSettingsBase& settings,
    const GISettingsBase& giSettings, IntersectionExtraDataRegistry& registry, uint32_t outputMode_,
    const std::string& name_)
    : RenderPass(name_), outputMode(outputMode_), giDisabled(!giSettings.enableGI.value)
{
    evaluatesSamples = true;
    setupPassTarget(passTarget, registry, extraDataNames);
    // Named after the component, not the outputs: the illumination pass's
    // wide output is "tpIlluminationWideOutput", of another size.
    if (outputMode == PassOutputMode::SphericalHarmonics) {
        // Twice the usual float count: the indirect coefficients fill the first half, the full
        // ones the second.
        setupSHWideOutput(sh, COMPONENT_NAME, 2 * SH_RESULT_FLOATS, giSettings, registry, extraDataNames,
            wideOutputMapper, wideOutputSlot);
    } else {
        const std::string outputName = wideOutputName(COMPONENT_NAME);
        extraDataNames.insert(outputName);
        wideOutputSlot.reset(new WideOutputSlot{
            registry.define(outputName, int32_t(STANDARD_FLOATS * sizeof(float))), STANDARD_FLOATS});
        wideOutputMapper.reset(new WideOutputMapper(outputName, STANDARD_FLOATS));
    }
    for (unsigned int i = 0; i < settings.fullyBakedLights.size(); ++i) {
        fullyBakedLightNames.insert(static_cast<const ZRCType<std::string>*>(settings.fullyBakedLights.at(int(i)))->value);
    }
}

CombinedIlluminationPass::~CombinedIlluminationPass()
{
    deleteLightSets();
}

// Nulling the pointers lets both prepare and the destructor call this, in any order and before any
// set exists.
void CombinedIlluminationPass::deleteLightSets()
{
    if (fullyBakedLightSet) {
        deleteLightSet(fullyBakedLightSet);
        fullyBakedLightSet = nullptr;
    }
    if (otherLightSet) {
        deleteLightSet(otherLightSet);
        otherLightSet = nullptr;
    }
}

void CombinedIlluminationPass::prepare(Scene& scene)
{
    // Runs once per target: the previous target's sets go first.
    deleteLightSets();
    BoundingBox bounds;
    scene.getInstanceBounds(RenderStats(BOUNDS_RENDER_FLAGS), bounds);
    // Passing false leaves the lights with the scene: deleting these sets for the next target must
    // not delete lights that the scene still uses.
    fullyBakedLightSet = new LightSet(false);
    otherLightSet = new LightSet(false);
    if (const LightSet* sceneLights = scene.getLightSet()) {
        LightSetIterator it;
        it.beginAll(*sceneLights);
        while (LightSource* light = it.next()) {
            // The name decides first, so a listed light joins the baked set whatever its
            // components are. An unlisted light with ComponentIndirect joins neither set. No light
            // lands in both, which would count it twice in the full result.
            if (fullyBakedLightNames.count(light->getName())) {
                fullyBakedLightSet->addLight(light);
            } else if (!(light->components & ComponentIndirect)) {
                otherLightSet->addLight(light);
            }
        }
    }
    // The trees are built only once the sets are filled, since they are built over the lights
    // added so far.
    fullyBakedLightSet->buildTree(bounds);
    otherLightSet->buildTree(bounds);
}

void CombinedIlluminationPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // Only a camera-level hit, or a context with no ray, writes the wide output. Deeper or
    // secondary rays get the surface's ordinary colour, so a ray traced while lighting a sample
    // returns light instead of starting this pass again.
    if (context.ray && (context.ray->type != RAY_PRIMARY || context.ray->rayDepth != 0)) {
        shader->shade(context, out);
        return;
    }
    // Standard mode doesn't touch out; its result leaves through the hit's wide output.
    if (outputMode == PassOutputMode::Standard) {
        evaluateStandard(context, shader);
        return;
    }
    out = Color(1.0f, 0.0f, 0.0f, 1.0f);
    if (outputMode == PassOutputMode::SphericalHarmonics) {
        evaluateSH(context);
    }
}

void CombinedIlluminationPass::evaluateStandard(ShaderContext& context, SurfaceShaderInterface* shader)
{
    const MappedNormalScope scope(passTarget, context, shader);
    // A reference into the scope object, which therefore has to live until the last light sum
    // below.
    const Vec3<float>& mapped = scope.normal();
    const Vec3<float> P = context.hit->position;

    Color indirect;
    // Has to run before the record swap below, so that it sees the lights of the caller's record
    // and not one of the two sets.
    context.sumLightsIncluding(indirect, P, mapped);
    // Floats 0 to 2 hold the indirect result, 3 to 5 the full one. With red at 0.2 indirect, 0.3
    // from baked lights and 0.4 from the others, values[0] ends at 0.2 + 0.3 = 0.5 and values[3]
    // at 0.2 + 0.3 + 0.4 = 0.9.
    float values[STANDARD_FLOATS] = {indirect.r, indirect.g, indirect.b, indirect.r, indirect.g, indirect.b};

    PassThreadData& current = *context.passData;
    auto dataGuard = restoreSavedMember(context.passData);
    std::unique_ptr<PassThreadData> fully = lightSetRecord(current, fullyBakedLightSet);
    std::unique_ptr<PassThreadData> other = lightSetRecord(current, otherLightSet);

    Color direct;
    context.passData = fully.get();
    context.sumLightsExcluding(direct, P, mapped);
    for (int i = 0; i < 2; ++i) {
        values[3 * i + 0] += direct.r;
        values[3 * i + 1] += direct.g;
        values[3 * i + 2] += direct.b;
    }
    context.passData = other.get();
    context.sumLightsExcluding(direct, P, mapped);
    values[3] += direct.r;
    values[4] += direct.g;
    values[5] += direct.b;

    current.rayCounter.merge(fully->rayCounter);
    current.rayCounter.merge(other->rayCounter);
    // Set back by hand because the guard acts only at the end of the function, after both
    // temporary records are gone, and the output should be written under the caller's record.
    context.passData = &current;
    writeWideOutput(*context.hit, *wideOutputSlot, values, STANDARD_FLOATS);
}

void CombinedIlluminationPass::evaluateSH(ShaderContext& context)
{
    float coefficients[2 * SH_RESULT_FLOATS] = {};
    float* indirectPart = coefficients;
    float* fullPart = coefficients + SH_RESULT_FLOATS;
    // With GI disabled both halves stay zero here and collect direct light only.
    if (!giDisabled) {
        indirectSH(context, sh, indirectPart);
        // The copy must come before any direct light is added: later, it would need the baked
        // lights left out of the loop's second addition.
        std::copy(indirectPart, indirectPart + SH_RESULT_FLOATS, fullPart);
    }
    const Vec3<float> P = context.hit->position;
    std::vector<float> basis;
    float direct[SH_RESULT_FLOATS];
    if (fullyBakedLightSet) {
        for (LightSource* light : fullyBakedLightSet->lights) {
            // addDirectSH adds to what its target holds, so the buffer is cleared for each light;
            // otherwise the second light would bring the first one in again. Going through the
            // buffer lets one evaluation serve both halves.
            std::fill(direct, direct + SH_RESULT_FLOATS, 0.0f);
            addDirectSH(*light, context, P, basis, direct);
            for (uint32_t k = 0; k < SH_RESULT_FLOATS; ++k) {
                indirectPart[k] += direct[k];
                fullPart[k] += direct[k];
            }
        }
    }
    if (otherLightSet) {
        for (LightSource* light : otherLightSet->lights) {
            // These lights belong to the full half alone, so they can accumulate straight into it.
            addDirectSH(*light, context, P, basis, fullPart);
        }
    }
    writeWideOutput(*context.hit, *wideOutputSlot, coefficients, 2 * SH_RESULT_FLOATS);
}

} // namespace zr
