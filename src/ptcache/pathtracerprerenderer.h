// The path tracer that fills the path tracer cache, and the tile renderer of
// its frame prepass. A path follows one lobe per surface by Russian
// roulette on the surface's reflectances; wherever a diffuse bounce leaves
// an object that receives GI, the radiance it brought back is deposited
// into the cache. The frame prepass traces one path from every jittered
// stratum of a tile; with the preview on it paints the returned colours.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "tilerender/tilerenderer.h"

#include <cstdint>

namespace zr {

class GISettingsBase;
class PathTracerCache;
class ShadingSampleInterface;
struct Ray;

class PathTracerPreRenderer : public TileRenderer {
public:
    static constexpr uint32_t MAX_PATH_DEPTH = 40;

    PathTracerPreRenderer(const AASettingsBase& aaSettings, IntersectionExtraDataRegistry* extraDataRegistry,
        RenderExtraData* renderExtraData, const GISettingsBase& gi, PathTracerCache* cache, bool prepassNeeded,
        bool wholeSphereFirstBounce);
    ~PathTracerPreRenderer() override;

    // Traces the frame prepass when the cache needs one, then logs the
    // path statistics.
    void render(Frame& frame, PassThreadData& master, SampleGenerator* generator, RenderIOInterface* io) override;
    bool keepsOutputLayer() override { return false; }
    void renderTile(Frame& frame, const std::string& layerName, TileRect& tile, const Region& region,
        PassThreadData& threadData, SampleGenerator* generator, AntialiasInterface* sampler) override;

    bool isPrepassNeeded() const { return prepassNeeded; }

    // The side a point's first bounce leaves to under a whole-sphere first
    // bounce: drawn with the same probability, or the one given.
    enum class FirstSide { Drawn, Front, Back };

    // The radiance leaving the context's point along its ray; `depth`
    // counts the path's rays and starts at 0. `side` matters only for the
    // first bounce of a whole-sphere path.
    void tracePath(Color& out, ShaderContext& context, uint32_t& depth, FirstSide side = FirstSide::Drawn);
    // What comes back along the ray: the surface it hits, or the
    // environment.
    void traceRay(Color& out, Ray& ray, ShaderContext& parent, uint32_t& depth);
    void traceSpecularBounce(Color& out, ShaderContext& context, uint32_t& depth);
    void traceTransmissionBounce(Color& out, ShaderContext& context, float refractionIndex, uint32_t& depth);
    // The first bounce of a point cloud's point, to either side of it;
    // true when it left on the normal's side.
    bool traceSphereBounce(Color& out, ShaderContext& context, uint32_t& depth, FirstSide side = FirstSide::Drawn);

    PathTracerCache* cache;
    const GISettingsBase* gi;
    uint32_t maxPathDepth = MAX_PATH_DEPTH;
    uint32_t rouletteStartDepth = 0;
    float sampleDensity = 0.0f;
    float absorptionProbability = 1.0f;
    float energyLimit = 1.0f;
    bool diffuseIllum = true;
    bool specularIllum = true;
    bool transmissiveIllum = true;
    bool cacheDirectLight = false;
    bool preview = false;
    bool prepassNeeded = false;
    bool wholeSphereFirstBounce = false;
    // Of the last frame prepass.
    uint32_t totalRays = 0;
    uint32_t totalPaths = 0;
    uint32_t maxPathLength = 0;

private:
    // About how many texels of `region` a frame prepass starts paths on:
    // the share of a grid of texel centres that the generator puts on a
    // surface, times the region's texels.
    double surfaceTexels(const Region& region, PassThreadData& threadData, SampleGenerator* generator);
    // A copy of the context's ray with a fresh id, the type and the new
    // origin and direction.
    Ray spawn(const ShaderContext& context, uint8_t type, const Vec3<float>& origin, const Vec3<float>& direction);
    void deposit(ShaderContext& context, const Color& value, const ShadingSampleInterface* sample, uint32_t depth);

    ZRMutex* statsMutex;
};

// The transmitted child of a ray of unit direction d in a medium of index
// `medium` at a surface of shading normal n and refraction index eta: its
// unit direction, its medium index, and the side of the surface (+1 or -1
// along n) that its direction leaves through, where its origin goes. A
// totally reflected child stays in the medium it came through.
struct TransmittedChild {
    Vec3<float> direction;
    float medium;
    float side;
};
TransmittedChild transmitChild(const Vec3<float>& d, const Vec3<float>& n, float medium, float eta);

} // namespace zr
