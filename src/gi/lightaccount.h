// One account of the light each GI estimate holds. For a run's integrators
// it answers, for every light of the scene and for the environment (with
// what surfaces emit), whether the secondary integrator's value at a hit
// holds that light's direct light and its bounced light, as the secondary
// reports from what it actually stored (a photon map: the lights that sent
// it photons of positive power). MonteCarlo reads from it what a path
// carries apart; the lines a run logs about light its integrators leave
// out, or light of their own they add, are made here from the same answers.
#pragma once

#include "gi/lightintegrator.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class GISettingsBase;
class Scene;

// The integrator type that answers as the primary integrator: the
// secondary's when primaryIntegrator is None (one object then serves both).
uint32_t primaryIntegratorRead(const GISettingsBase& gi);

// Whether a gather ray that leaves the scene finds any light: a camera of
// the scene has an environment for final-gather rays that is not black.
bool sceneEnvironmentLit(const Scene& scene);

// Whether a surface that GI rays see emits light under these settings: a
// material of an instance that casts GI whose emission is not a constant
// black (a textured one may emit), with a GI emission scale above 0.
bool sceneSurfacesEmit(const Scene& scene, const GISettingsBase& gi);

// A digest (LightDigest) of what those surfaces emit: the GI emission scale
// and, for each material that emits, its name, its GI scale and its
// constant colour (or that its emission varies).
uint64_t sceneEmissionDigest(const Scene& scene, const GISettingsBase& gi);

class LightAccount {
public:
    // Asks `secondary` (null: none) what it holds of each of the scene's
    // lights and of the environment. Runs again whenever what the secondary
    // holds changes (a photon map after its emission); between runs the
    // render threads only read.
    void settle(const Scene* scene, const LightIntegrator* secondary);

    // By light index, 1 where the secondary holds the light's bounced light.
    const uint8_t* bouncedMarks() const { return marks.data(); }
    size_t markCount() const { return marks.size(); }
    LightHolding ofEnvironment() const { return environment; }
    // The bounced light of every light and all of the environment's light:
    // a path ended on the secondary needs nothing carried apart.
    bool holdsAll() const { return all; }
    // Nothing of the scene's light: no secondary, or one that lights the
    // scene by a light of its own.
    bool holdsNone() const { return none; }
    // The direct light of the lights whose bounced light it holds. A
    // secondary holds it for all of them or for none (the path tracer cache
    // caches every light's direct light or no light's).
    bool holdsDirectOfHeld() const { return directOfHeld; }

private:
    std::vector<uint8_t> marks;
    LightHolding environment;
    bool all = false;
    bool none = true;
    bool directOfHeld = false;
};

// The lines a run with these integrators logs as warnings: one for each
// pairing that leaves out light of the scene's lights, the environment or
// what surfaces emit that its estimate cannot carry, or that adds a light
// of its own; none where the estimate holds every light. A light of
// IndirectLightScale 0 has no bounced light, so no estimate leaves it out.
std::vector<std::string> lightOmissions(const GISettingsBase& gi, const Scene* scene,
    const LightIntegrator* primary, const LightIntegrator* secondary);

} // namespace zr
