// Small models baked alone, the main job in process on 1 and 8 render
// threads, no preview, quiet log: the light map of a box 0.5 and 0.005
// across standing in a yard 10 across; the light map of a prop (the
// example's short box drawn at 0.3 of its size) in the example room; the
// points of a vase 0.25 across and of a cup 0.1 across (their vertices,
// source type Shape) in a room 10 across; and nine probes read from a point
// file over a yard 1 across. And levels of many small models in one bake:
// 25, 100 and 400 copies of the example's short box drawn at 0.1 on the
// example room's floor (a vertex bake of them all; a light map of 100 with
// the room's), the points of 10 and 40 boxes 0.05 across in a yard 10
// across (one target each), and a box 0.1, 0.05 or 0.02 across at the
// centre of a flat ground 10 x 10, both in one vertex bake.
//
// A level's props over a terrain: the light map of 250 and 1,000 boxes
// 0.3 across scattered over a terrain 400 across of 4 m quads, GI off
// (what it costs before the bake grows with the props, not with the props
// times the terrain's triangles). Each row writes its scene, meshes and
// configuration into a temporary folder once and bakes from within it,
// reading the files as the program does. Reports the wall time per run and
// the growth of the process's peak resident memory during the run.
//
// With THEQUARN_SMALLMODELS_SCENES set to a folder, the program only writes
// each row's files into a subfolder of it named after the row, with a file
// `command` holding the thequarn arguments that run the same job from
// there (the render threads left to -rt), and exits: so that the program of
// any landing can be timed on the same scenes
// (scripts/bench-smallmodels.sh).
#include "app/commandline.h"
#include "app/configcheck.h"
#include "app/imagebake.h"
#include "app/outputformat.h"
#include "app/rioimpl.h"
#include "app/startup.h"
#include "app/vertexbake.h"
#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/layer.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "schema/configroot.h"
#include "sceneio/tempmesh.h"
#include "xml/xmldeserializer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zr;

const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

// ---------------------------------------------------------------------------
// Meshes

struct Vertex {
    float p[3];
    float n[3];
    float uv[2];
};

struct Mesh {
    std::string name;
    std::vector<Vertex> vertices;
    std::vector<uint32_t> triangles;
};

// Appends a quad, its corners counter-clockwise seen from the side `normal`
// points to, with its UV chart in cell `cell` of a 3 x 2 grid, inset so that
// the bake's edge dilation stays within the cell.
void addQuad(Mesh& mesh, const float corners[4][3], const float normal[3], int cell)
{
    const float width = 1.0f / 3.0f, height = 0.5f, inset = 8.0f / 256.0f;
    const float u0 = float(cell % 3) * width + inset, v0 = float(cell / 3) * height + inset;
    const float u1 = u0 + width - 2.0f * inset, v1 = v0 + height - 2.0f * inset;
    const float uvs[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    const uint32_t base = uint32_t(mesh.vertices.size());
    for (int k = 0; k < 4; ++k) {
        mesh.vertices.push_back({{corners[k][0], corners[k][1], corners[k][2]}, {normal[0], normal[1], normal[2]},
            {uvs[k][0], uvs[k][1]}});
    }
    for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
        mesh.triangles.push_back(base + k);
    }
}

// A box `side` across and high standing on y = 0 around the y axis, without
// its bottom face, its faces facing out (the faces of the example's boxes).
Mesh box(const std::string& name, float side)
{
    const float h = side / 2.0f, t = side;
    const float faces[5][4][3] = {
        {{-h, t, h}, {h, t, h}, {h, t, -h}, {-h, t, -h}},
        {{-h, 0, h}, {h, 0, h}, {h, t, h}, {-h, t, h}},
        {{h, 0, -h}, {-h, 0, -h}, {-h, t, -h}, {h, t, -h}},
        {{-h, 0, -h}, {-h, 0, h}, {-h, t, h}, {-h, t, -h}},
        {{h, 0, h}, {h, 0, -h}, {h, t, -h}, {h, t, h}},
    };
    const float normals[5][3] = {{0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}};
    Mesh mesh{name, {}, {}};
    for (int f = 0; f < 5; ++f) {
        addQuad(mesh, faces[f], normals[f], f);
    }
    return mesh;
}

// The inside of a box `side` across and `height` high standing on y = 0
// around the y axis, its faces facing in: a yard (ground and three walls,
// open towards +z and the sky) or, `closed`, a room (ceiling and front wall
// too).
Mesh enclosure(const std::string& name, float side, float height, bool closed)
{
    const float h = side / 2.0f, t = height;
    const float faces[6][4][3] = {
        {{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}},
        {{-h, 0, -h}, {h, 0, -h}, {h, t, -h}, {-h, t, -h}},
        {{-h, 0, h}, {-h, 0, -h}, {-h, t, -h}, {-h, t, h}},
        {{h, 0, -h}, {h, 0, h}, {h, t, h}, {h, t, -h}},
        {{-h, t, -h}, {h, t, -h}, {h, t, h}, {-h, t, h}},
        {{h, 0, h}, {-h, 0, h}, {-h, t, h}, {h, t, h}},
    };
    const float normals[6][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    Mesh mesh{name, {}, {}};
    for (int f = 0; f < (closed ? 6 : 4); ++f) {
        addQuad(mesh, faces[f], normals[f], f);
    }
    return mesh;
}

// A profile of (radius, height) pairs from the axis at the bottom up to an
// open rim, revolved about the y axis in `segments` steps: a lathe mesh
// facing out, the seam's column doubled for the UVs (u around, v up).
Mesh lathe(const std::string& name, const std::vector<std::pair<float, float>>& profile, int segments)
{
    Mesh mesh{name, {}, {}};
    const int rows = int(profile.size());
    const double pi = 3.14159265358979;
    for (int j = 0; j <= segments; ++j) {
        // The angle runs clockwise seen from above, so that each quad below
        // is counter-clockwise seen from outside.
        const double phi = 2.0 * pi * double(j % segments) / double(segments);
        const double c = std::cos(phi), s = -std::sin(phi);
        for (int i = 0; i < rows; ++i) {
            const auto& before = profile[size_t(i > 0 ? i - 1 : i)];
            const auto& after = profile[size_t(i + 1 < rows ? i + 1 : i)];
            // The profile's tangent turned a quarter outwards.
            double nr = after.second - before.second, ny = -(after.first - before.first);
            const double length = std::sqrt(nr * nr + ny * ny);
            nr /= length;
            ny /= length;
            const float r = profile[size_t(i)].first, y = profile[size_t(i)].second;
            mesh.vertices.push_back({{float(r * c), y, float(r * s)}, {float(nr * c), float(ny), float(nr * s)},
                {float(j) / float(segments), float(i) / float(rows - 1)}});
        }
    }
    for (int j = 0; j < segments; ++j) {
        for (int i = 0; i + 1 < rows; ++i) {
            const uint32_t a = uint32_t(j * rows + i), b = a + uint32_t(rows), c = b + 1, d = a + 1;
            // A quad at the pole is one triangle: its corners on the axis
            // coincide.
            if (profile[size_t(i)].first > 0.0f) {
                mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
            }
            mesh.triangles.insert(mesh.triangles.end(), {a, c, d});
        }
    }
    return mesh;
}

// A vase or cup profile, `across` wide and `high` tall: a foot, a belly, a
// neck and a flared rim, from fractions of the radius and height.
std::vector<std::pair<float, float>> vesselProfile(float across, float high, bool cup)
{
    static const float VASE[][2] = {{0.0f, 0.0f}, {0.55f, 0.0f}, {0.6f, 0.03f}, {0.75f, 0.1f}, {0.92f, 0.22f},
        {1.0f, 0.36f}, {0.95f, 0.5f}, {0.78f, 0.64f}, {0.52f, 0.78f}, {0.42f, 0.86f}, {0.46f, 0.94f},
        {0.56f, 1.0f}};
    static const float CUP[][2] = {{0.0f, 0.0f}, {0.6f, 0.0f}, {0.66f, 0.04f}, {0.74f, 0.12f}, {0.8f, 0.24f},
        {0.85f, 0.38f}, {0.89f, 0.52f}, {0.92f, 0.66f}, {0.95f, 0.78f}, {0.97f, 0.88f}, {0.99f, 0.95f},
        {1.0f, 1.0f}};
    std::vector<std::pair<float, float>> profile;
    for (const auto& point : cup ? CUP : VASE) {
        profile.emplace_back(point[0] * across / 2.0f, point[1] * high);
    }
    return profile;
}

// Writes the mesh through the program's own writer (version 2, one UV set
// "map1", one group of material "white"); false when a write fails.
bool writeMesh(const std::string& path, const Mesh& mesh)
{
    qtm::TempMeshFile file;
    if (!file.open(path, true)) {
        return false;
    }
    qtm::QuarnTempMeshV2* writer = new qtm::QuarnTempMeshV2;
    file.mesh = writer;
    writer->bind(file);
    writer->name = mesh.name;
    writer->vertexCount = uint32_t(mesh.vertices.size());
    writer->uvSetNames = {"map1"};
    writer->groups.push_back({"white", uint32_t(mesh.triangles.size() / 3)});
    for (int k = 0; k < 3; ++k) {
        writer->boundsMin[k] = INFINITY;
        writer->boundsMax[k] = -INFINITY;
        for (const Vertex& v : mesh.vertices) {
            writer->boundsMin[k] = std::min(writer->boundsMin[k], v.p[k]);
            writer->boundsMax[k] = std::max(writer->boundsMax[k], v.p[k]);
        }
    }
    writer->writeHeader();
    for (const Vertex& v : mesh.vertices) {
        const float record[16] = {v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        writer->writeVertex(record);
        writer->writeUV(v.uv);
    }
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        writer->writeTriangle(&mesh.triangles[t]);
    }
    return file.close();
}

// ---------------------------------------------------------------------------
// Scene and configuration files

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

// A matrix of rows as the scene files write it: a uniform scale and a
// translation.
std::string objectToWorld(double scale, double x, double y, double z)
{
    const std::string s = number(scale);
    return "<ObjectToWorld><r><c>" + s + "</c><c>0</c><c>0</c><c>" + number(x) + "</c></r><r><c>0</c><c>" + s
        + "</c><c>0</c><c>" + number(y) + "</c></r><r><c>0</c><c>0</c><c>" + s + "</c><c>" + number(z)
        + "</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>";
}

// The terrain's height at a grid point (see terrain()).
float terrainHeight(float x, float z)
{
    return float(0.25 * std::sin(double(x) * 0.125) * std::cos(double(z) * 0.1));
}

// The terrain's height at (x, z) as its triangles of 4 m quads give it,
// each quad split from its lower corner to its upper one.
double terrainHeightAt(double x, double z)
{
    const double quad = 4.0, i = std::floor((x + 200.0) / quad), j = std::floor((z + 200.0) / quad);
    const float x0 = float(-200.0 + i * quad), z0 = float(-200.0 + j * quad), x1 = x0 + 4.0f, z1 = z0 + 4.0f;
    const double u = (x - x0) / quad, v = (z - z0) / quad;
    const double h00 = terrainHeight(x0, z0), h10 = terrainHeight(x1, z0), h01 = terrainHeight(x0, z1),
                 h11 = terrainHeight(x1, z1);
    return u >= v ? h00 + u * (h10 - h00) + v * (h11 - h10) : h00 + v * (h01 - h00) + u * (h11 - h01);
}

struct Placed {
    const char* name;
    const char* shape;
    double x, y, z;
};

// A white diffuse material, a point lamp of colour 1 at `lamp`, a camera
// looking down the z axis from `camera`, and the instances.
std::string sceneXml(const double lamp[3], const double camera[3], const std::vector<Placed>& instances)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRScene>\n"
                      "\t<Material><Name>white</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a>"
                      "</Color><Scale>1</Scale></Diffuse></Material>\n"
                      "\t<Camera><Name>camera</Name><Type>PERSPECTIVE</Type><Fov><x>0.8</x><y>0.8</y></Fov>"
        + objectToWorld(1, camera[0], camera[1], camera[2])
        + "</Camera>\n"
          "\t<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
        + objectToWorld(1, lamp[0], lamp[1], lamp[2]) + "</LightSource>\n";
    for (const Placed& p : instances) {
        xml += std::string("\t<Instance><Name>") + p.name + "</Name><Shape>" + p.shape + "</Shape>"
            + objectToWorld(1, p.x, p.y, p.z) + "</Instance>\n";
    }
    return xml + "</ZRScene>\n";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return bool(out);
}

// `text` with the span from `open` to the end of `close` (the first of
// each) replaced by `with`; empty when either is missing.
std::string replaced(const std::string& text, const std::string& open, const std::string& close,
    const std::string& with)
{
    const size_t from = text.find(open);
    const size_t to = from == std::string::npos ? from : text.find(close, from);
    if (to == std::string::npos) {
        return std::string();
    }
    return text.substr(0, from) + with + text.substr(to + close.size());
}

// A light map of the one instance `target` over its "map1" charts, 256 x
// 256, GI at its defaults.
std::string lightMapConfig(const std::string& target)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n"
           "\t<FrameSettings>\n\t\t<renderType>TextureBake</renderType>\n"
           "\t\t<resolution><x>256</x><y>256</y></resolution>\n\t\t<imageFormat>EXR</imageFormat>\n"
           "\t\t<autoThreads>true</autoThreads>\n\t\t<autoThreadsSubtract>0</autoThreadsSubtract>\n"
           "\t</FrameSettings>\n\t<GISettings>\n\t\t<enableGI>true</enableGI>\n\t</GISettings>\n"
           "\t<TextureBakeSettings>\n\t\t<uvSet>map1</uvSet>\n"
           "\t\t<RenderComponents><illumination>true</illumination></RenderComponents>\n"
           "\t\t<targets><BakeTextureTarget><textureName>"
        + target + "map</textureName><targetSurfaces><BakeShape><target>" + target
        + "</target></BakeShape></targetSurfaces></BakeTextureTarget></targets>\n"
          "\t</TextureBakeSettings>\n</ZRConfig>\n";
}

// examples/points-bake.xml with its one target `target` in place of the
// example's cloud.
std::string pointBakeConfig(const std::string& target)
{
    return replaced(readText(EXAMPLES + "/points-bake.xml"), "<PCBakeTarget>", "</PCBakeTarget>", target);
}

// A Wexel point cloud of the points, each facing up.
std::string wexelCloud(const std::vector<std::vector<float>>& points)
{
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const std::vector<float>& p : points) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[size_t(k)]);
            high[k] = std::max(high[k], p[size_t(k)]);
        }
    }
    const auto xyz = [](const char* tag, const float* v) {
        return std::string("<") + tag + "><x>" + number(v[0]) + "</x><y>" + number(v[1]) + "</y><z>" + number(v[2])
            + "</z></" + tag + ">";
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<pointCloud>\n<header>\n"
                      "<version>1</version><description>ZR Point Cloud</description><type>wexelPoint</type>"
                      "<typeId>6</typeId><compression>0</compression>\n"
        + xyz("boundingBoxMinCorner", low) + xyz("boundingBoxMaxCorner", high)
        + "\n<objectToWorldMatrix><f>1</f><f>0</f><f>0</f><f>0</f><f>0</f><f>1</f><f>0</f><f>0</f>"
          "<f>0</f><f>0</f><f>1</f><f>0</f><f>0</f><f>0</f><f>0</f><f>1</f></objectToWorldMatrix>\n"
          "<numPoints>"
        + std::to_string(points.size())
        + "</numPoints><pointSize>28</pointSize><numVariables>3</numVariables>\n"
          "<variableDefinition><variableName>position</variableName><dataTypeSize>4</dataTypeSize>"
          "<dataTypeCount>3</dataTypeCount></variableDefinition>\n"
          "<variableDefinition><variableName>index</variableName><dataTypeSize>4</dataTypeSize>"
          "<dataTypeCount>1</dataTypeCount></variableDefinition>\n"
          "<variableDefinition><variableName>normal</variableName><dataTypeSize>4</dataTypeSize>"
          "<dataTypeCount>3</dataTypeCount></variableDefinition>\n</header>\n<body>\n";
    const float up[3] = {0, 1, 0};
    for (size_t i = 0; i < points.size(); ++i) {
        xml += "<wexelPoint>" + xyz("position", points[i].data()) + "<index>" + std::to_string(i) + "</index>"
            + xyz("normal", up) + "</wexelPoint>\n";
    }
    return xml + "</body>\n</pointCloud>\n";
}

// ---------------------------------------------------------------------------
// Rows

// What a row runs from its folder: the scene and mesh files, the action and
// the output name; the configuration is bake.xml, the outputs go to out/.
struct Job {
    std::vector<std::string> sceneFiles;
    uint32_t action = TEXTURE_BAKE;
    std::string output;
    bool ok = true;
};

const char* const CONFIG = "bake.xml";
const char* const OUTPUT_DIR = "out/";

Job boxInYard(const std::string& dir, float side)
{
    Job job{{"yard.xml", "yard.qtm", "box.qtm"}, TEXTURE_BAKE, "box"};
    const double lamp[3] = {2, 4, 2}, camera[3] = {0, 1.5, 8};
    job.ok = writeMesh(dir + "/yard.qtm", enclosure("yard", 10.0f, 2.0f, false))
        && writeMesh(dir + "/box.qtm", box("box", side))
        && writeText(dir + "/yard.xml", sceneXml(lamp, camera, {{"yard", "yard", 0, 0, 0}, {"box", "box", 1, 0, 1}}))
        && writeText(dir + "/" + CONFIG, lightMapConfig("box"));
    return job;
}

// The example room as it is, and its short box drawn at 0.3 of its size on
// the floor in front of the tall box: its light map alone, as
// examples/bake.xml bakes the room's.
Job propInExampleRoom(const std::string& dir)
{
    Job job{{"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"}, TEXTURE_BAKE, "prop"};
    for (const char* mesh : {"room.qtm", "tallBox.qtm", "shortBox.qtm"}) {
        std::error_code error;
        std::filesystem::copy_file(
            EXAMPLES + "/" + mesh, dir + "/" + mesh, std::filesystem::copy_options::overwrite_existing, error);
        job.ok = job.ok && !error;
    }
    std::string scene = readText(EXAMPLES + "/room.xml");
    const size_t end = scene.rfind("</ZRScene>");
    job.ok = job.ok && end != std::string::npos;
    if (job.ok) {
        scene.insert(end, "\t<Instance><Name>prop</Name><Shape>shortBox</Shape>" + objectToWorld(0.3, -0.35, 0, 0.55)
                + "</Instance>\n");
    }
    const std::string config = replaced(readText(EXAMPLES + "/bake.xml"), "<targetSurfaces>", "</targetSurfaces>",
        "<targetSurfaces><BakeShape><target>prop</target></BakeShape></targetSurfaces>");
    job.ok = job.ok && !config.empty() && writeText(dir + "/room.xml", scene) && writeText(dir + "/" + CONFIG, config);
    return job;
}

// The vertices of a vessel standing in a room 10 across and 3 high, lit by
// a lamp under its ceiling.
Job vesselInRoom(const std::string& dir, float across, float high, bool cup)
{
    const std::string name = cup ? "cup" : "vase";
    Job job{{"room.xml", "room.qtm", name + ".qtm"}, POINTCLOUD_BAKE, name};
    const double lamp[3] = {0, 2.8, 0}, camera[3] = {0, 1.5, 4.5};
    job.ok = writeMesh(dir + "/room.qtm", enclosure("room", 10.0f, 3.0f, true))
        && writeMesh(dir + "/" + name + ".qtm", lathe(name, vesselProfile(across, high, cup), 24))
        && writeText(dir + "/room.xml", sceneXml(lamp, camera, {{"room", "room", 0, 0, 0}, {name.c_str(), name.c_str(), 0.5, 0, 0.5}}))
        && writeText(dir + "/" + CONFIG,
            pointBakeConfig("<PCBakeTarget><input>" + name + "</input><outputFile>" + name
                + ".pc</outputFile><sourceType>Shape</sourceType></PCBakeTarget>"));
    return job;
}

// Nine probes 0.3 apart, 0.001 over the ground of a yard 1 across (walls
// 0.25 high), read from points.xml as examples/points-bake.xml reads the
// example's.
Job probesOverYard(const std::string& dir)
{
    Job job{{"yard.xml", "yard.qtm"}, POINTCLOUD_BAKE, "probes"};
    std::vector<std::vector<float>> points;
    for (int i = -1; i <= 1; ++i) {
        for (int j = -1; j <= 1; ++j) {
            points.push_back({0.3f * float(i), 0.001f, 0.3f * float(j)});
        }
    }
    const double lamp[3] = {0.2, 0.8, 0.2}, camera[3] = {0, 0.4, 1.5};
    std::string config = readText(EXAMPLES + "/points-bake.xml");
    const std::string example = "examples/points.xml";
    const size_t at = config.find("<input>" + example + "</input>");
    job.ok = at != std::string::npos;
    if (job.ok) {
        config.replace(at + 7, example.size(), "points.xml");
    }
    job.ok = job.ok && writeMesh(dir + "/yard.qtm", enclosure("yard", 1.0f, 0.25f, false))
        && writeText(dir + "/yard.xml", sceneXml(lamp, camera, {{"yard", "yard", 0, 0, 0}}))
        && writeText(dir + "/points.xml", wexelCloud(points)) && writeText(dir + "/" + CONFIG, config);
    return job;
}

// A vertex bake of the instances `targets` (their illumination, GI at its
// defaults).
std::string vertexBakeConfig(const std::vector<std::string>& targets)
{
    std::string config = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n"
                         "\t<FrameSettings><renderType>VertexBake</renderType><cameraName>camera</cameraName>"
                         "</FrameSettings>\n\t<GISettings><enableGI>true</enableGI></GISettings>\n"
                         "\t<VertexBakeSettings><VertexBakeComponents><illumination>true</illumination>"
                         "</VertexBakeComponents><targetSurfaces>";
    for (const std::string& target : targets) {
        config += "<element>" + target + "</element>";
    }
    return config + "</targetSurfaces></VertexBakeSettings>\n</ZRConfig>\n";
}

// A level: the example room without its boxes, and `side` x `side` copies
// of its short box drawn at 0.1 (0.06 across) on its floor, `pitch` apart,
// every copy a target. A vertex bake of them, or (`lightMap`) one 512 x 512
// light map of them all and one of the room.
Job propsInExampleRoom(const std::string& dir, int side, double pitch, bool lightMap)
{
    Job job{{"room.xml", "room.qtm", "shortBox.qtm"}, lightMap ? uint32_t(TEXTURE_BAKE) : uint32_t(VERTEX_BAKE),
        "props"};
    for (const char* mesh : {"room.qtm", "shortBox.qtm"}) {
        std::error_code error;
        std::filesystem::copy_file(
            EXAMPLES + "/" + mesh, dir + "/" + mesh, std::filesystem::copy_options::overwrite_existing, error);
        job.ok = job.ok && !error;
    }
    std::string scene = readText(EXAMPLES + "/room.xml");
    for (const char* name : {"<Name>tallBox</Name>", "<Name>shortBox</Name>"}) {
        const size_t at = scene.find(name);
        const size_t from = at == std::string::npos ? at : scene.rfind("<Instance>", at);
        const size_t to = from == std::string::npos ? from : scene.find("</Instance>", at);
        job.ok = job.ok && to != std::string::npos;
        if (job.ok) {
            scene.erase(from, to + std::strlen("</Instance>") - from);
        }
    }
    const size_t end = scene.rfind("</ZRScene>");
    job.ok = job.ok && end != std::string::npos;
    std::vector<std::string> names;
    std::string props;
    const double first = -0.5 * pitch * double(side - 1);
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            names.push_back("p" + std::to_string(i) + "_" + std::to_string(j));
            props += "\t<Instance><Name>" + names.back() + "</Name><Shape>shortBox</Shape>"
                + objectToWorld(0.1, first + pitch * i, 0, first + pitch * j) + "</Instance>\n";
        }
    }
    if (job.ok) {
        scene.insert(end, props);
    }
    std::string config = vertexBakeConfig(names);
    if (lightMap) {
        std::string shapes;
        for (const std::string& name : names) {
            shapes += "<BakeShape><target>" + name + "</target></BakeShape>";
        }
        config = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n"
                 "\t<FrameSettings><renderType>TextureBake</renderType><resolution><x>512</x><y>512</y>"
                 "</resolution><imageFormat>EXR</imageFormat></FrameSettings>\n"
                 "\t<GISettings><enableGI>true</enableGI></GISettings>\n"
                 "\t<TextureBakeSettings><uvSet>lightmap</uvSet>"
                 "<RenderComponents><illumination>true</illumination></RenderComponents><targets>"
                 "<BakeTextureTarget><textureName>props</textureName><targetSurfaces>"
            + shapes
            + "</targetSurfaces></BakeTextureTarget><BakeTextureTarget><textureName>room</textureName>"
              "<targetSurfaces><BakeShape><target>room</target></BakeShape></targetSurfaces></BakeTextureTarget>"
              "</targets></TextureBakeSettings>\n</ZRConfig>\n";
    }
    job.ok = job.ok && writeText(dir + "/room.xml", scene) && writeText(dir + "/" + CONFIG, config);
    return job;
}

// `count` boxes 0.05 across in a row through a yard 10 across, one point
// target each (their vertices, source type Shape).
Job boxPointsInYard(const std::string& dir, int count)
{
    Job job{{"yard.xml", "yard.qtm", "box.qtm"}, POINTCLOUD_BAKE, "boxes"};
    const double lamp[3] = {2, 4, 2}, camera[3] = {0, 1.5, 8};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("b" + std::to_string(i));
    }
    std::vector<Placed> placed = {{"yard", "yard", 0, 0, 0}};
    std::string targets;
    for (int i = 0; i < count; ++i) {
        // Ten to a row, 0.8 apart, over the middle of the ground.
        placed.push_back({names[size_t(i)].c_str(), "box", -3.6 + 0.8 * (i % 10), 0, -3.0 + 0.8 * (i / 10)});
        targets += "<PCBakeTarget><input>" + names[size_t(i)] + "</input><outputFile>" + names[size_t(i)]
            + ".pc</outputFile><sourceType>Shape</sourceType></PCBakeTarget>";
    }
    job.ok = writeMesh(dir + "/yard.qtm", enclosure("yard", 10.0f, 2.0f, false))
        && writeMesh(dir + "/box.qtm", box("box", 0.05f)) && writeText(dir + "/yard.xml", sceneXml(lamp, camera, placed))
        && writeText(dir + "/" + CONFIG, pointBakeConfig(targets));
    return job;
}

// A box `side` across standing at the centre of a flat ground 10 x 10 (one
// quad, one instance), a point lamp above, both targets of one vertex bake:
// the ground's box has its centre inside the box's.
Job boxAndGroundVertices(const std::string& dir, float side)
{
    Job job{{"ground.xml", "ground.qtm", "box.qtm"}, VERTEX_BAKE, "boxground"};
    const float h = 5.0f;
    const float corners[4][3] = {{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}};
    const float up[3] = {0, 1, 0};
    Mesh ground{"ground", {}, {}};
    addQuad(ground, corners, up, 0);
    const double lamp[3] = {1, 4, 1}, camera[3] = {0, 1.5, 8};
    job.ok = writeMesh(dir + "/ground.qtm", ground) && writeMesh(dir + "/box.qtm", box("box", side))
        && writeText(dir + "/ground.xml", sceneXml(lamp, camera, {{"ground", "ground", 0, 0, 0}, {"box", "box", 0, 0, 0}}))
        && writeText(dir + "/" + CONFIG, vertexBakeConfig({"box", "ground"}));
    return job;
}

struct Row {
    const char* name;
    Job (*write)(const std::string& dir);
};

const Row ROWS[] = {
    {"box_0.5_in_yard_10", [](const std::string& dir) { return boxInYard(dir, 0.5f); }},
    {"box_0.005_in_yard_10", [](const std::string& dir) { return boxInYard(dir, 0.005f); }},
    {"prop_in_example_room", propInExampleRoom},
    {"vase_points_in_room_10", [](const std::string& dir) { return vesselInRoom(dir, 0.25f, 0.4f, false); }},
    {"cup_points_in_room_10", [](const std::string& dir) { return vesselInRoom(dir, 0.1f, 0.09f, true); }},
    {"nine_probes_over_yard_1", probesOverYard},
    {"props_25_vertex", [](const std::string& dir) { return propsInExampleRoom(dir, 5, 0.36, false); }},
    {"props_100_vertex", [](const std::string& dir) { return propsInExampleRoom(dir, 10, 0.18, false); }},
    {"props_400_vertex", [](const std::string& dir) { return propsInExampleRoom(dir, 20, 0.09, false); }},
    {"props_100_light_map", [](const std::string& dir) { return propsInExampleRoom(dir, 10, 0.18, true); }},
    {"box_points_10_in_yard_10", [](const std::string& dir) { return boxPointsInYard(dir, 10); }},
    {"box_points_40_in_yard_10", [](const std::string& dir) { return boxPointsInYard(dir, 40); }},
    {"box_0.1_on_ground_10_vertex", [](const std::string& dir) { return boxAndGroundVertices(dir, 0.1f); }},
    {"box_0.05_on_ground_10_vertex", [](const std::string& dir) { return boxAndGroundVertices(dir, 0.05f); }},
    {"box_0.02_on_ground_10_vertex", [](const std::string& dir) { return boxAndGroundVertices(dir, 0.02f); }},
};

// A terrain `across` wide of quads `quad` on a side, rolling gently (a
// quarter metre up and down over 25 to 50), facing up, its "map1" laid
// over it.
Mesh terrain(const std::string& name, float across, float quad)
{
    const int n = int(across / quad + 0.5f);
    Mesh mesh{name, {}, {}};
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = -across / 2.0f + float(i) * quad, z = -across / 2.0f + float(j) * quad;
            mesh.vertices.push_back(
                {{x, terrainHeight(x, z), z}, {0, 1, 0}, {float(i) / float(n), float(j) / float(n)}});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = b + uint32_t(n + 1), d = a + uint32_t(n + 1);
            mesh.triangles.insert(mesh.triangles.end(), {a, d, c, a, c, b});
        }
    }
    return mesh;
}

// `count` boxes 0.3 across scattered (a fixed sequence) over a terrain 400
// across of 4 m quads, each standing at the terrain's height at its centre,
// under a lamp 100 over the middle: their light map, one target of them
// all, 512 x 512, GI off. What it costs before the bake is the bias line's
// look at each box (one index over the terrain serves them all).
Job propsOnTerrain(const std::string& dir, int count)
{
    Job job{{"level.xml", "terrain.qtm", "box.qtm"}, TEXTURE_BAKE, "props"};
    std::vector<Placed> placed = {{"terrain", "terrain", 0, 0, 0}};
    std::vector<std::string> names;
    // The placements point into the names.
    names.reserve(size_t(count));
    uint64_t state = 12345;
    const auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    };
    for (int k = 0; k < count; ++k) {
        names.push_back("prop" + std::to_string(k));
        const double x = 390.0 * (next() - 0.5), z = 390.0 * (next() - 0.5);
        placed.push_back({names.back().c_str(), "box", x, terrainHeightAt(x, z), z});
    }
    const double lamp[3] = {0, 100, 0}, camera[3] = {0, 20, 200};
    std::string surfaces;
    for (const std::string& name : names) {
        surfaces += "<BakeShape><target>" + name + "</target></BakeShape>";
    }
    const std::string config = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n"
                               "\t<FrameSettings><renderType>TextureBake</renderType><resolution><x>512</x><y>512</y>"
                               "</resolution><imageFormat>EXR</imageFormat><autoThreads>true</autoThreads>"
                               "<autoThreadsSubtract>0</autoThreadsSubtract></FrameSettings>\n"
                               "\t<GISettings><enableGI>false</enableGI></GISettings>\n"
                               "\t<TextureBakeSettings><uvSet>map1</uvSet><RenderComponents><illumination>true"
                               "</illumination></RenderComponents><targets><BakeTextureTarget><textureName>props"
                               "</textureName><targetSurfaces>"
        + surfaces + "</targetSurfaces></BakeTextureTarget></targets></TextureBakeSettings>\n</ZRConfig>\n";
    job.ok = writeMesh(dir + "/terrain.qtm", terrain("terrain", 400.0f, 4.0f))
        && writeMesh(dir + "/box.qtm", box("box", 0.3f))
        && writeText(dir + "/level.xml", sceneXml(lamp, camera, placed)) && writeText(dir + "/" + CONFIG, config);
    return job;
}

// The rows of a level's props, registered apart from the models baked
// alone.
const Row LEVEL_ROWS[] = {
    {"props_250_on_terrain_400", [](const std::string& dir) { return propsOnTerrain(dir, 250); }},
    {"props_1000_on_terrain_400", [](const std::string& dir) { return propsOnTerrain(dir, 1000); }},
};

// Writes the row's files into `dir` (made if missing), its empty out/ and
// its `command`: the program's arguments from that folder.
Job writeRow(const Row& row, const std::string& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir + "/" + OUTPUT_DIR, error);
    Job job = row.write(dir);
    job.ok = job.ok && !error;
    std::string command;
    for (const std::string& file : job.sceneFiles) {
        command += file + " ";
    }
    command += std::string(job.action == POINTCLOUD_BAKE ? "-pb" : job.action == VERTEX_BAKE ? "-vb" : "-b") + " -x " + CONFIG + " -od " + OUTPUT_DIR
        + " -o " + job.output + " -q -d\n";
    job.ok = job.ok && writeText(dir + "/command", command);
    return job;
}

// The rows' folders under a temporary folder, written once and removed at
// exit.
class RowFolders {
public:
    RowFolders()
    {
        char pattern[] = "/tmp/smallmodelsXXXXXX";
        const char* made = mkdtemp(pattern);
        root = made ? made : "";
    }
    ~RowFolders()
    {
        if (!root.empty()) {
            std::error_code error;
            std::filesystem::remove_all(root, error);
        }
    }

    const Job& job(const Row& row, std::string& dir)
    {
        dir = root + "/" + row.name;
        auto found = jobs.find(row.name);
        if (found == jobs.end()) {
            found = jobs.emplace(row.name, root.empty() ? Job{{}, 0, "", false} : writeRow(row, dir)).first;
        }
        return found->second;
    }

private:
    std::string root;
    std::map<std::string, Job> jobs;
};

RowFolders& rowFolders()
{
    static RowFolders folders;
    return folders;
}

// ---------------------------------------------------------------------------
// The runs

// The process's peak resident set, in kB, from /proc; -1 where it cannot be
// read.
long peakResidentKB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// Sets the peak back to the resident set now, so that a run's peak is its
// own and not an earlier row's; false where the kernel refuses. The heap's
// free pages are handed back first: a run that reused them would grow less.
bool resetPeakResident()
{
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return bool(clear);
}

// The job as the program runs it after reading its command line: the
// configuration read, the action resolved, the threads fixed as -rt fixes
// them, the configuration checked, then the action's driver (which makes
// the GI cache folders as it writes its caches). The working folder is the row's.
uint32_t runJob(const Job& job, unsigned threads)
{
    ZRCComplexTypeInstantiator<ZRConfigBase> configuration;
    if (!readConfigXML(CONFIG, configuration)) {
        return 0x20000003;
    }
    const uint32_t action = resolveAction(job.action, configuration);
    fixRenderThreads(int32_t(threads), detectCoreCount(), configuration);
    fixRecheckedSettings(configuration);
    if (const uint32_t checked = checkConfiguration(action, configuration)) {
        return checked;
    }
    RunStatistics statistics("Quarn");
    if (action == POINTCLOUD_BAKE) {
        return runPointCloudBakeAction(job.sceneFiles, OUTPUT_DIR, job.output, configuration, action, statistics);
    }
    if (action == VERTEX_BAKE) {
        return runVertexBakeAction(job.sceneFiles, OUTPUT_DIR, job.output, configuration, action, statistics);
    }
    RioImpl reporter(0.1f);
    LayerObserver* observer = nullptr;
    Frame frame(Resolution(0, 0));
    const uint32_t format = selectOutputFormat(OUTPUT_NONE, configuration.frameSettings.imageFormat.getValue());
    const uint32_t code = runImageBakeAction(job.sceneFiles, OUTPUT_DIR, job.output, configuration, action, true,
        false, format, statistics, &observer, reporter, false, frame);
    delete observer;
    return code;
}

void emptyOutputs(const std::string& dir)
{
    std::error_code error;
    std::filesystem::remove_all(dir + "/" + OUTPUT_DIR, error);
    std::filesystem::create_directories(dir + "/" + OUTPUT_DIR, error);
}

void BM_SmallModel(benchmark::State& state, const Row& row)
{
    const unsigned threads = unsigned(state.range(0));
    Logger::instance().setLevelEnabled(LOG_INFO | LOG_PROGRESS | LOG_WARNING | LOG_BENCH, false);
    registerCreationHooks();
    std::string dir;
    const Job& job = rowFolders().job(row, dir);
    if (!job.ok) {
        state.SkipWithError("the scene could not be written");
        return;
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    double growthMB = 0.0;
    bool peakOwn = true;
    for (auto _ : state) {
        state.PauseTiming();
        emptyOutputs(dir);
        peakOwn = resetPeakResident() && peakOwn;
        const long before = peakResidentKB();
        state.ResumeTiming();
        const uint32_t code = runJob(job, threads);
        state.PauseTiming();
        growthMB = std::max(growthMB, double(peakResidentKB() - before) / 1024.0);
        state.ResumeTiming();
        if (code != 0) {
            state.SkipWithError(("the bake ended with status " + std::to_string(code)).c_str());
            break;
        }
    }
    std::filesystem::current_path(previous);
    // Without the reset the figure is the growth past every earlier row's
    // peak, a lower bound.
    state.counters[peakOwn ? "peakRSSGrowthMB" : "peakRSSGrowthMB_atLeast"] = growthMB;
}

void registerRows()
{
    for (size_t row = 0; row < sizeof(ROWS) / sizeof(ROWS[0]); ++row) {
        benchmark::RegisterBenchmark((std::string("BM_SmallModel/") + ROWS[row].name).c_str(),
            [row](benchmark::State& state) { BM_SmallModel(state, ROWS[row]); })
            ->Arg(1)
            ->Arg(8)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    }
}

// A level's props over a terrain.
void registerLevelRows()
{
    for (const Row& row : LEVEL_ROWS) {
        benchmark::RegisterBenchmark((std::string("BM_SmallModel/") + row.name).c_str(),
            [&row](benchmark::State& state) { BM_SmallModel(state, row); })
            ->Arg(1)
            ->Arg(8)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    }
}

// Writes every row's folder under `root`; the exit status.
int writeScenes(const std::string& root)
{
    int status = 0;
    std::vector<Row> rows(std::begin(ROWS), std::end(ROWS));
    rows.insert(rows.end(), std::begin(LEVEL_ROWS), std::end(LEVEL_ROWS));
    for (const Row& row : rows) {
        const std::string dir = root + "/" + row.name;
        if (!writeRow(row, dir).ok) {
            std::fprintf(stderr, "Could not write the scene of %s into %s\n", row.name, dir.c_str());
            status = 1;
        } else {
            std::printf("%s\n", dir.c_str());
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // As the program's main: denormals count as 0 here and in the threads
    // started later.
    _mm_setcsr(_mm_getcsr() | 0x8040);
    if (const char* scenes = std::getenv("THEQUARN_SMALLMODELS_SCENES"); scenes && *scenes) {
        return writeScenes(scenes);
    }
    registerRows();
    registerLevelRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
