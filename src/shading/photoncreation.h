// The one creation hook of the photon mapping: the lights and the light
// probe ask it for their emitters and projection maps, which the photon
// library builds. Set by registerCreationHooks() at start-up; without it a
// light has no emitter.
#pragma once

#include "platform/mtx4.h"
#include "platform/vec.h"
#include "shading/photonemitter.h"
#include "shading/projectionmap.h"

#include <cstdint>

namespace zr {

class Scene;

struct PhotonObjectRequest {
    enum Kind : uint32_t {
        // Point lights: position.
        OMNI_EMITTER,
        // Spot lights: position, direction, coneAngle (degrees, full cone).
        CONE_EMITTER,
        // Directional lights: direction of travel.
        DIRECTIONAL_EMITTER,
        // Area and window lights: transform of the rectangle.
        AREA_EMITTER,
        // The light probe's regions: direction, resolution, scene.
        PLANAR_PROJECTION_MAP,
    };

    Kind kind = OMNI_EMITTER;
    Vec3<float> position{0.0f, 0.0f, 0.0f};
    Vec3<float> direction{0.0f, 0.0f, 0.0f};
    float coneAngle = 0.0f;
    Mtx4<float> transform = Mtx4<float>::identity();
    // Global photons.
    int32_t diffuseCount = 0;
    // Caustic photons.
    int32_t specularCount = 0;
    float power[3] = {0.0f, 0.0f, 0.0f};
    int32_t resolution = 0;
    Scene* scene = nullptr;
};

// What a request made: the emitter or the map it asked for, owned by the
// caller.
struct PhotonObjects {
    PhotonEmitter* emitter = nullptr;
    PlanarProjectionMap* map = nullptr;
};

inline PhotonObjects (*photonCreationHook)(const PhotonObjectRequest& request) = nullptr;

// The emitter of the request, or null without a hook.
inline PhotonEmitter* createPhotonEmitter(const PhotonObjectRequest& request)
{
    return photonCreationHook ? photonCreationHook(request).emitter : nullptr;
}

// The map over the scene facing `direction`, or null without a hook.
inline PlanarProjectionMap* createPlanarProjectionMap(const Vec3<float>& direction, int32_t resolution, Scene& scene)
{
    if (!photonCreationHook) {
        return nullptr;
    }
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::PLANAR_PROJECTION_MAP;
    request.direction = direction;
    request.resolution = resolution;
    request.scene = &scene;
    return photonCreationHook(request).map;
}

} // namespace zr
