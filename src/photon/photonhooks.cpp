/*
 * Turns requests from the lights and the GI manager into emitters, projection maps and photon
 * maps. Standard maps are sized by adding up what the scene's lights will send, while the grid and
 * dynamic maps take their sizes from the settings. A kind or role outside the known ones yields no
 * object.
 */
#include "photon/photonhooks.h"

#include "gi/gimanagerimpl.h"
#include "photon/dynamicphotongrid.h"
#include "photon/photonemission.h"
#include "photon/photonemitters.h"
#include "photon/photongrid.h"
#include "photon/photonkdtree.h"
#include "photon/projectionmaps.h"
#include "platform/log.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "shading/photonray.h"

namespace zr {

PhotonObjects createPhotonObjects(const PhotonObjectRequest& request)
{
    PhotonObjects made;
    const int32_t global = request.diffuseCount, caustics = request.specularCount;
    switch (request.kind) {
    case PhotonObjectRequest::OMNI_EMITTER:
        made.emitter = new OmniPhotonEmitter(request.position, global, caustics, request.power);
        break;
    case PhotonObjectRequest::CONE_EMITTER:
        // Dividing by 360 instead of 180 halves the angle while converting it: a full cone of 90
        // degrees gives 0.785 radians.
        made.emitter = new ConePhotonEmitter(request.position, request.direction,
            float(double(request.coneAngle) * 3.141592653589793 / 360.0), global, caustics, request.power);
        break;
    case PhotonObjectRequest::DIRECTIONAL_EMITTER:
        made.emitter = new DirectionalPhotonEmitter(request.direction, global, caustics, request.power);
        break;
    case PhotonObjectRequest::AREA_EMITTER:
        made.emitter = new AreaPhotonEmitter(request.transform, global, caustics, request.power);
        break;
    case PhotonObjectRequest::PLANAR_PROJECTION_MAP:
        // The map is built from the scene, so a request without one gets none.
        if (request.scene) {
            made.map = new PlanarProjection(request.direction, request.resolution, *request.scene);
        }
        break;
    }
    return made;
}

int32_t photonMapCapacity(const Scene& scene, uint8_t kind)
{
    constexpr int64_t MOST = int64_t(1) << 26;
    int64_t sum = 0;
    const LightSet* lights = scene.getLightSet();
    if (lights) {
        for (const LightSource* light : lights->lights) {
            // Lights without an emitter send no photons and are passed over.
            if (light && light->photonEmitter) {
                sum += light->photonEmitter->photonCount(kind);
            }
        }
    }
    // Three lights of 2^25 photons sum to 100663296 and are held to 67108864; a negative sum
    // becomes 0.
    const int64_t held = sum < 0 ? 0 : (sum > MOST ? MOST : sum);
    if (held != sum) {
        logMessage(LOG_WARNING, 5, "Photon map capacity %lld is out of range, using %lld", (long long)sum,
            (long long)held);
    }
    return int32_t(held);
}

LightIntegrator* createPhotonMapFor(GIManagerImpl& manager, PhotonMapRole role)
{
    const GISettingsBase& s = manager.settings;
    switch (role) {
    case PhotonMapRole::Caustics:
        // Without a scene the capacity is 0, and the map drops the photons it is given until a
        // load resizes it.
        return new PhotonKDTree(PhotonRay::CAUSTIC, manager.scene ? photonMapCapacity(*manager.scene, 0) : 0);
    case PhotonMapRole::Global:
        if (s.globalPhotonMapAlgorithm.getValue() == PhotonMapType::Standard) {
            return new PhotonKDTree(PhotonRay::GLOBAL, manager.scene ? photonMapCapacity(*manager.scene, 1) : 0);
        }
        return new PhotonGrid(0, s.globalPhotonMapGridCells.value);
    case PhotonMapRole::Dynamic: {
        const int32_t bands =
            int32_t(limitedGISetting("dynamicPhotonMapSHBands", s.dynamicPhotonMapSHBands.value, 1, MAX_SH_BANDS));
        // The lower limit depends on the bands, so these are limited first.
        const int32_t cells = int32_t(limitedGISetting("dynamicPhotonMapSHGatherCells",
            s.dynamicPhotonMapSHGatherCells.value, DynamicPhotonGrid::fewestGatherCells(bands),
            MAX_SH_GATHER_CELLS));
        return new DynamicPhotonGrid(s.dynamicPhotonMapTotalPhotons.value, s.dynamicPhotonMapGridCells.value, bands,
            cells, s.dynamicPhotonMapPreviewLightDirection.value);
    }
    }
    // Reached by a role outside the cases above.
    return nullptr;
}

} // namespace zr
