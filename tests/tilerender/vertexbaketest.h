// Small meshes and bakes for the vertex bake tests: triangle meshes built
// from positions and indices with their source-vertex maps, instances with
// their own sampling options, operators that report what they saw, and the
// pass-thread records of a bake.
#pragma once

#include "config/instantiator.h"
#include "passes/outputmapper.h"
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "platform/renderio.h"
#include "platform/vecops.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/shape.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/vertexbakesamplingoptions.h"
#include "schema/vertexbakesettings.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/vertexbakeoperator.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vertexbaketest {

using namespace zr;

using SamplingOptions = ZRCComplexTypeInstantiator<VertexBakeSamplingOptionsBase>;
using VertexBakeSettings = ZRCComplexTypeInstantiator<VertexBakeSettingsBase>;
using FrameSettings = ZRCComplexTypeInstantiator<FrameSettingsBase>;
using RenderSettings = ZRCComplexTypeInstantiator<RenderSettingsBase>;

// A mesh of the given vertices (all with `normal`, or `normals` one per
// vertex) and triangles. `sourceMap` becomes the source-vertex map; empty
// means none.
inline Shape* mesh(const std::vector<Vec3<float>>& positions, const std::vector<uint32_t>& indices,
    const std::vector<uint32_t>& sourceMap = {}, const std::vector<Vec3<float>>& normals = {})
{
    auto* list = new VertexList(positions.size(), 1, sourceMap.size(), false);
    for (size_t i = 0; i < positions.size(); ++i) {
        list->setVertex(i, positions[i], normals.empty() ? Vec3<float>(0.0f, 0.0f, 1.0f) : normals[i]);
    }
    for (size_t s = 0; s < sourceMap.size(); ++s) {
        list->setSourceVertex(s, sourceMap[s]);
    }
    return createTriangleShape("mesh", list, indices, std::vector<MaterialInterface*>(indices.size() / 3, nullptr));
}

// The unit quad in z = 0 as two triangles (0 1 2, 0 2 3) facing +z, with
// an identity source map.
inline Shape* unitQuad()
{
    return mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 3});
}

// `count` triangles in a row, each of area 0.5 x scale.
inline Shape* triangleRow(uint32_t count, float scale = 1.0f)
{
    std::vector<Vec3<float>> positions;
    std::vector<uint32_t> indices;
    for (uint32_t t = 0; t < count; ++t) {
        const float x = 2.0f * float(t);
        const uint32_t f = uint32_t(positions.size());
        positions.insert(positions.end(), {{x, 0, 0}, {x + scale, 0, 0}, {x, scale, 0}});
        indices.insert(indices.end(), {f, f + 1, f + 2});
    }
    return mesh(positions, indices);
}

inline Mtx4<float> translation(float x, float y, float z)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// Owns shapes and instances; an instance may carry its own options.
class Meshes {
public:
    Shape* add(Shape* shape)
    {
        shapes.emplace_back(shape);
        return shape;
    }
    Instance* instance(Shape* shape, const Mtx4<float>& m = Mtx4<float>::identity(),
        const VertexBakeSamplingOptionsBase* options = nullptr)
    {
        instances.emplace_back(new Instance("i" + std::to_string(instances.size()), m, shape, nullptr, RenderStats()));
        if (options) {
            instances.back()->namedObjects.replace("VertexBakeSamplingOptions", options->clone());
        }
        return instances.back().get();
    }
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<std::unique_ptr<Instance>> instances;
};

inline SamplingOptions subdivision(int minSamples, int maxSamples, int step = 0)
{
    SamplingOptions o;
    o.Type.setValue(VertexSamplingType::TriangleSubdiv);
    o.MinSamples.value = minSamples;
    o.MaxSamples.value = maxSamples;
    o.SubDivStepSize.value = step;
    return o;
}

// A camera that only has a position.
class EyeCamera : public Camera {
public:
    explicit EyeCamera(const Vec3<float>& eye_, const CameraEnvironment& environment = CameraEnvironment())
        : Camera("eye", Mtx4<float>::identity(), environment), eye{eye_.x, eye_.y, eye_.z}
    {
    }
    void generateRay(const float[2], const float[2], Ray&) const override {}
    const float* getPosition() const override { return eye; }
    float eye[3];
};

// Writes the sample's world position (alpha 1) and counts the calls.
class PositionOperator : public VertexBakeOperator {
public:
    void begin(uint64_t estimate) override
    {
        ++begins;
        sampleEstimate = estimate;
    }
    void end() override { ++ends; }
    void evaluate(ShaderContext& context, float* values) override
    {
        const Vec3<float>& p = context.hit->position;
        values[0] = p.x;
        values[1] = p.y;
        values[2] = p.z;
        values[3] = 1.0f;
        ++evaluations;
    }
    int begins = 0;
    int ends = 0;
    uint64_t sampleEstimate = 0;
    std::atomic<int> evaluations{0};
};

// A pass with a wide output of `size` floats, named like every wide pass.
class WidePass : public RenderPass {
public:
    explicit WidePass(uint32_t size) : RenderPass("wide"), mapper("wideWideOutput", size)
    {
        extraDataNames.insert("wideWideOutput");
    }
    WideOutputMapper* getWideOutputMapper() override { return &mapper; }
    WideOutputMapper mapper;
};

// Writes `values` into the sample's wide entry, or nothing when empty.
class WideOperator : public VertexBakeOperator {
public:
    WideOperator(IntersectionExtraDataRegistry& registry, std::vector<float> values_) : values(std::move(values_))
    {
        int32_t size = 0;
        registry.find("wideWideOutput", index, size);
    }
    void evaluate(ShaderContext& context, float* out) override
    {
        out[0] = 9.0f; // never stored by a wide pass
        if (values.empty() || !context.hit->extraData) {
            return;
        }
        if (unsigned char* entry = context.hit->extraData->getEntry(index)) {
            std::memcpy(entry, values.data(), values.size() * sizeof(float));
        }
    }
    int32_t index = -1;
    std::vector<float> values;
};

// Progress that can abort at its first report and records the reports.
class BakeIO : public RenderIOInterface {
public:
    bool isAborted() override { return aborted.load(); }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string& t) override { title = t; }
    void reserved1() override {}
    void startProgress() override { ++starts; }
    void endProgress() override { ++ends; }
    void setProgress(float f) override { reports.push_back(f); }
    void abort() override { aborted = true; }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}
    std::atomic<bool> aborted{false};
    std::string title;
    int starts = 0;
    int ends = 0;
    std::vector<float> reports;
};

// The records a vertex bake command is given: settings, a registry, the
// template pass-thread data (no scene, no camera unless set).
class BakeRecords {
public:
    explicit BakeRecords(RenderPass* pass_ = nullptr, uint32_t threads = 1) : pass(pass_)
    {
        frameSettings.renderThreads.value = threads;
        renderSettings.bias.value = 0.01f;
        renderSettings.defaultLight.value = false;
        vertexBake.vertexBias.value = 0.0f;
        vertexBake.viewDependent.value = false;
        vertexBake.orthoRefl.value = false;
        vertexBake.normalDirection.setValue(NormalDirectionType::Front);
        vertexBake.vertexBakeSamplingOptions.Type.setValue(VertexSamplingType::PerVertex);
        remake();
    }
    ~BakeRecords()
    {
        if (threadData) {
            threadData->rayCounter.reset();
        }
    }
    void remake()
    {
        if (threadData) {
            threadData->rayCounter.reset();
        }
        threadData.reset(new PassThreadData(nullptr, pass, &renderSettings, nullptr, nullptr, camera, nullptr,
            &frameSettings, nullptr, false));
    }
    RenderPass* pass;
    const Camera* camera = nullptr;
    FrameSettings frameSettings;
    RenderSettings renderSettings;
    VertexBakeSettings vertexBake;
    IntersectionExtraDataRegistry registry;
    std::unique_ptr<PassThreadData> threadData;
};

} // namespace vertexbaketest
