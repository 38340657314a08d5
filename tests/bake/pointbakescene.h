// The bake scene of the vertex and point-cloud render tests: quads whose
// vertex lists keep their source-vertex maps, the vertex bake and point
// cloud bake settings, a material converter that hands out the grey
// material as the placeholder, and a pass whose samples are wider than a
// colour.
#pragma once

#include "bake/hlpointcloudbakerender.h"
#include "bake/hlvertexbakerender.h"
#include "bake/hlvertextransferrender.h"
#include "bakescene.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/samplekinds.h"
#include "sceneio/materialconverter.h"
#include "schema/pcbaketarget.h"
#include "schema/pointcloudbakesettings.h"
#include "schema/vertexbakesettings.h"
#include "tilerender/outputmapper.h"

#include <memory>
#include <string>
#include <vector>

namespace baketest {

using namespace zr;

// Knows one material: the placeholder of the point bakes, when given one.
class PlaceholderConverter : public MaterialConverterInterface {
public:
    explicit PlaceholderConverter(MaterialInterface* placeholder_) : placeholder(placeholder_) {}
    EnvironmentShaderInterface* getConstantEnvironmentShader(const Color&) override { return nullptr; }
    void registerMaterial(MaterialInterface*) override {}
    MaterialInterface* getMaterial(const std::string& name) override
    {
        return name == "ZRDUMMYMATERIAL" ? placeholder : nullptr;
    }
    MaterialInterface* findMaterial(const std::string& name) override { return getMaterial(name); }
    SurfaceShaderInterface* getSurfaceShader(const std::string&) override { return nullptr; }
    EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string&) override { return nullptr; }
    MaterialInterface* placeholder;
};

// A pass whose samples carry `size` floats; it writes none of them.
class SizedPass : public RenderPass {
public:
    SizedPass(const std::string& name, uint32_t size, IntersectionExtraDataRegistry& registry)
        : RenderPass(name), mapper(name, size)
    {
        registry.define(name, int32_t(size * 4));
        extraDataNames.insert(name);
    }
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }
    WideOutputMapper mapper;
};

class PointBakeScene : public BakeScene {
public:
    explicit PointBakeScene(bool withCamera = true) : BakeScene(withCamera), converter(material.get())
    {
        // Tests read the warnings and errors the renders log.
        Logger::instance().setLevelEnabled(LOG_WARNING | LOG_ERROR, true);
        scene.setMaterialConverter(&converter);
        vertexBake.orthoRefl.value = false;
        vertexBake.viewDependent.value = false;
        vertexBake.vertexBias.value = 0.0f;
        vertexBake.normalDirection.setValue(NormalDirectionType::Front);
        vertexBake.vertexBakeSamplingOptions.Type.setValue(VertexSamplingType::PerVertex);
    }

    // A unit quad at x offset `x` and height `z` facing +z, its vertex list
    // mapping source vertex i to vertex i.
    Instance* addVertexQuad(const std::string& name, float x = 0.0f, float z = 0.0f)
    {
        auto* list = new VertexList(4, 1, 4, false);
        const Vec3<float> corners[4] = {{x, 0, z}, {x + 1, 0, z}, {x + 1, 1, z}, {x, 1, z}};
        for (uint64_t k = 0; k < 4; ++k) {
            list->setVertex(k, corners[k], Vec3<float>(0.0f, 0.0f, 1.0f));
            list->setSourceVertex(k, uint32_t(k));
        }
        Shape* shape = createTriangleShape(name, list, {0, 1, 2, 0, 2, 3}, {material.get(), material.get()});
        scene.addShape(shape);
        auto* instance =
            new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(shadingtest::DEFAULT_FLAGS));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }

    void addVertexTarget(const std::string& name)
    {
        ZRCType<std::string> element("element", name);
        vertexBake.targetSurfaces.add(&element);
    }

    // A point cloud bake target over the input, with light links.
    PCBakeTargetBase& addPointTarget(const std::string& input, const std::string& output)
    {
        ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
        target.input.value = input;
        target.outputFile.value = output;
        pointBake.targets.add(&target);
        return *static_cast<PCBakeTargetBase*>(pointBake.targets.at(int(pointBake.targets.size() - 1)));
    }

    std::unique_ptr<HLVertexBakeRender> makeVertexRender()
    {
        return std::unique_ptr<HLVertexBakeRender>(new HLVertexBakeRender(&scene, frameSettings, adsSettings,
            giSettings, renderSettings, vertexBake, &io, &registry, &statistics, &events));
    }

    std::unique_ptr<HLVertexTransferRender> makeVertexTransferRender()
    {
        return std::unique_ptr<HLVertexTransferRender>(new HLVertexTransferRender(&scene, frameSettings,
            adsSettings, giSettings, renderSettings, &io, vertexBake, transfer, &registry, &statistics, &events));
    }

    std::unique_ptr<HLPointCloudBakeRender> makePointCloudRender()
    {
        return std::unique_ptr<HLPointCloudBakeRender>(new HLPointCloudBakeRender(&scene, frameSettings,
            adsSettings, giSettings, renderSettings, &io, pointBake, &registry, &statistics, &events));
    }

    PlaceholderConverter converter;
    ZRCComplexTypeInstantiator<VertexBakeSettingsBase> vertexBake;
    ZRCComplexTypeInstantiator<PointCloudBakeSettingsBase> pointBake;
};

// The float values of a cloud's samples, sample by sample.
inline std::vector<std::vector<float>> cloudValues(const PointCloud& cloud)
{
    std::vector<std::vector<float>> values;
    const auto* floats = dynamic_cast<const FloatArrayPointCloud*>(&cloud);
    const uint32_t count = floats ? floats->getValueCount() : 0;
    for (const PointSample* sample : cloud.samples) {
        const auto& s = static_cast<const FloatArrayPointSample&>(*sample);
        values.emplace_back(s.values, s.values + count);
    }
    return values;
}

} // namespace baketest
