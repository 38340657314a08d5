// The shading benchmarks' world: an opaque grey shader, a constant GI
// manager, a scene of procedural grids with its acceleration structure, and
// a floor under a grid of occluding tiles.
#pragma once

#include "config/instantiator.h"
#include "intersect/completegrid.h"
#include "passes/renderpass.h"
#include "platform/log.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"
#include "schema/rendersettings.h"
#include "shading/gimanager.h"
#include "shading/surfaceshaderinterface.h"

#include <xmmintrin.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace benchshading {

using zr::Color;
using zr::Vec3;

// Visible to every ray from both sides, casting and receiving shadows.
constexpr uint32_t FLAGS = 0x1 | 0x2 | 0x4 | 0x100 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x8000 | 0x10000 | 0x20000;

inline void flushDenormals()
{
    // Sets the flush-to-zero bit (0x8000) and the denormals-are-zero bit (0x40) and keeps the rest
    // of the register. The register belongs to the calling thread.
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

class OpaqueShader : public zr::SurfaceShaderInterface {
public:
    // `opaque` is a member of the base class, so it cannot stand in the initialiser list and is
    // assigned in the body.
    OpaqueShader() : SurfaceShaderInterface("opaque", new zr::ShadingSampleInterface()) { opaque = true; }
    void shade(zr::ShaderContext&, Color& out) const override { out = Color(0.5f, 0.5f, 0.5f, 1.0f); }
    void getTransparency(zr::ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(zr::ShaderContext&, Color& out) const override { out = Color::BLACK; }
};

// Answers every query with fixed values, so code that asks for GI gets a result without any
// gathering. Only the diffuse radiance is not zero.
class ConstantGI : public zr::GIManager {
public:
    void getDiffuseRadiance(zr::ShaderContext&, Color& out) override { out = Color(0.5f, 0.4f, 0.3f, 1.0f); }
    void getIrradiance(zr::ShaderContext&, Color& out) override { out = Color::BLACK; }
    void getDynamicSH(zr::ShaderContext&, float* r, float* g, float* b, uint32_t bands) override
    {
        // There are bands * bands coefficients per channel, 9 for 3 bands, and each of the three
        // arrays must have room for them.
        for (uint32_t i = 0; i < bands * bands; ++i) {
            r[i] = g[i] = b[i] = 0.0f;
        }
    }
    void getRadianceSH(zr::ShaderContext& context, float* r, float* g, float* b, uint32_t bands) override
    {
        getDynamicSH(context, r, g, b, bands);
    }
};

// Filled by calls to addGrid and then closed by build; a grid added afterwards is missing from
// `ads` until build runs again.
struct World {
    World() : material("m", &shader, nullptr, nullptr)
    {
        zr::Logger::instance().setLevelEnabled(zr::LOG_INFO | zr::LOG_BENCH | zr::LOG_VERBOSE, false);
    }

    // Makes n x n cells from (n + 1) x (n + 1) vertices. `at` is called five times per vertex, for
    // the point and its neighbours, so it must return the same position for the same indices.
    void addGrid(const std::string& name, int n, const std::function<Vec3<float>(int, int)>& at)
    {
        zr::VertexList* list = new zr::VertexList(uint64_t(n + 1) * uint64_t(n + 1), 1, 0, false);
        std::vector<uint32_t> indices;
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                const Vec3<float> p = at(i, j);
                // Neighbours are clamped at the border, where the difference becomes one-sided;
                // its shorter length does not matter, since the normal is normalised.
                const Vec3<float> px = at(std::min(i + 1, n), j), mx = at(std::max(i - 1, 0), j);
                const Vec3<float> py = at(i, std::min(j + 1, n)), my = at(i, std::max(j - 1, 0));
                const Vec3<float> du(px.x - mx.x, px.y - mx.y, px.z - mx.z), dv(py.x - my.x, py.y - my.y, py.z - my.z);
                Vec3<float> normal(du.y * dv.z - du.z * dv.y, du.z * dv.x - du.x * dv.z, du.x * dv.y - du.y * dv.x);
                normal.normalize();
                list->setVertex(uint64_t(i * (n + 1) + j), p, normal);
            }
        }
        const uint32_t row = uint32_t(n + 1);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const uint32_t a = uint32_t(i) * row + uint32_t(j);
                // Both triangles wind the same way as the normal, from i towards j. With n = 100 a
                // row has 101 vertices, and the first cell gives 0, 101, 102 and 0, 102, 1.
                indices.insert(indices.end(), {a, a + row, a + row + 1, a, a + row + 1, a + 1});
            }
        }
        std::vector<zr::MaterialInterface*> materials(indices.size() / 3, &material);
        zr::Shape* shape = zr::createTriangleShape(name, list, indices, materials);
        scene.addShape(shape);
        scene.addInstance(new zr::Instance(name, zr::Mtx4<float>::identity(), shape, nullptr, zr::RenderStats(FLAGS)),
            {}, zr::LIGHT_LINK_NONE);
    }
    void build() { ads.reset(zr::createCompleteGrid(scene, adsSettings, nullptr, 1, nullptr, nullptr)); }

    // The acceleration structure is declared last and so destroyed first, before the scene it was
    // built from; the shader and material outlast the scene that uses them.
    OpaqueShader shader;
    zr::MaterialInterface material;
    zr::Scene scene;
    zr::ZRCComplexTypeInstantiator<zr::ADSSettingsBase> adsSettings;
    zr::ZRCComplexTypeInstantiator<zr::RenderSettingsBase> renderSettings;
    ConstantGI gi;
    zr::RenderPass pass;
    std::unique_ptr<zr::ADSInterface> ads;
};

// A floor under a 20 x 20 grid of occluding tiles, half the area covered.
struct Occluders : World {
    Occluders()
    {
        // Spans -12 to 12, so it reaches at least 2 units beyond the tiles on every side.
        addGrid("floor", 100, [](int i, int j) {
            return Vec3<float>(-12.0f + 24.0f * float(i) / 100.0f, -12.0f + 24.0f * float(j) / 100.0f, 0.0f);
        });
        for (int a = 0; a < 20; ++a) {
            for (int b = 0; b < 20; ++b) {
                const float x0 = -10.0f + float(a), y0 = -10.0f + float(b);
                // Tiles are 0.7 wide at a spacing of 1, each covering 0.7 * 0.7 = 0.49 of its
                // square, one unit above the floor.
                addGrid("tile", 1, [x0, y0](int i, int j) {
                    return Vec3<float>(x0 + 0.7f * float(i), y0 + 0.7f * float(j), 1.0f);
                });
            }
        }
        build();
    }
};

inline Occluders& occluders()
{
    // Built on the first call and shared by all later callers, so a change made through the
    // reference stays for the next one.
    static Occluders o;
    return o;
}

} // namespace benchshading
