/*
 * Checks the example scene's files against the tools and readers that use them: the mesh writer's
 * output, the loader's result on different thread counts, and the scene and bake configurations.
 * The mesh tests run the writer MAKE_MESHES_BIN as a shell command into temporary directories,
 * then read its files back with readMesh() or load them with loadOnThreads(), whose scene
 * describeScene() turns into comparable text. The committed files in the examples directory are
 * the reference, so a change to what the writer produces has to come with regenerated files.
 */
#include "meshfixture.h"
#include "config/instantiator.h"
#include "platform/log.h"
#include "platform/workserver.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "sceneio/scenefile.h"
#include "sceneio/scenerecordcatalogue.h"
#include "sceneio/tempshape.h"
#include "schema/configroot.h"
#include "configdump.h"
#include "testconverter.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace zr;

const std::string examples = SCENEIO_EXAMPLES_DIR;
const char* const meshNames[] = {"room", "tallBox", "shortBox"};

TEST(Examples, RegeneratedMeshesEqualTheCommittedFiles)
{
    zrtest::TempDir dir;
    const std::string command = std::string(MAKE_MESHES_BIN) + " " + dir.path();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : meshNames) {
        const std::string file = std::string("/") + name + ".qtm";
        const std::string committed = zrtest::readFile(examples + file);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_EQ(zrtest::readFile(dir.path() + file), committed) << name;
    }
    // A directory that cannot be written fails the writer.
    const std::string failing = std::string(MAKE_MESHES_BIN) + " " + dir.file("missing/dir") + " 2>/dev/null";
    // The directory missing/ was not created, so the writer has nowhere to put its files; stderr
    // is discarded to keep the expected complaint out of the test's output.
    EXPECT_NE(std::system(failing.c_str()), 0);
}

// A mesh file as read back: 16 floats per vertex, then the "map1" and the
// "lightmap" UV, two floats each.
struct ReadMesh {
    std::string name;
    uint32_t version = 0;
    bool colors = false;
    std::vector<std::string> uvSetNames;
    std::vector<qtm::TempMeshGroup> groups;
    float bounds[6] = {};
    std::vector<std::array<float, 20>> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
};

// Reads a whole mesh file into memory, returning false when it cannot be opened, has other than
// two UV sets or holds an index beyond its vertices. The calls follow the file's order, the
// vertices with their UVs first and then the triangles, because each read continues where the last
// one stopped.
bool readMesh(const std::string& path, ReadMesh& out)
{
    qtm::TempMeshFile file;
    if (!file.open(path, false) || !qtm::openTempMesh(file))
        return false;
    qtm::QuarnTempMeshBase& mesh = *file.mesh;
    out.name = mesh.name;
    out.version = mesh.getVersion();
    out.colors = mesh.hasVertexColors();
    out.uvSetNames = mesh.uvSetNames;
    out.groups = mesh.groups;
    std::copy(mesh.boundsMin, mesh.boundsMin + 3, out.bounds);
    std::copy(mesh.boundsMax, mesh.boundsMax + 3, out.bounds + 3);
    // Must come before the vertex loop, which reads exactly two UVs per vertex; with another count
    // the reads would drift off the record boundaries.
    if (mesh.uvSetNames.size() != 2)
        return false;
    out.vertices.resize(mesh.vertexCount);
    for (auto& v : out.vertices) {
        mesh.readVertex(v.data());
        mesh.readUV(v.data() + 16);
        mesh.readUV(v.data() + 18);
    }
    out.triangles.resize(mesh.getTriangleCount());
    for (auto& t : out.triangles)
        mesh.readTriangle(t.data());
    // uvArea2() and area() index the vertices without a check of their own, so a bad index has to
    // be stopped here.
    for (const auto& t : out.triangles) {
        for (uint32_t index : t) {
            if (index >= mesh.vertexCount)
                return false;
        }
    }
    return !file.failed();
}

// Twice the signed area of a triangle in UV set `set` (0 or 1).
double uvArea2(const ReadMesh& mesh, const std::array<uint32_t, 3>& t, int set)
{
    const float* a = mesh.vertices[t[0]].data() + 16 + 2 * set;
    const float* b = mesh.vertices[t[1]].data() + 16 + 2 * set;
    const float* c = mesh.vertices[t[2]].data() + 16 + 2 * set;
    // The sign follows the winding: (0,0), (1,0), (0,1) gives 1, and the same corners in reverse
    // order give -1.
    return (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
}

// Half the length of the cross product of two edges from corner 0, taken from the positions in
// floats 0 to 2. The subtraction is done in double so that the small triangles of a split mesh
// lose no further precision before the areas are summed.
double area(const ReadMesh& mesh, const std::array<uint32_t, 3>& t)
{
    double e[2][3];
    for (int k = 0; k < 3; ++k) {
        e[0][k] = double(mesh.vertices[t[1]][k]) - mesh.vertices[t[0]][k];
        e[1][k] = double(mesh.vertices[t[2]][k]) - mesh.vertices[t[0]][k];
    }
    const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1];
    const double y = e[0][2] * e[1][0] - e[0][0] * e[1][2];
    const double z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

TEST(Examples, SplitMeshesShowTheSameSurfaceAndLightMap)
{
    zrtest::TempDir whole, split;
    // The second argument is the number of parts along each side of a face: 1 gives the committed
    // meshes, 2 gives 2 x 2 cells with 3 x 3 corners. Two triangles thus become eight, and four
    // vertices nine.
    ASSERT_EQ(std::system((std::string(MAKE_MESHES_BIN) + " " + whole.path() + " 1").c_str()), 0);
    ASSERT_EQ(std::system((std::string(MAKE_MESHES_BIN) + " " + split.path() + " 2").c_str()), 0);
    for (const char* name : meshNames) {
        const std::string file = std::string("/") + name + ".qtm";
        EXPECT_EQ(zrtest::readFile(whole.path() + file), zrtest::readFile(examples + file)) << name;
        ReadMesh one, two;
        ASSERT_TRUE(readMesh(whole.path() + file, one)) << name;
        ASSERT_TRUE(readMesh(split.path() + file, two)) << name;
        EXPECT_EQ(two.name, one.name);
        EXPECT_EQ(two.version, one.version);
        EXPECT_EQ(two.colors, one.colors);
        EXPECT_EQ(two.uvSetNames, one.uvSetNames);
        EXPECT_TRUE(std::equal(one.bounds, one.bounds + 6, two.bounds)) << name;
        ASSERT_EQ(two.groups.size(), one.groups.size());
        for (size_t g = 0; g < one.groups.size(); ++g) {
            EXPECT_EQ(two.groups[g].materialName, one.groups[g].materialName);
            EXPECT_EQ(two.groups[g].triangleCount, 4 * one.groups[g].triangleCount);
        }
        // Four corners per unsplit face, a 3 x 3 grid per split one.
        EXPECT_EQ(two.vertices.size(), one.vertices.size() / 4 * 9) << name;
        ASSERT_EQ(two.triangles.size(), 4 * one.triangles.size()) << name;

        // The same surface area and the same signed UV area in both sets (a
        // flipped triangle would cancel its share).
        double sums[2][3] = {};
        const ReadMesh* meshes[2] = {&one, &two};
        for (int m = 0; m < 2; ++m) {
            for (const auto& t : meshes[m]->triangles) {
                sums[m][0] += area(*meshes[m], t);
                sums[m][1] += uvArea2(*meshes[m], t, 0);
                sums[m][2] += uvArea2(*meshes[m], t, 1);
            }
        }
        // The tolerance is relative to the unsplit sum. As a negative tolerance can never be met,
        // this also fails when a set's signed UV area comes out negative, even if both meshes
        // agree.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sums[1][k], sums[0][k], 1e-6 * sums[0][k]) << name << " measure " << k;

        // Every split vertex lies where its light-map UV falls on the unsplit
        // mesh, with the attributes found there: the light map shows the same
        // picture.
        for (size_t v = 0; v < two.vertices.size(); ++v) {
            const auto& vertex = two.vertices[v];
            bool found = false;
            for (const auto& t : one.triangles) {
                const float* a = one.vertices[t[0]].data() + 18;
                const float* b = one.vertices[t[1]].data() + 18;
                const float* c = one.vertices[t[2]].data() + 18;
                // d is twice the triangle's signed area in light-map UV, and wa, wb and wc are the
                // barycentric weights of the split vertex. With corners (0,0), (1,0), (0,1) and
                // the point (0.25, 0.5), d is 1, wb 0.25, wc 0.5 and wa 0.25.
                const double d = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) -
                                 (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
                const double pu = double(vertex[18]) - a[0], pv = double(vertex[19]) - a[1];
                const double wb = (pu * (double(c[1]) - a[1]) - pv * (double(c[0]) - a[0])) / d;
                const double wc = ((double(b[0]) - a[0]) * pv - (double(b[1]) - a[1]) * pu) / d;
                const double wa = 1.0 - wb - wc;
                // A negative weight means outside. The small allowance admits vertices on an edge
                // or a corner, whose weights may round to just below zero.
                if (wa < -1e-6 || wb < -1e-6 || wc < -1e-6)
                    continue;
                found = true;
                // Floats 18 and 19 are left out, as they are what the triangle was found by.
                for (int k = 0; k < 18; ++k) {
                    const double expected = wa * one.vertices[t[0]][k] + wb * one.vertices[t[1]][k] +
                                            wc * one.vertices[t[2]][k];
                    EXPECT_NEAR(vertex[k], expected, 1e-5) << name << " vertex " << v << " field " << k;
                }
                break;
            }
            EXPECT_TRUE(found) << name << " vertex " << v << " lies outside every light-map chart";
        }
    }
    // Only whole numbers from 1 to 4096 split the faces.
    for (const char* bad : {"0", "-2", "4097", "x", "2x", "''"}) {
        const std::string command =
            std::string(MAKE_MESHES_BIN) + " " + split.path() + " " + bad + " 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0) << bad;
    }
}

// Every shape of a scene as text that holds each value bit for bit: name,
// UV set names, per vertex position, normal, colour, UVs and frames, the
// source vertex map, and per triangle its indices and material.
std::string describeScene(const Scene& scene)
{
    std::string text;
    // Writes the bit pattern as a decimal number, 1.0f as 1065353216, so that two values differing
    // in the last bit give different texts. std::to_string on the float itself would round such
    // differences away.
    const auto bits = [&text](float value) {
        uint32_t word;
        std::memcpy(&word, &value, 4);
        text += std::to_string(word) + " ";
    };
    const auto vector = [&bits](const Vec3<float>& v) {
        bits(v.x);
        bits(v.y);
        bits(v.z);
    };
    for (uint32_t i = 0; i < scene.getShapeCount(); ++i) {
        const Shape& shape = *scene.getShape(i);
        const VertexList& list = *shape.vertexList;
        text += "shape " + shape.getName() + "\n";
        for (const std::string& set : list.getUVSetNames())
            text += set + " ";
        text += "\n";
        for (uint64_t v = 0; v < list.getVertexCount(); ++v) {
            vector(list.getPosition(v));
            vector(list.getNormal(v));
            const Color color = list.getColor(v);
            for (float channel : {color.r, color.g, color.b, color.a})
                bits(channel);
            for (uint32_t s = 0; s < list.getUVSetCount(); ++s) {
                bits(list.getUV(v, s).x);
                bits(list.getUV(v, s).y);
                vector(list.getTangent(v, s));
                vector(list.getBitangent(v, s));
            }
            text += "\n";
        }
        if (const std::vector<uint32_t>* map = list.getSourceVertexMap()) {
            for (uint32_t vertex : *map)
                text += std::to_string(vertex) + " ";
        }
        text += "\n";
        // The material goes in by name because each load defines its materials anew in a converter
        // of its own, so pointers could differ between equal scenes.
        for (const Triangle& t : shape.triangles) {
            text += std::to_string(t.getVertexIndex(0)) + " " + std::to_string(t.getVertexIndex(1)) + " " +
                    std::to_string(t.getVertexIndex(2)) + " " + t.getMaterial()->getName() + "\n";
        }
    }
    return text;
}

// The files loaded as the scene loader does, one item per file on a work
// server of `threads` threads, which the items share for the work inside
// each file.
std::string loadOnThreads(const std::vector<std::string>& files, uint32_t threads)
{
    sceneiotest::TestConverter converter;
    for (const char* material : {"white", "red", "green"})
        converter.define(material);
    // The thread count goes to the collector as well as to the server: the server runs the items,
    // while the collector works out how many threads each may use inside its file.
    TempShapeCollector collector(&converter, threads);
    {
        WorkServer server(threads, false);
        for (const std::string& file : files)
            server.addWork(new CreateTempShapeWork(file, collector));
        // The files are queued before the start, and the shapes go into the scene only after
        // waitUntilDone(), when no item is still working on the collector.
        server.start();
        server.waitUntilDone();
        std::string error;
        EXPECT_FALSE(server.getError(error)) << error;
    }
    Scene scene;
    collector.addToScene(scene);
    EXPECT_EQ(scene.getShapeCount(), uint32_t(files.size()));
    return describeScene(scene);
}

TEST(Examples, MeshesLoadTheSameOnOneAndOnSeveralThreads)
{
    // The first file much bigger than the others, so that on several
    // threads it finishes last.
    zrtest::TempDir small, big;
    ASSERT_EQ(std::system((std::string(MAKE_MESHES_BIN) + " " + small.path() + " 8").c_str()), 0);
    ASSERT_EQ(std::system((std::string(MAKE_MESHES_BIN) + " " + big.path() + " 64").c_str()), 0);
    const std::vector<std::string> files = {big.file("room.qtm"), small.file("tallBox.qtm"),
        small.file("shortBox.qtm")};
    zrtest::StdoutCapture out;
    // The single-thread text is the reference for the runs below. Its shapes must stand in the
    // order the files were queued, which on several threads may differ from the order they finish
    // in.
    const std::string one = loadOnThreads(files, 1);
    ASSERT_NE(one.find("shape room\n"), std::string::npos);
    EXPECT_LT(one.find("shape room\n"), one.find("shape tallBox\n"));
    EXPECT_LT(one.find("shape tallBox\n"), one.find("shape shortBox\n"));
    // Repeated because the scheduling varies from run to run. The texts are compared inside
    // EXPECT_TRUE so that a mismatch doesn't print two huge strings.
    for (uint32_t threads : {2u, 4u, 8u}) {
        for (int run = 0; run < 3; ++run)
            EXPECT_TRUE(loadOnThreads(files, threads) == one) << threads << " threads, run " << run;
    }
    // A file read alone splits its triangles' and vertices' work over all
    // the threads.
    const std::string alone = loadOnThreads({big.file("room.qtm")}, 1);
    // The room was queued first, so its text alone must be the beginning of the text of all three.
    EXPECT_EQ(one.find(alone), 0u);
    for (uint32_t threads : {3u, 8u})
        EXPECT_TRUE(loadOnThreads({big.file("room.qtm")}, threads) == alone) << threads << " threads";
}

TEST(Examples, FilesShareTheLoadersThreads)
{
    sceneiotest::TestConverter converter;
    // The expected share is threads / files rounded up, and at least 1: 8 threads over 3 files
    // give 3 each, slightly more than 8 in total, and 0 threads still give 1.
    struct Case {
        uint32_t threads;
        uint32_t files;
        uint32_t perFile;
    } cases[] = {{1, 1, 1}, {8, 1, 8}, {8, 3, 3}, {8, 8, 1}, {8, 20, 1}, {2, 3, 1}, {0, 2, 1}};
    for (const Case& c : cases) {
        TempShapeCollector collector(&converter, c.threads);
        collector.itemCount = c.files;
        EXPECT_EQ(collector.threadsPerFile(), c.perFile) << c.threads << " threads, " << c.files << " files";
    }
}

TEST(Examples, SceneFileHoldsTheRoom)
{
    std::vector<SceneCompactBase*> raw;
    zrtest::StdoutCapture out;
    const bool read = readSceneFile(examples + "/room.xml", raw);
    const std::string console = out.text();
    // Takes ownership before the first check, so the elements are freed whatever fails below.
    std::vector<std::unique_ptr<SceneCompactBase>> elements(raw.begin(), raw.end());
    EXPECT_TRUE(read);
    EXPECT_EQ(console, "");
    std::vector<std::string> materials, instances, shapes;
    int cameras = 0, lights = 0;
    for (const auto& e : elements) {
        // The elements come as base pointers; the casts sort them by kind but keep the order the
        // reader delivered, which the name lists below are compared in.
        if (auto* m = dynamic_cast<XMLMaterialCompact*>(e.get())) {
            materials.push_back(m->name);
            EXPECT_EQ(m->diffuse.scale, 1.0f);
            EXPECT_GT(m->diffuse.color.r, 0.0f);
        } else if (auto* i = dynamic_cast<XMLInstanceCompact*>(e.get())) {
            instances.push_back(i->name);
            shapes.push_back(i->shape);
        } else if (dynamic_cast<XMLCameraCompact*>(e.get())) {
            ++cameras;
        } else if (auto* l = dynamic_cast<XMLLightSourceCompact*>(e.get())) {
            ++lights;
            EXPECT_EQ(l->type, uint32_t(XMLLightSourceBase::LightType::AREA));
            // Centred under the ceiling, shining down (along the negated
            // third column), 0.5 x 0.5.
            EXPECT_EQ(l->objectToWorld.m[12], 0.0f);
            // The matrix is stored by columns: m[12] to m[14] hold the position, so this is the
            // height, and m[8] to m[10] hold the third column, whose y of 1 makes the light shine
            // towards -y.
            EXPECT_GT(l->objectToWorld.m[13], 1.9f);
            EXPECT_LT(l->objectToWorld.m[13], 2.0f);
            EXPECT_EQ(l->objectToWorld.m[9], 1.0f);
            EXPECT_EQ(l->objectToWorld.m[2] + l->objectToWorld.m[4], 0.5f);
        }
    }
    EXPECT_EQ(materials, (std::vector<std::string>{"white", "red", "green"}));
    EXPECT_EQ(instances, (std::vector<std::string>{"room", "tallBox", "shortBox"}));
    EXPECT_EQ(shapes, instances);
    EXPECT_EQ(cameras, 1);
    EXPECT_EQ(lights, 1);
}

TEST(Examples, MeshesBuildWithoutWarningsAndKeepTheirChartsApart)
{
    sceneiotest::TestConverter converter;
    for (const char* material : {"white", "red", "green"})
        converter.define(material);
    TempShapeCollector collector(&converter);
    zrtest::StdoutCapture out;
    for (const char* name : meshNames) {
        CreateTempShapeWork item(examples + "/" + name + ".qtm", collector);
        EXPECT_TRUE(item.execute()) << name;
    }
    const std::string log = out.text();
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    ASSERT_EQ(collector.shapes.size(), 3u);

    // The three meshes are baked into one light map: their "lightmap" charts
    // lie apart by at least twice what the bake grows each of them by (its
    // edge dilation and the one texel of its bilinear fill), and that far
    // from the map's border.
    ZRCComplexTypeInstantiator<ZRConfigBase> config;
    ASSERT_TRUE(readConfigXML(examples + "/bake.xml", config));
    const Vec2<int> resolution = config.frameSettings.resolution.value;
    const int grown = config.textureBakeSettings.edgeDilation.value + 1;
    // Turns texels into UV units. The smaller side has the larger texels in UV, so the distance is
    // enough along both axes; an edge dilation of 3 and a side of 256, for example, would give 4 /
    // 256 = 0.015625.
    const float lightmapBorder = float(grown) / float(std::min(resolution.x, resolution.y));
    // Each chart's box in a UV set, named by its mesh and face.
    struct Box {
        std::string chart;
        // Starts inside out, beyond the 0 to 1 range, so the first UV sets all four bounds.
        float u0 = 2, v0 = 2, u1 = -1, v1 = -1;
    };
    // Tests each chart against the border and each pair once. Two boxes are apart when the gap
    // separates them along one axis, on either side: u from 0.5 to 0.6 and from 0.1 to 0.4 pass a
    // gap of 0.05, since 0.5 >= 0.45, whatever their v.
    const auto checkApart = [](const std::vector<Box>& charts, float border, float gap, const std::string& set) {
        for (size_t i = 0; i < charts.size(); ++i) {
            const Box& a = charts[i];
            EXPECT_GE(a.u0, border) << set << " " << a.chart;
            EXPECT_GE(a.v0, border) << set << " " << a.chart;
            EXPECT_LE(a.u1, 1.0f - border) << set << " " << a.chart;
            EXPECT_LE(a.v1, 1.0f - border) << set << " " << a.chart;
            for (size_t j = 0; j < i; ++j) {
                const Box& b = charts[j];
                const bool apart = a.u0 >= b.u1 + gap || b.u0 >= a.u1 + gap || a.v0 >= b.v1 + gap ||
                                   b.v0 >= a.v1 + gap;
                EXPECT_TRUE(apart) << set << " charts " << b.chart << " and " << a.chart;
            }
        }
    };
    std::vector<Box> lightmapCharts;
    for (const char* name : meshNames) {
        qtm::TempMeshFile file;
        ASSERT_TRUE(file.open(examples + "/" + name + ".qtm", false));
        ASSERT_TRUE(qtm::openTempMesh(file));
        qtm::QuarnTempMeshBase& mesh = *file.mesh;
        EXPECT_EQ(mesh.name, name);
        EXPECT_EQ(mesh.getVersion(), std::string(name) == "room" ? 1u : 2u);
        EXPECT_EQ(mesh.hasVertexColors(), std::string(name) == "tallBox");
        EXPECT_EQ(mesh.uvSetNames, (std::vector<std::string>{"map1", "lightmap"}));
        // Four vertices per face chart.
        std::vector<Box> charts[2];
        // readVertex() must be called though its record is unused here, since the UVs are read
        // from where it leaves the file. Vertex 7 belongs to face 7 / 4 = 1, so it widens the box
        // begun at vertex 4.
        for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
            float record[16];
            mesh.readVertex(record);
            for (int s = 0; s < 2; ++s) {
                float uv[2];
                mesh.readUV(uv);
                if (v % 4 == 0)
                    charts[s].push_back({std::string(name) + " face " + std::to_string(v / 4)});
                Box& b = charts[s].back();
                b.u0 = std::min(b.u0, uv[0]);
                b.v0 = std::min(b.v0, uv[1]);
                b.u1 = std::max(b.u1, uv[0]);
                b.v1 = std::max(b.v1, uv[1]);
            }
        }
        // "map1" keeps each mesh's charts apart.
        checkApart(charts[0], 4.0f / 256.0f, 4.0f / 256.0f, "map1");
        lightmapCharts.insert(lightmapCharts.end(), charts[1].begin(), charts[1].end());
    }
    // 15 faces of four vertices, 60 in all; with charts missing, the check below could pass
    // without having compared them.
    EXPECT_EQ(lightmapCharts.size(), 15u);
    // Two neighbouring charts grow towards each other, so the gap is twice the border.
    checkApart(lightmapCharts, lightmapBorder, 2.0f * lightmapBorder, "lightmap");
}

TEST(Examples, BakeConfigurationReadsWithoutWarnings)
{
    ZRCComplexTypeInstantiator<ZRConfigBase> config;
    zrtest::StdoutCapture out;
    const bool read = readConfigXML(examples + "/bake.xml", config);
    const std::string log = out.text();
    EXPECT_TRUE(read);
    EXPECT_EQ(log, "");
}

// The two halves of the region bake of docs/regions.md: the bake's configuration and
// a region, nothing else.
TEST(Examples, RegionConfigurationsAreTheBakeWithItsHalves)
{
    const struct {
        const char* file;
        Vec2<int> lowerLeft, topRight;
    } halves[] = {
        {"/lower.xml", {0, 0}, {256, 128}},
        {"/upper.xml", {0, 128}, {256, 256}},
    };
    for (const auto& half : halves) {
        SCOPED_TRACE(half.file);
        // The expected configuration is the bake's own with the three region values set by hand,
        // so any other difference in a half's file shows up between the dumps.
        ZRCComplexTypeInstantiator<ZRConfigBase> expected;
        ZRCComplexTypeInstantiator<ZRConfigBase> config;
        zrtest::StdoutCapture out;
        ASSERT_TRUE(readConfigXML(examples + "/bake.xml", expected));
        ASSERT_TRUE(readConfigXML(examples + half.file, config));
        EXPECT_EQ(out.text(), "");
        expected.frameSettings.regionRender.value = true;
        expected.frameSettings.regionLowerLeft.value = half.lowerLeft;
        expected.frameSettings.regionTopRight.value = half.topRight;
        EXPECT_EQ(zrtest::dumpConfig(config), zrtest::dumpConfig(expected));
    }
}

} // namespace
