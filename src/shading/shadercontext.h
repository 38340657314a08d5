// The state of one shading computation: the shading point, the ray that
// reached it and the thread's pass data. Built on the stack per sample;
// child contexts are stack copies. Shaders, lights and passes ask it for
// lights, texture derivatives, intersections, secondary, shadow and
// occlusion rays and gathers.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "scene/lightsource.h"
#include "shading/environmentshaderset.h"

#include <cstddef>
#include <cstdint>

namespace zr {

class EnvironmentShaderInterface;
class Instance;
class LightSetIterator;
class PassThreadData;
class RandomGenerator;
class SampleSet;
struct GatherParameters;
struct Intersection;
struct Ray;
struct ShadingIntersection;

class ShaderContext {
public:
    // Runs the light registration: environment lights linked to the hit
    // register their shaders.
    ShaderContext(ShadingIntersection* hit, Ray* ray, PassThreadData* passData);
    // Copies every field, the environment-shader set included; registers
    // nothing.
    ShaderContext(const ShaderContext& other) = default;
    ShaderContext& operator=(const ShaderContext&) = delete;
    ~ShaderContext() = default;

    // The process-wide context of shader construction: no hit, no ray, no
    // pass data, every flag false.
    struct DefaultTag {};
    constexpr explicit ShaderContext(DefaultTag)
        : passData(nullptr), hit(nullptr), ray(nullptr), giEnabled(false), secondary(false)
    {
    }

    // Runs `illuminate` (shadow flag set, colour discarded) of every
    // environment light of the pass's light set that is linked to the hit.
    void registerLights();

    // The shadow component is on, the hit instance receives shadows and the
    // ray is shallower than the render settings' shadowDepth.
    bool shadowsEnabled() const;
    void setUVSet(uint32_t index) { uvSet = index; }
    // Begins a query of the lights linked to the hit at its position.
    LightSetIterator& getLights(LightSetIterator& iterator) const;
    // Texture-coordinate derivatives of the uv set, scaled per component;
    // false (and zeros) when the hit cannot give them.
    bool getTextureDerivatives(Vec2<float>& dTdX, Vec2<float>& dTdY, const Vec2<float>& scale) const;
    // The closest hit within maxDistance, or at any distance when it is not
    // above 0; counted in the thread's ray counter.
    bool intersect(Ray& ray, Intersection& hit, float maxDistance);

    // Sums illuminate x cosine factor of the linked lights with a positive
    // factor, with the hit moved to P and N meanwhile.
    Color& sumLightsAt(Color& out, const Vec3<float>& P, const Vec3<float>& N);
    // The same over the lights without (Excluding) or with (Including) the
    // indirect component, queried at the hit's own position.
    Color& sumLightsExcluding(Color& out, const Vec3<float>& P, const Vec3<float>& N);
    Color& sumLightsIncluding(Color& out, const Vec3<float>& P, const Vec3<float>& N);
    // sumLightsExcluding in two parts: the lights that `marked` flags by
    // their index (marked[index] != 0 for an index below `count`) into
    // `inMarked`, the others into `out`.
    Color& sumLightsExcludingApart(Color& out, Color& inMarked, const Vec3<float>& P, const Vec3<float>& N,
        const uint8_t* marked, size_t count);

    // Secondary rays.
    // Traces a prepared ray (its parent and time are set here) and shades
    // what it hits, or gives the miss colour.
    Color& shootRay(Color& out, Ray& ray);
    // Continues the context's ray through its surface with transparency T.
    Color& traceTransparency(Color& out, const Color& T);
    // The mirror reflection about `normal`, weighted by W.
    Color& traceReflection(Color& out, const Vec3<float>& normal, const Color& W, int32_t maxDepth,
        const EnvironmentShaderInterface* environment, bool useFalloff, float falloffStart, float falloffEnd);
    // Blends the hit's colour into the miss colour between start and end.
    Color& shootRayWithFalloff(Color& out, Ray& ray, float start, float end);

    // The transmission along the segment from `from` to `to` towards light
    // `lightIndex`; `self` is the shading instance.
    Color& traceShadowRay(Color& out, const Vec3<float>& from, const Vec3<float>& to, uint32_t lightIndex,
        const Instance* self);

    // Gathers into `set`, which holds the gather's cells and ray budget
    // (create it with params.minSamples and params.maxSamples).
    void gather(SampleSet& set, const GatherParameters& params);
    void setupGatherSpace(const GatherParameters& params, SampleSet& set) const;
    void gatherOcclusion(SampleSet& set, const GatherParameters& params);
    void gatherIndirect(SampleSet& set, const GatherParameters& params);
    void gatherDynamic(SampleSet& set, const GatherParameters& params);

    // Occlusion and gather rays.
    bool traceOcclusion(Ray& ray, Intersection& hit, float maxDistance, float displacementBound);
    bool shootOcclusionRay(Ray& ray, const GatherParameters& params, float displacementBound, float& visibility,
        float& distance);
    bool traceGatherRadiance(const Ray& ray, float maxDistance, float displacementBound, float radiance[3],
        float& visibility, float& distance, uint8_t& flags);
    bool traceGatherRadianceSH(const Ray& ray, float maxDistance, float displacementBound, uint32_t bands,
        float* red, float* green, float* blue, float& visibility, float& distance, uint8_t& flags);

    // The pass data's override generator when set, else its own.
    RandomGenerator& getRandom() const;

    // Not owned; null only in defaultShaderContext.
    PassThreadData* passData;
    ShadingIntersection* hit;
    Ray* ray;
    // Indirect light takes part here.
    bool giEnabled = true;
    // Made for a secondary evaluation: shadow samplers take one sample.
    bool secondary = false;
    bool hasExplicitDerivatives = false;
    // dT/dX (u, v), then dT/dY (u, v).
    float explicitDerivatives[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Light components evaluated here.
    uint32_t componentMask = ComponentAll;
    // The ray type whose factor the lights' light takes here
    // (LightSource::scaleForRayType) in place of the ray's own, which every
    // other reader still sees; OWN_RAY_TYPE for the ray's own.
    static constexpr uint8_t OWN_RAY_TYPE = 0xFF;
    uint8_t lightScaleRayType = OWN_RAY_TYPE;
    uint32_t uvSet = 0;
    // Used instead of the shading normal by the gather frames when set.
    const Vec3<float>* overrideNormal = nullptr;
    // The spacing of the vertices a vertex bake stores this sample at, above
    // 0 only for vertex bakes: they lie far apart beside the footprint, and
    // a cache reads no record from a neighbouring vertex's share.
    float sampleSpacing = 0.0f;
    EnvironmentShaderSet environmentShaders;

private:
    template <typename Accept>
    Color& sumLights(Color& out, const Vec3<float>& P, const Vec3<float>& N, Accept accept);
    // Turns a hit into `record` and points the child at it and the ray.
    void convertHit(ShaderContext& child, Ray& ray, const Intersection& hit, ShadingIntersection& record);
    // The colour of the child's hit: the pass's value when it evaluates
    // samples, else the surface shader's.
    Color& shadeConverted(Color& out, ShaderContext& child);
};

// Shader constructors evaluate hit-independent channels with it.
extern ShaderContext defaultShaderContext;

} // namespace zr
