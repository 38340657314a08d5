// Path tracing for irradiance: every gather sample is followed into a path
// that collects emission and direct light at each vertex and continues with
// one diffuse, specular or transmission bounce chosen at random, ended by
// Russian roulette (unbiased Monte Carlo path tracing).
#pragma once

#include "gi/bruteforceli.h"
#include "platform/color.h"
#include "platform/threadslots.h"
#include "platform/vec.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace zr {

class GISettingsBase;
class Scene;
class ShadingSampleInterface;
class ZRMutex;
struct Ray;

// The continuation a path vertex takes and the probability it was chosen
// with.
struct PathContinuation {
    enum Branch { None, Specular, Diffuse, Transmission };
    Branch branch = None;
    float probability = 0.0f;
};

// Russian roulette over the selection weights (their sum at least 0.001):
// u at or above `survival` ends the path; below it the specular, diffuse and
// transmission shares, scaled to sum to `survival`, follow each other.
PathContinuation selectPathContinuation(float u, float survival, float wS, float wD, float wT);

// The direction of a ray through a surface of index `index` with shading
// normal N, from a medium of index `medium` (equal indices: the ray leaves
// the object); `newMedium` is the medium the ray continues in.
Vec3<float> transmitPathDirection(const Vec3<float>& d, const Vec3<float>& N, float medium, float index,
    float& newMedium);

// Whether the irradiance of the secondary integrator the settings name
// holds the lights' direct light as well as what bounced: only the path
// tracer cache with ptCacheDirectLight, which computes it as a vertex does.
// A photon map never does (the GI manager builds it from the photons' first
// bounce on), so an ended path keeps every light's direct light.
bool secondaryHoldsDirectLight(const GISettingsBase& gi);

class MonteCarloLi : public BruteForceLi {
public:
    // The secondary integrator (or null) stands in for the diffuse
    // continuation of a vertex where the roulette ends the path.
    explicit MonteCarloLi(LightIntegrator* secondary_);
    ~MonteCarloLi() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    // The surface shader's colour at any depth.
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    // Four lines once any path was traced.
    void printStatistics(std::ostream& out) override;

    // The radiance leaving the vertex towards its ray; `depth` counts the
    // path's vertices and grows with every continuation.
    Color shadePathVertex(ShaderContext& context, int32_t& depth);
    // The continuations' radiance; with `held`, the part that comes from
    // the lights the secondary holds goes there and the rest is returned.
    Color traceAndShade(ShaderContext& context, int32_t& depth, Ray& ray, Color* held = nullptr);
    Color traceSpecular(ShaderContext& context, int32_t& depth, Color* held = nullptr);
    Color traceTransmission(ShaderContext& context, int32_t& depth, float refractiveIndex, Color* held = nullptr);
    // A vertex's transparency, diffuse, specular and emission as paths see
    // them: GI material rules, emission scaled for GI, diffuse behind the
    // transparency, all clamped, and diffuse + specular + transparency held
    // to the energy limit per channel.
    void pathVertexColours(ShaderContext& context, const ShadingSampleInterface& sample, Color& T, Color& D,
        Color& S, Color& E) const;

    bool sampleDiffuse = true;
    bool sampleSpecular = true;
    bool sampleTransmission = true;
    float terminationProbability = 1.0f;
    float energyLimit = 0.95f;
    // The secondary's irradiance holds the direct light a vertex adds.
    bool secondaryHoldsDirect = false;
    // By light index, 1 for a light whose bounced light the secondary
    // holds; the paths carry the others' light apart when any is not held.
    std::vector<uint8_t> heldLights;
    bool splitsLights = false;
    ZRMutex* statsMutex;

    // The paths' statistics summed over the threads; read once the threads
    // that traced them are done.
    uint32_t totalRays() const;
    uint32_t totalPaths() const;
    uint32_t maxPathLength() const;

private:
    struct PathCounts {
        uint32_t rays;
        uint32_t paths;
        uint32_t maxLength;
    };

    // shadePathVertex with the light of the held lights apart in `held`
    // (when not null); returns the rest.
    Color shadeVertex(ShaderContext& context, int32_t& depth, Color* held);
    Color diffuseContinuation(ShaderContext& context, int32_t& depth, Color* held);
    void markHeldLights(const Scene& scene);
    // The secondary integrator's irradiance over pi: the mean radiance
    // arriving at the vertex, which a diffuse continuation estimates.
    Color secondaryIncoming(ShaderContext& context);
    // Counted per path in the calling thread's own slot.
    void countPath(uint32_t rays);
    PathCounts sumPathCounts() const;

    ThreadSlots<PathCounts> pathCounts;
};

} // namespace zr
