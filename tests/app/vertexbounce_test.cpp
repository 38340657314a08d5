// A vertex bake's bounced light against the texture bake of the same floor:
// a floor of 7 x 7 vertices (x from 0.5 to 6.5, z from -3 to 3) beside a
// white box [-0.5, 0.5] x [0, 1] x [-0.5, 0.5], both of diffuse 0.75, lit by
// a point light of FalloffExponent 2 at (1.5, 0.5, 0) beside the box's +x
// face. The default integrators: the final gather's irradiance cache over
// the path tracer cache, which a prepass fills from the bake's targets.
#include "../sceneio/meshfixture.h"
#include "boxmesh.h"
#include "examplebake.h"
#include "platescene.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "programrunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

const int CELLS = 6; // quads along each side of the floor
const float FLOOR_X = 0.5f, FLOOR_Z = -3.0f, FLOOR_SIZE = 6.0f;

// The floor's grid, facing up; "map1" spans the floor, u along x and v
// along z.
sceneiotest::MeshSpec floorGrid()
{
    sceneiotest::MeshSpec spec;
    spec.name = "floor";
    spec.uvSetNames = {"map1"};
    for (int j = 0; j <= CELLS; ++j) {
        for (int i = 0; i <= CELLS; ++i) {
            const float u = float(i) / CELLS, v = float(j) / CELLS;
            spec.addVertex(FLOOR_X + FLOOR_SIZE * u, 0.0f, FLOOR_Z + FLOOR_SIZE * v, 0.0f, 1.0f, 0.0f);
            spec.uvs.push_back(u);
            spec.uvs.push_back(v);
        }
    }
    // Reversed: v runs along +z, so the floor faces up.
    spec.groups.push_back({"white", sceneiotest::gridIndices(CELLS, CELLS, true)});
    spec.boundsMin[0] = FLOOR_X;
    spec.boundsMax[0] = FLOOR_X + FLOOR_SIZE;
    spec.boundsMin[2] = FLOOR_Z;
    spec.boundsMax[2] = FLOOR_Z + FLOOR_SIZE;
    spec.boundsMin[1] = spec.boundsMax[1] = 0.0f;
    return spec;
}

// The scenes' lamp: a point light of FalloffExponent 2 at (1.5, 0.5, 0)
// beside the box's +x face.
std::string pointLamp()
{
    using apptest::matrixRow;
    return "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
           "<FalloffExponent>2</FalloffExponent><ObjectToWorld>"
        + matrixRow({"1", "0", "0", "1.5"}) + matrixRow({"0", "1", "0", "0.5"}) + matrixRow({"0", "0", "1", "0"})
        + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
}

// The sun: a directional light of colour 1 shining along (-1, -1, 0) /
// sqrt 2 (its negated second column), onto the floor and the box's +x face
// and top.
std::string sun()
{
    using apptest::matrixRow;
    return "<LightSource><Name>sun</Name><Type>DIRECTIONAL</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
           "<ObjectToWorld>"
        + matrixRow({"0", "0.70710678", "-0.70710678", "0"}) + matrixRow({"0", "0.70710678", "0.70710678", "0"})
        + matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
}

// The scene lit by `light`, the floor's vertex sampling record (the
// elements inside it) set on its instance.
std::string sceneXml(const std::string& sampling, const std::string& light = pointLamp())
{
    using apptest::matrixRow;
    const std::string identity = matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "1", "0", "0"})
        + matrixRow({"0", "0", "1", "0"}) + matrixRow({"0", "0", "0", "1"});
    return "<?xml version=\"1.0\"?>\n<ZRScene>\n"
           "<Material><Name>white</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a></Color>"
           "<Scale>1</Scale></Diffuse></Material>\n"
        + light + "<Instance><Name>floor</Name><Shape>floor</Shape><ObjectToWorld>" + identity
        + "</ObjectToWorld><VertexBakeSamplingOptions>" + sampling
        + "</VertexBakeSamplingOptions></Instance>\n"
          "<Instance><Name>box</Name><Shape>box</Shape><ObjectToWorld>"
        + identity + "</ObjectToWorld></Instance>\n</ZRScene>\n";
}

std::string typeOnly(const std::string& type)
{
    return "<Type>" + type + "</Type>";
}

// One thread: a bake on one thread draws its random numbers in one order,
// so the verdict is the same every run.
ZRCComplexTypeInstantiator<ZRConfigBase> settings()
{
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    c.giSettings.enableGI.value = true;
    return c;
}

class VertexBounce : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("floor.qtm"), floorGrid()));
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("box.qtm"), apptest::boxMesh()));
    }

    // The program over the scene with the floor's `sampling` type; its
    // status.
    int run(const std::string& sampling, const std::string& config, const std::vector<std::string>& options)
    {
        return runScene(sampling, sceneXml(typeOnly(sampling)), config, options);
    }

    // The program over the scene `xml`, written as `name`.xml; its status.
    int runScene(const std::string& name, const std::string& xml, const std::string& config,
        const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {
            dir.write(name + ".xml", xml), dir.file("floor.qtm"), dir.file("box.qtm")};
        arguments.insert(arguments.end(), {"-x", config, "-od", "out", "-q"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        return run.status;
    }

    zrtest::TempDir dir;
};

// The bounced light (red) at the floor's vertices, from a vertex bake whose
// floor samples by `sampling`, keyed by x and z.
struct VertexLight {
    float x, z, value;
};

// The floor's texture bake of `tpIndirectIllumination` (64 x 64) over the
// scene `xml`: bilinear between the texel centres about a point.
class FloorMap {
public:
    bool bake(VertexBounce& test, const std::string& xml)
    {
        auto texture = settings();
        texture.frameSettings.renderType.setValue(RenderType::TextureBake);
        texture.frameSettings.resolution.value = Vec2<int>(64, 64);
        texture.frameSettings.imageFormat.setValue(ImageFormatType::EXR);
        texture.aaSettings.minSampleRate.value = 0;
        texture.aaSettings.maxSampleRate.value = 0;
        texture.textureBakeSettings.uvSet.value = "map1";
        texture.textureBakeSettings.renderComponents.indirectIllumination.value = true;
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "lightmap";
        ZRCComplexTypeInstantiator<BakeShapeBase> shape;
        shape.target.value = "floor";
        target.targetSurfaces.add(&shape);
        texture.textureBakeSettings.targets.add(&target);
        const std::string config = test.dir.file("texture.xml");
        if (!writeConfigXML(config, texture) || test.runScene("map", xml, config, {"-b", "-o", "map"}) != 0) {
            return false;
        }
        const std::unique_ptr<Frame> map =
            apptest::readExrLayers(test.dir.file("out/map_lightmap_tpIndirectIllumination.exr"));
        LayerT<float>* layer = map ? map->getFloatLayer("R") : nullptr;
        if (!layer) {
            return false;
        }
        size = map->getResolution();
        red.resize(size_t(size.width) * size.height);
        layer->readRegion(Region(size), red.data(), -1);
        return true;
    }

    // Row 0 is v = 0.
    float at(float x, float z) const
    {
        const float s = (x - FLOOR_X) / FLOOR_SIZE * float(size.width) - 0.5f;
        const float t = (z - FLOOR_Z) / FLOOR_SIZE * float(size.height) - 0.5f;
        const int i = std::min(std::max(int(std::floor(s)), 0), int(size.width) - 2);
        const int j = std::min(std::max(int(std::floor(t)), 0), int(size.height) - 2);
        const float fs = std::min(std::max(s - float(i), 0.0f), 1.0f);
        const float ft = std::min(std::max(t - float(j), 0.0f), 1.0f);
        const auto texel = [&](int column, int row) { return red[size_t(row) * size.width + size_t(column)]; };
        return (1.0f - ft) * ((1.0f - fs) * texel(i, j) + fs * texel(i + 1, j))
            + ft * ((1.0f - fs) * texel(i, j + 1) + fs * texel(i + 1, j + 1));
    }

    // The average of the map about the floor's vertex at (x, z), weighted
    // by the vertex's hat function over the triangles around it (the
    // floor's quads are cut along their diagonal to +x +z): what a bake
    // that spreads samples inside the triangles over their vertices by
    // their barycentric weights averages.
    float hatAverage(float x, float z) const
    {
        const int n = 64;
        double sum = 0.0, weights = 0.0;
        for (int j = 0; j < 2 * n; ++j) {
            for (int i = 0; i < 2 * n; ++i) {
                const float u = (float(i) + 0.5f) / float(n) - 1.0f, v = (float(j) + 0.5f) / float(n) - 1.0f;
                const float px = x + u * FLOOR_SIZE / CELLS, pz = z + v * FLOOR_SIZE / CELLS;
                if (px < FLOOR_X || px > FLOOR_X + FLOOR_SIZE || pz < FLOOR_Z || pz > FLOOR_Z + FLOOR_SIZE) {
                    continue;
                }
                const float hat = u * v >= 0.0f ? 1.0f - std::max(std::fabs(u), std::fabs(v))
                                                : 1.0f - std::fabs(u) - std::fabs(v);
                if (hat > 0.0f) {
                    sum += double(hat) * at(px, pz);
                    weights += hat;
                }
            }
        }
        return weights > 0.0 ? float(sum / weights) : 0.0f;
    }

private:
    Resolution size;
    std::vector<float> red;
};

// The floor's vertices' bounced light from the vertex bake `name` of the
// scene `xml` with the settings `config`; empty when it fails.
std::vector<VertexLight> bakeVertices(VertexBounce& test, const std::string& name, const std::string& xml,
    const ZRConfigBase& config)
{
    std::vector<VertexLight> light;
    const std::string file = test.dir.file(name + "-bake.xml");
    if (!writeConfigXML(file, config) || test.runScene(name, xml, file, {"-vb", "-o", name}) != 0) {
        return light;
    }
    FloatArrayPointCloud cloud(4);
    if (!loadPointCloud(test.dir.file("out/" + name + "_targets_tpIndirectIllumination.pc"), cloud)) {
        return light;
    }
    for (const PointSample* p : cloud.samples) {
        const auto* sample = static_cast<const FloatArrayPointSample*>(p);
        light.push_back({sample->position.x, sample->position.z, sample->values[0]});
    }
    return light;
}

// Per-vertex sampling bakes the bounced light the texture bake gives at the
// vertices. The six vertices at x = 1.5 and 2.5, |z| <= 1, are those the lit
// face lights most, apart from the row at the box's foot (x = 0.5), whose
// gathers start on the face's edge. Summed over them the texture bake gives
// 0.124; per-vertex sampling 0.129, the default TriangleSubdiv, which
// averages samples over the triangles about a vertex, 0.129 (0.108 and
// 0.103 while the irradiance cache interpolated between vertices a quad
// apart). A vertex's value is one gather where the texture bake's is
// interpolated between many: 25 % holds the default sampling with room.
// The prepass used to start its paths at the vertices alone, one a vertex:
// none reached the box, and every vertex read 0.
TEST_F(VertexBounce, PerVertexSamplingGetsTheBouncedLightOfTheTextureBake)
{
    FloorMap map;
    ASSERT_TRUE(map.bake(*this, sceneXml(typeOnly("PerVertex"))));
    auto vertices = settings();
    vertices.vertexBakeSettings.vertexBakeComponents.indirectIllumination.value = true;
    ZRCType<std::string> surface("element", "floor");
    vertices.vertexBakeSettings.targetSurfaces.add(&surface);
    for (const std::string sampling : {"PerVertex", "TriangleSubdiv"}) {
        SCOPED_TRACE(sampling);
        const std::vector<VertexLight> light = bakeVertices(*this, sampling, sceneXml(typeOnly(sampling)), vertices);
        EXPECT_EQ(light.size(), size_t((CELLS + 1) * (CELLS + 1)));
        double baked = 0.0, expected = 0.0;
        int taken = 0;
        for (const VertexLight& v : light) {
            if ((v.x == 1.5f || v.x == 2.5f) && std::fabs(v.z) <= 1.0f) {
                baked += v.value;
                expected += map.at(v.x, v.z);
                ++taken;
            }
        }
        std::printf("%s: %.4f at the six vertices, the texture bake %.4f (%+.0f %%)\n", sampling.c_str(), baked,
            expected, 100.0 * (baked / expected - 1.0));
        EXPECT_EQ(taken, 6);
        EXPECT_GT(expected, 0.1);
        EXPECT_NEAR(baked, expected, 0.25 * expected);
    }
}

// Under the sun, the bounced light of the floor's vertices beside the box
// (x = 1.5 and 2.5, where the box's lit face and top give the floor most
// of its bounced light; the row at the box's foot is left out, its gathers
// start on the face's edge), summed, against the texture bake at the same
// points (averaged about each vertex as TriangleSubdiv averages) and
// against MonteCarlo alone at depth 16 (4,096 paths a vertex, no cache),
// for both sampling types and for per-vertex sampling whose per-triangle
// counts are 0. With the final gather's irradiance cache off every vertex
// gathers through the path tracer cache alone: what the prepass fills. At
// the defaults the irradiance cache reads at a vertex only the records
// within half the samples' spacing; it used to interpolate between vertex
// records a whole quad apart (at x = 1.5, z = 0: 0.027 where the vertex's
// own gather reads 0.044 and MonteCarlo 0.049), 12 % and 18 % below
// MonteCarlo summed here. The prepass used to start its paths by the
// per-triangle counts: none at all with those at 0.
TEST_F(VertexBounce, VertexBakesGetTheBouncedLightOfTheTextureBakeAndOfMonteCarlo)
{
    const std::string xmlSun = sun();
    FloorMap map;
    ASSERT_TRUE(map.bake(*this, sceneXml(typeOnly("PerVertex"), xmlSun)));
    const std::string noCounts = "<MinSamples>0</MinSamples><MaxSamples>0</MaxSamples>";
    const struct {
        const char* name;
        std::string type, counts;
        bool averages, irradianceCache;
        double tolerance;
    } rows[] = {
        {"PerVertex", "PerVertex", "", false, false, 0.10},
        {"TriangleSubdiv", "TriangleSubdiv", "", true, false, 0.15},
        {"PerVertex-no-counts", "PerVertex", noCounts, false, false, 0.10},
        {"PerVertex-defaults", "PerVertex", "", false, true, 0.10},
        {"TriangleSubdiv-defaults", "TriangleSubdiv", "", true, true, 0.10},
        {"PerVertex-no-counts-defaults", "PerVertex", noCounts, false, true, 0.10},
    };
    ZRCType<std::string> surface("element", "floor");
    // MonteCarlo alone reads no prepass and a per-vertex bake no counts:
    // one reference a sampling type.
    std::map<std::string, std::vector<VertexLight>> references;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string xml = sceneXml(typeOnly(row.type) + row.counts, xmlSun);
        auto cached = settings();
        cached.vertexBakeSettings.vertexBakeComponents.indirectIllumination.value = true;
        cached.vertexBakeSettings.targetSurfaces.add(&surface);
        if (!row.irradianceCache) {
            cached.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
        }
        auto alone = settings();
        alone.vertexBakeSettings.vertexBakeComponents.indirectIllumination.value = true;
        alone.vertexBakeSettings.targetSurfaces.add(&surface);
        alone.giSettings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        alone.giSettings.secondaryIntegrator.setValue(LightIntegratorType::None);
        alone.giSettings.mcDepth.value = 16;
        alone.giSettings.mcRays.value = 4096;
        const std::vector<VertexLight> light = bakeVertices(*this, row.name, xml, cached);
        if (!references.count(row.type)) {
            references[row.type] = bakeVertices(*this, row.type + "-alone", sceneXml(typeOnly(row.type), xmlSun), alone);
        }
        const std::vector<VertexLight>& reference = references[row.type];
        ASSERT_EQ(light.size(), size_t((CELLS + 1) * (CELLS + 1)));
        ASSERT_EQ(reference.size(), light.size());
        double baked = 0.0, texture = 0.0, montecarlo = 0.0;
        int taken = 0;
        for (size_t i = 0; i < light.size(); ++i) {
            const VertexLight& v = light[i];
            ASSERT_EQ(v.x, reference[i].x);
            ASSERT_EQ(v.z, reference[i].z);
            if (v.x == 1.5f || v.x == 2.5f) {
                baked += v.value;
                texture += row.averages ? map.hatAverage(v.x, v.z) : map.at(v.x, v.z);
                montecarlo += reference[i].value;
                ++taken;
            }
        }
        std::printf("%s: %.4f, the texture bake %.4f (%+.1f %%), MonteCarlo alone %.4f (%+.1f %%)\n", row.name,
            baked, texture, 100.0 * (baked / texture - 1.0), montecarlo, 100.0 * (baked / montecarlo - 1.0));
        EXPECT_EQ(taken, 14);
        EXPECT_GT(montecarlo, 0.1);
        EXPECT_NEAR(baked, texture, row.tolerance * texture);
        EXPECT_NEAR(baked, montecarlo, std::max(0.15, row.tolerance) * montecarlo);
    }
}

} // namespace
} // namespace zr
