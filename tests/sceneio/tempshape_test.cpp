#include "allocationcap.h"
#include "meshfixture.h"
#include "platform/log.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "sceneio/tempshape.h"
#include "testconverter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace zr;
using sceneiotest::MeshSpec;

// Runs one work item on the mesh file "v.qtm" in a fresh working
// directory, with every log level on.
struct Built {
    bool ok = false;
    std::string output;
    std::string errorText;
    std::vector<Shape*> shapes;
    ~Built()
    {
        for (Shape* s : shapes)
            delete s;
    }
};

void runItem(Built& built, const std::string* bytes, sceneiotest::TestConverter& converter)
{
    zrtest::TempDir dir;
    if (bytes)
        dir.write("v.qtm", *bytes);
    zrtest::ScopedCwd cwd(dir.path());
    TempShapeCollector collector(&converter);
    Logger::instance().setLevelEnabled(LOG_DEBUG, true);
    {
        zrtest::StdoutCapture out;
        CreateTempShapeWork item("v.qtm", collector);
        built.ok = item.execute();
        built.output = out.text();
        built.errorText = item.getErrorText();
    }
    Logger::instance().setLevelEnabled(LOG_DEBUG, false);
    built.shapes = collector.shapes;
    collector.shapes.clear();
}

void runItem(Built& built, const MeshSpec& spec, sceneiotest::TestConverter& converter)
{
    const std::string bytes = sceneiotest::meshBytes(spec);
    runItem(built, &bytes, converter);
}

// The vertex the source vertex became.
uint32_t vertexOf(const Shape& shape, uint32_t source)
{
    return (*shape.vertexList->getSourceVertexMap())[source];
}

MeshSpec cornerTriangle()
{
    MeshSpec spec;
    spec.name = "s";
    spec.uvSetNames = {"map1"};
    spec.addVertex(0, 0, 0, 0, 0, 0);
    spec.addVertex(1, 0, 0, 0, 0, 1);
    spec.addVertex(0, 1, 0, 0, 0.05f, 0);
    // u runs along y: frames derived from the uvs have the tangent (0, 1, 0).
    spec.uvs = {0, 0, 0, 1, 1, 0};
    spec.groups.push_back({"m", {0, 1, 2}});
    return spec;
}

TEST(TempShape, ShortNormalsTakeTheFaceNormal)
{
    sceneiotest::TestConverter converter;
    MaterialInterface* m = converter.define("m");
    Built built;
    runItem(built, cornerTriangle(), converter);
    ASSERT_TRUE(built.ok) << built.output;
    ASSERT_EQ(built.shapes.size(), 1u);
    const Shape& shape = *built.shapes[0];
    EXPECT_EQ(shape.getName(), "s");
    for (uint32_t source = 0; source < 3; ++source) {
        const Vec3<float> n = shape.vertexList->getNormal(vertexOf(shape, source));
        EXPECT_NEAR(n.x, 0.0f, 1e-6f) << source;
        EXPECT_NEAR(n.y, 0.0f, 1e-6f) << source;
        EXPECT_NEAR(n.z, 1.0f, 1e-3f) << source;
    }
    EXPECT_EQ(shape.vertexList->getUVSetNames(), std::vector<std::string>{"map1"});
    ASSERT_EQ(shape.triangles.size(), 1u);
    EXPECT_EQ(shape.triangles[0].getMaterial(), m);
}

TEST(TempShape, OneTangentSwitchesTheWholeMeshToFileFrames)
{
    sceneiotest::TestConverter converter;
    converter.define("m");
    for (bool withTangent : {false, true}) {
        MeshSpec spec = cornerTriangle();
        if (withTangent)
            spec.vertices[16 * 2 + 6] = 0.01f; // squared length 1e-4
        Built built;
        runItem(built, spec, converter);
        ASSERT_TRUE(built.ok) << built.output;
        ASSERT_EQ(built.shapes.size(), 1u);
        const Shape& shape = *built.shapes[0];
        const Vec3<float> t = shape.vertexList->getTangent(vertexOf(shape, 2), 0);
        if (withTangent) {
            EXPECT_NEAR(t.x, 0.01f, 1e-4f);
            EXPECT_NEAR(t.y, 0.0f, 1e-4f);
        } else {
            EXPECT_NEAR(t.x, 0.0f, 1e-3f);
            EXPECT_NEAR(std::fabs(t.y), 1.0f, 1e-3f);
        }
    }
}

TEST(TempShape, EmptyAndDegenerateMeshesAddNoShape)
{
    sceneiotest::TestConverter converter;
    converter.define("m");
    MeshSpec collinear = cornerTriangle();
    collinear.vertices[16 * 2 + 0] = 2.0f; // (2, 1, 0) ...
    collinear.vertices[16 * 2 + 1] = 0.0f; // ... (2, 0, 0): on the line
    collinear.groups[0].indices.insert(collinear.groups[0].indices.end(), {1, 1, 1});
    MeshSpec noTriangles = cornerTriangle();
    noTriangles.groups[0].indices.clear();
    for (const MeshSpec* spec : {&collinear, &noTriangles}) {
        Built built;
        runItem(built, *spec, converter);
        EXPECT_TRUE(built.ok);
        EXPECT_TRUE(built.shapes.empty());
        EXPECT_NE(built.output.find("[WARNING]  Empty mesh 'v.qtm' added.\n"), std::string::npos) << built.output;
        const size_t skipped = spec == &collinear ? 2 : 0;
        const std::string line = "[DEBUG]    Degenerated triangle found, skipping it\n";
        size_t count = 0;
        for (size_t at = built.output.find(line); at != std::string::npos; at = built.output.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, skipped) << built.output;
    }

    // A NaN corner passes the face test and is left to the mesh builder.
    MeshSpec nan = cornerTriangle();
    nan.vertices[16 + 1] = std::numeric_limits<float>::quiet_NaN();
    Built built;
    runItem(built, nan, converter);
    EXPECT_TRUE(built.ok);
    EXPECT_NE(built.output.find("[WARNING]  Degenerated triangle found, skipping it\n"), std::string::npos)
        << built.output;
    EXPECT_NE(built.output.find("[WARNING]  Empty mesh 'v.qtm' added.\n"), std::string::npos) << built.output;
}

TEST(TempShape, FailuresOfOneItem)
{
    sceneiotest::TestConverter converter;
    converter.define("m");

    MeshSpec missing = cornerTriangle();
    missing.groups.push_back({"other", {0, 1, 2}});
    Built noMaterial;
    runItem(noMaterial, missing, converter);
    EXPECT_FALSE(noMaterial.ok);
    EXPECT_EQ(noMaterial.output, "[ERROR]    Material other not defined when loading shape s\n");
    EXPECT_EQ(noMaterial.errorText, "Cannot load v.qtm: material other is not defined");

    // Twelve vertices; the fourth triangle's first index is 12.
    MeshSpec bad;
    bad.name = "s";
    for (int i = 0; i < 12; ++i)
        bad.addVertex(float(i % 2), float(i / 2), 0);
    bad.groups.push_back({"m", {0, 1, 2, 1, 3, 2}});
    bad.groups.push_back({"m", {2, 3, 4, 12, 3, 4}});
    Built badIndex;
    {
        sceneiotest::AllocationCap cap;
        runItem(badIndex, bad, converter);
        EXPECT_EQ(cap.refused(), 0u);
    }
    EXPECT_FALSE(badIndex.ok);
    EXPECT_EQ(badIndex.output,
        "[ERROR]    Invalid temporary mesh file v.qtm: index 12 of triangle 3 is not below the vertex count 12\n");
    EXPECT_EQ(badIndex.errorText, "Cannot load v.qtm: index 12 of triangle 3 is not below the vertex count 12");

    Built absent;
    runItem(absent, nullptr, converter);
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.output, "Error reading v.qtm\n");
    EXPECT_EQ(absent.errorText, "Cannot load v.qtm: No such file or directory");

    const std::string bytes = sceneiotest::meshBytes(cornerTriangle());
    for (size_t cut = 0; cut < 8; ++cut) {
        const std::string head = bytes.substr(0, cut);
        Built truncated;
        runItem(truncated, &head, converter);
        EXPECT_FALSE(truncated.ok);
        EXPECT_EQ(truncated.output, "[ERROR]    Invalid temporary mesh file v.qtm: file ends inside the header\n"
                                    "Error reading header in v.qtm\n")
            << "cut at " << cut;
        EXPECT_EQ(truncated.errorText, "Cannot load v.qtm: file ends inside the header") << "cut at " << cut;
    }
    const std::string inHeader = bytes.substr(0, 12);
    Built header;
    runItem(header, &inHeader, converter);
    EXPECT_FALSE(header.ok);
    EXPECT_EQ(header.output, "[ERROR]    Invalid temporary mesh file v.qtm: file ends inside the header\n"
                             "Error reading header in v.qtm\n");
    EXPECT_EQ(header.errorText, "Cannot load v.qtm: file ends inside the header");

    Built good;
    runItem(good, cornerTriangle(), converter);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.errorText, "");
}

TEST(TempShape, ItemsOnTheWorkServerFillTheCollector)
{
    sceneiotest::TestConverter converter;
    converter.define("m");
    zrtest::TempDir dir;
    const int files = 16;
    for (int i = 0; i < files; ++i) {
        MeshSpec spec = cornerTriangle();
        spec.name = "s" + std::to_string(i);
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file(spec.name + ".qtm"), spec));
    }
    TempShapeCollector collector(&converter);
    {
        WorkServer server(4, false);
        for (int i = 0; i < files; ++i)
            server.addWork(new CreateTempShapeWork(dir.file("s" + std::to_string(i) + ".qtm"), collector));
        server.start();
        server.waitUntilDone();
        std::string error;
        EXPECT_FALSE(server.getError(error));
    }
    ASSERT_EQ(collector.shapes.size(), size_t(files));
    Scene scene;
    collector.addToScene(scene);
    EXPECT_TRUE(collector.shapes.empty());
    EXPECT_EQ(scene.getShapeCount(), uint32_t(files));
    for (int i = 0; i < files; ++i)
        EXPECT_NE(scene.findShape("s" + std::to_string(i)), nullptr);
}

} // namespace
