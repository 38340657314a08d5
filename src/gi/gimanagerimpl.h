// The GI manager of one render: the corrected GI settings, the primary,
// secondary and caustics integrators, per-ray-type tables choosing the
// integrator and options for each query, per-shape option overrides, the two
// light sets and the GI light. Built on the main thread; afterwards the
// render threads read it without locks.
#pragma once

#include "gi/creationhooks.h"
#include "gi/lightaccount.h"
#include "gi/lightintegrator.h"
#include "gi/photonmap.h"
#include "schema/gisettings.h"
#include "shading/gimanager.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zr {

class BakeWorkQueue;
class CommandInterface;
class FrameCommand;
class IntersectionExtraDataRegistry;
class LightSet;
class LightSource;
class Scene;
class PassThreadData;
class PointCloudBakeSettingsBase;
class SampleGenerator;
class Shape;
class ShapeGIOverridesBase;
class VertexBakeSettingsBase;
class VertexSampleGenerator;
class VertexSampleSet;

class GIManagerImpl : public GIManager {
public:
    static constexpr uint32_t RAY_TYPE_COUNT = 11;
    // The rows of the routing tables: one per ray type, for what a hit of
    // that type is asked, then one for the light leaving a gather ray's hit
    // towards the ray, which the integrator read as the primary answers
    // (the final-gather row answers the light arriving there).
    static constexpr uint32_t GATHER_HIT_ROW = RAY_TYPE_COUNT;
    static constexpr uint32_t ROUTE_ROW_COUNT = RAY_TYPE_COUNT + 1;
    static constexpr uint32_t INTEGRATOR_TYPE_COUNT = 6;

    using OptionsMap = std::map<const Shape*, LightIntegrator::SamplingOptions*>;
    using CausticsOptionsMap = std::map<const Shape*, PhotonMap::SamplingOptions*>;

    // Copies the settings, corrects them and creates the integrators.
    // `shadowsIgnoreLightLinks` is the run's RenderSettings flag, which
    // decides where the caches' and maps' light is shadowed and which the
    // files they write record: every caller says which it runs under.
    GIManagerImpl(Scene* scene, const GISettingsBase& giSettings, GatherEventHandler* handler,
        bool shadowsIgnoreLightLinks);
    ~GIManagerImpl() override;

    bool isPrimaryType(LightIntegratorType::Value type) const { return type < primaryTypes.size() && primaryTypes[type]; }
    bool isSecondaryType(LightIntegratorType::Value type) const
    {
        return type < secondaryTypes.size() && secondaryTypes[type];
    }
    // The shape's "ShapeGIOverrides" record, or null (an error is logged
    // when the meta data is of another type).
    static const ShapeGIOverridesBase* getShapeGIOverrides(const Shape* shape);

    // Queries, routed by the type of the ray that reached the point.
    void getIrradiance(ShaderContext& context, Color& out) override;
    void getDiffuseRadiance(ShaderContext& context, Color& out) override;
    void getDynamicSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands) override;
    // The caustics map accumulates into the same buffers.
    void getRadianceSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands) override;
    void adjustGIMaterialColors(const ShadingSampleInterface& sample, Color& diffuse, Color& specular) const override;

    // Prepass hand-out: the caustics, the secondary, the primary (when it is
    // another object) integrator with a prepass of the kind, then the AO
    // prepass while its flag is set. Commands belong to the caller; an index
    // past the list gives null.
    uint32_t getNumVertexPrepasses() const;
    uint32_t getNumPointCloudPrepasses() const;
    uint32_t getNumFramePrepasses() const;
    CommandInterface* createVertexPrepass(uint32_t index, PassThreadData* threadData,
        IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
        VertexBakeSettingsBase* vertexSettings);
    CommandInterface* createPointCloudPrepass(uint32_t index, PassThreadData* threadData,
        IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
        PointCloudBakeSettingsBase* settingsCopy);
    FrameCommand* createFramePrepass(uint32_t index, PassThreadData* threadData,
        IntersectionExtraDataRegistry* registry, SampleGenerator* generator);
    CommandInterface* createVertexFinalize(uint32_t index, PassThreadData* threadData);
    CommandInterface* createPointCloudFinalize(uint32_t index, PassThreadData* threadData);
    CommandInterface* createFrameFinalize(uint32_t index, PassThreadData* threadData);
    // Appends the emission commands of the caustics, secondary and primary
    // (when another object) integrators.
    void addEmissionCommands(PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
        std::deque<CommandInterface*>& queue);

    // Point counts and sizes; zeros for a missing integrator.
    void getIntegratorStatistics(uint32_t& primaryPoints, uint32_t& primarySize, uint32_t& secondaryPoints,
        uint32_t& secondarySize) const;
    // Logs the integrators in use with their statistics, once per manager;
    // always true.
    bool logIntegrators();

    // The integrator and options that answer a query at the context; null
    // integrator for a ray type without one.
    LightIntegrator* integratorFor(const ShaderContext& context, const LightIntegrator::SamplingOptions*& options) const;
    // The same from a row of the tables; null past them.
    LightIntegrator* integratorAt(uint32_t row, const ShaderContext& context,
        const LightIntegrator::SamplingOptions*& options) const;

    // Asks the secondary integrator again what it holds of each light; the
    // photon maps call it once their photons are stored.
    void settleLightAccount();

    Scene* scene;
    // Which light the secondary's value holds: every estimate asks it.
    LightAccount lightAccount;
    LightIntegrator* primaryIntegrator = nullptr;
    LightIntegrator* secondaryIntegrator = nullptr;
    LightIntegrator* causticsIntegrator = nullptr;
    LightIntegrator::SamplingOptions* primaryOptions = nullptr;
    LightIntegrator::SamplingOptions* secondaryOptions = nullptr;
    PhotonMap::SamplingOptions* causticsOptions = nullptr;
    std::vector<LightIntegrator*> rayTypeIntegrators;
    std::vector<LightIntegrator::SamplingOptions*> rayTypeOptions;
    OptionsMap primaryOverrides;
    OptionsMap secondaryOverrides;
    CausticsOptionsMap causticsOverrides;
    std::vector<OptionsMap*> rayTypeOverrides;
    LightSet* prepassLightSet = nullptr;
    LightSet* renderLightSet = nullptr;
    std::vector<bool> primaryTypes;
    std::vector<bool> secondaryTypes;
    GatherEventHandler* gatherEventHandler;
    // Whether the instances a light does not light still shadow it, and
    // stop its photons: what the caches and maps hold depends on it.
    const bool shadowsIgnoreLightLinks;
    bool integratorsLogged = false;
    LightSource* giLight = nullptr;
    // The bake target whose prepass or pass runs, counted from 1; 0 outside
    // a target. Set on the main thread between targets: the caches keep
    // each target's records to that target.
    uint32_t bakeTarget = 0;

private:
    enum class PrepassKind { Vertex, PointCloud, Frame };
    static constexpr uint32_t MAX_PREPASSES = 4;
    // The prepass list of a kind; a null entry stands for the AO prepass.
    uint32_t prepassList(PrepassKind kind, LightIntegrator* entries[MAX_PREPASSES]) const;
    CommandInterface* createFinalize(PrepassKind kind, uint32_t index, PassThreadData* threadData) const;

    bool createIntegrators();
    void correctSettings();
    const PhotonMap::SamplingOptions* causticsOptionsFor(const ShaderContext& context) const;

    // Integrator factories; each prepares what it makes with the scene and
    // this manager. A type whose library did not register its hook is
    // reported and stands in as a DirectLightLi.
    LightIntegrator* createGlobalPhotonMap();
    LightIntegrator* createDynamicPhotonMap();
    LightIntegrator* createCausticsPhotonMap();
    LightIntegrator* createPathTracerCache();
    LightIntegrator* createFinalGather();
    LightIntegrator* createMonteCarlo();
    LightIntegrator* createDirectLight();
    LightIntegrator* createPhotonMap(PhotonMapRole role, const char* typeName, uint32_t useFile,
        const std::string& file);
    LightIntegrator* prepared(LightIntegrator* integrator);
    LightIntegrator* unavailable(const char* typeName);
    // The integrator of a configured type, with a new options record.
    LightIntegrator* createOfType(uint32_t type, LightIntegrator::SamplingOptions*& options);
    LightIntegrator::SamplingOptions* makeOptionsOfType(uint32_t type) const;

    PhotonMap::SamplingOptions* makeGlobalPhotonMapOptions() const;
    PhotonMap::SamplingOptions* makeDynamicPhotonMapOptions() const;
    LightIntegrator::SamplingOptions* makePathTracerOptions() const;
    LightIntegrator::SamplingOptions* makeFinalGatherOptions() const;
    LightIntegrator::SamplingOptions* makeMonteCarloOptions() const;
    LightIntegrator::SamplingOptions* makeDirectLightOptions() const;

    // Which pair answers a row of the tables when GI is on.
    enum class RaySide { None, Primary, Secondary };
    RaySide rayTypeSide(uint32_t row) const;
    void fillRayTypeTables();
    void createLightSets();
    void createShapeOverrides(uint32_t type, OptionsMap& overrides);
    void createCausticsOverrides();
};

// Logs each newline-ended line of the text as one message; text after the
// last newline is not logged.
void logLines(uint32_t level, uint32_t channel, const std::string& text);

} // namespace zr
