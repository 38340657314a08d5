// The path tracer cache: the GI integrator that path-traced prepasses fill
// with irradiance deposits, merged into points a point spacing apart; after
// the prepasses a KD tree over the points answers irradiance lookups by
// filtering the points around the shading point, optionally prefiltered
// ("precalculated") once on worker threads. The cache can be saved, reused,
// appended to and merged.
#pragma once

#include "gi/lightintegrator.h"
#include "gi/lightrecord.h"
#include "gi/samplingoptions.h"
#include "platform/color.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zr {

class DepositGrid;
class GISettingsBase;
class PathTracerKdTree;
class PathTracerPointCloud;
class PathTracerPreRenderer;
struct PathTracerQuery;
class RenderIOInterface;
class ZRMutex;

class PathTracerCache : public LightIntegrator {
public:
    using SamplingOptions = PathTracerSamplingOptions;

    class FinalizePathTracerCacheCommand;

    PathTracerCache();
    ~PathTracerCache() override;

    bool prepare(Scene* scene, GIManagerImpl* manager) override;
    bool hasVertexPrepass() override { return true; }
    bool hasPointCloudPrepass() override { return true; }
    bool hasFramePrepass() override { return true; }
    bool needsFinalize() override { return true; }
    CommandInterface* createVertexPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
        VertexBakeSettingsBase* settings) override;
    CommandInterface* createPointCloudPrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
        PointCloudBakeSettingsBase* settingsCopy) override;
    FrameCommand* createFramePrepass(PassThreadData* threadData, Scene* scene, GatherEventHandler* handler,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator) override;
    CommandInterface* createFinalizeCommand(PassThreadData* threadData) override;

    void getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r, float& g,
        float& b) override;
    void getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
        float& g, float& b) override;
    void printStatistics(std::ostream& out) override;
    // Every light's bounced light and the environment's light; the direct
    // light of the lights too where the prepass caches it.
    LightHolding holdingOf(const LightSource& light) const override;

    // One deposit at the context's hit position and shading normal, one
    // sample; many threads at once.
    void addSample(ShaderContext& context, const float irradiance[3]);
    // A point that already sums `count` samples; never tests visibility.
    void addSample(const float position[3], const float normal[3], const float irradianceSum[3], uint32_t count);

    // Seconds the deposits since the cloud last changed have waited for
    // their locks, summed over the threads.
    double depositLockWait() const;

    // Merging without a scene.
    bool createPointCloud(const BoundingBox& box, float spacing, float cosine, bool precalculate);
    void getPointStatistics(uint32_t& count, uint32_t& bytes) const;
    void buildKdTree();
    bool buildAndSave(PassThreadData& threadData, RenderIOInterface& io);
    bool precalculateIrradiance(PassThreadData& threadData, RenderIOInterface& io);

    // The cache file.
    bool save(const std::string& path);
    bool load(const std::string& path);
    bool readHeader(const std::string& path, BoundingBox& boundsOut, bool& precalculatedOut);
    // `cloudOut` receives a new cloud owned by the caller, `recordOut` (when
    // given) the file's record of its light, none for a file without.
    bool readPoints(const std::string& path, PathTracerPointCloud*& cloudOut,
        std::optional<std::string>* recordOut = nullptr);

    PathTracerPointCloud* pointCloud = nullptr;
    PathTracerKdTree* kdTree = nullptr;
    BoundingBox bounds;
    PathTracerPreRenderer* preRenderer = nullptr;
    // Guards the cloud's list, box and octree and its sample factory while
    // deposits add points; the deposit grid's striped locks guard the
    // points' sums.
    ZRMutex* mutex;
    const GISettingsBase* settings = nullptr;
    bool prepassNeeded = false;
    bool finalized = false;
    bool precalcWanted = false;
    bool precalculated = false;
    bool appendMode = false;
    // The spacing of the points over the whole scene (or as a merge sets
    // it): a gather that lands within a lookup's reach of where it left
    // takes one more traced bounce instead (tracedIrradiance), so no finer
    // points are laid near small models.
    float pointSpacing = 0.0f;
    // The run bakes a small model (Scene::servedModels): only then do the
    // gathers that land near trace on, and a vertex bake's prepass covers
    // the whole scene whatever its targets' area. Other runs bake as they
    // did before small models were served.
    bool servesSmallModels = false;
    float normalCosine = 0.0f;
    float defaultColor[3] = {0.0f, 0.0f, 0.0f};
    LightIntegrator* directLight = nullptr;
    // The prepass deposits the direct light with the bounced light: only
    // under ptCacheDirectLight, as the secondary of another integrator
    // (read as the primary, the cache is the bounced light alone).
    bool cachesDirectLight = false;
    SamplingOptions samplingOptions;
    // The record of the light this run puts in the cache, written with it;
    // empty where no run made it (a merge of files that record nothing).
    std::string lightRecord;
    // The same before it is written, with what compares it with records of
    // an earlier form.
    LightRecord runLight;
    // The record of the file the cache was last loaded from; none for a
    // file that records nothing.
    std::optional<std::string> fileRecord;
    uint32_t useFileMode = 0;
    std::string fileName;
    // The run's handler, told of a cache file that cannot be written; set
    // by prepare, may be null.
    GatherEventHandler* gatherEvents = nullptr;

private:
    // One lookup at `p` within `radius` by the filter `o` asks for, into
    // `query`; the weight of what it found, 0 for nothing.
    float lookUp(PathTracerQuery& query, const SamplingOptions& o, const float p[3], float radius) const;
    // Whether the gather whose hit `context` is landed nearer to where it
    // left than `radius`, the reach of a lookup there: the points about
    // that hit would average the light over what it left from (a small
    // model's shadow, its lit faces), so the light there is traced one
    // bounce further instead.
    bool landsNear(const ShaderContext& context, float radius) const;
    // The irradiance at the hit, as the cache would hold it, from the
    // lights there (where the cache holds their direct light) and one
    // cosine-weighted ray that reads the cache where it lands.
    void tracedIrradiance(ShaderContext& context, float& r, float& g, float& b);
    // Load, fall back or switch mode as ptUseFile asks.
    void applyUseFileRules();
    // Whether the loaded file holds the light this run puts in the cache,
    // with a line where it holds other light or records none.
    bool loadedHoldsThisRunsLight() const;
    // Both addSample forms; `context` null never tests visibility.
    void deposit(ShaderContext* context, const float position[3], const float normal[3], const float irradiance[3],
        uint32_t count);
    // The finalize steps after the command's first log line.
    bool finalize(PassThreadData& threadData, RenderIOInterface& io);
    PathTracerPreRenderer* sharedPreRenderer(PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
        bool wholeSphere);
    // Indexes the cloud's points for deposits; after every change of the
    // cloud.
    void indexPoints();
    // Takes `cloud` (owned from the call on, also when it throws) in place
    // of the cloud, and indexes it.
    void replacePointCloud(PathTracerPointCloud* cloud);
    // The settings record createPointCloud made; owned.
    GISettingsBase* ownSettings = nullptr;
    // The deposits' index of the cloud's points.
    std::unique_ptr<DepositGrid> grid;
};

// cos(acos(t) / 2) of the threshold clamped to [0, 1]: the cosine of half
// the angle whose cosine is t.
float pathTracerNormalCosine(float threshold);

// Whether ptUseFile ReuseAndAppend adds to a cache file loaded with this
// run's light: not to one that holds precalculated irradiance, which keeps
// no sums that new samples could be added to; that file is only reused,
// and never written.
inline bool appendsTo(bool precalculated)
{
    return !precalculated;
}

// Whether a run under ptUseFile ReuseAndAppend may write the cache file at
// `path`, by its header as the cache will find it (appendsTo): false for
// one that holds precalculated irradiance, which the run only reuses while
// it holds the run's light; true for a name that holds no readable cache,
// which the run computes and writes. Says nothing of what it finds wrong:
// the cache's load says that. For the run's check of its outputs before
// the work.
bool appendWritesPathTracerCacheFile(const std::string& path);

// True when `bytes`, the start of a file, are those of a path tracer cache
// file (its magic text), whatever its version or the state of the rest.
bool beginsPathTracerCacheFile(const std::string& bytes);

} // namespace zr
