// The light bounced off a white box onto a white floor, baked into the
// floor's light map, against values computed apart from the program: a 6 x
// 6 floor at y = 0, the box [-0.5, 0.5] x [0, 1] x [-0.5, 0.5], both of
// diffuse 0.75, and a point light of FalloffExponent 2 at (1.5, 0.5, 0)
// beside the box's +x face. The gathers refine where the light is bright,
// so each case runs at a light of colour 1 and of 100: the light map
// divided by the colour must not change.
// A mirror ceiling over the floor brings in light by specular reflection.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "programrunner.h"
#include "platescene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

const float HALF = 3.0f;

// A point of the floor (x, z) and the indirect irradiance there per unit
// of the light's colour.
struct FloorPoint {
    float x, z;
    double value;
};

// Every bounce (within 0.1-0.3 %).
const FloorPoint ALL_BOUNCES[] = {
    {0.55f, 0.0f, 0.3634}, {0.75f, 0.0f, 0.2517}, {1.0f, 0.0f, 0.1470}, {0.75f, 0.75f, 0.0519}};
// The first bounce alone: the box's lit face seen from the floor.
const FloorPoint FIRST_BOUNCE[] = {{0.55f, 0.0f, 0.2743}, {0.75f, 0.0f, 0.2019}, {1.0f, 0.0f, 0.1210},
    {1.5f, 0.0f, 0.0442}, {2.5f, 0.0f, 0.00968}, {0.75f, 0.75f, 0.0410}};

// The floor's quad and the box's five faces (its bottom lies on the floor),
// each facing out; only the floor has a useful "map1", u along x and v
// along z over the whole floor.
sceneiotest::MeshSpec floorMesh()
{
    sceneiotest::MeshSpec spec;
    spec.name = "floor";
    spec.uvSetNames = {"map1"};
    const float corners[4][2] = {{-HALF, -HALF}, {-HALF, HALF}, {HALF, HALF}, {HALF, -HALF}};
    for (const auto& c : corners) {
        spec.addVertex(c[0], 0.0f, c[1], 0.0f, 1.0f, 0.0f);
        spec.uvs.push_back((c[0] + HALF) / (2.0f * HALF));
        spec.uvs.push_back((c[1] + HALF) / (2.0f * HALF));
    }
    spec.groups.push_back({"white", {0, 1, 2, 0, 2, 3}});
    spec.boundsMin[0] = spec.boundsMin[2] = -HALF;
    spec.boundsMax[0] = spec.boundsMax[2] = HALF;
    spec.boundsMin[1] = spec.boundsMax[1] = 0.0f;
    return spec;
}

sceneiotest::MeshSpec boxMesh()
{
    sceneiotest::MeshSpec spec;
    spec.name = "box";
    spec.uvSetNames = {"map1"};
    const float a = 0.5f;
    const struct {
        float corners[4][3];
        float normal[3];
    } faces[] = {
        {{{a, 0, -a}, {a, 1, -a}, {a, 1, a}, {a, 0, a}}, {1, 0, 0}},
        {{{-a, 0, -a}, {-a, 0, a}, {-a, 1, a}, {-a, 1, -a}}, {-1, 0, 0}},
        {{{-a, 1, -a}, {-a, 1, a}, {a, 1, a}, {a, 1, -a}}, {0, 1, 0}},
        {{{-a, 0, a}, {a, 0, a}, {a, 1, a}, {-a, 1, a}}, {0, 0, 1}},
        {{{-a, 0, -a}, {-a, 1, -a}, {a, 1, -a}, {a, 0, -a}}, {0, 0, -1}},
    };
    std::vector<uint32_t> indices;
    for (const auto& f : faces) {
        const uint32_t base = spec.vertexCount();
        for (const auto& p : f.corners) {
            spec.addVertex(p[0], p[1], p[2], f.normal[0], f.normal[1], f.normal[2]);
            spec.uvs.push_back(0.0f);
            spec.uvs.push_back(0.0f);
        }
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
            indices.push_back(base + k);
        }
    }
    spec.groups.push_back({"white", indices});
    spec.boundsMin[0] = spec.boundsMin[2] = -a;
    spec.boundsMax[0] = spec.boundsMax[2] = a;
    spec.boundsMin[1] = 0.0f;
    spec.boundsMax[1] = 1.0f;
    return spec;
}

// A ceiling at y = 2 over the whole floor, facing down.
sceneiotest::MeshSpec ceilingMesh()
{
    sceneiotest::MeshSpec spec;
    spec.name = "ceiling";
    spec.uvSetNames = {"map1"};
    const float corners[4][2] = {{-HALF, -HALF}, {HALF, -HALF}, {HALF, HALF}, {-HALF, HALF}};
    for (const auto& c : corners) {
        spec.addVertex(c[0], 2.0f, c[1], 0.0f, -1.0f, 0.0f);
        spec.uvs.push_back(0.0f);
        spec.uvs.push_back(0.0f);
    }
    spec.groups.push_back({"mirror", {0, 1, 2, 0, 2, 3}});
    spec.boundsMin[0] = spec.boundsMin[2] = -HALF;
    spec.boundsMax[0] = spec.boundsMax[2] = HALF;
    spec.boundsMin[1] = spec.boundsMax[1] = 2.0f;
    return spec;
}

std::string sceneXml(float colour, bool mirror)
{
    using apptest::matrixRow;
    const std::string c = std::to_string(colour);
    const std::string identity = matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "1", "0", "0"})
        + matrixRow({"0", "0", "1", "0"}) + matrixRow({"0", "0", "0", "1"});
    std::string xml = "<?xml version=\"1.0\"?>\n<ZRScene>\n"
                      "<Material><Name>white</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a>"
                      "</Color><Scale>1</Scale></Diffuse></Material>\n"
                      "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>"
        + c + "</r><g>" + c + "</g><b>" + c + "</b><a>1</a></Color><FalloffExponent>2</FalloffExponent><ObjectToWorld>"
        + matrixRow({"1", "0", "0", "1.5"}) + matrixRow({"0", "1", "0", "0.5"}) + matrixRow({"0", "0", "1", "0"})
        + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
    std::vector<const char*> shapes = {"floor", "box"};
    if (mirror) {
        // Specular 0.9 and diffuse 0.05, within the paths' energy limit.
        xml += "<Material><Name>mirror</Name><Diffuse><Color><r>0.05</r><g>0.05</g><b>0.05</b><a>1</a></Color>"
               "<Scale>1</Scale></Diffuse><Specular><Color><r>0.9</r><g>0.9</g><b>0.9</b><a>1</a></Color>"
               "<Scale>1</Scale></Specular><Reflection><Scale>1</Scale></Reflection></Material>\n";
        shapes.push_back("ceiling");
    }
    for (const char* name : shapes) {
        xml += std::string("<Instance><Name>") + name + "</Name><Shape>" + name + "</Shape><ObjectToWorld>" + identity
            + "</ObjectToWorld></Instance>\n";
    }
    return xml + "</ZRScene>\n";
}

// A rectangle of the light map in texels, rows counted from the top; the
// whole map when empty.
struct Texels {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0; }
};

// A texel's centre on the floor: u runs along x, rows run against v (z).
float texelX(int column, int size) { return -HALF + 2.0f * HALF * (float(column) + 0.5f) / float(size); }
float texelZ(int row, int size) { return HALF - 2.0f * HALF * (float(row) + 0.5f) / float(size); }

// The texels within `radius` of the points.
Texels around(const std::vector<FloorPoint>& points, float radius, int size)
{
    const float texel = 2.0f * HALF / float(size);
    float xLow = HALF, xHigh = -HALF, zLow = HALF, zHigh = -HALF;
    for (const FloorPoint& p : points) {
        xLow = std::min(xLow, p.x - radius);
        xHigh = std::max(xHigh, p.x + radius);
        zLow = std::min(zLow, p.z - radius);
        zHigh = std::max(zHigh, p.z + radius);
    }
    Texels t;
    t.x0 = std::max(0, int(std::floor((xLow + HALF) / texel)) - 1);
    t.x1 = std::min(size, int(std::ceil((xHigh + HALF) / texel)) + 1);
    t.y0 = std::max(0, int(std::floor((HALF - zHigh) / texel)) - 1);
    t.y1 = std::min(size, int(std::ceil((HALF - zLow) / texel)) + 1);
    return t;
}

// The floor's indirect light baked at `size` x `size` over `region`, one
// thread (a bake on one thread is reproducible), with GI settings `gi` and
// one sample a texel unless `gi` sets the sampler; row after row.
struct FloorMap {
    int size = 0;
    Texels region;
    std::vector<float> red;

    float at(int column, int row) const
    {
        return red[size_t(row - region.y0) * size_t(region.x1 - region.x0) + size_t(column - region.x0)];
    }
};

FloorMap bakeFloor(const zrtest::TempDir& dir, const std::string& name, float colour, int size, Texels region,
    const std::function<void(GISettingsBase&, AASettingsBase&)>& gi, bool mirror = false)
{
    FloorMap map;
    map.size = size;
    if (region.empty()) {
        region = Texels{0, 0, size, size};
    }
    map.region = region;
    const std::string scene = dir.write(name + ".xml", sceneXml(colour, mirror));
    const std::string floor = dir.file("floor.qtm"), box = dir.file("box.qtm"), ceiling = dir.file("ceiling.qtm");
    EXPECT_TRUE(sceneiotest::writeMesh(floor, floorMesh()));
    EXPECT_TRUE(sceneiotest::writeMesh(box, boxMesh()));
    if (mirror) {
        EXPECT_TRUE(sceneiotest::writeMesh(ceiling, ceilingMesh()));
    }
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.renderType.setValue(RenderType::TextureBake);
    c.frameSettings.resolution.value = Vec2<int>(size, size);
    c.frameSettings.imageFormat.setValue(ImageFormatType::EXR);
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    if (region.x0 != 0 || region.y0 != 0 || region.x1 != size || region.y1 != size) {
        c.frameSettings.regionRender.value = true;
        c.frameSettings.regionLowerLeft.value = Vec2<int>(region.x0, region.y0);
        c.frameSettings.regionTopRight.value = Vec2<int>(region.x1, region.y1);
    }
    c.aaSettings.minSampleRate.value = 0;
    c.aaSettings.maxSampleRate.value = 0;
    c.giSettings.enableGI.value = true;
    gi(c.giSettings, c.aaSettings);
    c.textureBakeSettings.uvSet.value = "map1";
    c.textureBakeSettings.renderComponents.indirectIllumination.value = true;
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = "lightmap";
    ZRCComplexTypeInstantiator<BakeShapeBase> shape;
    shape.target.value = "floor";
    target.targetSurfaces.add(&shape);
    c.textureBakeSettings.targets.add(&target);
    const std::string config = dir.file(name + "-bake.xml");
    EXPECT_TRUE(writeConfigXML(config, c));
    std::vector<std::string> arguments = {scene, floor, box};
    if (mirror) {
        arguments.push_back(ceiling);
    }
    arguments.insert(arguments.end(), {"-b", "-x", config, "-od", "out", "-o", name, "-d"});
    const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    if (run.status != 0) {
        return map;
    }
    const std::unique_ptr<Frame> image =
        apptest::readExrLayers(dir.file("out/" + name + "_lightmap_tpIndirectIllumination.exr"));
    if (!image) {
        return map;
    }
    const Resolution r = image->getResolution();
    EXPECT_EQ(int(r.width), region.x1 - region.x0);
    EXPECT_EQ(int(r.height), region.y1 - region.y0);
    LayerT<float>* layer = image->getFloatLayer("R");
    EXPECT_TRUE(layer);
    if (layer && int(r.width) == region.x1 - region.x0 && int(r.height) == region.y1 - region.y0) {
        map.red.resize(size_t(r.width) * r.height);
        layer->readRegion(Region(r), map.red.data(), -1);
    }
    return map;
}

bool underTheBox(float x, float z) { return std::fabs(x) <= 0.5f && std::fabs(z) <= 0.5f; }

// How far around a point its texels are taken: 0.1, but never as far as the
// box's footprint. The light falls steeply towards the foot of the lit face,
// so a disc of 0.1 about (0.55, 0), cut by the footprint, averages 2.4 %
// below the first bounce at its centre; one of 0.05 only 0.2 %.
float reach(const FloorPoint& p)
{
    const float dx = std::max(0.0f, std::fabs(p.x) - 0.5f), dz = std::max(0.0f, std::fabs(p.z) - 0.5f);
    return std::min(0.1f, std::sqrt(dx * dx + dz * dz));
}

// The mean over the texels within reach of the point, divided by the
// colour, and its standard error (every texel its own gather).
struct DiscMean {
    double mean = 0.0, standardError = 0.0;
    int texels = 0;
};

DiscMean discMean(const FloorMap& map, const FloorPoint& p, float colour)
{
    DiscMean d;
    const float r = reach(p);
    double sum = 0.0, squares = 0.0;
    for (int row = map.region.y0; row < map.region.y1; ++row) {
        for (int column = map.region.x0; column < map.region.x1; ++column) {
            const float x = texelX(column, map.size), z = texelZ(row, map.size);
            if (underTheBox(x, z) || (x - p.x) * (x - p.x) + (z - p.z) * (z - p.z) > r * r) {
                continue;
            }
            const double v = double(map.at(column, row)) / colour;
            sum += v;
            squares += v * v;
            ++d.texels;
        }
    }
    if (d.texels > 1) {
        d.mean = sum / d.texels;
        d.standardError = std::sqrt(std::max(0.0, squares / d.texels - d.mean * d.mean) / (d.texels - 1));
    }
    return d;
}

class BouncedLight : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0); }
    zrtest::TempDir dir;
};

// MonteCarlo with both integrators: at 16 rays the gather has three cells
// and refines wherever a path finds the lit face. A map of 1024 x 1024
// gives some 230 to 900 texels around each point, enough to bring the
// noise of 16 rays down to a few per cent. Russian roulette, which mcDepth
// sets, changes how much the paths' values vary but not their mean.
TEST_F(BouncedLight, MonteCarloMatchesEveryBounceNearTheBox)
{
    const int size = 1024;
    const std::vector<FloorPoint> points(std::begin(ALL_BOUNCES), std::end(ALL_BOUNCES));
    const struct {
        float colour;
        int rays, depth;
    } cases[] = {{1.0f, 16, 2}, {1.0f, 64, 2}, {100.0f, 16, 2}, {100.0f, 64, 2}, {1.0f, 64, 16}};
    for (const auto& c : cases) {
        const float colour = c.colour;
        const std::string name = "mc" + std::to_string(c.rays) + "_depth" + std::to_string(c.depth) + "_"
            + std::to_string(int(colour));
        SCOPED_TRACE(name);
        {
            const FloorMap map = bakeFloor(dir, name, colour, size, around(points, 0.1f, size),
                [&](GISettingsBase& gi, AASettingsBase&) {
                    gi.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                    gi.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                    gi.mcRays.value = c.rays;
                    gi.mcDepth.value = c.depth;
                });
            ASSERT_FALSE(map.red.empty());
            for (const FloorPoint& p : points) {
                const DiscMean d = discMean(map, p, colour);
                std::printf("%s at (%g, %g): %+.1f %% (standard error %.1f %%)\n", name.c_str(), double(p.x),
                    double(p.z), 100.0 * (d.mean / p.value - 1.0), 100.0 * d.standardError / p.value);
                EXPECT_GT(d.texels, 200);
                EXPECT_NEAR(d.mean, p.value, 0.02 * p.value + 3.0 * d.standardError)
                    << "at (" << p.x << ", " << p.z << ") over " << d.texels << " texels";
            }
        }
    }
}

// The final gather without a cache nor a secondary integrator, at its
// default 300 rays, sees the box's lit face. Two regions of a 1024 x 1024
// map keep the bake small: the line z = 0 and the point off it.
TEST_F(BouncedLight, BruteForceFirstBounceMatchesTheLitFace)
{
    const int size = 1024;
    const std::vector<std::vector<FloorPoint>> groups = {
        {FIRST_BOUNCE[0], FIRST_BOUNCE[1], FIRST_BOUNCE[2], FIRST_BOUNCE[3], FIRST_BOUNCE[4]}, {FIRST_BOUNCE[5]}};
    for (const float colour : {1.0f, 100.0f}) {
        for (size_t g = 0; g < groups.size(); ++g) {
            const std::string name = "first" + std::to_string(g) + "_" + std::to_string(int(colour));
            SCOPED_TRACE(name);
            const FloorMap map = bakeFloor(dir, name, colour, size, around(groups[g], 0.1f, size),
                [](GISettingsBase& gi, AASettingsBase&) {
                    gi.fgUseCache.setValue(FinalGatherCacheType::Off);
                    gi.secondaryIntegrator.setValue(LightIntegratorType::None);
                });
            ASSERT_FALSE(map.red.empty());
            for (const FloorPoint& p : groups[g]) {
                const DiscMean d = discMean(map, p, colour);
                std::printf("%s at (%g, %g): %+.1f %% (standard error %.1f %%)\n", name.c_str(), double(p.x),
                    double(p.z), 100.0 * (d.mean / p.value - 1.0), 100.0 * d.standardError / p.value);
                EXPECT_GT(d.texels, 200);
                EXPECT_NEAR(d.mean, p.value, 0.05 * p.value) << "at (" << p.x << ", " << p.z << ") over "
                                                              << d.texels << " texels, standard error "
                                                              << d.standardError;
            }
        }
    }
}

// The path tracer cache as the brute-force gather's secondary integrator
// gives the light after the first bounce: the gather with it less the same
// gather without it. At one path a texel the cache is one noisy draw that
// every texel near the box reads (up to some 20 % off at a point, either
// way); 64 paths a texel and half the default filter reach bring it within
// a few per cent, which is what the accuracy reference of
// docs/global-illumination.md relies on. A region's prepass traces from the
// region's texels only, so the bake stays small. Both bakes take the same gather rays, so their difference carries
// little of the gather's noise.
TEST_F(BouncedLight, PathTracerCacheCarriesTheLaterBounces)
{
    const int size = 256;
    const std::vector<FloorPoint> points(std::begin(ALL_BOUNCES), std::end(ALL_BOUNCES));
    const auto gather = [](GISettingsBase& gi) {
        gi.fgUseCache.setValue(FinalGatherCacheType::Off);
        gi.fgRays.value = 1000;
    };
    const FloorMap first = bakeFloor(dir, "first", 1.0f, size, around(points, 0.1f, size),
        [&](GISettingsBase& gi, AASettingsBase&) {
            gather(gi);
            gi.secondaryIntegrator.setValue(LightIntegratorType::None);
        });
    const FloorMap all = bakeFloor(dir, "cache", 1.0f, size, around(points, 0.1f, size),
        [&](GISettingsBase& gi, AASettingsBase&) {
            gather(gi);
            gi.ptAccuracy.value = 64.0f;
            gi.ptFilterSize.value = 1.5f;
        });
    ASSERT_FALSE(first.red.empty());
    ASSERT_FALSE(all.red.empty());
    for (const FloorPoint& p : points) {
        const FloorPoint* alone = std::find_if(std::begin(FIRST_BOUNCE), std::end(FIRST_BOUNCE),
            [&](const FloorPoint& f) { return f.x == p.x && f.z == p.z; });
        ASSERT_NE(alone, std::end(FIRST_BOUNCE));
        const double later = discMean(all, p, 1.0f).mean - discMean(first, p, 1.0f).mean;
        const double expected = p.value - alone->value;
        std::printf("later bounces at (%g, %g): %+.1f %%\n", double(p.x), double(p.z),
            100.0 * (later / expected - 1.0));
        EXPECT_NEAR(later, expected, 0.08 * expected) << "at (" << p.x << ", " << p.z << ")";
    }
}

// Far from the box the default bake's gathers see the lit face as a small
// bright patch: its light there, summed over the lit side (x > 0.5) where
// the floor is more than 2 from the box, against the final gather without
// a cache at 1,000 rays (one gather in 4 x 4 texels, ample for light this
// smooth).
TEST_F(BouncedLight, DefaultBakeKeepsTheLightFarFromTheBox)
{
    const int size = 256;
    const auto far = [&](int column, int row) {
        const float x = texelX(column, size), z = texelZ(row, size);
        const float dx = x - 0.5f, dz = std::max(0.0f, std::fabs(z) - 0.5f);
        return x > 0.5f && dx * dx + dz * dz > 4.0f;
    };
    const Texels litSide{int(0.5f / (2.0f * HALF) * float(size) + float(size) / 2.0f), 0, size, size};
    for (const float colour : {1.0f, 100.0f}) {
        SCOPED_TRACE(colour);
        const std::string tag = std::to_string(int(colour));
        const FloorMap defaults = bakeFloor(dir, "default_" + tag, colour, size, Texels{},
            [](GISettingsBase&, AASettingsBase& aa) {
                ZRCComplexTypeInstantiator<AASettingsBase> fresh;
                aa.minSampleRate.value = fresh.minSampleRate.value;
                aa.maxSampleRate.value = fresh.maxSampleRate.value;
            });
        const FloorMap reference = bakeFloor(dir, "reference_" + tag, colour, size, litSide,
            [](GISettingsBase& gi, AASettingsBase& aa) {
                gi.fgUseCache.setValue(FinalGatherCacheType::Off);
                gi.fgRays.value = 1000;
                aa.minSampleRate.value = -2;
                aa.maxSampleRate.value = -2;
            });
        ASSERT_FALSE(defaults.red.empty());
        ASSERT_FALSE(reference.red.empty());
        double baked = 0.0, expected = 0.0;
        int texels = 0;
        for (int row = 0; row < size; ++row) {
            for (int column = litSide.x0; column < size; ++column) {
                if (far(column, row)) {
                    baked += defaults.at(column, row);
                    expected += reference.at(column, row);
                    ++texels;
                }
            }
        }
        std::printf("colour %g: the default bake %+.1f %% of the gather without a cache\n", double(colour),
            100.0 * (baked / expected - 1.0));
        EXPECT_GT(texels, 10000);
        EXPECT_GT(expected, 0.0);
        EXPECT_NEAR(baked, expected, 0.1 * expected) << "over " << texels << " texels";
    }
}

// The mean over the texels of the map that `inside` takes (none under the
// box) and its standard error. The noise is read from the differences of
// horizontally adjacent texels, so that the light's own slope across the
// texels hardly counts as noise.
DiscMean regionMean(const FloorMap& map, const std::function<bool(float x, float z)>& inside)
{
    DiscMean d;
    double sum = 0.0, differences = 0.0;
    int paired = 0;
    const auto taken = [&](int column, int row) {
        const float x = texelX(column, map.size), z = texelZ(row, map.size);
        return column < map.region.x1 && !underTheBox(x, z) && inside(x, z);
    };
    for (int row = map.region.y0; row < map.region.y1; ++row) {
        for (int column = map.region.x0; column < map.region.x1; ++column) {
            if (!taken(column, row)) {
                continue;
            }
            const double v = map.at(column, row);
            sum += v;
            ++d.texels;
            if ((column - map.region.x0) % 2 == 0 && taken(column + 1, row)) {
                const double w = map.at(column + 1, row);
                differences += (v - w) * (v - w);
                paired += 2;
            }
        }
    }
    if (paired > 0) {
        d.mean = sum / d.texels;
        // A pair's squared difference estimates the sum of its two texels'
        // variances.
        d.standardError = std::sqrt(differences * d.texels / paired) / d.texels;
    }
    return d;
}

// MonteCarlo completes a path that the roulette ends by its secondary
// integrator, the path tracer cache, as the light arriving at the ended
// vertex in place of the diffuse continuation; the light must then be what
// MonteCarlo gives alone with long paths (mcDepth 16). At mcDepth 0 every
// path ends at its first vertex, so the cache gives every later bounce. The
// mirror ceiling's light comes by its specular continuation, which the cache
// does not stand in for: it keeps the survival in its probability. Each
// case bakes the whole floor at 256 x 256 with 16 rays for the floor's sum,
// and the strip about the six points at 512 x 512 with more rays; one
// thread. The points far from the box see its lit face small, and their
// regions are wider.
TEST_F(BouncedLight, MonteCarloWithTheCacheCountsEveryBounceOnce)
{
    const int floorSize = 256, pointSize = 512;
    const auto radius = [](const FloorPoint& p) { return p.x >= 1.5f ? 0.4f : 0.2f; };
    Texels strip{pointSize, pointSize, 0, 0};
    for (const FloorPoint& p : FIRST_BOUNCE) {
        const Texels t = around({p}, radius(p), pointSize);
        strip = Texels{std::min(strip.x0, t.x0), std::min(strip.y0, t.y0), std::max(strip.x1, t.x1),
            std::max(strip.y1, t.y1)};
    }
    struct Maps {
        FloorMap floor, points;
    };
    const auto bake = [&](const std::string& name, bool mirror, LightIntegratorType::Value secondary, int depth,
                          bool cacheDirect) {
        Maps maps;
        for (const bool whole : {true, false}) {
            const FloorMap map = bakeFloor(dir, name + (whole ? "_floor" : "_points"), 1.0f,
                whole ? floorSize : pointSize, whole ? Texels{} : strip,
                [&](GISettingsBase& gi, AASettingsBase&) {
                    gi.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                    gi.secondaryIntegrator.setValue(secondary);
                    gi.mcRays.value = whole ? 16 : 64;
                    gi.mcDepth.value = depth;
                    gi.ptCacheDirectLight.value = cacheDirect;
                },
                mirror);
            (whole ? maps.floor : maps.points) = map;
        }
        return maps;
    };
    const Maps references[2] = {bake("alone", false, LightIntegratorType::None, 16, true),
        bake("alone_mirror", true, LightIntegratorType::None, 16, true)};
    // The cache holds the direct light unless ptCacheDirectLight is off;
    // then the vertex's own direct light stays beside the cache's.
    const struct {
        const char* name;
        bool mirror;
        int depth;
        bool cacheDirect;
    } rows[] = {{"cache_depth2", false, 2, true}, {"cache_depth0", false, 0, true},
        {"indirect_cache_depth0", false, 0, false}, {"cache_mirror_depth2", true, 2, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Maps& reference = references[row.mirror ? 1 : 0];
        const Maps maps = bake(row.name, row.mirror, LightIntegratorType::PathTracer, row.depth, row.cacheDirect);
        ASSERT_FALSE(maps.floor.red.empty() || maps.points.red.empty());
        ASSERT_FALSE(reference.floor.red.empty() || reference.points.red.empty());
        const auto compare = [&](const std::string& where, const FloorMap& map, const FloorMap& alone,
                                 const std::function<bool(float, float)>& inside) {
            const DiscMean a = regionMean(map, inside), b = regionMean(alone, inside);
            const double error = std::sqrt(a.standardError * a.standardError + b.standardError * b.standardError);
            std::printf("%s at %s: %+.1f %% of MonteCarlo alone (standard error %.1f %%, %d texels)\n", row.name,
                where.c_str(), 100.0 * (a.mean / b.mean - 1.0), 100.0 * error / b.mean, a.texels);
            EXPECT_GT(a.texels, 100);
            EXPECT_GT(b.mean, 0.0);
            EXPECT_NEAR(a.mean, b.mean, 0.1 * b.mean + 3.0 * error) << "at " << where;
        };
        for (const FloorPoint& p : FIRST_BOUNCE) {
            const float r = radius(p);
            char where[32];
            std::snprintf(where, sizeof where, "(%g, %g)", double(p.x), double(p.z));
            compare(where, maps.points, reference.points,
                [p, r](float x, float z) { return (x - p.x) * (x - p.x) + (z - p.z) * (z - p.z) <= r * r; });
        }
        compare("the floor", maps.floor, reference.floor, [](float, float) { return true; });
    }
}

} // namespace
} // namespace zr
