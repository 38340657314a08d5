/*
 * Runs CreateTempShapeWork items on mesh files written for each test and checks the shapes, log
 * lines and error texts that come out. A MeshSpec describes a mesh, runItem turns it into a file,
 * executes one item on it and moves the results into a Built, which the test then inspects. Shapes
 * pass from the item to a TempShapeCollector and from there to either a Built or a Scene, and at
 * each step one owner must be left to delete them. Two tests skip runItem and drive a WorkServer
 * or the collector directly. The last two build a large faulty mesh with 1, 3 and 8 threads and
 * demand equal results.
 */
#include "allocationcap.h"
#include "meshfixture.h"
#include "platform/log.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "sceneio/tempshape.h"
#include "shapecompare.h"
#include "testconverter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

using namespace zr;
using sceneiotest::MeshSpec;

// Runs one work item on the mesh file "v.qtm" in a fresh working
// directory, with every log level on.
struct Built {
    bool ok = false;
    std::string output;
    std::string errorText;
    // Owned here and deleted by the destructor. A copy of a Built would delete the same shapes
    // twice, so runItem fills one through a reference.
    std::vector<Shape*> shapes;
    ~Built()
    {
        for (Shape* s : shapes)
            delete s;
    }
};

// Null bytes mean that no file is written, which is how a test gets an item whose mesh is absent.
// Use a fresh Built for each call: the shapes are assigned over, so earlier ones would leak.
void runItem(Built& built, const std::string* bytes, sceneiotest::TestConverter& converter, uint32_t threads = 1)
{
    zrtest::TempDir dir;
    if (bytes)
        dir.write("v.qtm", *bytes);
    // The item is given the bare name "v.qtm", so the directory has to be current before it runs;
    // the expected messages can then hold that name without a path. Declared after dir, this
    // object is destroyed before it.
    zrtest::ScopedCwd cwd(dir.path());
    // The one item gets all the threads.
    TempShapeCollector collector(&converter, threads);
    // The skipped-triangle lines that tests count are logged at debug level, so the level is on
    // before the item runs and off again afterwards.
    Logger::instance().setLevelEnabled(LOG_DEBUG, true);
    {
        zrtest::StdoutCapture out;
        CreateTempShapeWork item("v.qtm", collector);
        built.ok = item.execute();
        // Read while the capture still exists; both the capture and the item end with this block.
        built.output = out.text();
        built.errorText = item.getErrorText();
    }
    Logger::instance().setLevelEnabled(LOG_DEBUG, false);
    built.shapes = collector.shapes;
    // Emptying the list completes the move of ownership. Without it the collector's destructor and
    // Built's would both delete the shapes.
    collector.shapes.clear();
}

void runItem(Built& built, const MeshSpec& spec, sceneiotest::TestConverter& converter, uint32_t threads = 1)
{
    const std::string bytes = sceneiotest::meshBytes(spec);
    runItem(built, &bytes, converter, threads);
}

// The vertex the source vertex became.
uint32_t vertexOf(const Shape& shape, uint32_t source)
{
    // The map is indexed by the vertex number in the file and gives the number in the built shape,
    // so tests need not assume that the builder keeps the order. The source number must be one the
    // file has.
    return (*shape.vertexList->getSourceVertexMap())[source];
}

// A right triangle in the plane z = 0 whose face normal is (0, 0, 1). Its vertex normals are zero,
// correct, and (0.05, 0, 0), so vertices 0 and 2 both need mending while vertex 1 does not. Other
// tests start from this mesh and change single numbers.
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
    // Vertex 2 is the telling one: had its normal (0.05, 0, 0) been scaled to unit length, it
    // would be (1, 0, 0), but the face normal (0, 0, 1) is expected.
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
        // A vertex takes 16 floats and its tangent starts at offset 6, so element 38 is the
        // tangent x of vertex 2.
        if (withTangent)
            spec.vertices[16 * 2 + 6] = 0.01f; // squared length 1e-4
        Built built;
        runItem(built, spec, converter);
        ASSERT_TRUE(built.ok) << built.output;
        ASSERT_EQ(built.shapes.size(), 1u);
        const Shape& shape = *built.shapes[0];
        // The same vertex is read in both passes. With the tangent in the file it comes back as
        // (0.01, 0, 0), neither scaled to unit length nor replaced by the direction derived from
        // the uvs.
        const Vec3<float> t = shape.vertexList->getTangent(vertexOf(shape, 2), 0);
        if (withTangent) {
            EXPECT_NEAR(t.x, 0.01f, 1e-4f);
            EXPECT_NEAR(t.y, 0.0f, 1e-4f);
        } else {
            EXPECT_NEAR(t.x, 0.0f, 1e-3f);
            // The absolute value accepts a tangent along either +y or -y.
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
    // Adds a triangle that uses vertex 1 three times, so this mesh has two triangles without area:
    // one a line, one a point.
    collinear.groups[0].indices.insert(collinear.groups[0].indices.end(), {1, 1, 1});
    MeshSpec noTriangles = cornerTriangle();
    noTriangles.groups[0].indices.clear();
    // A mesh that yields no triangles is not a failure: the item succeeds, warns and adds nothing
    // to the collector.
    for (const MeshSpec* spec : {&collinear, &noTriangles}) {
        Built built;
        runItem(built, *spec, converter);
        EXPECT_TRUE(built.ok);
        EXPECT_TRUE(built.shapes.empty());
        EXPECT_NE(built.output.find("[WARNING]  Empty mesh 'v.qtm' added.\n"), std::string::npos) << built.output;
        // Both triangles of the collinear mesh are logged as skipped; the mesh without indices has
        // none to skip.
        const size_t skipped = spec == &collinear ? 2 : 0;
        const std::string line = "[DEBUG]    Degenerated triangle found, skipping it\n";
        size_t count = 0;
        for (size_t at = built.output.find(line); at != std::string::npos; at = built.output.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, skipped) << built.output;
    }

    // A NaN corner passes the face test and is left to the mesh builder.
    MeshSpec nan = cornerTriangle();
    // Element 17 is the y of vertex 1. The skip is expected at warning level here, whereas the
    // triangles without area above are reported at debug level.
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

    // The first group's material is defined and the second's is not, so one unknown name is enough
    // to fail the item. The log names the shape, the error text names the file.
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
    // Lays the vertices out in two columns and six rows, from (0, 0) to (1, 5), since i / 2 is an
    // integer division. The highest valid index is 11.
    for (int i = 0; i < 12; ++i)
        bad.addVertex(float(i % 2), float(i / 2), 0);
    // Triangles are counted from 0 across the groups: two here and two in the next group make the
    // faulty one number 3 in the message, not number 1 of its group.
    bad.groups.push_back({"m", {0, 1, 2, 1, 3, 2}});
    bad.groups.push_back({"m", {2, 3, 4, 12, 3, 4}});
    Built badIndex;
    {
        sceneiotest::AllocationCap cap;
        runItem(badIndex, bad, converter);
        // No allocation was refused, so the failure comes from the index check and not from
        // running into the cap.
        EXPECT_EQ(cap.refused(), 0u);
    }
    EXPECT_FALSE(badIndex.ok);
    EXPECT_EQ(badIndex.output,
        "[ERROR]    Invalid temporary mesh file v.qtm: index 12 of triangle 3 is not below the vertex count 12\n");
    EXPECT_EQ(badIndex.errorText, "Cannot load v.qtm: index 12 of triangle 3 is not below the vertex count 12");

    // With null bytes the item meets a missing file, and the error text ends in the system's
    // wording for that.
    Built absent;
    runItem(absent, nullptr, converter);
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.output, "Error reading v.qtm\n");
    EXPECT_EQ(absent.errorText, "Cannot load v.qtm: No such file or directory");

    const std::string bytes = sceneiotest::meshBytes(cornerTriangle());
    // Covers 0 to 7 bytes, the empty file included. Each cut must give the same two log lines and
    // the same error text.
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

    // Uses the converter that served all the failures above, so it also shows that they left it
    // usable.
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
        // Distinct names let the scene lookup at the end tell the shapes apart.
        spec.name = "s" + std::to_string(i);
        ASSERT_TRUE(sceneiotest::writeMesh(dir.file(spec.name + ".qtm"), spec));
    }
    TempShapeCollector collector(&converter);
    {
        // The items are queued before start, and the error is asked for once waitUntilDone has
        // returned. The block ends the server before the collector's list is read, so no work can
        // still be adding to it.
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
    // Hands the shapes to the scene and leaves the collector's list empty, so that only the scene
    // deletes them.
    collector.addToScene(scene);
    EXPECT_TRUE(collector.shapes.empty());
    EXPECT_EQ(scene.getShapeCount(), uint32_t(files));
    for (int i = 0; i < files; ++i)
        EXPECT_NE(scene.findShape("s" + std::to_string(i)), nullptr);
}

// The scene's list cannot grow while the collector hands its shapes over:
// each shape has one owner, the scene for those it took, the collector for
// the rest, and both destructors free only their own.
TEST(TempShape, HandoverThatRunsOutOfMemoryLeavesEachShapeOneOwner)
{
    sceneiotest::TestConverter converter;
    TempShapeCollector collector(&converter);
    // One more than the four pointers that fit under the cap below, so the handover fails on the
    // last shape, "s4".
    const uint32_t count = 5;
    for (uint32_t i = 0; i < count; ++i)
        collector.add(i, new Shape("s" + std::to_string(i), nullptr));
    Scene scene;
    {
        // The scene's list of shapes grows to 4 pointers (32 bytes), not 8.
        sceneiotest::AllocationCap cap(32);
        // With 8-byte pointers, a list that doubles asks for 8, 16, 32 and then 64 bytes. The
        // fifth shape needs the 64, which the cap refuses.
        EXPECT_THROW(collector.addToScene(scene), std::bad_alloc);
    }
    ASSERT_EQ(scene.getShapeCount(), 4u);
    std::vector<const Shape*> kept;
    // Null entries are passed over: only pointers still held here count as the collector's own.
    for (const Shape* s : collector.shapes)
        if (s)
            kept.push_back(s);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->getName(), "s4");
    for (uint32_t i = 0; i < scene.getShapeCount(); ++i)
        EXPECT_NE(scene.getShape(i), kept[0]);
}

// A mesh big enough to be read and built in parts on several threads: a
// wavy grid of n x n quads in three material groups, with colours, two UV
// sets and on request tangent frames, and faults for the builder to skip or
// mend in every part: triangles without area, NaN corners, short and NaN
// normals, NaN UVs, and -0 beside +0 on the bounds.
MeshSpec partedMesh(bool withFrames)
{
    // Gives 191 x 191 = 36481 vertices and 2 x 190 x 190 = 72200 triangles, before the ones
    // without area are added.
    const uint32_t n = 190;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MeshSpec spec;
    spec.name = "parted";
    spec.colors = true;
    spec.uvSetNames = {"map1", "lightmap"};
    for (uint32_t j = 0; j <= n; ++j) {
        for (uint32_t i = 0; i <= n; ++i) {
            // Vertices are numbered row by row. The faults below are chosen by remainders of this
            // number, which spreads them over the whole grid.
            const uint32_t v = j * (n + 1) + i;
            const float color[4] = {float(i) / n, float(j) / n, 0.5f, 1.0f};
            const float x = i == 0 && j % 2 == 1 ? -0.0f : float(i);
            // Heights step through 0 to 0.4; for example i = 1, j = 0 gives 7 % 5 = 2 and z = 0.2.
            const float z = 0.1f * float((i * 7 + j * 3) % 5);
            if (v % 17 == 5)
                spec.addVertex(x, float(j), z, 0.0f, 0.0f, 0.05f, color); // short: the face normal
            else if (v % 4099 == 7)
                spec.addVertex(x, float(j), z, nan, 0.0f, 1.0f, color);
            else if (v % 5003 == 11)
                spec.addVertex(nan, float(j), z, 0.0f, 0.0f, 1.0f, color);
            else
                spec.addVertex(x, float(j), z, 0.0f, 0.1f * float(i % 3), 1.0f, color);
            if (withFrames) {
                // Fetched anew for each vertex, because addVertex may move the array. Offset 6 is
                // where the tangent starts.
                float* frame = &spec.vertices[size_t(v) * 16 + 6];
                frame[0] = 1.0f;
                frame[1] = 0.01f * float(i);
                frame[4] = 1.0f;
            }
            const float u = v % 3001 == 13 ? nan : float(i) / n;
            // Four floats per vertex, a pair for each of the two UV sets. A NaN can occur in the
            // first u only.
            spec.uvs.insert(spec.uvs.end(), {u, float(j) / n, 0.5f * float(j) / n, float(i) / n});
        }
    }
    const char* materials[3] = {"m", "n", "o"};
    for (uint32_t g = 0; g < 3; ++g) {
        spec.groups.push_back({materials[g], {}});
        std::vector<uint32_t>& indices = spec.groups.back().indices;
        // Integer division splits the rows into 0-62, 63-125 and 126-189, so each row lands in
        // exactly one group although 190 is not a multiple of 3.
        for (uint32_t j = g * n / 3; j < (g + 1) * n / 3; ++j) {
            for (uint32_t i = 0; i < n; ++i) {
                // The corners of one quad: a and b in row j, c and d in the next. The first quad
                // has 0, 1, 191 and 192 and becomes the triangles (0, 1, 192) and (0, 192, 191).
                const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                indices.insert(indices.end(), {a, b, d, a, d, c});
                // Picks the quads on the diagonals i + j = 3, 100, 197 and 294, which together
                // reach into all three groups.
                if ((i + j) % 97 == 3)
                    indices.insert(indices.end(), {a, a, d}); // no area
            }
        }
    }
    return spec;
}

TEST(TempShape, BuildsTheSameMeshOnAnyNumberOfThreads)
{
    sceneiotest::TestConverter converter;
    for (const char* name : {"m", "n", "o"})
        converter.define(name);
    for (bool withFrames : {false, true}) {
        SCOPED_TRACE(withFrames ? "frames from the file" : "frames from the uvs");
        const MeshSpec spec = partedMesh(withFrames);
        // The build on one thread is the reference. The check of its log below keeps the
        // comparison from passing on a mesh whose faults were never met.
        Built one;
        runItem(one, spec, converter, 1);
        ASSERT_TRUE(one.ok) << one.errorText;
        ASSERT_EQ(one.shapes.size(), 1u);
        // The faults were met and mended or skipped.
        for (const char* line : {"[DEBUG]    Degenerated triangle found, skipping it\n",
                 "[WARNING]  Degenerated triangle found, skipping it\n",
                 "[WARNING]  Degenerated normal found, setting it to the face normal\n",
                 "[WARNING]  Invalid UV added to meshificator, setting it to 0\n"})
            EXPECT_NE(one.output.find(line), std::string::npos) << line;
        for (uint32_t threads : {3u, 8u}) {
            SCOPED_TRACE(threads);
            Built many;
            runItem(many, spec, converter, threads);
            ASSERT_TRUE(many.ok) << many.errorText;
            // The whole log must match, order included, so messages from parts built in parallel
            // may not appear in the order the threads happen to finish.
            EXPECT_EQ(many.output, one.output);
            ASSERT_EQ(many.shapes.size(), 1u);
            EXPECT_EQ(zrtest::shapeDifference(*many.shapes[0], *one.shapes[0]), "");
        }
    }
}

TEST(TempShape, TheFirstBadTriangleInFileOrderFailsOnAnyNumberOfThreads)
{
    sceneiotest::TestConverter converter;
    for (const char* name : {"m", "n", "o"})
        converter.define(name);
    MeshSpec spec = partedMesh(false);
    // In the last group, far into the file, and a later one after it.
    std::vector<uint32_t>& last = spec.groups[2].indices;
    // Converts the index counts of the first two groups to triangles, as the message numbers
    // triangles through the whole file.
    const uint32_t before = uint32_t(spec.groups[0].indices.size() + spec.groups[1].indices.size()) / 3;
    // The last group has 24448 triangles, so both positions exist. The two bad indices differ, 5
    // above the vertex count and equal to it, which lets the message show which was reported: the
    // one in triangle 20000, even if another thread meets 22000 first.
    last[3 * 20000 + 1] = spec.vertexCount() + 5;
    last[3 * 22000] = spec.vertexCount();
    const std::string message = "index " + std::to_string(spec.vertexCount() + 5) + " of triangle " +
        std::to_string(before + 20000) + " is not below the vertex count " + std::to_string(spec.vertexCount());
    Built one;
    runItem(one, spec, converter, 1);
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errorText, "Cannot load v.qtm: " + message);
    EXPECT_NE(one.output.find("[ERROR]    Invalid temporary mesh file v.qtm: " + message + "\n"), std::string::npos);
    for (uint32_t threads : {3u, 8u}) {
        SCOPED_TRACE(threads);
        Built many;
        runItem(many, spec, converter, threads);
        EXPECT_FALSE(many.ok);
        EXPECT_EQ(many.errorText, one.errorText);
        EXPECT_EQ(many.output, one.output);
        EXPECT_TRUE(many.shapes.empty());
    }
}

} // namespace
