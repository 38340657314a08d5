/*
 * Shades each sample with the lights of the group that its target belongs to. The constructor
 * copies the settings entries, prepare turns each into a light set and maps target names to
 * groups, and evaluate looks up the group, installs its light set in the pass thread data and
 * shades by bake type. Until prepare has run, the map is empty and samples come out black. prepare
 * deletes the previous light sets, so it must not overlap with evaluate.
 */
#include "passes/lightpass.h"

#include "config/type.h"
#include "config/typevector.h"
#include "passes/passtarget.h"
#include "passes/passthreaddata.h"
#include "passes/savedmember.h"
#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "schema/lightpassentry.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <cstring>

namespace zr {

namespace {

constexpr uint32_t BOUNDS_RENDER_FLAGS = 0x4EDFF;

void copyStrings(const ZRCTypeVector& list, std::vector<std::string>& out)
{
    // Elements that are not strings are skipped silently, and results are appended to what out
    // already holds.
    for (unsigned int i = 0; i < list.size(); ++i) {
        if (const auto* value = dynamic_cast<const ZRCType<std::string>*>(list.at(int(i)))) {
            out.push_back(value->value);
        }
    }
}

} // namespace

LightPass::LightPass(const ZRCTypeVector& list, IntersectionExtraDataRegistry& registry) : RenderPass("LightPass")
{
    evaluatesSamples = true;
    for (unsigned int i = 0; i < list.size(); ++i) {
        const auto* record = dynamic_cast<const LightPassEntryBase*>(list.at(int(i)));
        if (!record) {
            continue;
        }
        Entry entry;
        std::vector<std::string> lights;
        copyStrings(record->lights, lights);
        // The set drops duplicate names and makes the lookup per scene light in prepare cheap.
        entry.lights.insert(lights.begin(), lights.end());
        copyStrings(record->affectedTargets, entry.affectedTargets);
        entry.bakeType = record->bakeType.getValue();
        entries.push_back(std::move(entry));
    }
    targetIntersectionIndex = registry.define("targetIntersection", int32_t(sizeof(ShadingIntersection)));
    // Eight bytes hold the string pointer that findGroup copies out of this entry.
    targetBakeShapeIndex = registry.define("targetBakeShape", 8);
    extraDataNames.insert("targetIntersection");
    extraDataNames.insert("targetBakeShape");
}

LightPass::~LightPass()
{
    clearGroups();
}

void LightPass::clearGroups()
{
    // The map points into groups, so it is emptied before they go.
    targetGroups.clear();
    for (Group& group : groups) {
        deleteLightSet(group.lightSet);
    }
    groups.clear();
}

void LightPass::prepare(Scene& scene)
{
    clearGroups();
    BoundingBox bounds;
    scene.getInstanceBounds(RenderStats(BOUNDS_RENDER_FLAGS), bounds);
    // Groups are all made before the map points into the vector.
    groups.reserve(entries.size());
    for (const Entry& entry : entries) {
        // An entry whose names match no scene light still gets a group with an empty set, so its
        // targets are shaded by bake type and do not take the black path in evaluate.
        LightSet* set = new LightSet(false);
        if (const LightSet* sceneLights = scene.getLightSet()) {
            LightSetIterator it;
            it.beginAll(*sceneLights);
            while (LightSource* light = it.next()) {
                if (entry.lights.count(light->getName())) {
                    set->addLight(light);
                }
            }
        }
        set->buildTree(bounds);
        groups.push_back(Group{entry.bakeType, set});
        for (const std::string& target : entry.affectedTargets) {
            // A target named by several entries belongs to the last: if entries 0 and 1 both list
            // it, the map ends at groups[1]. The address stays valid because the reserve covers
            // one push per entry.
            targetGroups[target] = &groups.back();
        }
    }
    prepared = true;
}

const LightPass::Group* LightPass::findGroup(ShaderContext& context) const
{
    const PassThreadData& data = *context.passData;
    const IntersectionExtraData* frame = context.hit->extraData;
    ShadingIntersection target;
    // In a transfer render the target's own record supplies the extra data; without one, the hit's
    // is used.
    if (isTransferRender(context) && readTargetRecord(frame, targetIntersectionIndex, target)) {
        frame = target.extraData;
    }
    // The installed light set's name takes precedence, and only a null set or an empty name leads
    // to the extra data. evaluate replaces that set, so the lookup has to come first.
    const std::string* name = data.lightSet ? &data.lightSet->name : nullptr;
    if (!name || name->empty()) {
        const unsigned char* entry = frame ? frame->getEntry(targetBakeShapeIndex) : nullptr;
        name = nullptr;
        if (entry) {
            // The entry holds a pointer to the name, not its text, and memcpy reads it whatever
            // the alignment. The string must outlive the sample.
            std::memcpy(&name, entry, sizeof(name));
        }
        if (!name) {
            return nullptr;
        }
    }
    const auto it = targetGroups.find(*name);
    return it == targetGroups.end() ? nullptr : it->second;
}

void LightPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    const Group* group = findGroup(context);
    if (!group) {
        out = Color::BLACK;
        return;
    }
    // Taken before the assignment, so that the guard remembers the previous light set and not the
    // group's.
    auto guard = restoreSavedMember(context.passData->lightSet);
    context.passData->lightSet = group->lightSet;
    switch (group->bakeType) {
    case LightPassType::FullShading:
        shader->shade(context, out);
        break;
    case LightPassType::ShadowMap:
        shader->shadeShadow(context, out);
        break;
    case LightPassType::LightMap: {
        // The hit's normal is the fallback when there is no material, surface shader or sample to
        // supply a shading normal.
        Vec3<float> normal = context.hit->normal;
        const MaterialInterface* material = context.hit->material;
        if (material && material->surfaceShader && material->surfaceShader->getSample()) {
            material->surfaceShader->getSample()->getShadingNormal(normal, context);
        }
        context.sumLightsAt(out, context.hit->position, normal);
        break;
    }
    default:
        // A bake type outside the three cases gives red with zero alpha.
        out = Color(1.0f, 0.0f, 0.0f, 0.0f);
        break;
    }
}

} // namespace zr
