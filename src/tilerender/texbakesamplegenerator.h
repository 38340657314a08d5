// Turns a texel of a baked texture into a shading point: finds the target
// triangle under the texel through the UV mesh search, builds the surface
// point with its frames and the ray it is seen by, and publishes the target
// to the passes through three named extra-data entries. Texels under no
// triangle are misses that show the bake's background colour.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "tilerender/meshsearch.h"
#include "tilerender/samplegenerator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zr {

class Camera;
class ConstantEnvironmentShader;
class FrameSettingsBase;
class IntersectionExtraDataRegistry;
class RenderSettingsBase;
class TextureBakeSettingsBase;

class TexBakeSampleGenerator : public SampleGenerator {
public:
    // Entry names, shared with every pass that reads them.
    static constexpr const char* BAKE_UV_SET_INDEX = "bakeUVSetIndex";
    static constexpr const char* TARGET_BAKE_SHAPE = "targetBakeShape";
    static constexpr const char* TARGET_INTERSECTION = "targetIntersection";
    static constexpr const char* BAKE_ENVIRONMENT = "bakeEnv";

    // Copies what it reads of the settings; builds the mesh search over
    // `instances` (a texture bake passes the clockwise winding).
    TexBakeSampleGenerator(const Camera* camera, const TextureBakeSettingsBase& textureBakeSettings,
        const RenderSettingsBase& renderSettings, const FrameSettingsBase& frameSettings, const Vec2<int>& resolution,
        const std::vector<BakeInstanceEntry>& instances, uint32_t windingOrder, const UVRange& uvRange,
        const UVRange& regionUVRange, IntersectionExtraDataRegistry& extraDataRegistry);
    ~TexBakeSampleGenerator() override;

    // True for a surface sample, false for a miss (the ray then carries the
    // bake environment and the hit distance is -1).
    bool generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point, Intersection& hit,
        PassThreadData& threadData) override;

    // The texel sampling; `element` receives the triangle found.
    bool sampleTexel(const SampleRequest& request, Ray& ray, ShadingIntersection& point, MeshSearchElement& element,
        Intersection& hit, PassThreadData& threadData) const;
    // Barycentric (u, v) of the texel-space sample position in the
    // element's triangle; false for a triangle without area in texel space
    // or a range it cannot be mapped through.
    bool computeBarycentrics(const MeshSearchElement& element, const Vec2<float>& sample, Vec2<float>& out) const;

    // Lent to the callers that search the same target (filters, packer).
    MeshSearch* getMeshSearch() const { return meshSearch.get(); }
    const ConstantEnvironmentShader* getBakeEnvironment() const { return bakeEnvironment.get(); }
    int32_t getTargetIntersectionSlot() const { return targetIntersectionSlot; }

    // What the generator reads of its settings.
    struct Settings {
        bool conservativeRasterization;
        float edgeBias;
        uint32_t normalDirection;
        bool viewDependent;
        bool orthoRefl;
        bool tsOddUVFlipping;
        bool tsIntersectionOrthogonalization;
        bool tsIntersectionNormalization;
        // The render bias: where a float spacing of the coordinates is
        // above it, the interpolated point is put back onto its triangle.
        float bias;
    };

private:
    bool miss(Ray& ray, Intersection& hit) const;
    void applyEdgeBias(const Triangle& triangle, const Instance& instance, float u, float v,
        const Vec3<float>& dPdx, const Vec3<float>& dPdy, Vec3<float>& position) const;

    std::unique_ptr<MeshSearch> meshSearch;
    const Camera* camera;
    Settings settings;
    Vec2<int> resolution;
    UVRange uvRange;
    std::unique_ptr<ConstantEnvironmentShader> bakeEnvironment;
    int32_t bakeUVSetIndexSlot;
    int32_t targetBakeShapeSlot;
    int32_t targetIntersectionSlot;
};

} // namespace zr
