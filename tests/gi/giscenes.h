// Scenes with a closed-form answer for the GI integrators, and the real GI
// manager over them: a sky over an open plane, a black open-top box under
// the sky, and the furnace (a closed cube of emitting diffuse walls).
#pragma once

#include "shadingtest.h"

#include "gi/bruteforceli.h"
#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/indirectdiffuselight.h"
#include "gi/irradiancecacheli.h"
#include "gi/montecarloli.h"
#include "gi/radiancecacheliold.h"
#include "gi/samplingoptions.h"
#include "schema/gisettings.h"
#include "shading/colorops.h"
#include "shading/gathereventhandler.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace giscenes {

using namespace zr;
using shadingtest::DEFAULT_FLAGS;
using shadingtest::grey;
using shadingtest::makeRay;

constexpr float PI = 3.14159265358979f;

// A material's colours as GI reads them.
class LambertSample : public ShadingSampleInterface {
public:
    Color& getDiffuse(Color& out, ShaderContext&) const override { return out = diffuse; }
    Color& getIncandescence(Color& out, ShaderContext&) const override { return out = emission; }
    Color& getSpecular(Color& out, ShaderContext&) const override { return out = specular; }
    Color& getTransparency(Color& out, ShaderContext&) const override { return out = transparency; }

    Color diffuse = Color::BLACK;
    Color emission = Color::BLACK;
    Color specular = Color::BLACK;
    Color transparency = Color::BLACK;
};

// Emission plus the diffuse colour times every light reaching the point,
// the GI light included: the radiance of an emitting Lambertian surface.
class LambertShader : public SurfaceShaderInterface {
public:
    LambertShader(const std::string& name_, LambertSample* sample_) : SurfaceShaderInterface(name_, sample_)
    {
        opaque = true;
    }
    void shade(ShaderContext& context, Color& out) const override
    {
        ShaderContext& c = context;
        Color lights;
        c.sumLightsAt(lights, c.hit->position, c.hit->normal);
        const LambertSample& s = colours();
        out = Color(s.emission.r + s.diffuse.r * lights.r, s.emission.g + s.diffuse.g * lights.g,
            s.emission.b + s.diffuse.b * lights.b, 1.0f);
    }
    void getTransparency(ShaderContext&, Color& out) const override { out = colours().transparency; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::BLACK; }

    const LambertSample& colours() const { return *static_cast<const LambertSample*>(sample); }
};

// A scene of quads, a camera whose environment is one sky colour for every
// ray type, GI settings and, once built, the GI manager, the grid and one
// thread's pass data over the manager's light set.
class GIScene {
public:
    GIScene()
    {
        Logger::instance().setLevelEnabled(LOG_INFO | LOG_BENCH | LOG_PROGRESS, false);
    }
    ~GIScene()
    {
        for (auto& p : passes) {
            p->rayCounter.reset();
        }
        passes.clear();
        manager.reset();
    }

    MaterialInterface* material(const std::string& name, const Color& diffuse, const Color& emission = Color::BLACK)
    {
        LambertSample* s = new LambertSample();
        s->diffuse = diffuse;
        s->emission = emission;
        shaders.emplace_back(new LambertShader(name, s));
        materials.emplace_back(new MaterialInterface(name, shaders.back().get(), nullptr, nullptr));
        return materials.back().get();
    }
    LambertSample& colours(MaterialInterface* m) { return *static_cast<LambertSample*>(m->surfaceShader->sample); }

    Instance* addQuad(const std::string& name, const Vec3<float>& corner, const Vec3<float>& u, const Vec3<float>& v,
        MaterialInterface* m, uint32_t flags = DEFAULT_FLAGS)
    {
        VertexList* list = new VertexList(4, 1, 0, false);
        const Vec3<float> p[4] = {corner, vecops::add(corner, u), vecops::add(vecops::add(corner, u), v),
            vecops::add(corner, v)};
        const Vec3<float> n = vecops::normalized(vecops::cross(u, v));
        for (int k = 0; k < 4; ++k) {
            list->setVertex(uint64_t(k), p[k], n);
        }
        Shape* shape = createTriangleShape(name, list, {0, 1, 2, 0, 2, 3}, {m, m});
        scene.addShape(shape);
        Instance* instance = new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(flags));
        scene.addInstance(instance, {}, LIGHT_LINK_NONE);
        return instance;
    }

    // The sky of every ray type, weight 1.
    void setSky(const Color& colour)
    {
        sky.colour = colour;
        CameraEnvironment environment;
        environment.shaders.assign(RAY_TYPE_COUNT, &sky);
        environment.weights.assign(RAY_TYPE_COUNT + 1, 1.0f);
        const float shift[2] = {0.0f, 0.0f};
        camera.reset(new PerspectiveCamera("camera", Mtx4<float>::identity(), environment, 1.0f, 1.0f, shift, 0, 0,
            1.0f, 1.0f));
    }

    // Builds the grid and the GI manager from `gi` (the manager makes its
    // integrators), then `threads` pass records over the manager's render
    // light set.
    void build(uint32_t threads = 1)
    {
        ads.reset(createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr));
        extraData.clear();
        passes.clear();
        manager.reset();
        manager.reset(new GIManagerImpl(&scene, gi, &handler, false));
        LightSet* lights = manager->renderLightSet;
        for (uint32_t t = 0; t < threads; ++t) {
            extraData.emplace_back(new IntersectionExtraDataManager(nullptr, nullptr));
            passes.emplace_back(new PassThreadData(ads.get(), &renderPass, &renderSettings, lights, manager.get(),
                camera.get(), extraData.back().get(), nullptr, nullptr, false));
            // A record seeds its draws from its own address; a test must
            // draw the same numbers in every run.
            passes.back()->getRandom().seed(int32_t(t) + 1);
        }
    }

    // The shading point where a primary ray from `from` along `direction`
    // meets the scene, and a context there.
    struct Point {
        Ray ray;
        ShadingIntersection hit;
        std::unique_ptr<ShaderContext> context;
    };
    bool aim(Point& point, const Vec3<float>& from, const Vec3<float>& direction, uint32_t thread = 0)
    {
        point.ray = makeRay(from, direction);
        Ray probe = point.ray;
        Intersection found;
        found.clear();
        PassThreadData& pass = *passes[thread];
        if (!ads->intersectUnbounded(probe, found, pass.rayCounter)) {
            return false;
        }
        point.hit.reset();
        IntersectionConverter converter(found, point.ray, point.hit, pass);
        found.primitive->accept(converter);
        point.context.reset(new ShaderContext(&point.hit, &point.ray, &pass));
        return true;
    }

    // The manager's irradiance at the point seen from `from`.
    Color irradiance(const Vec3<float>& from, const Vec3<float>& direction, uint32_t thread = 0)
    {
        Point p;
        if (!aim(p, from, direction, thread)) {
            ADD_FAILURE() << "nothing hit";
            return Color::BLACK;
        }
        Color out;
        manager->getIrradiance(*p.context, out);
        return out;
    }

    Scene scene;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> gi;
    GatherEventHandler handler;
    shadingtest::FakeEnvironmentShader sky{"sky", Color::BLACK};
    std::unique_ptr<Camera> camera;
    std::vector<std::unique_ptr<LambertShader>> shaders;
    std::vector<std::unique_ptr<MaterialInterface>> materials;
    RenderPass renderPass;
    std::unique_ptr<ADSInterface> ads;
    std::unique_ptr<GIManagerImpl> manager;
    std::vector<std::unique_ptr<IntersectionExtraDataManager>> extraData;
    std::vector<std::unique_ptr<PassThreadData>> passes;
};

// GI settings for a final gather of the primary integrator type `primary`
// with no cache and no secondary integrator.
inline void finalGather(GISettingsBase& gi, LightIntegratorType::Value primary, FinalGatherCacheType::Value cache,
    uint32_t rays, uint32_t depth)
{
    gi.enableGI.value = true;
    gi.primaryIntegrator.setValue(primary);
    gi.secondaryIntegrator.setValue(LightIntegratorType::None);
    gi.fgUseCache.setValue(cache);
    gi.fgRays.value = rays;
    gi.fgDepth.value = depth;
}

// A sky over an open plane at z = 0 (side 200, sky of `sky`).
inline void skyOverPlane(GIScene& s, const Color& skyColour)
{
    s.setSky(skyColour);
    s.addQuad("plane", Vec3<float>(-100.0f, -100.0f, 0.0f), Vec3<float>(200.0f, 0.0f, 0.0f),
        Vec3<float>(0.0f, 200.0f, 0.0f), s.material("ground", grey(0.5f)));
}

// A black box of half side 1 and height 1 open at the top, its floor at
// z = 0, under the sky.
inline void openTopBox(GIScene& s, const Color& skyColour)
{
    s.setSky(skyColour);
    MaterialInterface* black = s.material("black", Color(0.0f, 0.0f, 0.0f, 1.0f));
    s.addQuad("floor", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(2.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 2.0f, 0.0f),
        black);
    // Four walls facing inwards.
    s.addQuad("west", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(0.0f, 2.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f),
        black);
    s.addQuad("east", Vec3<float>(1.0f, -1.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(0.0f, 2.0f, 0.0f),
        black);
    s.addQuad("south", Vec3<float>(-1.0f, -1.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f), Vec3<float>(2.0f, 0.0f, 0.0f),
        black);
    s.addQuad("north", Vec3<float>(-1.0f, 1.0f, 0.0f), Vec3<float>(2.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 0.0f, 1.0f),
        black);
}

// A closed cube [-1, 1]^3 whose six inward faces are diffuse with albedo
// `rho` and emit 1; no lights, black sky.
inline MaterialInterface* furnace(GIScene& s, float rho)
{
    s.setSky(Color::BLACK);
    MaterialInterface* wall = s.material("wall", Color(rho, rho, rho, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f));
    const Vec3<float> X(2.0f, 0.0f, 0.0f), Y(0.0f, 2.0f, 0.0f), Z(0.0f, 0.0f, 2.0f);
    const Vec3<float> lo(-1.0f, -1.0f, -1.0f);
    s.addQuad("bottom", lo, X, Y, wall);
    s.addQuad("top", Vec3<float>(-1.0f, -1.0f, 1.0f), Y, X, wall);
    s.addQuad("west", lo, Y, Z, wall);
    s.addQuad("east", Vec3<float>(1.0f, -1.0f, -1.0f), Z, Y, wall);
    s.addQuad("south", lo, Z, X, wall);
    s.addQuad("north", Vec3<float>(-1.0f, 1.0f, -1.0f), X, Z, wall);
    return wall;
}

} // namespace giscenes
