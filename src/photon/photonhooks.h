// The creation hooks of the photon mapping library: the lights' emitters
// and the light probe's projection maps, and the GI manager's photon maps.
// registerCreationHooks() installs them.
#pragma once

#include "gi/creationhooks.h"
#include "shading/photoncreation.h"

namespace zr {

class Scene;

// The emitter or projection map of the request; a spot light's full cone
// angle in degrees becomes the emitter's half-angle in radians.
PhotonObjects createPhotonObjects(const PhotonObjectRequest& request);

// The photon map of the role, sized and configured from the manager's
// settings and scene; not prepared.
LightIntegrator* createPhotonMapFor(GIManagerImpl& manager, PhotonMapRole role);

// The photons of the kind the scene's lights send, summed in 64 bits and
// held to 0 ... 2^26 with a warning: a KD map's capacity.
int32_t photonMapCapacity(const Scene& scene, uint8_t kind);

} // namespace zr
