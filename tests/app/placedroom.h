// The example room placed in the world for whole-program bakes: its meshes
// read back and turned, scaled and moved as a place says (or, as a
// control, rounded as floats round them there and moved back), its scene
// file with its lamp and camera placed alike, baked by each kind of bake,
// and the means of each face of what came out.
#pragma once

#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "platescene.h"
#include "programrunner.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "schema/pcbaketarget.h"
#include "schema/texturebakesettings.h"
#include "sceneio/tempmesh.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace placedroom {

// A number as the scene files take it, exactly.
inline std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return text;
}

// The scene `xml` drawn `factor` times as large: every instance's
// placement, and where the lamp and the camera stand.
inline std::string drawnLarger(const std::string& xml, double factor)
{
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t at = xml.find("<ObjectToWorld>", from);
        if (at == std::string::npos) {
            out += xml.substr(from);
            return out;
        }
        const size_t end = xml.find("</ObjectToWorld>", at);
        const bool instance = xml.rfind("<Instance>", at) != std::string::npos
            && (xml.rfind("<LightSource>", at) == std::string::npos
                || xml.rfind("<Instance>", at) > xml.rfind("<LightSource>", at))
            && (xml.rfind("<Camera>", at) == std::string::npos || xml.rfind("<Instance>", at) > xml.rfind("<Camera>", at));
        out += xml.substr(from, at - from) + "<ObjectToWorld>";
        size_t cell = at;
        for (int row = 0; row < 4; ++row) {
            out += "<r>";
            for (int column = 0; column < 4; ++column) {
                const size_t open = xml.find("<c>", cell) + 3;
                const size_t close = xml.find("</c>", open);
                double v = std::strtod(xml.substr(open, close - open).c_str(), nullptr);
                if (row < 3 && (column == 3 || instance)) {
                    v *= factor;
                }
                out += "<c>" + number(v) + "</c>";
                cell = close;
            }
            out += "</r>";
        }
        out += "</ObjectToWorld>";
        from = end + std::strlen("</ObjectToWorld>");
    }
}

// The example scene's placements (room.xml): rows, the translation in the
// fourth column.
struct Placement {
    const char* mesh;
    double rows[3][4];
};

const Placement PLACEMENTS[] = {
    {"room", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
    {"tallBox", {{0.956305, 0, 0.292372, -0.4}, {0, 1, 0, 0}, {-0.292372, 0, 0.956305, -0.35}}},
    {"shortBox", {{0.956305, 0, -0.292372, 0.4}, {0, 1, 0, 0}, {0.292372, 0, 0.956305, 0.3}}},
};

// The example's mesh read back and placed in the world, then turned (and
// scaled) by the rows of `frame` and moved by its fourth column, with every
// coordinate rounded to float there; with `control` the rounded
// coordinates are moved back by that column, which is exact. Normals are
// turned by the placement and the frame (a scale keeps their direction);
// UVs, colours and groups stay as they are.
inline bool placedMesh(const Placement& placement, const double frame[3][4], bool control, sceneiotest::MeshSpec& out)
{
    qtm::TempMeshFile file;
    const std::string path = std::string(THEQUARN_EXAMPLES_DIR) + "/" + placement.mesh + ".qtm";
    if (!file.open(path, false) || !qtm::openTempMesh(file)) {
        return false;
    }
    qtm::QuarnTempMeshBase& mesh = *file.mesh;
    out = sceneiotest::MeshSpec();
    out.version = mesh.getVersion();
    out.name = mesh.name;
    out.colors = mesh.hasVertexColors();
    out.uvSetNames = mesh.uvSetNames;
    const auto& m = placement.rows;
    for (int k = 0; k < 3; ++k) {
        out.boundsMin[k] = INFINITY;
        out.boundsMax[k] = -INFINITY;
    }
    for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
        float record[16] = {};
        mesh.readVertex(record);
        double world[3], normal[3];
        for (int r = 0; r < 3; ++r) {
            world[r] = m[r][0] * record[0] + m[r][1] * record[1] + m[r][2] * record[2] + m[r][3];
            normal[r] = m[r][0] * record[3] + m[r][1] * record[4] + m[r][2] * record[5];
        }
        // A frame's uniform scale (its first column's length) is taken
        // back out of the normals.
        const double size = std::sqrt(frame[0][0] * frame[0][0] + frame[1][0] * frame[1][0] + frame[2][0] * frame[2][0]);
        const double unit = std::fabs(size - 1.0) > 1e-9 ? size : 1.0;
        float p[3], n[3];
        for (int r = 0; r < 3; ++r) {
            const double* f = frame[r];
            const double moved = double(float(f[0] * world[0] + f[1] * world[1] + f[2] * world[2] + f[3]));
            p[r] = float(control ? moved - f[3] : moved);
            n[r] = float((f[0] * normal[0] + f[1] * normal[1] + f[2] * normal[2]) / unit);
            out.boundsMin[r] = std::min(out.boundsMin[r], p[r]);
            out.boundsMax[r] = std::max(out.boundsMax[r], p[r]);
        }
        out.addVertex(p[0], p[1], p[2], n[0], n[1], n[2], record + 12);
        for (size_t s = 0; s < mesh.uvSetNames.size(); ++s) {
            float uv[2];
            mesh.readUV(uv);
            out.uvs.insert(out.uvs.end(), uv, uv + 2);
        }
    }
    for (const qtm::TempMeshGroup& group : mesh.groups) {
        sceneiotest::MeshSpec::Group g;
        g.material = group.materialName;
        for (uint32_t t = 0; t < group.triangleCount; ++t) {
            uint32_t corners[3];
            mesh.readTriangle(corners);
            g.indices.insert(g.indices.end(), corners, corners + 3);
        }
        out.groups.push_back(g);
    }
    return !file.failed();
}

constexpr int SIZE = 48;
constexpr int FACES = 15;

// The mean of the 8 x 8 texels wholly inside of each face's chart: face f of the
// three meshes has cell (f % 4, f / 4) of the light map, 12 texels at this
// size (as the issue's 9 x 9 texels a face), its chart inset by 1.5; row r
// holds v from r / SIZE to (r + 1) / SIZE.
inline std::vector<double> faceMeans(Frame& frame)
{
    std::vector<double> means(FACES, 0.0);
    std::vector<float> channels[3];
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
        LayerT<float>* layer = frame.getFloatLayer(names[c]);
        EXPECT_TRUE(layer) << names[c];
        channels[c].assign(size_t(SIZE) * SIZE, 0.0f);
        if (layer) {
            layer->readRegion(Region(frame.getResolution()), channels[c].data(), -1);
        }
    }
    for (int f = 0; f < FACES; ++f) {
        const int u0 = (f % 4) * 12 + 2, v0 = (f / 4) * 12 + 2;
        double sum = 0.0;
        for (int v = v0; v < v0 + 8; ++v) {
            for (int u = u0; u < u0 + 8; ++u) {
                const size_t i = size_t(v) * SIZE + size_t(u);
                sum += (double(channels[0][i]) + channels[1][i] + channels[2][i]) / 3.0;
            }
        }
        means[f] = sum / 64.0;
    }
    return means;
}

// Where and how the example is placed: moved by `shift`, turned and drawn
// `scale` times as large about the origin.
struct Place {
    const char* name;
    double shift[3];
    // Turned by `degrees` about the axis, the lamp with the room or only
    // moved with it (turned about the vertical through it, it keeps its
    // own square, whose corners would round differently from its
    // control's: its light by 12 % at 1e6).
    double axis[3];
    double degrees;
    bool lampTurned;
    // Drawn this many times as large about the origin, before the shift
    // (the lamp, turned with the room, scaled alike).
    double scale = 1.0;
};

// The place's rows: its turn and scale, its shift in the fourth column.
inline void placeFrame(const Place& place, double frame[3][4])
{
    const double a = place.degrees * 3.141592653589793 / 180.0;
    const double* x = place.axis;
    const double n = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    const double k[3] = {x[0] / n, x[1] / n, x[2] / n};
    const double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            frame[i][j] = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j];
        }
        frame[i][3] = place.shift[i];
    }
    frame[0][1] -= s * k[2];
    frame[0][2] += s * k[1];
    frame[1][0] += s * k[2];
    frame[1][2] -= s * k[0];
    frame[2][0] -= s * k[1];
    frame[2][1] += s * k[0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            frame[i][j] *= place.scale;
        }
    }
}

// The rows of `frame` times those of `m` (3 x 4 each), as matrix cells,
// the translations rounded to float and moved back by the frame's for the
// control, as the far coordinates round them. Unless `turned`, m's first
// three columns stay as they are: only its place follows the frame.
inline std::vector<std::vector<std::string>> placedRows(
    const double frame[3][4], const double m[3][4], bool control, bool turned = true)
{
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < 4; ++j) {
            double v = j == 3 ? frame[i][3] : 0.0;
            for (int k = 0; k < 3; ++k) {
                v += (turned || j == 3 ? frame[i][k] : double(i == k)) * m[k][j];
            }
            if (j == 3 && control) {
                v = double(float(v)) - frame[i][3];
            }
            row.push_back(number(v));
        }
        rows.push_back(row);
    }
    rows.push_back({"0", "0", "0", "1"});
    return rows;
}

// room.xml with its instances in place (the meshes hold world coordinates)
// and its camera and lamp placed by the frame (the lamp's square turned
// only if `lampTurned`), their positions rounded to float there and, for
// the control, moved back by the shift; the lamp at `lampHeight` instead of
// 1.99 (0.01 under the ceiling) where one is given.
inline std::string placedRoomXml(
    const double frame[3][4], bool lampTurned, bool control, const char* lampHeight = nullptr)
{
    std::string text = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    if (lampHeight) {
        const std::string height = "<c>1.99</c>";
        const size_t at = text.find(height);
        EXPECT_NE(at, std::string::npos);
        text.replace(at, height.size(), std::string("<c>") + lampHeight + "</c>");
    }
    const std::string open = "<ObjectToWorld>", close = "</ObjectToWorld>";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t end = text.find(close, at);
        const size_t owner = text.rfind("<Instance>", at);
        const bool instance = owner != std::string::npos && text.find("</Instance>", owner) > at;
        const size_t lamp = text.rfind("<LightSource>", at);
        const bool turned = lampTurned || lamp == std::string::npos || text.find("</LightSource>", lamp) < at;
        double m[3][4];
        size_t c = at;
        for (int k = 0; k < 12; ++k) {
            c = text.find("<c>", c) + 3;
            m[k / 4][k % 4] = std::strtod(text.c_str() + c, nullptr);
        }
        const double identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        const auto rows = instance ? placedRows(identity, identity, false) : placedRows(frame, m, control, turned);
        std::string block = open;
        for (const auto& row : rows) {
            block += apptest::matrixRow(row);
        }
        block += close;
        text.replace(at, end + close.size() - at, block);
    }
    return text;
}

enum class Bake { Direct, DefaultGI, MonteCarloCache, PhotonGather, Vertex, Rnm, Points, Camera };
const char* const BAKE_NAMES[] = {"direct", "default GI", "MonteCarlo over the path tracer cache",
    "final gather over a photon map", "vertex bake", "RNM", "point cloud bake", "camera render"};

// A camera render's image is SIZE x SIZE; its "faces" are the means of its
// CAMERA_BLOCKS x CAMERA_BLOCKS blocks.
constexpr int CAMERA_BLOCKS = 4;

inline std::vector<double> blockMeans(Frame& frame)
{
    const Resolution resolution = frame.getResolution();
    const int width = int(resolution.width), height = int(resolution.height);
    std::vector<float> channels[3];
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
        LayerT<float>* layer = frame.getFloatLayer(names[c]);
        EXPECT_TRUE(layer) << names[c];
        channels[c].assign(size_t(width) * size_t(height), 0.0f);
        if (layer) {
            layer->readRegion(Region(resolution), channels[c].data(), -1);
        }
    }
    std::vector<double> means(CAMERA_BLOCKS * CAMERA_BLOCKS, 0.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const int block = (y * CAMERA_BLOCKS / height) * CAMERA_BLOCKS + x * CAMERA_BLOCKS / width;
            means[size_t(block)] += (double(channels[0][i]) + channels[1][i] + channels[2][i]) / 3.0;
        }
    }
    const double texels = double(width) * height / double(CAMERA_BLOCKS * CAMERA_BLOCKS);
    for (double& m : means) {
        m /= texels;
    }
    return means;
}

// What a bake adds to the example: instances beside it (their scene text,
// and their meshes, which hold world coordinates), the lamp's height (null
// keeps its 1.99, 0.01 under the ceiling), a change of the configuration
// after the bake's own, and a tag naming the bake's folder.
struct ExampleExtras {
    std::string tag;
    std::string sceneXml;
    std::vector<sceneiotest::MeshSpec> meshes;
    const char* lampHeight = nullptr;
    std::function<void(ZRConfigBase&)> edit;
};

// The light of a point of a vertex or point cloud bake: the first three
// values (a vertex's colour), or each channel's first harmonic.
inline double pointLight(const FloatArrayPointSample& point, Bake bake)
{
    if (bake == Bake::Points) {
        return (double(point.values[0]) + point.values[9] + point.values[18]) / 3.0;
    }
    return (double(point.values[0]) + point.values[1] + point.values[2]) / 3.0;
}

// The points of a cloud grouped by the face they lie on (the plane of the
// turned-back point and normal), as lists of indices; from the control.
// With `floorLeftOut`, the points on the floor's plane are left out: each
// is a corner where the floor meets a wall or a box, whose shadow rays
// start on one side or the other of the surface it meets as the corner's
// last bit falls, dark or lit (at the origin, the room turned by 1e-4
// degrees more flips two of them). Turned about an oblique axis, every
// coordinate of such a corner is rounded.
inline std::vector<std::vector<size_t>> pointFaces(
    const std::vector<const FloatArrayPointSample*>& points, const Place& place, bool floorLeftOut = false)
{
    double R[3][4];
    placeFrame(place, R);
    std::map<std::vector<long>, std::vector<size_t>> faces;
    for (size_t i = 0; i < points.size(); ++i) {
        const FloatArrayPointSample& point = *points[i];
        double p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                p[r] += R[k][r] * (&point.position.x)[k];
                n[r] += R[k][r] * (&point.normal.x)[k];
            }
        }
        if (floorLeftOut && std::fabs(p[1]) < 0.02) {
            continue;
        }
        const double d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2];
        faces[{std::lround(n[0] * 20), std::lround(n[1] * 20), std::lround(n[2] * 20), std::lround(d * 20)}]
            .push_back(i);
    }
    std::vector<std::vector<size_t>> out;
    for (auto& face : faces) {
        out.push_back(std::move(face.second));
    }
    return out;
}

struct LitBake {
    std::vector<double> faces;
    std::string output;
    // A vertex or point bake's points, file by file.
    std::vector<std::unique_ptr<PointCloud>> clouds;
    std::vector<const FloatArrayPointSample*> points;
};

// The example scene placed as `place` says (at the origin unless `far`),
// baked as `bake` says: a 48 x 48 light map of its three instances, their
// vertices, the points of their meshes or a 48 x 48 image through its
// camera. GI bakes run on one thread (the caches' records fall in the
// order the threads reach them), `draw` > 0 a tile size that seeds the
// prepass's paths anew; with `sceneBias` the render bias is 0, chosen from
// the scene's size. `extras` adds to the scene and the configuration.
inline LitBake bakeExample(const zrtest::TempDir& dir, const Place& place, bool far, Bake bake, int draw = 0,
    bool sceneBias = false, const ExampleExtras* extras = nullptr)
{
    const std::string name = std::string(place.name) + (far ? "_far_" : "_origin_") + std::to_string(int(bake))
        + "_" + std::to_string(draw) + (sceneBias ? "_bias0" : "") + (extras ? "_" + extras->tag : "");
    const std::string sub = dir.file(name);
    EXPECT_EQ(mkdir(sub.c_str(), 0777), 0);
    EXPECT_EQ(mkdir((sub + "/out").c_str(), 0777), 0);
    double frame[3][4];
    placeFrame(place, frame);
    std::string sceneXml = placedRoomXml(frame, place.lampTurned, !far, extras ? extras->lampHeight : nullptr);
    if (extras) {
        sceneXml.insert(sceneXml.rfind("</ZRScene>"), extras->sceneXml);
    }
    std::vector<std::string> args = {dir.write(name + "/room.xml", sceneXml)};
    for (const Placement& p : PLACEMENTS) {
        sceneiotest::MeshSpec spec;
        EXPECT_TRUE(placedMesh(p, frame, !far, spec)) << p.mesh;
        args.push_back(sub + "/" + p.mesh + ".qtm");
        EXPECT_TRUE(sceneiotest::writeMesh(args.back(), spec)) << p.mesh;
    }
    for (size_t m = 0; extras && m < extras->meshes.size(); ++m) {
        args.push_back(sub + "/extra" + std::to_string(m) + ".qtm");
        EXPECT_TRUE(sceneiotest::writeMesh(args.back(), extras->meshes[m]));
    }
    const bool gi = bake == Bake::DefaultGI || bake == Bake::MonteCarloCache || bake == Bake::PhotonGather;
    const std::string config = apptest::writeExampleBake(dir, name + "/bake.xml", [&](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = gi ? 1 : 2;
        if (draw > 0) {
            c.frameSettings.tileSize.value = Vec2<int>(draw, draw);
        }
        c.aaSettings.minSampleRate.value = 0;
        c.aaSettings.maxSampleRate.value = 0;
        if (sceneBias) {
            c.renderSettings.bias.value = 0.0f;
        }
        c.giSettings.enableGI.value = gi;
        if (bake == Bake::MonteCarloCache) {
            c.giSettings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
            c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
            c.giSettings.mcRays.value = 64;
        } else if (bake == Bake::PhotonGather) {
            c.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
            c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        }
        if (bake == Bake::Rnm) {
            c.textureBakeSettings.renderComponents.illumination.value = false;
            c.textureBakeSettings.renderComponents.rnm.value = true;
        }
        for (const char* surface : {"room", "tallBox", "shortBox"}) {
            ZRCType<std::string> target("element", surface);
            c.vertexBakeSettings.targetSurfaces.add(&target);
        }
        c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
        c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
        for (const char* surface : {"room", "tallBox", "shortBox"}) {
            ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
            target.input.value = surface;
            target.outputFile.value = std::string(surface) + ".pc";
            target.sourceType.setValue(PCSourceEnum::Shape);
            c.pointCloudBakeSettings.targets.add(&target);
        }
        if (bake == Bake::Camera) {
            c.frameSettings.renderType.setValue(RenderType::Render);
            c.frameSettings.cameraName.value = "camera";
        }
        if (extras && extras->edit) {
            extras->edit(c);
        }
    });
    const char* action = bake == Bake::Vertex ? "-vb"
        : bake == Bake::Points                ? "-pb"
        : bake == Bake::Camera                ? "-r"
                                              : "-b";
    args.insert(args.end(), {action, "-x", config, "-od", "out", "-o", "room"});
    const apptest::ProgramRun run = apptest::runProgram(args, sub);
    EXPECT_EQ(run.status, 0) << run.output;
    LitBake result;
    result.output = run.output;
    if (run.status != 0) {
        return result;
    }
    if (bake == Bake::Vertex || bake == Bake::Points) {
        const std::vector<std::string> files = bake == Bake::Vertex
            ? std::vector<std::string>{"room_targets_tpIllumination.pc"}
            : std::vector<std::string>{"room_room.pc", "room_tallBox.pc", "room_shortBox.pc"};
        for (const std::string& file : files) {
            result.clouds.emplace_back(new FloatArrayPointCloud(27));
            EXPECT_TRUE(loadPointCloud(sub + "/out/" + file, *result.clouds.back())) << file;
            for (const PointSample* sample : result.clouds.back()->samples) {
                result.points.push_back(static_cast<const FloatArrayPointSample*>(sample));
            }
        }
        return result;
    }
    if (bake == Bake::Camera) {
        const std::unique_ptr<Frame> image = apptest::readExrLayers(sub + "/out/room_shape_beauty.exr");
        EXPECT_TRUE(image) << "the camera's image";
        if (image) {
            result.faces = blockMeans(*image);
        }
        return result;
    }
    // RNM: a map per basis direction, their faces one after another.
    const std::vector<std::string> maps = bake == Bake::Rnm
        ? std::vector<std::string>{"tpRnm 0", "tpRnm 1", "tpRnm 2"}
        : std::vector<std::string>{"tpIllumination"};
    for (const std::string& map : maps) {
        const std::unique_ptr<Frame> image = apptest::readExrLayers(sub + "/out/room_lightmap_" + map + ".exr");
        if (image) {
            const std::vector<double> faces = faceMeans(*image);
            result.faces.insert(result.faces.end(), faces.begin(), faces.end());
        }
    }
    return result;
}

// The far bake's points in the order of the control's: a far point lies
// where its control's does moved by the shift, exactly (the control's
// coordinates are the far ones moved back), with the same normal; null
// where none does. A place drawn at a power of two of the size holds its
// points at exactly that multiple of the control's.
inline std::vector<const FloatArrayPointSample*> matchPoints(const std::vector<const FloatArrayPointSample*>& control,
    const std::vector<const FloatArrayPointSample*>& far, const Place& place)
{
    using Key = std::vector<float>;
    const auto key = [](const FloatArrayPointSample& p, const double* shift, double scale) {
        return Key{float((double(p.position.x) - shift[0]) / scale), float((double(p.position.y) - shift[1]) / scale),
            float((double(p.position.z) - shift[2]) / scale), p.normal.x, p.normal.y, p.normal.z};
    };
    const double none[3] = {0.0, 0.0, 0.0};
    std::map<Key, const FloatArrayPointSample*> byPlace;
    for (const FloatArrayPointSample* p : far) {
        byPlace[key(*p, place.shift, place.scale)] = p;
    }
    std::vector<const FloatArrayPointSample*> out;
    for (const FloatArrayPointSample* p : control) {
        const auto found = byPlace.find(key(*p, none, 1.0));
        out.push_back(found == byPlace.end() ? nullptr : found->second);
    }
    return out;
}

// The face means of a cloud's points, by the control's faces.
inline std::vector<double> cloudFaceMeans(const std::vector<const FloatArrayPointSample*>& points,
    const std::vector<std::vector<size_t>>& faces, Bake bake)
{
    std::vector<double> means;
    for (const std::vector<size_t>& face : faces) {
        double sum = 0.0;
        for (const size_t i : face) {
            EXPECT_TRUE(points[i]) << "a far point missing";
            sum += points[i] ? pointLight(*points[i], bake) : 0.0;
        }
        means.push_back(sum / double(face.size()));
    }
    return means;
}

} // namespace placedroom
} // namespace zr
