// Objects of libraries that build on this one reach the GI manager and the
// cache integrators through these hooks, so that no library cycle forms.
// registerCreationHooks() sets them at start-up; tests that need the real
// objects set them from a test environment. Null hooks mean: not available.
#pragma once

#include <string>

namespace zr {

class BakeWorkQueue;
class CommandInterface;
class FrameCommand;
class GatherEventHandler;
class GIManagerImpl;
class IntersectionExtraDataRegistry;
class LightIntegrator;
class PassThreadData;
class PointCloudBakeSettingsBase;
class SampleGenerator;
class TileRenderer;
class VertexBakeOperator;

enum class PhotonMapRole { Global, Caustics, Dynamic };

// A photon map of the role, sized and configured from the manager's
// settings and scene; not yet prepared.
inline LightIntegrator* (*photonMapHook)(GIManagerImpl& manager, PhotonMapRole role) = nullptr;
// The path tracer cache; not yet prepared.
inline LightIntegrator* (*pathTracerCacheHook)(GIManagerImpl& manager) = nullptr;

// The command that renders a frame with `renderer` (a tile renderer or a
// gather pre-renderer).
inline FrameCommand* (*renderFrameCommandHook)(PassThreadData* threadData, TileRenderer* renderer,
    GatherEventHandler* handler, SampleGenerator* generator, const std::string& title,
    const std::string& name) = nullptr;
// The command that shades the points of a work queue through `bakeOperator`.
inline CommandInterface* (*pointCloudBakeCommandHook)(BakeWorkQueue* queue, PointCloudBakeSettingsBase* settings,
    VertexBakeOperator* bakeOperator, PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
    const std::string& title, const std::string& name) = nullptr;

} // namespace zr
