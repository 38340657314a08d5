// Fakes of lights, shaders and the GI manager, and a small scene with its
// acceleration structure and pass thread data, shared by the shading tests.
#pragma once

#include "config/instantiator.h"
#include "intersect/completegrid.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/rendersettings.h"
#include "shading/gimanager.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shadowsampler.h"
#include "shading/surfaceshaderinterface.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace shadingtest {

using namespace zr;

constexpr uint32_t ALL_VISIBLE = 0x1 | 0x2 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x10000 | 0x20000;
// Visible to every ray from both sides, casting and receiving everything.
constexpr uint32_t DEFAULT_FLAGS = ALL_VISIBLE | RF_RECEIVE_SHADOWS | RF_RECEIVE_GI | RF_RECEIVE_OCCLUSION | RF_DOUBLE_SIDED;

inline Color grey(float v, float a = 1.0f)
{
    return Color(v, v, v, a);
}

// A constant colour and transparency.
class FakeSurfaceShader : public SurfaceShaderInterface {
public:
    FakeSurfaceShader(const std::string& name_, const Color& colour_, const Color& transparency_, bool opaque_,
        ShadingSampleInterface* sample_ = new ShadingSampleInterface())
        : SurfaceShaderInterface(name_, sample_), colour(colour_), transparency(transparency_)
    {
        opaque = opaque_;
    }

    void shade(ShaderContext&, Color& out) const override
    {
        ++shadeCalls;
        out = colour;
    }
    void getTransparency(ShaderContext&, Color& out) const override { out = transparency; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::BLACK; }

    Color colour;
    Color transparency;
    // Counted from every render thread at once.
    mutable std::atomic<int> shadeCalls{0};
};

class FakeEnvironmentShader : public EnvironmentShaderInterface {
public:
    FakeEnvironmentShader(const std::string& name_, const Color& colour_)
        : EnvironmentShaderInterface(name_), colour(colour_)
    {
    }
    Color& shade(Color& out, ShaderContext&) const override { return out = colour; }

    Color colour;
};

// A light of constant colour and cosine weight. With an environment shader
// it acts as an environment light in collecting mode: it registers the
// shader and gives black.
class FakeLight : public LightSource {
public:
    FakeLight(const std::string& name_, const Color& colour_, float weight_ = 1.0f)
        : LightSource(name_), colour(colour_), weight(weight_)
    {
        components = ComponentDiffuse | ComponentSpecular;
    }
    ~FakeLight() override { delete shadowSampler; }

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>&, ShaderContext& context,
        bool castShadows) override
    {
        ++illuminateCalls;
        if (environment) {
            context.environmentShaders.insert(environment);
            out = Color::BLACK;
            return;
        }
        out = colour;
        if (castShadows) {
            Color s;
            shadowColor(s, point, context, 1.0f);
            out = Color(out.r * s.r, out.g * s.g, out.b * s.b, out.a * s.a);
        }
    }
    void shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float quality) override
    {
        if (shadowSampler && (components & ComponentShadow) && context.shadowsEnabled()) {
            shadowSampler->sample(out, context, quality);
        } else {
            out = Color::WHITE;
        }
    }
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return weight; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0.0f, 1.0f, 0.0f);
    }
    Color& getColor(Color& out) override { return out = Color::BLACK; }

    Color colour;
    float weight;
    const EnvironmentShaderInterface* environment = nullptr;
    // Counted from every render thread at once.
    std::atomic<int> illuminateCalls{0};
};

// Constant diffuse radiance and SH coefficient 0.
class FakeGIManager : public GIManager {
public:
    void getDiffuseRadiance(ShaderContext&, Color& out) override
    {
        ++calls;
        out = radiance;
    }
    void getIrradiance(ShaderContext&, Color& out) override
    {
        ++calls;
        out = irradiance;
    }
    void getDynamicSH(ShaderContext&, float* red, float* green, float* blue, uint32_t bands) override
    {
        ++calls;
        for (uint32_t i = 0; i < bands * bands; ++i) {
            red[i] = green[i] = blue[i] = 0.0f;
        }
        if (bands) {
            red[0] = sh0.r;
            green[0] = sh0.g;
            blue[0] = sh0.b;
        }
    }

    // Coefficient 0 of the radiance, the rest 0.
    void getRadianceSH(ShaderContext&, float* red, float* green, float* blue, uint32_t bands) override
    {
        ++calls;
        for (uint32_t i = 0; i < bands * bands; ++i) {
            red[i] = green[i] = blue[i] = 0.0f;
        }
        if (bands) {
            red[0] = radianceSH0.r;
            green[0] = radianceSH0.g;
            blue[0] = radianceSH0.b;
        }
    }

    Color radiance = grey(1.0f);
    Color irradiance = grey(1.0f);
    Color sh0 = grey(1.0f);
    Color radianceSH0 = grey(1.0f);
    int calls = 0;
};

// A scene of quads with materials of fake shaders, its grid, and the pass
// data of one thread.
class TestScene {
public:
    TestScene() = default;
    ~TestScene()
    {
        if (pass) {
            pass->rayCounter.reset();
        }
    }

    // A material over a fake shader, owned by the scene fixture.
    MaterialInterface* material(const std::string& name, const Color& colour, const Color& transparency = Color::BLACK,
        bool opaque = true)
    {
        shaders.emplace_back(new FakeSurfaceShader(name, colour, transparency, opaque));
        materials.emplace_back(new MaterialInterface(name, shaders.back().get(), nullptr, nullptr));
        return materials.back().get();
    }
    FakeSurfaceShader* shaderOf(const MaterialInterface* m) const
    {
        return static_cast<FakeSurfaceShader*>(m->surfaceShader);
    }

    struct Quad {
        Vec3<float> corner, u, v;
    };

    // One instance of a shape of quads, each corner, corner + u,
    // corner + u + v, corner + v facing u x v.
    Instance* addQuads(const std::string& name, const std::vector<Quad>& quads, MaterialInterface* material,
        uint32_t flags = DEFAULT_FLAGS)
    {
        VertexList* list = new VertexList(4 * quads.size(), 1, 0, false);
        // Sized up front and filled by index: inserting an initializer list
        // per quad trips a false stringop-overflow warning in GCC 12.
        std::vector<uint32_t> indices(6 * quads.size());
        for (size_t q = 0; q < quads.size(); ++q) {
            const Quad& quad = quads[q];
            const Vec3<float> p[4] = {quad.corner, vecops::add(quad.corner, quad.u),
                vecops::add(vecops::add(quad.corner, quad.u), quad.v), vecops::add(quad.corner, quad.v)};
            const Vec3<float> n = vecops::normalized(vecops::cross(quad.u, quad.v));
            for (int k = 0; k < 4; ++k) {
                list->setVertex(4 * q + uint64_t(k), p[k], n);
            }
            const uint32_t f = uint32_t(4 * q);
            const uint32_t corners[6] = {f, f + 1, f + 2, f, f + 2, f + 3};
            for (size_t k = 0; k < 6; ++k) {
                indices[6 * q + k] = corners[k];
            }
        }
        Shape* shape = createTriangleShape(name, list, indices,
            std::vector<MaterialInterface*>(2 * quads.size(), material));
        scene.addShape(shape);
        Instance* instance = new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(flags));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }
    Instance* addQuad(const std::string& name, const Vec3<float>& corner, const Vec3<float>& u,
        const Vec3<float>& v, MaterialInterface* material, uint32_t flags = DEFAULT_FLAGS)
    {
        return addQuads(name, {Quad{corner, u, v}}, material, flags);
    }
    // A square of side 2 h centred on the z axis facing +z (or -z with down).
    // Rays that strike an edge two triangles share can slip between their
    // single-precision tests, and tests shoot at points near the centre: so
    // the square is three triangles fanned from a point on its left side near
    // the top corner, whose inner edges stay about h / 10 or more from the
    // centre region, never a diagonal through it.
    Instance* addSheet(const std::string& name, float z, float h, MaterialInterface* material, bool down = false,
        uint32_t flags = DEFAULT_FLAGS)
    {
        const Vec3<float> p[5] = {Vec3<float>(-h, -h, z), Vec3<float>(h, -h, z), Vec3<float>(h, h, z),
            Vec3<float>(-h, h, z), Vec3<float>(-h, 0.8f * h, z)};
        const Vec3<float> n(0.0f, 0.0f, down ? -1.0f : 1.0f);
        VertexList* list = new VertexList(5, 1, 0, false);
        for (int k = 0; k < 5; ++k) {
            list->setVertex(uint64_t(k), p[k], n);
        }
        std::vector<uint32_t> indices = {0, 1, 4, 1, 2, 4, 2, 3, 4};
        if (down) {
            for (size_t t = 0; t < indices.size(); t += 3) {
                std::swap(indices[t + 1], indices[t + 2]);
            }
        }
        Shape* shape = createTriangleShape(name, list, indices, std::vector<MaterialInterface*>(3, material));
        scene.addShape(shape);
        Instance* instance = new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(flags));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }

    void build(bool withoutCaches = false)
    {
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        extraData.reset(new IntersectionExtraDataManager(nullptr, nullptr));
        pass.reset(new PassThreadData(ads.get(), &renderPass, &renderSettings, scene.getLightSet(), &gi, camera,
            extraData.get(), nullptr, nullptr, withoutCaches));
    }

    // Traces the ray and converts its hit into `record`; false on a miss.
    bool hitRecord(Ray& ray, ShadingIntersection& record)
    {
        Intersection hit;
        hit.clear();
        if (!ads->intersectUnbounded(ray, hit, pass->rayCounter)) {
            return false;
        }
        record.reset();
        IntersectionConverter converter(hit, ray, record, *pass);
        hit.primitive->accept(converter);
        return true;
    }

    Scene scene;
    zr::ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    zr::ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    std::vector<std::unique_ptr<FakeSurfaceShader>> shaders;
    std::vector<std::unique_ptr<MaterialInterface>> materials;
    FakeGIManager gi;
    RenderPass renderPass;
    const Camera* camera = nullptr;
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<IntersectionExtraDataManager> extraData;
    std::unique_ptr<PassThreadData> pass;
};

inline Ray makeRay(const Vec3<float>& origin, const Vec3<float>& direction, uint8_t type = RAY_PRIMARY)
{
    Ray r;
    r.origin = origin;
    r.direction = direction;
    r.type = type;
    r.differential = RayDifferential{};
    r.seedWord = 0;
    return r;
}

inline void expectColor(const Color& c, float r, float g, float b, float a, float tolerance = 1e-5f)
{
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_NEAR(c.a, a, tolerance);
}

} // namespace shadingtest
