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

// The scene, the floor's vertex sampling set on its instance.
std::string sceneXml(const std::string& sampling)
{
    using apptest::matrixRow;
    const std::string identity = matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "1", "0", "0"})
        + matrixRow({"0", "0", "1", "0"}) + matrixRow({"0", "0", "0", "1"});
    return "<?xml version=\"1.0\"?>\n<ZRScene>\n"
           "<Material><Name>white</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a></Color>"
           "<Scale>1</Scale></Diffuse></Material>\n"
           "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
           "<FalloffExponent>2</FalloffExponent><ObjectToWorld>"
        + matrixRow({"1", "0", "0", "1.5"}) + matrixRow({"0", "1", "0", "0.5"}) + matrixRow({"0", "0", "1", "0"})
        + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n"
        + "<Instance><Name>floor</Name><Shape>floor</Shape><ObjectToWorld>" + identity
        + "</ObjectToWorld><VertexBakeSamplingOptions><Type>" + sampling
        + "</Type></VertexBakeSamplingOptions></Instance>\n"
          "<Instance><Name>box</Name><Shape>box</Shape><ObjectToWorld>"
        + identity + "</ObjectToWorld></Instance>\n</ZRScene>\n";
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
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("floor.qtm"), floorGrid()));
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file("box.qtm"), apptest::boxMesh()));
    }

    // The program over the scene with the floor's `sampling`; its status.
    int run(const std::string& sampling, const std::string& config, const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments = {
            dir.write(sampling + ".xml", sceneXml(sampling)), dir.file("floor.qtm"), dir.file("box.qtm")};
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

// Per-vertex sampling bakes the bounced light the texture bake gives at the
// vertices. The six vertices at x = 1.5 and 2.5, |z| <= 1, are those the lit
// face lights most, apart from the row at the box's foot (x = 0.5), whose
// gathers start on the face's edge. Summed over them the texture bake gives
// 0.124; per-vertex sampling 0.114 to 0.119 (over 1 to 4 threads), the
// default TriangleSubdiv, which averages samples over the triangles about a
// vertex, 0.103. A vertex's value is one gather of the irradiance cache
// where the texture bake's is interpolated between many, both over a cache
// of some 500 paths: 25 % holds the default sampling with room. The prepass
// used to start its paths at the vertices alone, one a vertex: none reached
// the box, and every vertex read 0.
TEST_F(VertexBounce, PerVertexSamplingGetsTheBouncedLightOfTheTextureBake)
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
    ASSERT_TRUE(writeConfigXML(dir.file("texture.xml"), texture));
    ASSERT_EQ(run("PerVertex", dir.file("texture.xml"), {"-b", "-o", "map"}), 0);
    const std::unique_ptr<Frame> map = apptest::readExrLayers(dir.file("out/map_lightmap_tpIndirectIllumination.exr"));
    ASSERT_TRUE(map);
    const Resolution size = map->getResolution();
    std::vector<float> red(size_t(size.width) * size.height);
    LayerT<float>* layer = map->getFloatLayer("R");
    ASSERT_TRUE(layer);
    layer->readRegion(Region(size), red.data(), -1);
    // Bilinear between the texel centres about the point; row 0 is v = 0.
    const auto mapAt = [&](float x, float z) {
        const float s = (x - FLOOR_X) / FLOOR_SIZE * float(size.width) - 0.5f;
        const float t = (z - FLOOR_Z) / FLOOR_SIZE * float(size.height) - 0.5f;
        const int i = int(std::floor(s)), j = int(std::floor(t));
        const float fs = s - float(i), ft = t - float(j);
        const auto texel = [&](int column, int row) { return red[size_t(row) * size.width + size_t(column)]; };
        return (1.0f - ft) * ((1.0f - fs) * texel(i, j) + fs * texel(i + 1, j))
            + ft * ((1.0f - fs) * texel(i, j + 1) + fs * texel(i + 1, j + 1));
    };

    auto vertices = settings();
    vertices.vertexBakeSettings.vertexBakeComponents.indirectIllumination.value = true;
    ZRCType<std::string> surface("element", "floor");
    vertices.vertexBakeSettings.targetSurfaces.add(&surface);
    ASSERT_TRUE(writeConfigXML(dir.file("vertices.xml"), vertices));
    for (const std::string sampling : {"PerVertex", "TriangleSubdiv"}) {
        SCOPED_TRACE(sampling);
        ASSERT_EQ(run(sampling, dir.file("vertices.xml"), {"-vb", "-o", sampling}), 0);
        FloatArrayPointCloud cloud(4);
        ASSERT_TRUE(loadPointCloud(dir.file("out/" + sampling + "_targets_tpIndirectIllumination.pc"), cloud));
        EXPECT_EQ(cloud.samples.size(), size_t((CELLS + 1) * (CELLS + 1)));
        double baked = 0.0, expected = 0.0;
        int taken = 0;
        for (const PointSample* p : cloud.samples) {
            const auto* sample = static_cast<const FloatArrayPointSample*>(p);
            const float x = sample->position.x, z = sample->position.z;
            if ((x == 1.5f || x == 2.5f) && std::fabs(z) <= 1.0f) {
                baked += sample->values[0];
                expected += mapAt(x, z);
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

} // namespace
} // namespace zr
