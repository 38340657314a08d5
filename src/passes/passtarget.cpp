/*
 * Finds the surface frame in which a pass describes a sample, and moves records and float results
 * through a hit's extra data. setupPassTarget has to run first, since applyOutputTransform looks
 * entries up by the indices it stores. For each sample applyOutputTransform reads either the hit
 * or, in transfers, a local copy of the stored target record. MappedNormalScope combines it with
 * getMappedNormal to override the context's normal, and results leave through writeWideOutput as
 * raw floats.
 */
#include "passes/passtarget.h"

#include "passes/outputmapper.h"
#include "passes/passthreaddata.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/surfaceshaderinterface.h"

#include <cstring>

namespace zr {

PassTargetIndices setupPassTarget(PassTargetIndices& indices, IntersectionExtraDataRegistry& registry,
    std::set<std::string>& extraDataNames)
{
    indices.targetIntersection = registry.define("targetIntersection", int32_t(sizeof(ShadingIntersection)));
    indices.bakeUVSetIndex = registry.define("bakeUVSetIndex", 4);
    extraDataNames.insert("targetIntersection");
    extraDataNames.insert("bakeUVSetIndex");
    return indices;
}

bool isTransferRender(const ShaderContext& context)
{
    if (!context.passData || !context.passData->frameSettings) {
        return false;
    }
    const uint32_t type = context.passData->frameSettings->renderType.getValue();
    return type == RenderType::SurfaceTransfer || type == RenderType::VertexTransfer;
}

Vec3<float> getMappedNormal(ShaderContext& context, const SurfaceShaderInterface* shader,
    const Vec3<float>& tangentU, const Vec3<float>& tangentV)
{
    Vec3<float> normal = context.hit->normal;
    if (shader && shader->getSample()) {
        shader->getSample()->getBumpedNormal(normal, context, tangentU, tangentV);
    }
    return normal;
}

MappedNormalScope::MappedNormalScope(const PassTargetIndices& indices, ShaderContext& context,
    const SurfaceShaderInterface* shader)
    : restore(context.overrideNormal)
{
    Vec3<float> N, Tu, Tv;
    uint32_t uvSet = 0;
    applyOutputTransform(indices, context, N, Tu, Tv, uvSet, false);
    mapped = getMappedNormal(context, shader, Tu, Tv);
    // The mapping is finished before the override is set, so it runs under whatever override the
    // context had before. `mapped` is declared ahead of `restore`, so the old pointer is put back
    // before the normal that replaced it goes away.
    context.overrideNormal = &mapped;
}

std::unique_ptr<PassThreadData> makeRecordOver(const PassThreadData& source, LightSet* lightSet)
{
    return std::unique_ptr<PassThreadData>(new PassThreadData(source.ads, source.pass, source.renderSettings,
        lightSet, source.giManager, source.camera, source.extraDataManager, source.frameSettings,
        source.renderExtraData, false));
}

SampleSetList& sampleSetsOf(PassThreadData& data, std::unique_ptr<SampleSetList>& spare)
{
    if (data.sampleSets) {
        return *data.sampleSets;
    }
    // The caller holds `spare`, so the list lives only as long as the caller keeps it; dropping it
    // earlier leaves the returned reference dangling.
    spare.reset(new SampleSetList());
    return *spare;
}

bool readTargetRecord(const IntersectionExtraData* frame, int32_t index, ShadingIntersection& out)
{
    const unsigned char* entry = frame ? frame->getEntry(index) : nullptr;
    if (!entry) {
        return false;
    }
    std::memcpy(static_cast<void*>(&out), entry, sizeof(ShadingIntersection));
    return true;
}

bool writeWideOutput(const ShadingIntersection& hit, const WideOutputSlot& slot, const float* values,
    uint32_t count)
{
    unsigned char* entry = hit.extraData ? hit.extraData->getEntry(slot.extraDataIndex) : nullptr;
    if (!entry) {
        return false;
    }
    // The caller answers for the size: `count` floats must fit the entry as it was defined, for
    // example 16 floats in 64 bytes.
    std::memcpy(entry, values, sizeof(float) * count);
    return true;
}

bool applyOutputTransform(const PassTargetIndices& indices, ShaderContext& context, Vec3<float>& normal,
    Vec3<float>& tangentU, Vec3<float>& tangentV, uint32_t& uvSet, bool useAltTangents)
{
    uvSet = 0;
    const ShadingIntersection* record = context.hit;
    const IntersectionExtraData* frame = record->extraData;
    ShadingIntersection target;
    // The bake uv set then comes from the target's frame too, not from the hit's. A transfer whose
    // hit has no target record falls back to the hit.
    if (isTransferRender(context) && readTargetRecord(frame, indices.targetIntersection, target)) {
        record = &target;
        frame = target.extraData;
    }
    const unsigned char* stored = frame ? frame->getEntry(indices.bakeUVSetIndex) : nullptr;
    if (stored) {
        std::memcpy(&uvSet, stored, sizeof(uvSet));
    }
    normal = record->normal;
    if (useAltTangents) {
        record->getAltTangents(tangentU, tangentV);
    } else {
        record->getTangentU(tangentU);
        record->getTangentV(tangentV);
    }
    return true;
}

} // namespace zr
