// UV atlas packing: how much of the atlases the charts fill, and how long
// packing takes.
//
// Efficiency: 400 flat charts of six kinds in equal shares (rectangles of
// aspect 1 to 4, right triangles, L shapes, 24-gon ellipses, trapezoids and
// half rings), half of them transposed, each filling its unit square along
// its longer side; their world sizes give chart sides log-uniform in 16 to
// 256 texels, scaled together so that the exact chart area is 3 x 2^20
// texels. Packed into 1024^2 atlases with the simple allocator by both
// packers, with padding 0 and 2. Counters: the exact chart area over the
// atlas area for the first atlas and over all atlases (the texel packer
// should reach 78 % on its first atlas, the block packer 63 to 71 %).
//
// Speed: 500 such charts into 4096^2 with the spatial allocator and at most
// two atlases, texel packer against block packer.
#include "quietio.h"

#include "config/instantiator.h"
#include "platform/log.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/configroot.h"
#include "uvpack/packuvatlases.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zr;

namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;
using TargetRecord = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;

struct Polygon {
    std::vector<Vec2<float>> uvs;
    std::vector<uint32_t> indices;
};

// A fan from vertex 0: right for the convex kinds and the L, which is
// star-shaped from its inner corner's opposite.
Polygon fan(const std::vector<Vec2<float>>& uvs)
{
    Polygon p{uvs, {}};
    for (uint32_t i = 1; i + 1 < uvs.size(); ++i) {
        p.indices.insert(p.indices.end(), {0, i, i + 1});
    }
    return p;
}

// Kind k of six, aspect a (the shorter side is 1 / a).
Polygon chartPolygon(int kind, float a, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float h = 1.0f / a;
    const float pi = 3.14159265f;
    switch (kind) {
    case 0: return fan({{0, 0}, {1, 0}, {1, h}, {0, h}});
    case 1: return fan({{0, 0}, {1, 0}, {0, h}});
    case 2: {
        const float t = 0.3f + 0.4f * unit(random);
        return fan({{0, 0}, {1, 0}, {1, t * h}, {t, t * h}, {t, h}, {0, h}});
    }
    case 3: {
        std::vector<Vec2<float>> uvs;
        for (int i = 0; i < 24; ++i) {
            const float angle = 2.0f * pi * float(i) / 24.0f;
            uvs.push_back({0.5f + 0.5f * std::cos(angle), 0.5f * h + 0.5f * h * std::sin(angle)});
        }
        return fan(uvs);
    }
    case 4: return fan({{0, 0}, {1, 0}, {0.75f, h}, {0.25f, h}});
    default: {
        // Radii 0.5 and 0.25 about (0.5, 0): always twice as wide as high.
        Polygon p;
        for (int i = 0; i <= 12; ++i) {
            const float angle = pi * float(i) / 12.0f;
            p.uvs.push_back({0.5f + 0.5f * std::cos(angle), 0.5f * std::sin(angle)});
            p.uvs.push_back({0.5f + 0.25f * std::cos(angle), 0.25f * std::sin(angle)});
        }
        for (uint32_t i = 0; i < 12; ++i) {
            const uint32_t o = 2 * i;
            p.indices.insert(p.indices.end(), {o, o + 2, o + 1, o + 1, o + 2, o + 3});
        }
        return p;
    }
    }
}

float uvArea(const Polygon& p)
{
    float area = 0.0f;
    for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
        const Vec2<float>& a = p.uvs[p.indices[t]];
        const Vec2<float>& b = p.uvs[p.indices[t + 1]];
        const Vec2<float>& c = p.uvs[p.indices[t + 2]];
        area += 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    }
    return area;
}

// The charts as scene instances "c<i>" and one texture "atlas" over them.
struct ChartSet {
    Scene scene;
    Config config;
    std::vector<float> islandAreas; // per instance, by name index

    ChartSet(int count, unsigned seed, const Vec2<int>& resolution, bool texel, bool spatial, int padding,
        int maxTextures)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Polygon> polygons;
        std::vector<float> sides;
        double exact = 0.0;
        for (int i = 0; i < count; ++i) {
            Polygon p = chartPolygon(i % 6, 1.0f + 3.0f * unit(random), random);
            if ((i / 6) % 2 == 1) {
                for (Vec2<float>& uv : p.uvs) {
                    uv = Vec2<float>(uv.y, uv.x);
                }
            }
            const float side = 16.0f * std::pow(16.0f, unit(random));
            exact += double(uvArea(p)) * double(side) * double(side);
            polygons.push_back(p);
            sides.push_back(side);
        }
        const double factor = std::sqrt(3.0 * double(1 << 20) / exact);
        SurfaceTransferTextureRecord texture;
        texture.textureName.value = "atlas";
        texture.uvPackSettings.enabled.value = true;
        texture.uvPackSettings.resolution.value = resolution;
        texture.uvPackSettings.padding.value = padding;
        texture.uvPackSettings.maxTextures.value = maxTextures;
        texture.uvPackSettings.spatial.value = spatial;
        texture.uvPackSettings.type.setValue(texel ? UVPackAlgorithmType::Texel : UVPackAlgorithmType::Block);
        for (int i = 0; i < count; ++i) {
            const Polygon& p = polygons[size_t(i)];
            const float area = uvArea(p);
            islandAreas.push_back(area);
            // World area = (side * factor)^2, so that the chart's side is
            // side * factor texels.
            const float scale = float(double(sides[size_t(i)]) * factor / std::sqrt(double(area)));
            VertexList* list = new VertexList(p.uvs.size(), 1, 0, false);
            for (size_t v = 0; v < p.uvs.size(); ++v) {
                list->setVertex(v, Vec3<float>(float(i % 20) * 300.0f + scale * p.uvs[v].x,
                                       float(i / 20) * 300.0f + scale * p.uvs[v].y, 0.0f),
                    Vec3<float>(0, 0, 1));
                list->setUVFrame(v, 0, p.uvs[v], Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
            }
            const std::string name = "c" + std::to_string(i);
            Shape* shape = createTriangleShape(name, list, p.indices,
                std::vector<MaterialInterface*>(p.indices.size() / 3, nullptr));
            scene.addShape(shape);
            scene.addInstance(new Instance(name, Mtx4<float>::identity(), shape, nullptr, RenderStats(0x1)), {},
                LIGHT_LINK_NONE);
            TargetRecord target;
            target.target.value = name;
            texture.targetSurfaces.add(&target);
        }
        config.surfaceTransferSettings.targets.add(&texture);
    }

    bool pack(Config& output, std::string& error)
    {
        benchio::QuietIO progress;
        bool packed = false;
        return packUVAtlases(scene, config, output, packed, progress, error);
    }
};

// Exact chart area over atlas area, first atlas and overall.
void efficiency(const ZRConfigBase& packed, const std::vector<float>& islandAreas, double& first, double& overall,
    int& atlases)
{
    const ZRCTypeVector& textures = packed.surfaceTransferSettings.targets;
    double chartArea = 0.0;
    double atlasArea = 0.0;
    atlases = int(textures.size());
    for (int t = 0; t < atlases; ++t) {
        const auto& texture = dynamic_cast<const SurfaceTransferTextureRecord&>(*textures.at(t));
        const Vec2<int> size = texture.resolutionOverride.value;
        double area = 0.0;
        for (int s = 0; s < int(texture.targetSurfaces.size()); ++s) {
            const auto& target = dynamic_cast<const TargetRecord&>(*texture.targetSurfaces.at(s));
            const int index = std::stoi(target.target.value.substr(1));
            const double rx = double(target.UVScale.value.x) * size.x;
            const double ry = double(target.UVScale.value.y) * size.y;
            area += double(islandAreas[size_t(index)]) * std::round(rx) * std::round(ry);
        }
        if (t == 0) {
            first = area / (double(size.x) * size.y);
        }
        chartArea += area;
        atlasArea += double(size.x) * size.y;
    }
    overall = atlasArea > 0.0 ? chartArea / atlasArea : 0.0;
}

// Packs once per iteration with the driver's benchmark lines on and hands
// each result to `use`; false after a failed packing.
template <typename Use>
bool packEveryIteration(benchmark::State& state, ChartSet& charts, const Use& use)
{
    Logger::instance().setLevelEnabled(LOG_BENCH, true);
    for (auto _ : state) {
        Config output;
        std::string error;
        if (!charts.pack(output, error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        use(output);
    }
    return true;
}

// Args: texel (1) or block (0), padding, seed.
void BM_PackingEfficiency(benchmark::State& state)
{
    const bool texel = state.range(0) != 0;
    const int padding = int(state.range(1));
    const unsigned seed = unsigned(state.range(2));
    ChartSet charts(400, seed, Vec2<int>(1024, 1024), texel, false, padding, 0);
    double first = 0.0, overall = 0.0;
    int atlases = 0;
    if (!packEveryIteration(state, charts, [&](const Config& output) {
            efficiency(output, charts.islandAreas, first, overall, atlases);
        })) {
        return;
    }
    state.counters["firstAtlas%"] = 100.0 * first;
    state.counters["overall%"] = 100.0 * overall;
    state.counters["atlases"] = atlases;
    const bool pass = texel ? first >= 0.78 : (first >= 0.63 && first <= 0.71);
    state.SetLabel(std::string(texel ? "texel" : "block") + (pass ? " within" : " OUTSIDE") + " its threshold");
}
BENCHMARK(BM_PackingEfficiency)
    ->ArgNames({"texel", "padding", "seed"})
    ->ArgsProduct({{1, 0}, {0, 2}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Args: texel (1) or block (0).
void BM_PackTime(benchmark::State& state)
{
    const bool texel = state.range(0) != 0;
    ChartSet charts(500, 7, Vec2<int>(4096, 4096), texel, true, 0, 2);
    packEveryIteration(state, charts, [](const Config& output) { benchmark::DoNotOptimize(&output); });
}
BENCHMARK(BM_PackTime)->ArgNames({"texel"})->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
