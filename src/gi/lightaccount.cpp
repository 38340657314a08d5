/*
 * Works out whose light a GI integrator holds and reports what is left out. LightAccount::settle
 * asks the secondary integrator about the environment and each light, and condenses the answers
 * into per-light marks and summary flags. lightOmissions turns the settings into message lines,
 * using unheldNames to list lights whose bounced light a global photon map lacks. The scene tests
 * behind it decide whether the environment or any surface emits at all, so that a dark one is not
 * reported. sceneSurfacesEmit and sceneEmissionDigest share one material walk, the first stopping
 * at a hit and the second visiting all.
 */
#include "gi/lightaccount.h"

#include "platform/renderstats.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/lightdigest.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "schema/gisettings.h"
#include "shading/environmentshaders.h"
#include "shading/shadercontext.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"

#include <unordered_set>

namespace zr {

namespace {

// The environment entry of final-gather rays in a camera's table, and the
// weight of those past the first bounce.
constexpr size_t FINAL_GATHER_ENTRY = 5;
constexpr size_t DEEP_FINAL_GATHER_WEIGHT = 11;

// Null entries and lights with the ComponentIndirect bit are left out of both the reports and the
// summary flags.
bool sendsLight(const LightSource* light)
{
    return light && !(light->components & ComponentIndirect);
}

// Whether the light has bounced light to hold: at an IndirectLightScale of
// 0 the surfaces gathers see get none of its light, so a map that stored
// none of its power leaves nothing out.
bool bounces(const LightSource& light)
{
    return light.scaleForRayType(RAY_FINAL_GATHER) != 0.0f;
}

// Whether the material emits under a GI emission scale of `scale`.
bool materialEmits(const MaterialInterface* material, float scale)
{
    const SurfaceShaderInterface* shader = material ? material->surfaceShader : nullptr;
    const ShadingSampleInterface* sample = shader ? shader->sample : nullptr;
    if (!sample || !(scale * sample->getEmissiveGIScale() > 0.0f)) {
        return false;
    }
    // An incandescence that varies has no single value to test, so it counts as emitting without
    // being evaluated; only a constant one can be found black.
    if (!sample->isIncandescenceConstant()) {
        return true;
    }
    Color emitted;
    sample->getIncandescence(emitted, defaultShaderContext);
    return emitted.r > 0.0f || emitted.g > 0.0f || emitted.b > 0.0f;
}

// The names of the scene's lights that have bounced light and whose bounced
// light `integrator` does not hold, "the environment" where it holds none of
// a lit environment's light and "what surfaces emit" where it holds none of
// that; at most eight names, then how many more.
std::string unheldNames(const Scene* scene, const GISettingsBase& gi, const LightIntegrator& integrator)
{
    std::vector<std::string> names;
    const LightSet* lights = scene ? scene->getLightSet() : nullptr;
    if (lights) {
        for (const LightSource* light : lights->lights) {
            if (sendsLight(light) && bounces(*light) && !integrator.holdingOf(*light).bounced) {
                names.push_back("light " + light->getName());
            }
        }
    }
    // The environment and emitting surfaces share one holding, so both names hang on the same
    // answer, and each is added only if the scene has such light.
    if (scene && !integrator.holdingOfEnvironment().bounced) {
        if (sceneEnvironmentLit(*scene)) {
            names.emplace_back("the environment");
        }
        if (sceneSurfacesEmit(*scene, gi)) {
            names.emplace_back("what surfaces emit");
        }
    }
    std::string text;
    const size_t shown = names.size() > 8 ? 8 : names.size();
    for (size_t i = 0; i < shown; ++i) {
        // The last name is joined with "and" only when all are shown: three names read "a, b and
        // c". With ten, eight are joined by commas and "and 2 more" follows. No names give an
        // empty string, which callers take as nothing to report.
        text += (i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ")) + names[i];
    }
    if (shown < names.size()) {
        text += " and " + std::to_string(names.size() - shown) + " more";
    }
    return text;
}

} // namespace

uint32_t primaryIntegratorRead(const GISettingsBase& gi)
{
    // With no primary the secondary's type is returned, so the result is None only when the
    // secondary is None too.
    const uint32_t primary = gi.primaryIntegrator.getValue();
    return primary == LightIntegratorType::None ? gi.secondaryIntegrator.getValue() : primary;
}

// True as soon as one camera has an environment that final-gather rays could see as non-black.
bool sceneEnvironmentLit(const Scene& scene)
{
    for (uint32_t i = 0; i < scene.getCameraCount(); ++i) {
        const CameraEnvironment& environment = scene.getCamera(i)->environment;
        if (environment.shaders.size() <= FINAL_GATHER_ENTRY || !environment.shaders[FINAL_GATHER_ENTRY]) {
            continue;
        }
        // A weight table too short to have the entry counts as weight 1, not 0.
        const auto weight = [&environment](size_t entry) {
            return entry < environment.weights.size() ? environment.weights[entry] : 1.0f;
        };
        // A camera is passed over only when neither the first-bounce weight nor the deeper one is
        // positive.
        if (!(weight(FINAL_GATHER_ENTRY) > 0.0f) && !(weight(DEEP_FINAL_GATHER_WEIGHT) > 0.0f)) {
            continue;
        }
        // Only a constant shader can be proved black here; any other kind is taken as lit.
        const auto* constant = dynamic_cast<const ConstantEnvironmentShader*>(environment.shaders[FINAL_GATHER_ENTRY]);
        if (constant && !(constant->colour.r > 0.0f) && !(constant->colour.g > 0.0f) && !(constant->colour.b > 0.0f)) {
            continue;
        }
        return true;
    }
    return false;
}

namespace {

// Calls `visit` on each material of an instance that casts GI, once, in
// the scene's order, until it answers true; whether it did.
template <class Visit>
bool anyGIMaterial(const Scene& scene, Visit visit)
{
    // Materials are few and triangles many: each material is judged once.
    std::unordered_set<const MaterialInterface*> judged;
    const auto judge = [&](const MaterialInterface* material) {
        // insert reports whether the material is new, so a repeated one answers false without a
        // second visit. Triangles may bring a null material this far, so `visit` has to accept
        // null.
        return judged.insert(material).second && visit(material);
    };
    // A shape placed many times is walked once.
    std::unordered_set<const Shape*> walked;
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* instance = scene.getInstance(i);
        if (!instance || !(instance->renderStats.mask & RF_CAST_GI)) {
            continue;
        }
        // An instance's own material replaces those of its triangles. The shape is not marked as
        // walked here, so a later instance without such a material still has its triangles read.
        if (instance->material) {
            if (judge(instance->material)) {
                return true;
            }
            continue;
        }
        const Shape* shape = instance->shape;
        if (!shape || !walked.insert(shape).second) {
            continue;
        }
        // A mesh's triangles come in runs of one material.
        const MaterialInterface* last = nullptr;
        // Comparing with the previous triangle's material spares a set lookup per triangle; a
        // material that returns in a later run is caught by `judged`.
        for (const Triangle& triangle : shape->triangles) {
            const MaterialInterface* material = triangle.getMaterial();
            if (material != last && judge(material)) {
                return true;
            }
            last = material;
        }
    }
    return false;
}

} // namespace

bool sceneSurfacesEmit(const Scene& scene, const GISettingsBase& gi)
{
    const float scale = gi.emissiveScale.value;
    // A scale of 0 or less ends the test before any instance is walked.
    if (!(scale > 0.0f)) {
        return false;
    }
    return anyGIMaterial(scene, [scale](const MaterialInterface* material) { return materialEmits(material, scale); });
}

// Digests the emission scale and each emitting material in the order the walk meets them. The
// scale goes in first, even when nothing emits.
uint64_t sceneEmissionDigest(const Scene& scene, const GISettingsBase& gi)
{
    const float scale = gi.emissiveScale.value;
    LightDigest digest;
    digest.f32(scale);
    anyGIMaterial(scene, [&](const MaterialInterface* material) {
        if (materialEmits(material, scale)) {
            // materialEmits answered true, so neither surfaceShader nor sample is null here.
            const ShadingSampleInterface* sample = material->surfaceShader->sample;
            digest.text(material->getName()).f32(sample->getEmissiveGIScale());
            // Starts at zero so that a varying incandescence, which is not evaluated, always adds
            // the same colour; the flag after it records which case applied.
            Color emitted(0.0f, 0.0f, 0.0f, 0.0f);
            if (sample->isIncandescenceConstant()) {
                sample->getIncandescence(emitted, defaultShaderContext);
            }
            digest.u32(sample->isIncandescenceConstant() ? 1 : 0).color(emitted);
        }
        // Answering false keeps the walk going, as the digest needs every material and not just
        // the first that emits.
        return false;
    });
    return digest.get();
}

void LightAccount::settle(const Scene* scene, const LightIntegrator* secondary)
{
    // Resetting first lets settle be called again for another scene. These values also stand as
    // the answer when there is no secondary or it lights by its own light: nothing is held.
    marks.clear();
    environment = LightHolding{};
    all = false;
    none = true;
    directOfHeld = false;
    if (!secondary || secondary->lightsByItsOwnLight()) {
        return;
    }
    environment = secondary->holdingOfEnvironment();
    // The environment has to be held both direct and bounced for `all`, while the lights below
    // need only bounced; their direct part goes into directOfHeld.
    all = environment.direct && environment.bounced;
    none = !environment.bounced;
    bool anyHeld = false, everyHeldDirect = true;
    const LightSet* lights = scene ? scene->getLightSet() : nullptr;
    if (lights) {
        // Sizes marks to the highest light index before any is written, so marks can be indexed by
        // light->index. Indices 0 and 4 give five marks; unused indices and lights that send
        // nothing stay 0.
        for (const LightSource* light : lights->lights) {
            if (light && light->index >= marks.size()) {
                marks.resize(size_t(light->index) + 1, 0);
            }
        }
        for (const LightSource* light : lights->lights) {
            if (!sendsLight(light)) {
                continue;
            }
            const LightHolding held = secondary->holdingOf(*light);
            marks[light->index] = held.bounced ? 1 : 0;
            all = all && held.bounced;
            none = none && !held.bounced;
            if (held.bounced) {
                anyHeld = true;
                everyHeldDirect = everyHeldDirect && held.direct;
            }
        }
    }
    // anyHeld keeps this false when no light is held, where everyHeldDirect would still be true.
    // One light held direct and bounced beside one not held gives true here, with `all` and `none`
    // both false.
    directOfHeld = anyHeld && everyHeldDirect;
}

// Returns one line for each gap the chosen pair of integrators leaves, and an empty list when
// there is nothing to tell. The case is picked by the integrator actually read, so a secondary
// standing in for a missing primary is judged as the primary.
std::vector<std::string> lightOmissions(const GISettingsBase& gi, const Scene* scene, const LightIntegrator* primary,
    const LightIntegrator* secondary)
{
    std::vector<std::string> lines;
    const uint32_t read = primaryIntegratorRead(gi);
    const uint32_t secondaryType = gi.secondaryIntegrator.getValue();
    switch (read) {
    case LightIntegratorType::MonteCarlo:
        if (secondaryType == LightIntegratorType::DynamicPhotonMap) {
            lines.emplace_back("GI: MonteCarlo completes no path from secondaryIntegrator DynamicPhotonMap: the map "
                               "lights the scene by a light of its own, none of the scene's lights");
        }
        break;
    case LightIntegratorType::FinalGather:
        if (secondaryType == LightIntegratorType::None) {
            // A depth of 0 is reported as one bounce, like a depth of 1; a depth of 3 reads "the
            // first 3 bounces".
            const unsigned bounces = gi.fgDepth.value > 1 ? gi.fgDepth.value : 1u;
            lines.push_back(bounces == 1
                    ? std::string("GI: with secondaryIntegrator None the final gather holds only the first bounce of "
                                  "the light")
                    : "GI: with secondaryIntegrator None the final gather holds only the first " +
                        std::to_string(bounces) + " bounces of the light");
        } else if (secondaryType == LightIntegratorType::DynamicPhotonMap) {
            lines.emplace_back("GI: the final gather reads nothing from secondaryIntegrator DynamicPhotonMap: the map "
                               "lights the scene by a light of its own, none of the scene's lights; its hits are "
                               "shaded under the scene's lights alone");
        } else if (secondaryType == LightIntegratorType::GlobalPhotonMap && secondary) {
            const std::string names = unheldNames(scene, gi, *secondary);
            if (!names.empty()) {
                lines.push_back("GI: the global photon map holds no light of " + names +
                    " (no photons of positive power came from them), so the final gather over it holds only "
                    "their first bounce");
            }
        }
        break;
    case LightIntegratorType::GlobalPhotonMap:
        // The holdings are asked of `primary` even when the type came from the secondary setting;
        // a null pointer yields no line.
        if (primary) {
            const std::string names = unheldNames(scene, gi, *primary);
            if (!names.empty()) {
                lines.push_back("GI: GlobalPhotonMap as the primary integrator holds no light of " + names +
                    " (no photons of positive power came from them), so the bake holds none of their bounced "
                    "light");
            }
        }
        break;
    case LightIntegratorType::DynamicPhotonMap:
        lines.emplace_back("GI: DynamicPhotonMap as the primary integrator lights the scene by a light of its own, "
                           "none of the scene's lights");
        break;
    default:
        break;
    }
    return lines;
}

} // namespace zr
