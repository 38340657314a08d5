// Bakes far from the world's origin. The example room (its meshes, placed
// by the example's matrices) moved along x, against a control baked at the
// origin from the same meshes with their coordinates rounded as floats round
// them at that distance: the best single-precision input can give, so what
// differs is the renderer's own arithmetic. And a plate so far out that its
// texels cannot be told apart, which a bake must say instead of baking it
// wrong in silence.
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
#include <functional>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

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
bool placedMesh(const Placement& placement, const double frame[3][4], bool control, sceneiotest::MeshSpec& out)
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

// The lamps a room is lit by: a point light of colour 1 at (0, 1.5, 0.5),
// or the example's own square area light 0.01 under the ceiling (with 16
// shadow samples, colour 4), each placed at x and scaled as the room is.
// Both are free of the scene's scale: the point light does not weaken with
// distance, and the area light's light follows the angle it fills.
enum class Lamp { Point, Example };

// A number as the scene files take it, exactly.
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.17g", v);
    return text;
}

// The example's materials and instances (each in place: the meshes hold
// world coordinates), lit by `lamp` at x, its lengths times `scale`. The
// lamp's photons, for photon maps, carry `photonIntensity`.
std::string roomSceneXml(double x, double scale = 1.0, Lamp lamp = Lamp::Point, double photonIntensity = 0.0)
{
    using apptest::matrixRow;
    const std::string photons = photonIntensity > 0.0
        ? "<DiffusePhotons>20000</DiffusePhotons><PhotonIntensity>" + number(photonIntensity) + "</PhotonIntensity>"
        : std::string();
    std::string xml = "<?xml version=\"1.0\"?>\n<ZRScene>\n";
    const struct {
        const char* name;
        const char* rgb[3];
    } materials[] = {{"white", {"0.75", "0.75", "0.75"}}, {"red", {"0.65", "0.06", "0.05"}},
        {"green", {"0.12", "0.45", "0.15"}}};
    for (const auto& m : materials) {
        xml += std::string("<Material><Name>") + m.name + "</Name><Diffuse><Color><r>" + m.rgb[0] + "</r><g>"
            + m.rgb[1] + "</g><b>" + m.rgb[2] + "</b><a>1</a></Color><Scale>1</Scale></Diffuse></Material>\n";
    }
    if (lamp == Lamp::Point) {
        xml += "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
               "<ObjectToWorld>"
            + matrixRow({"1", "0", "0", number(x)}) + matrixRow({"0", "1", "0", number(1.5 * scale)})
            + matrixRow({"0", "0", "1", number(0.5 * scale)}) + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld>"
            + photons + "</LightSource>\n";
    } else {
        const std::string side = number(0.25 * scale);
        xml += "<LightSource><Name>lamp</Name><Type>AREA</Type><ShadowSamples>16</ShadowSamples>"
               "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>"
            + matrixRow({"0", side, "0", number(x)}) + matrixRow({"0", "0", "1", number(1.99 * scale)})
            + matrixRow({side, "0", "0", "0"}) + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld>" + photons
            + "</LightSource>\n";
    }
    for (const Placement& p : PLACEMENTS) {
        xml += std::string("<Instance><Name>") + p.mesh + "</Name><Shape>" + p.mesh + "</Shape><ObjectToWorld>"
            + matrixRow({"1", "0", "0", "0"}) + matrixRow({"0", "1", "0", "0"}) + matrixRow({"0", "0", "1", "0"})
            + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></Instance>\n";
    }
    return xml + "</ZRScene>\n";
}

constexpr int SIZE = 48;
constexpr int FACES = 15;

// The mean of the 8 x 8 texels wholly inside of each face's chart: face f of the
// three meshes has cell (f % 4, f / 4) of the light map, 12 texels at this
// size (as the issue's 9 x 9 texels a face), its chart inset by 1.5; row r
// holds v from r / SIZE to (r + 1) / SIZE.
std::vector<double> faceMeans(Frame& frame)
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

// How the room is lit: direct light alone, GI by MonteCarlo alone, or the
// default GI (final gather over an irradiance cache, the path tracer cache
// as its secondary).
enum class Lighting { Direct, MonteCarlo, DefaultGI };

// The room's light map at `shift` (or its control), lit as `lighting`
// says, under a sky of 0.5; its face means, empty when the bake failed.
// MonteCarlo alone with 512 rays, so the faces' GI is free of caches and
// its noise (1 to 2 % where the moved bake's paths part from the
// control's) below the tolerance; each texel's paths follow its own seed,
// so every run bakes the same on any number of threads. The default GI's
// caches place their records in the order the threads reach the texels,
// so it bakes on one thread, the same every run; its path tracer prepass
// seeds each tile's paths by the tile's place, so a `tile` size (0 keeps
// the default) is another draw of the same estimate.
struct RoomBake {
    std::vector<double> means;
    std::string output;
};

// Where and how the room is drawn: at `shift` along x (or its control),
// its lengths times `scale`, lit by `lamp`.
struct RoomDrawing {
    double shift = 0.0;
    bool control = false;
    double scale = 1.0;
    Lamp lamp = Lamp::Point;
    double photonIntensity = 0.0;
};

// The room drawn as `drawing` says, baked into dir/name/ at SIZE x SIZE
// under a sky of 0.5 with the example's configuration changed by `edit`.
RoomBake bakeDrawnRoom(const zrtest::TempDir& dir, const std::string& name, const RoomDrawing& drawing,
    const std::function<void(ZRConfigBase&)>& edit)
{
    const std::string sub = dir.file(name);
    EXPECT_EQ(mkdir(sub.c_str(), 0777), 0);
    EXPECT_EQ(mkdir((sub + "/out").c_str(), 0777), 0);
    std::vector<std::string> args = {dir.write(name + "/room.xml",
        roomSceneXml(drawing.control ? 0.0 : drawing.shift, drawing.scale, drawing.lamp, drawing.photonIntensity))};
    const double s = drawing.scale;
    const double drawn[3][4] = {{s, 0, 0, drawing.shift}, {0, s, 0, 0}, {0, 0, s, 0}};
    for (const Placement& p : PLACEMENTS) {
        sceneiotest::MeshSpec spec;
        EXPECT_TRUE(placedMesh(p, drawn, drawing.control, spec)) << p.mesh;
        args.push_back(sub + "/" + p.mesh + ".qtm");
        EXPECT_TRUE(sceneiotest::writeMesh(args.back(), spec)) << p.mesh;
    }
    const std::string config = apptest::writeExampleBake(dir, name + "/bake.xml", [&](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        c.frameSettings.autoThreads.value = false;
        c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
        c.environmentSettings.skyLightColor.value = Color(0.5f, 0.5f, 0.5f, 1.0f);
        edit(c);
    });
    args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room"});
    const apptest::ProgramRun run = apptest::runProgram(args, sub);
    EXPECT_EQ(run.status, 0) << run.output;
    RoomBake bake;
    bake.output = run.output;
    if (run.status != 0) {
        return bake;
    }
    const std::unique_ptr<Frame> frame = apptest::readExrLayers(sub + "/out/room_lightmap_tpIllumination.exr");
    if (frame) {
        bake.means = faceMeans(*frame);
    }
    return bake;
}

RoomBake bakeRoom(const zrtest::TempDir& dir, double shift, bool control, Lighting lighting, int tile = 0)
{
    const char* const lit[] = {"_direct", "_gi", "_defaultgi"};
    const std::string name = std::string(control ? "control" : "moved") + std::to_string(int(std::log10(shift)))
        + lit[int(lighting)] + (tile > 0 ? "_tile" + std::to_string(tile) : "");
    RoomDrawing drawing;
    drawing.shift = shift;
    drawing.control = control;
    return bakeDrawnRoom(dir, name, drawing, [&](ZRConfigBase& c) {
        c.frameSettings.renderThreads.value = lighting == Lighting::DefaultGI ? 1 : 2;
        if (tile > 0) {
            c.frameSettings.tileSize.value = Vec2<int>(tile, tile);
        }
        c.giSettings.enableGI.value = lighting != Lighting::Direct;
        if (lighting == Lighting::MonteCarlo) {
            c.giSettings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
            c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
            c.giSettings.mcRays.value = 256;
        }
    });
}

const char* const FACE_NAMES[FACES] = {"floor", "ceiling", "back wall", "left wall", "right wall", "tall top",
    "tall front", "tall back", "tall left", "tall right", "short top", "short front", "short back", "short left",
    "short right"};

// The lines a bake gives for texels, and the load for triangles, narrower
// than the floats' spacing at their place.
const char* const UNRESOLVED = "cannot be told apart";
const char* const UNRESOLVED_GEOMETRY = "its geometry cannot be resolved";

// Every face of the room at each shift against its control: within 3 %
// of the face and 1 % of the brightest face. The second term holds what
// single precision itself moves: a shading point at 1e6 lies on a grid of
// 0.0625, so a texel on a shadow's edge may fall on either side of it (a
// texel is 1.6 % of a face; the floor's direct light at 1e6 differs by two
// of them), and the faces the lamp barely reaches differ by a few such
// texels. Before the offsets followed the coordinates, shadow rays from the
// rotated boxes' faces started behind them at 1e6 (a face 52 % dark), and
// gather rays behind their faces (GI faces 29 to 38 % dark).
void expectTheRoomAsItsControl(Lighting lighting)
{
    const char* const lit[] = {"direct", "gi"};
    zrtest::TempDir dir;
    for (const double shift : {1e5, 1e6}) {
        SCOPED_TRACE(testing::Message() << lit[int(lighting)] << " at " << shift);
        const RoomBake control = bakeRoom(dir, shift, true, lighting);
        const RoomBake moved = bakeRoom(dir, shift, false, lighting);
        ASSERT_EQ(control.means.size(), size_t(FACES));
        ASSERT_EQ(moved.means.size(), size_t(FACES));
        // The room's texels and triangles are wider than the floats'
        // spacing even at 1e6.
        EXPECT_EQ(moved.output.find(UNRESOLVED), std::string::npos) << moved.output;
        EXPECT_EQ(moved.output.find(UNRESOLVED_GEOMETRY), std::string::npos) << moved.output;
        const double brightest = *std::max_element(control.means.begin(), control.means.end());
        for (int f = 0; f < FACES; ++f) {
            const double c = control.means[f], m = moved.means[f];
            std::printf("%s %.0e face %2d %-12s control %.5f moved %.5f (%+.2f %%)\n", lit[int(lighting)], shift,
                f, FACE_NAMES[f], c, m, c > 0.0 ? 100.0 * (m / c - 1.0) : 0.0);
            EXPECT_NEAR(m, c, 0.03 * c + 0.01 * brightest) << FACE_NAMES[f];
        }
    }
}

TEST(FarFromTheOrigin, TheRoomsDirectLightIsThatOfItsRoundedControl)
{
    expectTheRoomAsItsControl(Lighting::Direct);
}

TEST(FarFromTheOrigin, TheRoomsGlobalIlluminationIsThatOfItsRoundedControl)
{
    expectTheRoomAsItsControl(Lighting::MonteCarlo);
}

// The default GI (one prepass path a texel) is itself a noisy estimate:
// its path tracer cache holds a few thousand points of one path each, and
// a bake far out parts from its control's paths after a bounce or two,
// which makes it another draw. So each face's mean over six draws (tile
// sizes that seed the prepass's paths anew) is held within 3 % of the
// control's mean over the same draws and twice the standard error of the
// difference, from the control draws' own spread (at the origin the dim
// box faces spread by 2 to 7 % from draw to draw). Before the path tracer
// cache's bounces left along their own line, its lookups took points of
// the same face two spacings off it and the gathers counted hit distances
// from the shading point, four box faces lay 7 to 11 % off at 1e6 on
// average over the draws.
TEST(FarFromTheOrigin, TheRoomsDefaultGlobalIlluminationIsThatOfItsRoundedControl)
{
    const int tiles[] = {8, 12, 16, 24, 32, 40};
    const double n = double(std::size(tiles));
    zrtest::TempDir dir;
    for (const double shift : {1e5, 1e6}) {
        SCOPED_TRACE(testing::Message() << "default GI at " << shift);
        std::vector<double> sum(FACES, 0.0), squares(FACES, 0.0), moved(FACES, 0.0);
        for (const int tile : tiles) {
            const RoomBake control = bakeRoom(dir, shift, true, Lighting::DefaultGI, tile);
            const RoomBake far = bakeRoom(dir, shift, false, Lighting::DefaultGI, tile);
            ASSERT_EQ(control.means.size(), size_t(FACES));
            ASSERT_EQ(far.means.size(), size_t(FACES));
            EXPECT_EQ(far.output.find(UNRESOLVED), std::string::npos) << far.output;
            for (int f = 0; f < FACES; ++f) {
                sum[f] += control.means[f];
                squares[f] += control.means[f] * control.means[f];
                moved[f] += far.means[f] / n;
            }
        }
        for (int f = 0; f < FACES; ++f) {
            const double c = sum[f] / n, m = moved[f];
            const double sd = std::sqrt(std::max(0.0, (squares[f] - n * c * c) / (n - 1.0)));
            const double error = sd * std::sqrt(2.0 / n);
            std::printf("default gi %.0e face %2d %-12s control %.5f moved %.5f (%+.2f %%, draws' spread %.2f %%)\n",
                shift, f, FACE_NAMES[f], c, m, 100.0 * (m / c - 1.0), 100.0 * sd / c);
            EXPECT_NEAR(m, c, 0.03 * c + 2.0 * error) << FACE_NAMES[f];
        }
    }
}

// The warnings a bake gives where floats at an instance lie farther apart
// than its texels or its triangles, naming how far it lies, as one line.
void expectWarning(const std::string& output, const char* what, bool expected, const std::string& extent)
{
    const size_t at = output.find(what);
    EXPECT_EQ(at != std::string::npos, expected) << output;
    if (expected && at != std::string::npos) {
        const size_t start = output.rfind('\n', at) + 1;
        const std::string line = output.substr(start, output.find('\n', at) - start);
        EXPECT_EQ(line.rfind("[WARNING]", 0), 0u) << line;
        EXPECT_NE(line.find("plate reaches " + extent + " from the origin"), std::string::npos) << line;
    }
}

// A square plate under an area lamp, its light map 64 x 64. At 1e7 floats
// lie 1 apart: a plate of 1 has texels 64 times narrower and says so, and
// one of 0.25 cannot even keep its corners apart and says that as well as
// its texels' (measured as the plate was meant, not as it fell together);
// at 1e3 a plate says nothing.
TEST(FarFromTheOrigin, ABakeThatCannotBeRightSaysSo)
{
    const struct {
        double x;
        float size;
        bool texels, triangles;
    } rows[] = {{1e3, 1.0f, false, false}, {1e7, 1.0f, true, false}, {1e7, 0.25f, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "plate of " << row.size << " at " << row.x);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        char at[32], shift[32];
        std::snprintf(at, sizeof(at), "%.1f", row.x + 0.5);
        std::snprintf(shift, sizeof(shift), "%.1f", row.x);
        using apptest::matrixRow;
        const std::string lamp = std::string("<LightSource><Name>lamp</Name><Type>AREA</Type>")
            + "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>" + matrixRow({"0.25", "0", "0", at})
            + matrixRow({"0", "0.25", "0", "0.5"}) + matrixRow({"0", "0", "1", "1"}) + matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></LightSource>\n";
        apptest::Plate plate;
        plate.name = "plate";
        plate.size = row.size;
        // Placed by its instance, so that a plate too small to keep its
        // corners apart there is still a mesh.
        const std::vector<std::vector<std::vector<std::string>>> placement = {
            {{"1", "0", "0", shift}, {"0", "1", "0", "0"}, {"0", "0", "1", "0"}, {"0", "0", "0", "1"}}};
        std::vector<std::string> args = apptest::writePlateScene(dir, {plate}, "bake.xml", 64, {}, placement, lamp);
        args.insert(args.end(), {"-b", "-x", dir.file("bake.xml"), "-od", "out", "-o", "plate"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string extent = row.x > 1e6 ? "1e+07" : "1001";
        expectWarning(run.output, UNRESOLVED, row.texels, extent);
        expectWarning(run.output, UNRESOLVED_GEOMETRY, row.triangles, extent);
    }
}

// How many lines of `output` hold `what`, and how many of them name the
// instance `name` as the far one.
int linesWith(const std::string& output, const char* what, const std::string& name, int& naming)
{
    int lines = 0;
    naming = 0;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (line.find(what) != std::string::npos) {
            ++lines;
            naming += line.find("Instance " + name + " reaches") != std::string::npos ? 1 : 0;
        }
        start = end + 1;
    }
    return lines;
}

// A plate of 1, centred on its origin, with a 64 x 64 light map, lit by a
// point light 1 above its centre, each moved by `at`, in a bake of two
// passes with the default GI (two prepasses and two passes, each with its
// own texel search). Wherever floats lie wider apart than the plate's
// texels the run says so once per far instance: moved across its plane
// the plate keeps its texels apart in the plane but not along its normal;
// moved along x by 1e7 its corners fall together along x (the plate is a
// line); moved along x, y and z together, into one point, where every
// texel read the same 1.0 without a line. A plate stretched 100 to 1 at
// 5,000 has texels wider than the spacing on average (their area) but
// narrower along its short side. Near the origin, and the example room
// there, no line.
TEST(FarFromTheOrigin, AFarPlateSaysItsTexelsAreLostOnceWhereverItIsMoved)
{
    const struct {
        const char* name;
        double at[3];
        // The plate's height along y as placed (its uvs still span 0 to 1).
        const char* height;
        // A second plate at the origin in the same target.
        bool besideANearPlate;
        bool example;
        int lines;
    } rows[] = {
        {"at the origin", {0, 0, 0}, "1", false, false, 0},
        {"across its plane", {0, 0, 1e7}, "1", false, false, 1},
        {"along x in its plane", {1e7, 0, 0}, "1", false, false, 1},
        {"along x, y and z", {1e7, 1e7, 1e7}, "1", false, false, 1},
        {"stretched, along x", {5000, 0, 0}, "0.01", false, false, 1},
        {"beside a plate at the origin", {0, 0, 1e7}, "1", true, false, 1},
        {"the example room at the origin", {0, 0, 0}, "1", false, true, 0},
    };
    using apptest::matrixRow;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const auto twoPassesWithGI = [](ZRConfigBase& c) {
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
            c.giSettings.enableGI.value = true;
            c.textureBakeSettings.renderComponents.illumination.value = true;
            c.textureBakeSettings.renderComponents.indirectIllumination.value = true;
        };
        std::vector<std::string> args;
        if (row.example) {
            args = apptest::exampleSceneFiles();
            const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& c) {
                twoPassesWithGI(c);
                c.frameSettings.resolution.value = Vec2<int>(32, 32);
            });
            args.insert(args.end(), {"-b", "-x", config});
        } else {
            char at[3][32], lampZ[32];
            for (int k = 0; k < 3; ++k) {
                std::snprintf(at[k], sizeof(at[k]), "%.1f", row.at[k]);
            }
            std::snprintf(lampZ, sizeof(lampZ), "%.1f", row.at[2] + 1.0);
            const std::string lamp = std::string("<LightSource><Name>lamp</Name><Type>POINT</Type>")
                + "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>" + matrixRow({"1", "0", "0", at[0]})
                + matrixRow({"0", "1", "0", at[1]}) + matrixRow({"0", "0", "1", lampZ})
                + matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
            apptest::Plate plate;
            plate.name = "plate";
            plate.x = -0.5f;
            plate.y = -0.5f;
            std::vector<apptest::Plate> plates = {plate};
            std::vector<std::vector<std::vector<std::string>>> placements = {
                {{"1", "0", "0", at[0]}, {"0", row.height, "0", at[1]}, {"0", "0", "1", at[2]}, {"0", "0", "0", "1"}}};
            if (row.besideANearPlate) {
                plate.name = "near";
                plates.push_back(plate);
                placements.push_back({});
            }
            args = apptest::writePlateScene(dir, plates, "bake.xml", 64, twoPassesWithGI, placements, lamp);
            args.insert(args.end(), {"-b", "-x", dir.file("bake.xml")});
        }
        args.insert(args.end(), {"-od", "out", "-o", "plate"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        int naming = 0;
        EXPECT_EQ(linesWith(run.output, UNRESOLVED, "plate", naming), row.lines) << run.output;
        EXPECT_EQ(naming, row.lines) << run.output;
    }
}

} // namespace
} // namespace zr

namespace zr {
namespace {

// The example scene itself, lit by its own lamp 0.01 under its ceiling,
// placed far out with its lamp: moved along x, or along the diagonal and
// turned about an oblique axis, so that no face stays in line with an
// axis. Each bake is held face by face against its rounded control (as
// above), within 3 % of the face and 1 % of the brightest face, the
// allowance for texels on a shadow's edge (docs/scenes.md). A shadow ray's
// segment that kept its length from the shading point after its start
// moved along it reached past the lamp into the ceiling: the room's direct
// light fell by a fifth at 1e5 and most of it at 1e6.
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
void placeFrame(const Place& place, double frame[3][4])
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
std::vector<std::vector<std::string>> placedRows(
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
            char number[40];
            std::snprintf(number, sizeof(number), "%.17g", v);
            row.push_back(number);
        }
        rows.push_back(row);
    }
    rows.push_back({"0", "0", "0", "1"});
    return rows;
}

// room.xml with its instances in place (the meshes hold world coordinates)
// and its camera and lamp placed by the frame (the lamp's square turned
// only if `lampTurned`), their positions rounded to float there and, for
// the control, moved back by the shift.
std::string placedRoomXml(const double frame[3][4], bool lampTurned, bool control)
{
    std::string text = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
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

enum class Bake { Direct, DefaultGI, MonteCarloCache, PhotonGather, Vertex, Rnm, Points };
const char* const BAKE_NAMES[] = {"direct", "default GI", "MonteCarlo over the path tracer cache",
    "final gather over a photon map", "vertex bake", "RNM", "point cloud bake"};

// The light of a point of a vertex or point cloud bake: the first three
// values (a vertex's colour), or each channel's first harmonic.
double pointLight(const FloatArrayPointSample& point, Bake bake)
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
std::vector<std::vector<size_t>> pointFaces(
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
// vertices, or the points of their meshes. GI bakes run on one thread (the
// caches' records fall in the order the threads reach them), `draw` > 0 a
// tile size that seeds the prepass's paths anew; with `sceneBias` the
// render bias is 0, chosen from the scene's size.
LitBake bakeExample(
    const zrtest::TempDir& dir, const Place& place, bool far, Bake bake, int draw = 0, bool sceneBias = false)
{
    const std::string name = std::string(place.name) + (far ? "_far_" : "_origin_") + std::to_string(int(bake))
        + "_" + std::to_string(draw) + (sceneBias ? "_bias0" : "");
    const std::string sub = dir.file(name);
    EXPECT_EQ(mkdir(sub.c_str(), 0777), 0);
    EXPECT_EQ(mkdir((sub + "/out").c_str(), 0777), 0);
    double frame[3][4];
    placeFrame(place, frame);
    std::vector<std::string> args = {dir.write(name + "/room.xml", placedRoomXml(frame, place.lampTurned, !far))};
    for (const Placement& p : PLACEMENTS) {
        sceneiotest::MeshSpec spec;
        EXPECT_TRUE(placedMesh(p, frame, !far, spec)) << p.mesh;
        args.push_back(sub + "/" + p.mesh + ".qtm");
        EXPECT_TRUE(sceneiotest::writeMesh(args.back(), spec)) << p.mesh;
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
    });
    const char* action = bake == Bake::Vertex ? "-vb" : bake == Bake::Points ? "-pb" : "-b";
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
std::vector<const FloatArrayPointSample*> matchPoints(const std::vector<const FloatArrayPointSample*>& control,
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
std::vector<double> cloudFaceMeans(const std::vector<const FloatArrayPointSample*>& points,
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

TEST(FarFromTheOrigin, TheExampleUnderItsOwnLampIsAsAtTheOrigin)
{
    const Place alongX5 = {"x1e5", {1e5, 0, 0}, {0, 1, 0}, 0, true};
    const Place alongX6 = {"x1e6", {1e6, 0, 0}, {0, 1, 0}, 0, true};
    // Along x, y and z at 1e5; at 1e6 along x and z, the room turned about
    // its vertical: there the lamp's 0.01 under the ceiling is below the
    // spacing (0.0625) of a height near 1e6, which rounds it onto the
    // ceiling, its rounded control too.
    const Place diagonal5 = {"diagonal1e5", {1e5, 1e5, 1e5}, {1, 2, 3}, 40, true};
    const Place diagonal6 = {"diagonal1e6", {1e6, 0, 1e6}, {0, 1, 0}, 40, false};
    const struct {
        Place place;
        Bake bake;
        int draws;
        // Points where the floor meets another surface left out.
        bool floorLeftOut = false;
    } rows[] = {
        {alongX5, Bake::Direct, 1},
        {alongX6, Bake::Direct, 1},
        {diagonal5, Bake::Direct, 1},
        {diagonal6, Bake::Direct, 1},
        {alongX5, Bake::Vertex, 1},
        {diagonal6, Bake::Vertex, 1},
        {alongX5, Bake::Rnm, 1},
        {alongX5, Bake::Points, 1},
        {diagonal5, Bake::Points, 1, true},
        {alongX5, Bake::DefaultGI, 4},
        {alongX5, Bake::MonteCarloCache, 1},
        {alongX5, Bake::PhotonGather, 1},
    };
    zrtest::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << BAKE_NAMES[int(row.bake)] << " " << row.place.name);
        std::vector<double> control, moved;
        for (int draw = 0; draw < row.draws; ++draw) {
            const int tile = row.draws > 1 ? 8 + 8 * draw : 0;
            const LitBake origin = bakeExample(dir, row.place, false, row.bake, tile);
            const LitBake far = bakeExample(dir, row.place, true, row.bake, tile);
            std::vector<double> c = origin.faces, m = far.faces;
            if (!origin.points.empty()) {
                ASSERT_EQ(origin.points.size(), far.points.size());
                const auto faces = pointFaces(origin.points, row.place, row.floorLeftOut);
                c = cloudFaceMeans(origin.points, faces, row.bake);
                m = cloudFaceMeans(matchPoints(origin.points, far.points, row.place), faces, row.bake);
            }
            ASSERT_FALSE(c.empty());
            ASSERT_EQ(c.size(), m.size());
            control.resize(c.size(), 0.0);
            moved.resize(m.size(), 0.0);
            for (size_t f = 0; f < c.size(); ++f) {
                control[f] += c[f] / row.draws;
                moved[f] += m[f] / row.draws;
            }
        }
        const double brightest = *std::max_element(control.begin(), control.end());
        for (size_t f = 0; f < control.size(); ++f) {
            const double c = control[f], m = moved[f];
            std::printf("%s %s face %2zu control %.5f moved %.5f (%+.2f %%)\n", BAKE_NAMES[int(row.bake)],
                row.place.name, f, c, m, c > 0.0 ? 100.0 * (m / c - 1.0) : 0.0);
            EXPECT_NEAR(m, c, 0.03 * c + 0.01 * brightest) << "face " << f;
        }
    }
}

// A 1 x 1 plate under a ceiling of the same plate 1 above it, lit by a
// square lamp 0.01 under the ceiling, the whole placed far out as above
// (turned about the vertical, z here, with the lamp square kept or turned)
// against the same at the origin: the plate's mean light within 3 %. A
// shadow ray that reached past its lamp by as far as its start moved
// found the ceiling.
TEST(FarFromTheOrigin, APlateUnderALampUnderItsCeilingIsAsAtTheOrigin)
{
    const Place rows[] = {
        {"x1e5", {1e5, 0, 0}, {0, 0, 1}, 0, true},
        {"x1e6", {1e6, 0, 0}, {0, 0, 1}, 0, true},
        {"diagonal1e5", {1e5, 1e5, 1e5}, {0, 0, 1}, 30, true},
        {"diagonal1e6", {1e6, 1e6, 0}, {0, 0, 1}, 30, false},
    };
    for (const Place& place : rows) {
        SCOPED_TRACE(place.name);
        double frame[3][4];
        placeFrame(place, frame);
        double means[2] = {0.0, 0.0};
        for (const bool control : {true, false}) {
            zrtest::TempDir dir;
            ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
            const double floor[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
            const double ceiling[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}};
            const double lamp[3][4] = {{0.25, 0, 0, 0.5}, {0, 0.25, 0, 0.5}, {0, 0, 1, 0.99}};
            std::string lights = "<LightSource><Name>lamp</Name><Type>AREA</Type><ShadowSamples>16</ShadowSamples>"
                                 "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>";
            for (const auto& row : placedRows(frame, lamp, control, place.lampTurned)) {
                lights += apptest::matrixRow(row);
            }
            lights += "</ObjectToWorld></LightSource>\n";
            apptest::Plate bottom, top;
            bottom.name = "bottom";
            top.name = "top";
            const std::vector<std::vector<std::vector<std::string>>> placements = {
                placedRows(frame, floor, control), placedRows(frame, ceiling, control)};
            std::vector<std::string> args = apptest::writePlateScene(dir, {bottom, top}, "bake.xml", 32,
                [](ZRConfigBase& c) {
                    c.frameSettings.imageFormat.setValue(ImageFormatType::EXR);
                    // The bottom plate alone: both share the map's square.
                    c.textureBakeSettings.targets.clear();
                    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
                    target.textureName.value = "lightmap";
                    ZRCComplexTypeInstantiator<BakeShapeBase> shape;
                    shape.target.value = "bottom";
                    target.targetSurfaces.add(&shape);
                    c.textureBakeSettings.targets.add(&target);
                },
                placements, lights);
            args.insert(args.end(), {"-b", "-x", dir.file("bake.xml"), "-od", "out", "-o", "plate"});
            const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.output;
            const std::unique_ptr<Frame> image =
                apptest::readExrLayers(dir.file("out/plate_lightmap_tpIllumination.exr"));
            ASSERT_TRUE(image);
            LayerT<float>* red = image->getFloatLayer("R");
            ASSERT_TRUE(red);
            std::vector<float> texels(32 * 32);
            red->readRegion(Region(image->getResolution()), texels.data(), -1);
            double sum = 0.0;
            for (const float t : texels) {
                sum += t;
            }
            means[control ? 0 : 1] = sum / double(texels.size());
        }
        std::printf("plate %s control %.5f moved %.5f (%+.2f %%)\n", place.name, means[0], means[1],
            100.0 * (means[1] / means[0] - 1.0));
        EXPECT_NEAR(means[1], means[0], 0.03 * means[0]);
    }
}

// How a room drawn small or large is lit: direct light alone; the default
// GI (final gather over an irradiance cache, the path tracer cache as its
// secondary); MonteCarlo over the path tracer cache; final gather over a
// global photon map. Or the example scene itself under its own lamp, by
// direct light: its vertices, its RNM maps, points of its meshes.
enum class ScaledLighting { Direct, DefaultGI, MonteCarloOverCache, GatherOverPhotons, Vertex, Rnm, Points };

const char* const SCALED_LIGHTING[] = {"direct", "default GI", "MonteCarlo over the cache", "gather over photons",
    "vertex bake", "RNM", "point cloud bake"};

// The example's configuration for `lighting`, on one thread (the caches
// place their records in the order the texels are reached), with the
// render bias left at its default or, with `sceneBias`, at 0: chosen from
// the scene's size. A `tile` size above 0 is another draw of the GI's
// prepasses, whose paths are seeded by each tile's place.
void scaledRoomSettings(ZRConfigBase& c, ScaledLighting lighting, bool sceneBias, int tile)
{
    c.frameSettings.renderThreads.value = 1;
    if (tile > 0) {
        c.frameSettings.tileSize.value = Vec2<int>(tile, tile);
    }
    if (sceneBias) {
        c.renderSettings.bias.value = 0.0f;
    }
    c.giSettings.enableGI.value = lighting != ScaledLighting::Direct;
    if (lighting == ScaledLighting::MonteCarloOverCache) {
        c.giSettings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        c.giSettings.mcRays.value = 64;
    }
    if (lighting == ScaledLighting::GatherOverPhotons) {
        c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    }
}

// The example scene drawn `scale` times as large about the origin, its lamp
// and camera alike, baked by direct light as `lighting` says (vertices, RNM
// maps or points), the bake kept in `kept`; its faces' means, in the order
// of the faces of `unit`'s points (the room drawn in metres, which is baked
// first, with `unit` null).
RoomBake bakeScaledExample(const zrtest::TempDir& dir, ScaledLighting lighting, double scale, bool sceneBias,
    LitBake* unit, LitBake& kept)
{
    static const char* const names[] = {"scale-13", "scale-10", "scale0", "scale10"};
    const int power = int(std::lround(std::log2(scale)));
    Place place = {names[power < -10 ? 0 : power < 0 ? 1 : power == 0 ? 2 : 3], {0, 0, 0}, {0, 1, 0}, 0, true};
    place.scale = scale;
    const Bake bake =
        lighting == ScaledLighting::Vertex ? Bake::Vertex : lighting == ScaledLighting::Rnm ? Bake::Rnm : Bake::Points;
    kept = bakeExample(dir, place, true, bake, 0, sceneBias);
    RoomBake out;
    out.output = kept.output;
    out.means = kept.faces;
    if (!kept.points.empty()) {
        const LitBake& metres = unit ? *unit : kept;
        Place drawnInMetres = place;
        drawnInMetres.scale = 1.0;
        const auto faces = pointFaces(metres.points, drawnInMetres);
        EXPECT_EQ(kept.points.size(), metres.points.size());
        out.means = cloudFaceMeans(matchPoints(metres.points, kept.points, place), faces, bake);
    }
    return out;
}

// The room with each lamp, drawn 2^-13, 2^-10 and 2^10 times as large
// (about 10^-4, 10^-3 and 10^3) about the origin, its lamp scaled alike,
// baked as each lighting says against the same room drawn in metres; and
// the example scene alike, by its vertices, RNM maps and points. A power of
// two scales every coordinate exactly, so the scaled bake draws the same
// paths as the metres' one (a scale such as 10^-3 rounds the coordinates)
// and differs only where a length does not follow the scene. With the bias
// chosen from the scene's size, every face is within 3 % of the face and
// 1 % of the brightest face (texels on a shadow's edge). The GI's caches
// still place their points otherwise where the lengths they pick are the
// scene's own, which makes a scaled bake another draw of the same estimate:
// the faces of the default GI and of MonteCarlo over the cache are means
// over three draws (tile sizes that seed the prepasses' paths anew), held
// within the same and twice the standard error of the difference, from the
// spread of the draws in metres (dim box faces spread by 2 to 7 % from draw
// to draw); the photon map's gather spreads by under 2 %, and one draw
// holds. Where a length did not follow the scene (a cached point lifted
// 0.001 off its surface, lookups' margins of 0.01), box faces were 25 % to
// 90 % too bright on average over the draws. A photon map's lamp carries
// photons of PhotonIntensity 3.29 times
// the square of the scale, as its photons are spread over areas that grow
// with that square. With the default bias of 0.005, the room drawn small
// says that the bias is large against it, naming the setting (the
// example's vertex bake was 20 % too bright at 10^-3 with no line), and the
// room drawn large bakes right.
TEST(SceneScale, ARoomDrawnSmallOrLargeBakesAsTheRoomDrawnInMetres)
{
    const struct Row {
        Lamp lamp;
        ScaledLighting lighting;
        int draws;
    } rows[] = {{Lamp::Example, ScaledLighting::Direct, 1}, {Lamp::Point, ScaledLighting::Direct, 1},
        {Lamp::Example, ScaledLighting::DefaultGI, 3}, {Lamp::Point, ScaledLighting::DefaultGI, 3},
        {Lamp::Example, ScaledLighting::MonteCarloOverCache, 3}, {Lamp::Point, ScaledLighting::MonteCarloOverCache, 3},
        {Lamp::Example, ScaledLighting::GatherOverPhotons, 1}, {Lamp::Point, ScaledLighting::GatherOverPhotons, 1},
        {Lamp::Example, ScaledLighting::Vertex, 1}, {Lamp::Example, ScaledLighting::Rnm, 1},
        {Lamp::Example, ScaledLighting::Points, 1}};
    const char* const largeBias = "[WARNING]  The render bias 0.005 is large against the scene";
    zrtest::TempDir dir;
    int bakes = 0;
    for (const Row& row : rows) {
        const bool example = row.lighting >= ScaledLighting::Vertex;
        const char* lampName = example ? "example scene" : row.lamp == Lamp::Example ? "example lamp" : "point lamp";
        LitBake unit, kept;
        const auto bake = [&](double scale, bool sceneBias, int tile) {
            if (example) {
                return bakeScaledExample(dir, row.lighting, scale, sceneBias, scale == 1.0 ? nullptr : &unit,
                    scale == 1.0 ? unit : kept);
            }
            RoomDrawing drawing;
            drawing.scale = scale;
            drawing.lamp = row.lamp;
            drawing.photonIntensity = row.lighting == ScaledLighting::GatherOverPhotons ? 3.29 * scale * scale : 0.0;
            return bakeDrawnRoom(dir, "room" + std::to_string(++bakes), drawing,
                [&](ZRConfigBase& c) { scaledRoomSettings(c, row.lighting, sceneBias, tile); });
        };
        // The default bias is 0.005 only where the scene is drawn in
        // metres: the direct light's rows try it too.
        const bool tryDefaultBias = row.lighting == ScaledLighting::Direct || example;
        for (const bool sceneBias : {true, false}) {
            if (!sceneBias && !tryDefaultBias) {
                continue;
            }
            const double n = double(row.draws);
            const auto tile = [&](int draw) { return row.draws > 1 ? 16 + 8 * draw : 0; };
            std::vector<double> metres(FACES, 0.0), squares(FACES, 0.0);
            for (int draw = 0; draw < row.draws; ++draw) {
                const RoomBake m = bake(1.0, sceneBias, tile(draw));
                ASSERT_FALSE(m.means.empty());
                EXPECT_EQ(m.output.find(largeBias), std::string::npos) << m.output;
                metres.resize(m.means.size(), 0.0);
                squares.resize(m.means.size(), 0.0);
                for (size_t f = 0; f < m.means.size(); ++f) {
                    metres[f] += m.means[f] / n;
                    squares[f] += m.means[f] * m.means[f];
                }
            }
            const double brightest = *std::max_element(metres.begin(), metres.end());
            for (const int power : {-13, -10, 10}) {
                const double scale = std::ldexp(1.0, power);
                SCOPED_TRACE(testing::Message() << lampName << ", " << SCALED_LIGHTING[int(row.lighting)]
                                                << (sceneBias ? ", bias 0" : ", default bias") << " at 2^" << power);
                std::vector<double> scaled(metres.size(), 0.0);
                bool warned = false;
                for (int draw = 0; draw < row.draws; ++draw) {
                    const RoomBake s = bake(scale, sceneBias, tile(draw));
                    ASSERT_EQ(s.means.size(), metres.size());
                    warned = s.output.find(largeBias) != std::string::npos;
                    EXPECT_EQ(warned, !sceneBias && scale < 1.0) << s.output;
                    for (size_t f = 0; f < s.means.size(); ++f) {
                        scaled[f] += s.means[f] / n;
                    }
                }
                if (warned) {
                    continue;
                }
                for (size_t f = 0; f < metres.size(); ++f) {
                    const double m = metres[f], s = scaled[f];
                    const double sd = n > 1.0 ? std::sqrt(std::max(0.0, (squares[f] - n * m * m) / (n - 1.0))) : 0.0;
                    const double error = sd * std::sqrt(2.0 / n);
                    std::printf("%s %s %s 2^%d face %2zu %-12s metres %.5f scaled %.5f (%+.2f %%, draws' spread "
                                "%.2f %%)\n",
                        lampName, SCALED_LIGHTING[int(row.lighting)], sceneBias ? "bias 0" : "default bias", power, f,
                        example ? "" : FACE_NAMES[f], m, s, m > 0.0 ? 100.0 * (s / m - 1.0) : 0.0,
                        m > 0.0 ? 100.0 * sd / m : 0.0);
                    EXPECT_NEAR(s, m, 0.03 * m + 0.01 * brightest + 2.0 * error) << "face " << f;
                }
            }
        }
    }
}

} // namespace
} // namespace zr
