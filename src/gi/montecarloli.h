// Path tracing for irradiance: every gather sample is followed into a path
// that collects emission and direct light at each vertex and continues with
// one diffuse, specular or transmission bounce chosen at random, ended by
// Russian roulette (unbiased Monte Carlo path tracing).
#pragma once

#include "gi/bruteforceli.h"
#include "gi/lightaccount.h"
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

// Radiance along a path, parted by what the secondary integrator holds
// (the GI manager's light account): `held` is the light of what it holds,
// which it gives a path the roulette ends in place of the diffuse
// continuation; `apart` is the rest, which only the paths that go on carry.
// Without a secondary nothing is held.
struct PathRadiance {
    Color held = Color::BLACK;
    Color apart = Color::BLACK;
};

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
    // One path from the hit, as each of this integrator's own gather rays
    // takes: every bounce, the secondary ending it where it holds the light.
    void getGatherRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    // Four lines once any path was traced.
    void printStatistics(std::ostream& out) override;

    // The radiance leaving the vertex towards its ray; `depth` counts the
    // path's vertices and grows with every continuation.
    Color shadePathVertex(ShaderContext& context, int32_t& depth);
    // The continuations' radiance, parted as the account says.
    PathRadiance traceAndShade(ShaderContext& context, int32_t& depth, Ray& ray);
    PathRadiance traceSpecular(ShaderContext& context, int32_t& depth);
    PathRadiance traceTransmission(ShaderContext& context, int32_t& depth, float refractiveIndex);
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
    // What the secondary holds of each light: the GI manager's, settled
    // before the render, or the integrator's own for a secondary the
    // manager does not hold.
    const LightAccount* account = nullptr;
    LightAccount ownAccount;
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

    // How a path parts its light: nothing held (no secondary, or one that
    // holds none of the scene's light), all of it held, or light by light.
    enum class Parting { NothingHeld, AllHeld, ByLight };
    Parting parting() const;
    // Where the light of the environment and of what surfaces emit goes.
    static Color& environmentPart(PathRadiance& radiance, Parting how, const LightAccount& account);
    PathRadiance shadeVertex(ShaderContext& context, int32_t& depth);
    PathRadiance diffuseContinuation(ShaderContext& context, int32_t& depth);
    // The secondary integrator's irradiance over pi: the mean radiance
    // arriving at the vertex, which a diffuse continuation estimates.
    Color secondaryIncoming(ShaderContext& context);
    // Counted per path in the calling thread's own slot.
    void countPath(uint32_t rays);
    PathCounts sumPathCounts() const;

    ThreadSlots<PathCounts> pathCounts;
};

} // namespace zr
