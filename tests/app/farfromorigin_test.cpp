// Bakes far from the world's origin. The example room (its meshes, placed
// by the example's matrices) moved along x, against a control baked at the
// origin from the same meshes with their coordinates rounded as floats round
// them at that distance: the best single-precision input can give, so what
// differs is the renderer's own arithmetic. And a plate so far out that its
// texels cannot be told apart, which a bake must say instead of baking it
// wrong in silence.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "placedexample.h"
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

using namespace exampletest;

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

using namespace exampletest;

// The example scene itself, lit by its own lamp 0.01 under its ceiling,
// placed far out with its lamp: moved along x, or along the diagonal and
// turned about an oblique axis, so that no face stays in line with an
// axis. Each bake is held face by face against its rounded control (as
// above), within 3 % of the face and 1 % of the brightest face, the
// allowance for texels on a shadow's edge (docs/scenes.md). A shadow ray's
// segment that kept its length from the shading point after its start
// moved along it reached past the lamp into the ceiling: the room's direct
// light fell by a fifth at 1e5 and most of it at 1e6.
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
