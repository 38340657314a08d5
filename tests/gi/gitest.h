// Fakes shared by the GI suites: a material sample with settable GI factors
// and an integrator that answers constants and counts its calls.
#pragma once

#include "gi/gimanagerimpl.h"
#include "gi/lightintegrator.h"
#include "platform/renderio.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/shape.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadingsample.h"
#include "shading/surfaceshaderinterface.h"
#include "shadingtest.h"

#include <atomic>
#include <memory>

namespace gitest {

using namespace zr;

class GISample : public ShadingSampleInterface {
public:
    Color& getDiffuse(Color& out, ShaderContext&) const override { return out = diffuse; }
    Color& getTransparency(Color& out, ShaderContext&) const override { return out = transparency; }
    float getDiffuseGIBoost() const override { return diffuseBoost; }
    float getSpecularGIScale() const override { return specularScale; }
    float getEmissiveGIScale() const override { return emissiveScale; }

    Color diffuse = Color(0.5f, 0.5f, 0.5f, 1.0f);
    Color transparency = Color::BLACK;
    float diffuseBoost = 1.0f;
    float specularScale = 1.0f;
    float emissiveScale = 1.0f;
};

// Answers `irradiance` and records the options of the last query.
class FakeIntegrator : public LightIntegrator {
public:
    explicit FakeIntegrator(const std::string& name_ = "Fake", float value = 1.0f)
        : LightIntegrator(name_), irradiance{value, value, value}
    {
    }
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const SamplingOptions* options, float& r, float& g, float& b) override
    {
        ++irradianceCalls;
        lastOptions = options;
        r = irradiance[0];
        g = irradiance[1];
        b = irradiance[2];
    }

    float irradiance[3];
    std::atomic<int> irradianceCalls{0};
    const SamplingOptions* lastOptions = nullptr;
};

// A frame command that does nothing but carry its name.
class MarkerFrameCommand : public FrameCommand {
public:
    explicit MarkerFrameCommand(const std::string& name_) : FrameCommand(name_, 16, false) {}
    bool execute(Frame&, std::vector<LayerObserver*>&, RenderIOInterface&) override { return true; }
};

// Deletes the integrators and options the manager made from its settings
// and clears its tables, so that a test can put fakes in their place.
inline void dropIntegrators(GIManagerImpl& gi)
{
    if (gi.secondaryIntegrator != gi.primaryIntegrator) {
        delete gi.secondaryIntegrator;
    }
    delete gi.primaryIntegrator;
    if (gi.secondaryOptions != gi.primaryOptions) {
        delete gi.secondaryOptions;
    }
    delete gi.primaryOptions;
    delete gi.causticsIntegrator;
    delete gi.causticsOptions;
    gi.primaryIntegrator = gi.secondaryIntegrator = gi.causticsIntegrator = nullptr;
    gi.primaryOptions = gi.secondaryOptions = nullptr;
    gi.causticsOptions = nullptr;
    for (uint32_t t = 0; t < GIManagerImpl::ROUTE_ROW_COUNT; ++t) {
        gi.rayTypeIntegrators[t] = nullptr;
        gi.rayTypeOptions[t] = nullptr;
        gi.rayTypeOverrides[t] = nullptr;
    }
}

// One shading point on an instance of an empty shape, with a material over
// a GISample, reached by a ray of a chosen type; the pass data carries the
// GI manager given.
class ShadingPoint {
public:
    explicit ShadingPoint(GIManager* manager, uint8_t rayType = RAY_PRIMARY,
        uint32_t flags = shadingtest::DEFAULT_FLAGS, const std::string& shapeName = "box")
        : sample(new GISample()),
          shader("mat", Color(1.0f, 1.0f, 1.0f, 1.0f), Color::BLACK, true, sample),
          material("mat", &shader, nullptr, nullptr), shape(shapeName, nullptr),
          instance(shapeName, Mtx4<float>::identity(), &shape, &material, RenderStats(flags)),
          pass(nullptr, nullptr, nullptr, nullptr, manager, nullptr, nullptr, nullptr, nullptr, true)
    {
        hit.instance = &instance;
        hit.material = &material;
        hit.normal = Vec3<float>(0.0f, 0.0f, 1.0f);
        hit.geometricNormal = hit.normal;
        hit.renderFlags = flags;
        ray.type = rayType;
        context.reset(new ShaderContext(&hit, &ray, &pass));
    }

    GISample* sample; // owned by the shader
    shadingtest::FakeSurfaceShader shader;
    MaterialInterface material;
    Shape shape;
    Instance instance;
    ShadingIntersection hit;
    Ray ray;
    PassThreadData pass;
    std::unique_ptr<ShaderContext> context;
};

} // namespace gitest
