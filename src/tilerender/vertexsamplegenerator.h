// Turn a point on a vertex bake target's triangle into a surface sample the
// passes can evaluate: the shading record at the point and the ray it is
// seen by. The transfer variant then looks along the target's normal for a
// source surface and hands that on, keeping the target's own record under
// the "targetIntersection" extra-data entry.
#pragma once

#include "platform/vec.h"
#include "tilerender/transferprobesearch.h"

#include <cstdint>
#include <memory>

namespace zr {

class ConstantEnvironmentShader;
class IntersectionExtraDataRegistry;
class Triangle;
class VertexBakeSettingsBase;

class VertexSampleGenerator {
public:
    VertexSampleGenerator() = default;
    virtual ~VertexSampleGenerator() = default;
    VertexSampleGenerator(const VertexSampleGenerator&) = delete;
    VertexSampleGenerator& operator=(const VertexSampleGenerator&) = delete;

    // Fills `hit` and `ray` for the point at barycentric `uv` of `triangle`.
    // Whether there is a surface to evaluate is the hit's surface flag; a
    // rejected point leaves both records as the caller prepared them. The
    // caller pushes an extra-data frame before and pops it after the
    // sample. Shared by all bake threads: changes only the records and the
    // thread's data.
    virtual void generate(PassThreadData& threadData, const Instance& instance, const Triangle& triangle,
        const Vec2<float>& uv, float footprint, ShadingIntersection& hit, Ray& ray) const = 0;
};

class VertexBakeSampleGenerator : public VertexSampleGenerator {
public:
    // Borrows the settings; defines "targetIntersection".
    VertexBakeSampleGenerator(const VertexBakeSettingsBase& settings, IntersectionExtraDataRegistry& registry);

    void generate(PassThreadData& threadData, const Instance& instance, const Triangle& triangle,
        const Vec2<float>& uv, float footprint, ShadingIntersection& hit, Ray& ray) const override;

protected:
    const VertexBakeSettingsBase* settings;
    int32_t targetIntersectionSlot;
};

class VertexTransferSampleGenerator : public VertexBakeSampleGenerator {
public:
    // Borrows the maps (either may be null) and the settings records.
    VertexTransferSampleGenerator(const TransferInstanceMap* sources, const TransferInstanceMap* envelopes,
        const RenderSettingsBase& renderSettings, const VertexBakeSettingsBase& settings,
        const SurfaceTransferSettingsBase& transferSettings, IntersectionExtraDataRegistry& registry);
    ~VertexTransferSampleGenerator() override;

    void generate(PassThreadData& threadData, const Instance& instance, const Triangle& triangle,
        const Vec2<float>& uv, float footprint, ShadingIntersection& hit, Ray& ray) const override;

    // Named "bakeEnv": the vertex bake's background colour, unchanged.
    const ConstantEnvironmentShader* getBakeEnvironment() const { return bakeEnv.get(); }

private:
    std::unique_ptr<ConstantEnvironmentShader> bakeEnv;
    TransferProbeSearch probes;
    const TransferInstanceMap* sources;
    const TransferInstanceMap* envelopes;
};

} // namespace zr
