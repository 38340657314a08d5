// The photon emission: for each light that sends photons of the map's kind,
// emitter threads (one per render thread) shoot and trace bursts of photons
// into the map while the command reports progress and watches for an
// abort; then the light's photons are scaled by 1 / photons emitted. At the
// end the map is saved when the settings ask for it and finalized; a map
// file that cannot be written is noted on the run's gather event handler.
#pragma once

#include "platform/renderio.h"

#include <cstdint>
#include <string>

namespace zr {

class GatherEventHandler;
class IntersectionExtraDataRegistry;
class PassThreadData;
class PhotonMapBase;
class Scene;

class PhotonEmitterCommand : public CommandInterface {
public:
    // Borrows everything; `handler` may be null.
    PhotonEmitterCommand(PassThreadData* passData, Scene* scene, PhotonMapBase* photonMap,
        IntersectionExtraDataRegistry* extraDataRegistry, GatherEventHandler* handler = nullptr);

    // True, also after an abort (the render notices it through `io`).
    bool execute(RenderIOInterface& io) override;

private:
    PassThreadData* passData;
    Scene* scene;
    PhotonMapBase* photonMap;
    IntersectionExtraDataRegistry* extraDataRegistry;
    GatherEventHandler* handler;
};

// The value held to [lo, hi]; a value outside logs "GI setting <key> =
// <value> is out of range, using <held>".
int64_t limitedGISetting(const char* key, int64_t value, int64_t lo, int64_t hi);

// A well-mixed generator seed for the emitter thread `thread` of the
// `light`-th light emitting photons of `kind`: neighbouring seeds of the
// generator start nearly equal sequences.
int32_t emitterSeed(uint32_t kind, uint32_t light, uint32_t thread);

} // namespace zr
