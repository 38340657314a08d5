// Lets a pass describe a sample in the frame of the surface being baked: in
// transfers the hit is the source, and the sample generators store the
// target's own record with the sample as intersection extra data. Also the
// small helpers every pass uses on a sample's extra-data entries, which are
// only 4-byte aligned and therefore copied, never dereferenced in place.
#pragma once

#include "passes/savedmember.h"
#include "platform/vec.h"
#include "shading/shadingintersection.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

namespace zr {

class IntersectionExtraDataRegistry;
class LightSet;
class PassThreadData;
class SampleSetList;
class ShaderContext;
class SurfaceShaderInterface;
struct IntersectionExtraData;
struct WideOutputSlot;

static_assert(std::is_trivially_copyable<ShadingIntersection>::value,
    "target records travel as raw bytes in the extra data");

struct PassTargetIndices {
    int32_t targetIntersection = -1;
    int32_t bakeUVSetIndex = -1;
};

// Defines "targetIntersection" and "bakeUVSetIndex" and names them in the
// pass's set. A definition that failed leaves -1: the entry counts as absent.
PassTargetIndices setupPassTarget(PassTargetIndices& indices, IntersectionExtraDataRegistry& registry,
    std::set<std::string>& extraDataNames);

// The normal, tangent pair and uv set index to describe the sample with: the
// stored target's in surface and vertex transfers, else the hit's own.
// True, always.
bool applyOutputTransform(const PassTargetIndices& indices, ShaderContext& context, Vec3<float>& normal,
    Vec3<float>& tangentU, Vec3<float>& tangentV, uint32_t& uvSet, bool useAltTangents);

// Copies the target record stored in the frame's entry; false when the frame
// is null or lacks the entry.
bool readTargetRecord(const IntersectionExtraData* frame, int32_t index, ShadingIntersection& out);

// Copies `count` floats into the entry of the slot in the hit's frame; false
// (nothing written) when the hit has no frame or the frame lacks the entry.
bool writeWideOutput(const ShadingIntersection& hit, const WideOutputSlot& slot, const float* values,
    uint32_t count);

// The shading normal with the material's normal map applied in the frame
// (tangentU, tangentV, shading normal); the hit's plain shading normal when
// the shader has no shading sample.
Vec3<float> getMappedNormal(ShaderContext& context, const SurfaceShaderInterface* shader,
    const Vec3<float>& tangentU, const Vec3<float>& tangentV);

// The sample's normal-mapped shading normal in the frame applyOutputTransform
// gives, made the context's override normal until the scope ends.
class MappedNormalScope {
public:
    MappedNormalScope(const PassTargetIndices& indices, ShaderContext& context, const SurfaceShaderInterface* shader);
    MappedNormalScope(const MappedNormalScope&) = delete;
    MappedNormalScope& operator=(const MappedNormalScope&) = delete;

    const Vec3<float>& normal() const { return mapped; }

private:
    Vec3<float> mapped;
    SavedMember<const Vec3<float>*> restore;
};

// A record with the source's scene-wide pointers over `lightSet`, with
// caches, generator and ray counter of its own.
std::unique_ptr<PassThreadData> makeRecordOver(const PassThreadData& source, LightSet* lightSet);

// The thread's sample-set list; a record built without caches borrows
// `spare`, made for the call.
SampleSetList& sampleSetsOf(PassThreadData& data, std::unique_ptr<SampleSetList>& spare);

// Whether the render's frame settings say it is a surface or vertex
// transfer; false without settings.
bool isTransferRender(const ShaderContext& context);

} // namespace zr
