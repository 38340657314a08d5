// Small models beside larger things, and models far from the origin, baked
// by every kind of bake. The example room (its meshes and lamp, placed by
// placedroom.h) drawn small beside a box ten times its unit size, or moved
// far along a diagonal, against the room drawn in metres at the origin:
// each face within 5 %, or a warning that names what to change, which,
// followed, bakes within 5 %; where nothing can be changed (floats too far
// apart where the room lies), a warning from every kind.
#include "boxmesh.h"
#include "examplebake.h"
#include "placedroom.h"

#include "frame/frame.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {
namespace {

using namespace placedroom;

// Where the room is drawn: at 2^-10 of its size at the origin, alone or
// beside a box 10 across whose top lies 10 under the room (touching
// nothing); or as it is, moved 1e6 along each axis and turned.
enum class Scenario { Scaled, BesideABox, FarAlongADiagonal, AlongADiagonal };
const char* const SCENARIO_NAMES[] = {
    "drawn at 2^-10", "drawn at 2^-10 beside a box", "at 1e6 along a diagonal", "at 1e5 along a diagonal"};

// The render bias as the configuration gives it: the default 0.005, 0
// (chosen from the scene's size), or set by hand to a fit figure for the
// room drawn at 2^-10 (5e-6, a seven-hundredth of its diagonal).
enum class BiasSetting { Default, Zero, ByHand };
const char* const BIAS_NAMES[] = {"default bias", "bias 0", "bias 5e-6"};

// What a run says: that the bias is large against what it bakes (and the
// figure to set), or that floats lie too far apart where an instance lies.
const char* const BIAS_ADVICE = "set bias to at most ";
const char* const FAR_WARNING = "its bake is not right";

constexpr double SCALE = 1.0 / 1024.0;

Place placeOf(Scenario scenario)
{
    if (scenario == Scenario::FarAlongADiagonal) {
        return {"diagonal1e6", {1e6, 1e6, 1e6}, {1, 2, 3}, 40, true};
    }
    if (scenario == Scenario::AlongADiagonal) {
        return {"diagonal1e5", {1e5, 1e5, 1e5}, {1, 2, 3}, 40, true};
    }
    Place place = {scenario == Scenario::Scaled ? "scaled" : "beside", {0, 0, 0}, {0, 1, 0}, 0, true};
    place.scale = SCALE;
    return place;
}

// The box beside the room: the bounced-light tests' unit box drawn 10
// times as large, its top 10 under the room's floor.
ExampleExtras besideABox()
{
    ExampleExtras extras;
    extras.sceneXml = "<Instance><Name>ground</Name><Shape>box</Shape><ObjectToWorld>"
        + apptest::matrixRow({"10", "0", "0", "0"}) + apptest::matrixRow({"0", "10", "0", "-20"})
        + apptest::matrixRow({"0", "0", "10", "0"}) + apptest::matrixRow({"0", "0", "0", "1"})
        + "</ObjectToWorld></Instance>\n";
    extras.meshes.push_back(apptest::boxMesh());
    return extras;
}

// The line of `output` that holds `what`; empty without one.
std::string lineWith(const std::string& output, const char* what)
{
    const size_t at = output.find(what);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = output.rfind('\n', at) + 1;
    return output.substr(start, output.find('\n', at) - start);
}

// The figure a line of `output` advises for the bias; 0 without one.
double advisedBias(const std::string& output)
{
    const size_t at = output.find(BIAS_ADVICE);
    return at == std::string::npos ? 0.0 : std::strtod(output.c_str() + at + std::strlen(BIAS_ADVICE), nullptr);
}

// A bake's faces in the order of the unit room's: a light map's or an
// image's as they are, points matched to the unit room's by place.
std::vector<double> facesOf(const LitBake& bake, const LitBake& unit, const Place& place, Bake kind)
{
    if (unit.points.empty()) {
        return bake.faces;
    }
    Place metres = place;
    metres.scale = 1.0;
    EXPECT_EQ(bake.points.size(), unit.points.size());
    return cloudFaceMeans(matchPoints(unit.points, bake.points, place), pointFaces(unit.points, metres), kind);
}

// Each face of `faces` within 5 % of the unit room's (and 1 % of its
// brightest face, for texels on a shadow's edge, and twice the standard
// error of the difference of means over draws).
void expectAsTheUnitRoom(const std::vector<double>& faces, const std::vector<double>& unit,
    const std::vector<double>& spread, const char* what)
{
    const double brightest = *std::max_element(unit.begin(), unit.end());
    for (size_t f = 0; f < unit.size(); ++f) {
        const double m = unit[f], s = faces[f];
        std::printf("%s face %2zu unit %.5f here %.5f (%+.2f %%)\n", what, f, m, s,
            m > 0.0 ? 100.0 * (s / m - 1.0) : 0.0);
        EXPECT_NEAR(s, m, 0.05 * m + 0.01 * brightest + 2.0 * spread[f]) << what << ", face " << f;
    }
}

// The example room drawn small beside a box, drawn small alone, and moved
// far, baked by each kind at each bias setting, against the room drawn in
// metres at the origin. Drawn small alone or beside the box, with the bias
// set to a fit figure by hand, every face is within 5 %: the lengths the
// run picks for its shading points (the walks' steps, the path tracer
// cache's spacing and lifts) follow the room that is baked, not the whole
// scene, which the box makes 24.5 across. At bias 0 the bias is chosen for
// the room baked, not for that scene (2.45e-4), and nothing is warned of.
// At the default bias the run says that the bias is large against the
// instances baked and names the figure to set, and a bake at that figure is
// within 5 %. At 1e6 floats lie 0.0625 apart, more than the lamp's 0.01
// under the ceiling: every kind says so. At 1e5 they lie 0.0078 apart, less
// than the lamp's distance, and texture and RNM bakes are as the room in
// metres with no line (they used to say they were not right).
TEST(SmallModels, TheExampleRoomBakesAsInMetresOrSaysWhatToChange)
{
    const struct Row {
        Scenario scenario;
        Bake bake;
        BiasSetting bias;
        // Draws of a GI estimate (tile sizes that seed its prepasses anew).
        int draws;
        // The default GI on besides, for the kinds that are direct light
        // alone otherwise (RNM, a camera's view; vertices and points are not
        // drawn anew by tile sizes).
        bool gi = false;
    } rows[] = {
        {Scenario::Scaled, Bake::Direct, BiasSetting::Zero, 1},
        {Scenario::Scaled, Bake::Camera, BiasSetting::Zero, 1},
        {Scenario::BesideABox, Bake::Direct, BiasSetting::ByHand, 1},
        {Scenario::BesideABox, Bake::Direct, BiasSetting::Default, 1},
        {Scenario::BesideABox, Bake::Direct, BiasSetting::Zero, 1},
        {Scenario::BesideABox, Bake::DefaultGI, BiasSetting::ByHand, 3},
        {Scenario::BesideABox, Bake::MonteCarloCache, BiasSetting::ByHand, 3},
        {Scenario::BesideABox, Bake::Vertex, BiasSetting::Default, 1},
        {Scenario::BesideABox, Bake::Points, BiasSetting::Zero, 1},
        {Scenario::BesideABox, Bake::Rnm, BiasSetting::ByHand, 3, true},
        {Scenario::BesideABox, Bake::Camera, BiasSetting::ByHand, 1},
        {Scenario::FarAlongADiagonal, Bake::Direct, BiasSetting::Default, 1},
        {Scenario::FarAlongADiagonal, Bake::Vertex, BiasSetting::Default, 1},
        {Scenario::FarAlongADiagonal, Bake::Points, BiasSetting::Default, 1},
        {Scenario::FarAlongADiagonal, Bake::Rnm, BiasSetting::Default, 1},
        {Scenario::FarAlongADiagonal, Bake::Camera, BiasSetting::Default, 1},
        {Scenario::AlongADiagonal, Bake::Direct, BiasSetting::Default, 1},
        {Scenario::AlongADiagonal, Bake::Rnm, BiasSetting::Default, 1},
        {Scenario::BesideABox, Bake::Vertex, BiasSetting::Zero, 1},
        {Scenario::BesideABox, Bake::DefaultGI, BiasSetting::Zero, 3},
    };
    zrtest::TempDir dir;
    const Place origin = {"origin", {0, 0, 0}, {0, 1, 0}, 0, true};
    // The default GI on, on one thread (the caches' records fall in the
    // order the threads reach them).
    const auto withGI = [](ZRConfigBase& c) {
        c.giSettings.enableGI.value = true;
        c.frameSettings.renderThreads.value = 1;
    };
    // The unit room's bakes, by kind, draw and GI, baked once.
    std::map<std::vector<int>, LitBake> unitBakes;
    const auto unitBake = [&](Bake kind, int tileSize, bool gi) -> const LitBake& {
        LitBake& kept = unitBakes[{int(kind), tileSize, int(gi)}];
        if (kept.output.empty()) {
            ExampleExtras extras;
            extras.tag = gi ? "gi" : "direct";
            if (gi) {
                extras.edit = withGI;
            }
            kept = bakeExample(dir, origin, false, kind, tileSize, false, &extras);
        }
        return kept;
    };
    int bakes = 0;
    for (const Row& row : rows) {
        const std::string what = std::string(BAKE_NAMES[int(row.bake)]) + (row.gi ? " with GI" : "") + ", "
            + SCENARIO_NAMES[int(row.scenario)] + ", " + BIAS_NAMES[int(row.bias)];
        SCOPED_TRACE(what);
        const Place place = placeOf(row.scenario);
        const auto tile = [&](int draw) { return row.draws > 1 ? 16 + 8 * draw : 0; };
        // The bake as the row says, at `bias` when above 0.
        const auto bake = [&](int draw, double bias, LitBake& out) {
            ExampleExtras extras = row.scenario == Scenario::BesideABox ? besideABox() : ExampleExtras();
            extras.tag = std::to_string(++bakes);
            extras.edit = [&](ZRConfigBase& c) {
                if (row.gi) {
                    withGI(c);
                }
                if (bias > 0.0) {
                    c.renderSettings.bias.value = float(bias);
                } else if (row.bias == BiasSetting::ByHand) {
                    c.renderSettings.bias.value = 5e-6f;
                }
            };
            out = bakeExample(dir, place, true, row.bake, tile(draw), row.bias == BiasSetting::Zero && bias == 0.0,
                &extras);
        };
        if (row.scenario == Scenario::FarAlongADiagonal) {
            LitBake far;
            bake(0, 0.0, far);
            EXPECT_NE(far.output.find(FAR_WARNING), std::string::npos) << far.output;
            std::printf("%s: %s\n", what.c_str(), lineWith(far.output, FAR_WARNING).c_str());
            continue;
        }
        // The unit room and the row's bake, over the draws.
        const double n = double(row.draws);
        std::vector<double> unit, here, squares, spread;
        double advised = 0.0;
        const LitBake& first = unitBake(row.bake, tile(0), row.gi);
        for (int draw = 0; draw < row.draws; ++draw) {
            const std::vector<double> u = facesOf(unitBake(row.bake, tile(draw), row.gi), first, origin, row.bake);
            LitBake drawn;
            bake(draw, 0.0, drawn);
            EXPECT_EQ(drawn.output.find(FAR_WARNING), std::string::npos) << drawn.output;
            const double figure = advisedBias(drawn.output);
            const bool advisedHere = figure > 0.0;
            // The default bias is too large beside the box; a fit figure is
            // not, nor 0, chosen for the room baked (alone or not) and
            // warned of by nothing.
            EXPECT_EQ(advisedHere, row.scenario == Scenario::BesideABox && row.bias == BiasSetting::Default)
                << drawn.output;
            if (row.bias == BiasSetting::Zero) {
                EXPECT_EQ(drawn.output.find("The render bias"), std::string::npos) << drawn.output;
                // The bias in effect: the last one logged.
                const size_t last = drawn.output.rfind("Ray tracing bias");
                std::printf("%s: %s\n", what.c_str(),
                    last == std::string::npos ? "" : lineWith(drawn.output.substr(last), "Ray tracing bias").c_str());
            }
            if (advisedHere) {
                std::printf("%s: %s\n", what.c_str(), lineWith(drawn.output, BIAS_ADVICE).c_str());
                advised = figure;
                bake(draw, figure, drawn);
                EXPECT_EQ(advisedBias(drawn.output), 0.0) << drawn.output;
            }
            const std::vector<double> h = facesOf(drawn, first, place, row.bake);
            unit.resize(u.size(), 0.0);
            squares.resize(u.size(), 0.0);
            here.resize(h.size(), 0.0);
            for (size_t f = 0; f < u.size(); ++f) {
                unit[f] += u[f] / n;
                squares[f] += u[f] * u[f];
            }
            for (size_t f = 0; f < h.size(); ++f) {
                here[f] += h[f] / n;
            }
        }
        if (unit.empty() || here.size() != unit.size()) {
            ADD_FAILURE() << "no faces to hold";
            continue;
        }
        for (size_t f = 0; f < unit.size(); ++f) {
            const double sd = n > 1.0 ? std::sqrt(std::max(0.0, (squares[f] - n * unit[f] * unit[f]) / (n - 1.0))) : 0.0;
            spread.push_back(sd * std::sqrt(2.0 / n));
        }
        if (advised > 0.0) {
            std::printf("%s: advised bias %g\n", what.c_str(), advised);
        }
        expectAsTheUnitRoom(here, unit, spread, what.c_str());
    }
}

// The example room drawn at 2^-10 beside the box, baked by a final gather
// over the default global photon map, a grid whose 100,000 cells are laid
// over the whole scene (0.27 across, 80 times the room): the run says that
// the cells are large against the room and names the algorithm to set;
// set, the bake is within 5 % of the room in metres baked alike. The room
// drawn small alone says nothing.
TEST(SmallModels, APhotonGridCoarseAgainstTheRoomSaysWhatToChange)
{
    const char* const GRID_ADVICE = "set globalPhotonMapAlgorithm to Standard";
    zrtest::TempDir dir;
    const Place origin = {"origin", {0, 0, 0}, {0, 1, 0}, 0, true};
    // The room in metres at the origin (no scenario), or as `scenario` says.
    const auto bake = [&](const Scenario* scenario, bool standard, const char* tag) {
        const bool besideBox = scenario && *scenario == Scenario::BesideABox;
        ExampleExtras extras = besideBox ? besideABox() : ExampleExtras();
        extras.tag = tag;
        // The photons: a point lamp without falloff under the ceiling, its
        // photons' power scaled with the room's area.
        const double s = scenario ? SCALE : 1.0;
        extras.sceneXml += "<LightSource><Name>photonLamp</Name><Type>POINT</Type>"
                           "<Color><r>0.2</r><g>0.2</g><b>0.2</b><a>1</a></Color><ObjectToWorld>"
            + apptest::matrixRow({"1", "0", "0", "0"}) + apptest::matrixRow({"0", "1", "0", number(1.5 * s)})
            + apptest::matrixRow({"0", "0", "1", "0"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld><DiffusePhotons>20000</DiffusePhotons><PhotonIntensity>" + number(20.0 * s * s)
            + "</PhotonIntensity></LightSource>\n";
        extras.edit = [&](ZRConfigBase& c) {
            if (besideBox) {
                c.renderSettings.bias.value = 5e-6f;
            }
            if (standard) {
                c.giSettings.globalPhotonMapAlgorithm.setValue(PhotonMapType::Standard);
            }
        };
        return scenario ? bakeExample(dir, placeOf(*scenario), true, Bake::PhotonGather, 0, !besideBox, &extras)
                        : bakeExample(dir, origin, false, Bake::PhotonGather, 0, false, &extras);
    };
    const Scenario scaled = Scenario::Scaled, besideBox = Scenario::BesideABox;
    const LitBake unit = bake(nullptr, false, "unit");
    const LitBake alone = bake(&scaled, false, "alone");
    EXPECT_EQ(alone.output.find(GRID_ADVICE), std::string::npos) << alone.output;
    const LitBake beside = bake(&besideBox, false, "beside");
    EXPECT_NE(beside.output.find(GRID_ADVICE), std::string::npos) << beside.output;
    std::printf("%s\n", lineWith(beside.output, GRID_ADVICE).c_str());
    for (size_t f = 0; f < unit.faces.size() && f < beside.faces.size(); ++f) {
        std::printf("grid beside a box face %2zu unit %.5f here %.5f\n", f, unit.faces[f], beside.faces[f]);
    }
    const LitBake unitStandard = bake(nullptr, true, "unitStandard");
    const LitBake followed = bake(&besideBox, true, "followed");
    EXPECT_EQ(followed.output.find(GRID_ADVICE), std::string::npos) << followed.output;
    ASSERT_EQ(followed.faces.size(), unitStandard.faces.size());
    expectAsTheUnitRoom(followed.faces, unitStandard.faces, std::vector<double>(unit.faces.size(), 0.0),
        "kd-tree beside a box");
    for (size_t f = 0; f < unit.faces.size() && f < unitStandard.faces.size(); ++f) {
        std::printf("unit room grid %.5f kd-tree %.5f\n", unit.faces[f], unitStandard.faces[f]);
    }
}

// A camera render with the default GI serves the whole scene, and takes
// its lengths from it: of the room drawn at 2^-10 beside the box it names
// the room's instances and says that no setting helps; of the room drawn
// small alone, or without GI, or of a screw 4 mm across on the floor of the
// room in metres (it used to warn on every such render), it says nothing.
TEST(SmallModels, ACameraRenderWithGISaysWhichInstancesAreTooSmall)
{
    const char* const SMALL_WARNING = "are small against the lengths a camera render with GI picks";
    const struct {
        Scenario scenario;
        bool gi;
        bool warned;
    } rows[] = {
        {Scenario::BesideABox, true, true},
        {Scenario::BesideABox, false, false},
        {Scenario::Scaled, true, false},
    };
    // The room in metres with a screw 4 mm across on its floor: a detail of
    // under a pixel, within the image's noise, is not named.
    {
        zrtest::TempDir screwDir;
        ExampleExtras extras;
        extras.tag = "screw";
        extras.sceneXml = "<Instance><Name>screw</Name><Shape>box</Shape><ObjectToWorld>"
            + apptest::matrixRow({"0.004", "0", "0", "0.2"}) + apptest::matrixRow({"0", "0.002", "0", "0"})
            + apptest::matrixRow({"0", "0", "0.004", "0.5"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></Instance>\n";
        extras.meshes.push_back(apptest::boxMesh());
        extras.edit = [](ZRConfigBase& c) {
            c.giSettings.enableGI.value = true;
            c.frameSettings.renderThreads.value = 1;
        };
        const Place origin = {"origin", {0, 0, 0}, {0, 1, 0}, 0, true};
        const LitBake render = bakeExample(screwDir, origin, false, Bake::Camera, 0, false, &extras);
        EXPECT_TRUE(lineWith(render.output, SMALL_WARNING).empty()) << render.output;
        EXPECT_FALSE(render.faces.empty());
    }
    zrtest::TempDir dir;
    int bakes = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(SCENARIO_NAMES[int(row.scenario)]) + (row.gi ? ", GI" : ", no GI"));
        ExampleExtras extras = row.scenario == Scenario::BesideABox ? besideABox() : ExampleExtras();
        extras.tag = std::to_string(++bakes);
        extras.edit = [&](ZRConfigBase& c) {
            c.giSettings.enableGI.value = row.gi;
            c.frameSettings.renderThreads.value = 1;
            c.renderSettings.bias.value = 5e-6f;
        };
        const LitBake render = bakeExample(dir, placeOf(row.scenario), true, Bake::Camera, 0, false, &extras);
        const std::string line = lineWith(render.output, SMALL_WARNING);
        EXPECT_EQ(!line.empty(), row.warned) << render.output;
        if (row.warned) {
            EXPECT_NE(line.find("room, "), std::string::npos) << line;
            EXPECT_NE(line.find("render them alone or draw them larger"), std::string::npos) << line;
            std::printf("%s\n", line.c_str());
        }
    }
}

// A strip 1 long and 0.01 wide, its light map 64 x 64, under a point lamp
// 1 above its middle, moved by 1e5 along its length or across it, against
// the strip at the origin. Along its length its texels keep apart (floats
// along x lie 0.0078 apart, its texels are 0.016 long, and across it y
// stays near the origin): every texel within 3 % and no line, where the
// run used to say its bake was wrong (the texels' narrow side against the
// farthest axis's spacing). Across its width, texels of 0.00016 lie where
// floats are 0.0078 apart, and the run says so.
TEST(SmallModels, AStripFarAlongItsLengthBakesRightAndSaysNothing)
{
    const struct {
        const char* name;
        double x, y;
        bool warned;
    } rows[] = {{"along its length", 1e5, 0, false}, {"across its width", 0, 1e5, true}};
    const auto bakeStrip = [](double x, double y, std::string& output) {
        zrtest::TempDir dir;
        EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string lamp = std::string("<LightSource><Name>lamp</Name><Type>POINT</Type>")
            + "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><ObjectToWorld>"
            + apptest::matrixRow({"1", "0", "0", number(x + 0.5)})
            + apptest::matrixRow({"0", "1", "0", number(y + 0.005)}) + apptest::matrixRow({"0", "0", "1", "1"})
            + apptest::matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></LightSource>\n";
        apptest::Plate strip;
        strip.name = "strip";
        const std::vector<std::vector<std::vector<std::string>>> placement = {
            {{"1", "0", "0", number(x)}, {"0", "0.01", "0", number(y)}, {"0", "0", "1", "0"}, {"0", "0", "0", "1"}}};
        std::vector<std::string> args = apptest::writePlateScene(dir, {strip}, "bake.xml", 64,
            [](ZRConfigBase& c) { c.frameSettings.imageFormat.setValue(ImageFormatType::EXR); }, placement, lamp);
        args.insert(args.end(), {"-b", "-x", dir.file("bake.xml"), "-od", "out", "-o", "strip"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        output = run.output;
        std::vector<float> texels(64 * 64, 0.0f);
        const std::unique_ptr<Frame> image = apptest::readExrLayers(dir.file("out/strip_lightmap_tpIllumination.exr"));
        EXPECT_TRUE(image);
        LayerT<float>* red = image ? image->getFloatLayer("R") : nullptr;
        if (red) {
            red->readRegion(Region(image->getResolution()), texels.data(), -1);
        }
        return texels;
    };
    std::string originOutput;
    const std::vector<float> origin = bakeStrip(0, 0, originOutput);
    EXPECT_EQ(originOutput.find(FAR_WARNING), std::string::npos) << originOutput;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string output;
        const std::vector<float> moved = bakeStrip(row.x, row.y, output);
        EXPECT_EQ(output.find(FAR_WARNING) != std::string::npos, row.warned) << output;
        if (row.warned) {
            continue;
        }
        double worst = 0.0;
        int lit = 0;
        for (size_t i = 0; i < origin.size(); ++i) {
            if (origin[i] > 0.0f) {
                ++lit;
                worst = std::max(worst, std::fabs(double(moved[i]) / origin[i] - 1.0));
                EXPECT_NEAR(moved[i], origin[i], 0.03 * origin[i]) << "texel " << i;
            }
        }
        std::printf("strip %s: %d texels, worst %.2f %%\n", row.name, lit, 100.0 * worst);
        EXPECT_GT(lit, 0);
    }
}


// The example's ceiling light moved flush with its ceiling (a panel
// modelled in its plane) lies on the surface, not in front of it: it sends
// its light away from the ceiling, and at the origin its bake is right. The
// far line said it was not, as for a light a spacing under it.
TEST(SmallModels, ALightFlushWithItsCeilingIsNotCalledPassed)
{
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args = apptest::exampleSceneFiles();
    std::string room = zrtest::readFile(args[0]);
    const std::string under = "<r><c>0</c><c>0</c><c>1</c><c>1.99</c></r>";
    const size_t at = room.find(under);
    ASSERT_NE(at, std::string::npos);
    room.replace(at, under.size(), "<r><c>0</c><c>0</c><c>1</c><c>2</c></r>");
    dir.write("room.xml", room);
    args[0] = dir.file("room.xml");
    const std::string bake = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(32, 32);
        c.giSettings.enableGI.value = false;
    });
    args.insert(args.end(), {"-b", "-x", bake, "-od", "out", "-o", "flush", "-d"});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find(FAR_WARNING), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[WARNING]"), std::string::npos) << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/flush_lightmap_tpIllumination.exr"))) << run.output;
}

// The bias line speaks where the bias changes what an instance baked sees,
// and only there: a box 0.9 across alone on a ground, or standing on it,
// bakes the same at the default 0.005 as at any figure under it, and is
// not told to change it, nor is a box under a panel light 0.1 over it; a
// box whose top has a lid 0.002 above it, a sheet 0.003 thick on the
// ground, a box under a point lamp 0.0025 over its top, a box partly under
// a panel light 0.003 over it and boxes 0.01 and 0.02 across on the ground
// are named, with a figure that, set, says nothing more.
TEST(SmallModels, TheBiasLineSpeaksWhereTheBiasPassesSomething)
{
    // A placement: a box of the unit box mesh ([-0.5, 0.5] x [0, 1] x
    // [-0.5, 0.5]) scaled by `w` across and `h` high, its base at `y`.
    const auto placed = [](const char* name, double w, double h, double y) {
        return std::string("<Instance><Name>") + name + "</Name><Shape>box</Shape><ObjectToWorld>"
            + apptest::matrixRow({number(w), "0", "0", "0"}) + apptest::matrixRow({"0", number(h), "0", number(y)})
            + apptest::matrixRow({"0", "0", number(w), "0"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></Instance>\n";
    };
    const auto lamp = [](double y) {
        return "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
               "<ObjectToWorld>"
            + apptest::matrixRow({"1", "0", "0", "0"}) + apptest::matrixRow({"0", "1", "0", number(y)})
            + apptest::matrixRow({"0", "0", "1", "0"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></LightSource>\n";
    };
    // A panel 0.5 x 0.5 facing down, as the example's ceiling light, its
    // centre at (x, y, 0).
    const auto panel = [](double x, double y) {
        return "<LightSource><Name>panel</Name><Type>AREA</Type><Color><r>4</r><g>4</g><b>4</b><a>1</a></Color>"
               "<ObjectToWorld>"
            + apptest::matrixRow({"0", "0.25", "0", number(x)}) + apptest::matrixRow({"0", "0", "1", number(y)})
            + apptest::matrixRow({"0.25", "0", "0", "0"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></LightSource>\n";
    };
    const std::string ground = placed("ground", 10, 0.1, -0.1);
    const struct {
        const char* name;
        std::string scene;
        bool spoken;
    } rows[] = {
        {"a box 0.9 across alone", lamp(3) + placed("model", 0.52, 0.52, 0), false},
        {"a box 0.9 across on a ground", lamp(3) + ground + placed("model", 0.52, 0.52, 0), false},
        {"a box 0.5 across on a ground", lamp(3) + ground + placed("model", 0.29, 0.29, 0), false},
        // The ground beside them is seen from a bias that is a share of
        // them off their sides: they baked 9 to 11 % too bright there.
        {"a box 0.01 across on a ground", lamp(3) + ground + placed("model", 0.01, 0.01, 0), true},
        {"a box 0.02 across on a ground", lamp(3) + ground + placed("model", 0.02, 0.02, 0), true},
        {"a box with a lid 0.002 over it", lamp(3) + ground + placed("model", 0.29, 0.29, 0)
                + placed("lid", 0.29, 0.001, 0.292), true},
        {"a sheet 0.003 thick on a ground", lamp(3) + ground + placed("model", 0.5, 0.003, 0), true},
        {"a box under a lamp 0.0025 over its top", lamp(0.2925) + ground + placed("model", 0.29, 0.29, 0), true},
        {"a box partly under a panel 0.003 over its top", panel(0.3, 0.293) + ground + placed("model", 0.29, 0.29, 0),
            true},
        {"a box under a panel 0.1 over its top", panel(0, 0.39) + ground + placed("model", 0.29, 0.29, 0), false},
    };
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    EXPECT_TRUE(sceneiotest::writeMesh(dir.file("box.qtm"), apptest::boxMesh()));
    const auto configuration = [](double bias) {
        return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n<FrameSettings>"
                           "<renderType>TextureBake</renderType><resolution><x>16</x><y>16</y></resolution>"
                           "<imageFormat>EXR</imageFormat></FrameSettings>\n")
            + (bias > 0.0 ? "<RenderSettings><bias>" + number(bias) + "</bias></RenderSettings>\n" : "")
            + "<TextureBakeSettings><uvSet>map1</uvSet><RenderComponents><illumination>true</illumination>"
              "</RenderComponents><targets><BakeTextureTarget><textureName>model</textureName><targetSurfaces>"
              "<BakeShape><target>model</target></BakeShape></targetSurfaces></BakeTextureTarget></targets>"
              "</TextureBakeSettings>\n</ZRConfig>\n";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dir.write("scene.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRScene>\n<Material><Name>white"
                               "</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a></Color><Scale>1"
                               "</Scale></Diffuse></Material>\n"
                + row.scene + "</ZRScene>\n");
        dir.write("bake.xml", configuration(0.0));
        const apptest::ProgramRun run =
            apptest::runProgram({"scene.xml", "box.qtm", "-b", "-x", "bake.xml", "-od", "out", "-o", "m", "-d"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string line = lineWith(run.output, "The render bias");
        EXPECT_EQ(!line.empty(), row.spoken) << run.output;
        if (!row.spoken) {
            continue;
        }
        // The scene's own line where the model is the whole scene, the
        // instances' line otherwise; each gives the figure after "at most".
        const size_t at = line.find("to at most ");
        ASSERT_NE(at, std::string::npos) << line;
        const double figure = std::strtod(line.c_str() + at + std::strlen("to at most "), nullptr);
        EXPECT_GT(figure, 0.0) << line;
        EXPECT_NE(line.find("model"), std::string::npos) << line;
        std::printf("%s: %s\n", row.name, line.c_str());
        dir.write("bake.xml", configuration(figure));
        const apptest::ProgramRun followed =
            apptest::runProgram({"scene.xml", "box.qtm", "-b", "-x", "bake.xml", "-od", "out", "-o", "m", "-d"}, dir.path());
        EXPECT_EQ(followed.status, 0) << followed.output;
        EXPECT_EQ(followed.output.find("The render bias"), std::string::npos) << followed.output;
    }
}

// The mean of the red channel over the covered texels of each cell of the
// 3 x 3 grid a mesh's "map1" charts lie on (made by examples/make_meshes:
// cells 85 texels of 256 apart, from the bottom left); -1 for a cell
// without one.
std::vector<double> chartMeans(const std::string& path)
{
    std::vector<double> means(9, -1.0);
    const std::unique_ptr<Frame> image = apptest::readExrLayers(path, {"R", "A"});
    if (!image) {
        return means;
    }
    const int width = image->getResolution().width, height = image->getResolution().height;
    const Region all(image->getResolution());
    std::vector<float> red(size_t(width) * size_t(height)), alpha(red.size());
    image->getFloatLayer("R")->readRegion(all, red.data(), -1);
    image->getFloatLayer("A")->readRegion(all, alpha.data(), -1);
    std::vector<double> sums(9, 0.0), counts(9, 0.0);
    const double cell = 85.0 / 256.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * size_t(width) + size_t(x);
            const int column = int((x + 0.5) / width / cell), row = int((height - y - 0.5) / height / cell);
            if (alpha[at] > 0.5f && column < 3 && row < 3) {
                sums[size_t(row * 3 + column)] += red[at];
                counts[size_t(row * 3 + column)] += 1.0;
            }
        }
    }
    for (size_t k = 0; k < 9; ++k) {
        means[k] = counts[k] > 0.0 ? sums[k] / counts[k] : -1.0;
    }
    return means;
}

// The bias line speaks where the bias moves what a model's points see
// across their normals, not only along them, and names a figure that,
// set, bakes the model as its scene drawn 100 times as large: a prop drawn
// at 0.12 on the example's floor by the tall box's shadow, under a point
// light at (0.3, 1, -0.99) in place of the example's panel (the start moved
// along its sides carried a quarter of a side across the shadow's edge, 25
// % too bright, with no line), and the example's short box drawn at 0.03
// (the floor beside it seen from a bias a seventh of it off its sides).
// The short box drawn at 0.3 bakes within noise of it at 0.002 and is not
// named. The prop's figure bakes each of its sides within 1 % of the scene
// drawn 100 times as large, by direct light.
TEST(SmallModels, TheBiasLineSpeaksWhereTheBiasMovesAShadowsEdgeOrWhatAModelSees)
{
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    const std::vector<std::string> files = apptest::exampleSceneFiles();
    const std::string room = zrtest::readFile(files[0]);
    // A placement: the short box scaled by `s` about its base, at (x, 0, z).
    const auto placement = [](double s, double x, double z) {
        return "<ObjectToWorld>" + apptest::matrixRow({number(s), "0", "0", number(x)})
            + apptest::matrixRow({"0", number(s), "0", "0"}) + apptest::matrixRow({"0", "0", number(s), number(z)})
            + apptest::matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld>";
    };
    const auto withProp = [&](const std::string& scene, double s, double x, double z) {
        std::string out = scene;
        out.insert(out.rfind("</ZRScene>"),
            "<Instance><Name>prop</Name><Shape>shortBox</Shape>" + placement(s, x, z) + "</Instance>\n");
        return out;
    };
    std::string pointLit = room;
    const size_t from = pointLit.find("<LightSource>"), to = pointLit.find("</LightSource>") + 14;
    ASSERT_NE(from, std::string::npos);
    pointLit.replace(from, to - from,
        "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
        "<ObjectToWorld>"
            + apptest::matrixRow({"1", "0", "0", "0.3"}) + apptest::matrixRow({"0", "1", "0", "1"})
            + apptest::matrixRow({"0", "0", "1", "-0.99"}) + apptest::matrixRow({"0", "0", "0", "1"})
            + "</ObjectToWorld></LightSource>");
    // The example's short box drawn at `s` where it stands: its rows'
    // first three columns scaled.
    const auto shortBoxAt = [&](double s) {
        std::string scene = room;
        size_t cell = scene.find("<ObjectToWorld>", scene.find("<Name>shortBox</Name>"));
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const size_t open = scene.find("<c>", cell) + 3;
                const size_t close = scene.find("</c>", open);
                const double v = std::strtod(scene.substr(open, close - open).c_str(), nullptr);
                scene.replace(open, close - open, number(s * v));
                cell = scene.find("</c>", open);
            }
            cell = scene.find("</r>", cell);
        }
        return scene;
    };
    ASSERT_NE(room.find("<Name>shortBox</Name>"), std::string::npos);
    const struct {
        const char* name;
        std::string scene;
        const char* target;
        bool spoken;
        // Held against the scene drawn 100 times as large (which draws a
        // panel light as large, but not its size: a point light only).
        bool compared;
    } rows[] = {
        {"a prop drawn at 0.12 by the tall box's shadow", withProp(pointLit, 0.12, -0.33, 0.55), "prop", true, true},
        {"the example's short box drawn at 0.03", shortBoxAt(0.03), "shortBox", true, false},
        // 0.12 across: the floor near its sides is seen from the bias as
        // from next to them, within noise of a hundredth of the bias.
        {"the example's short box drawn at 0.1", shortBoxAt(0.1), "shortBox", false, false},
        {"a prop drawn at 0.3 under the example's panel", withProp(room, 0.3, -0.35, 0.55), "prop", false, false},
    };
    int runs = 0;
    // The target's light map by direct light, at `bias` (the default
    // where 0); the run and the means of its charts.
    const auto bake = [&](const std::string& scene, const char* target, double bias, std::vector<double>& means) {
        const std::string name = "r" + std::to_string(++runs);
        dir.write(name + ".xml", scene);
        dir.write(name + "-bake.xml",
            std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n<FrameSettings><renderType>"
                        "TextureBake</renderType><resolution><x>96</x><y>96</y></resolution><imageFormat>EXR"
                        "</imageFormat></FrameSettings>\n")
                + (bias > 0.0 ? "<RenderSettings><bias>" + number(bias) + "</bias></RenderSettings>\n" : "")
                + "<GISettings><enableGI>false</enableGI></GISettings>\n<TextureBakeSettings><uvSet>map1</uvSet>"
                  "<RenderComponents><illumination>true</illumination></RenderComponents><targets>"
                  "<BakeTextureTarget><textureName>t</textureName><targetSurfaces><BakeShape><target>"
                + target + "</target></BakeShape></targetSurfaces></BakeTextureTarget></targets>"
                           "</TextureBakeSettings>\n</ZRConfig>\n");
        std::vector<std::string> args = files;
        args[0] = name + ".xml";
        args.insert(args.end(), {"-b", "-x", name + "-bake.xml", "-od", "out", "-o", name, "-d"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        means = chartMeans(dir.file("out/" + name + "_t_tpIllumination.exr"));
        return run.output;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<double> atDefault, followed, larger;
        const std::string output = bake(row.scene, row.target, 0.0, atDefault);
        const std::string line = lineWith(output, "The render bias");
        EXPECT_EQ(!line.empty(), row.spoken) << output;
        if (line.empty()) {
            continue;
        }
        EXPECT_NE(line.find(row.target), std::string::npos) << line;
        const double figure = advisedBias(line);
        ASSERT_GT(figure, 0.0) << line;
        std::printf("%s: %s\n", row.name, line.c_str());
        EXPECT_EQ(lineWith(bake(row.scene, row.target, figure, followed), "The render bias"), "");
        if (!row.compared) {
            continue;
        }
        bake(placedroom::drawnLarger(row.scene, 100.0), row.target, 0.0, larger);
        const double brightest = *std::max_element(larger.begin(), larger.end());
        ASSERT_GT(brightest, 0.0);
        for (size_t chart = 0; chart < larger.size(); ++chart) {
            EXPECT_NEAR(followed[chart], larger[chart], 0.01 * larger[chart] + 0.001 * brightest)
                << "chart " << chart << ": at the default bias " << atDefault[chart];
            std::printf("chart %zu: %.5f at the default bias, %.5f at %g, %.5f drawn 100 times as large\n", chart,
                atDefault[chart], followed[chart], figure, larger[chart]);
        }
    }
}

// A level: 25 copies of the short box drawn at 0.1 (0.104 across) on the
// example's floor under its panel, every one a vertex bake's target. The
// floor beside them is within noise of what a hundredth of the bias sees,
// and no shadow's edge crosses them: the bias line says nothing.
TEST(SmallModels, TheBiasLineIsSilentForALevelOfPropsDrawnAtATenth)
{
    zrtest::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    const std::vector<std::string> files = apptest::exampleSceneFiles();
    std::string scene = zrtest::readFile(files[0]);
    for (const char* name : {"<Name>tallBox</Name>", "<Name>shortBox</Name>"}) {
        const size_t at = scene.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t from = scene.rfind("<Instance>", at);
        const size_t to = scene.find("</Instance>", at) + std::strlen("</Instance>");
        scene.erase(from, to - from);
    }
    std::string props, targets;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            const std::string name = "p" + std::to_string(i) + "_" + std::to_string(j);
            props += "<Instance><Name>" + name + "</Name><Shape>shortBox</Shape><ObjectToWorld>"
                + apptest::matrixRow({"0.1", "0", "0", number(-0.72 + 0.36 * i)})
                + apptest::matrixRow({"0", "0.1", "0", "0"})
                + apptest::matrixRow({"0", "0", "0.1", number(-0.72 + 0.36 * j)})
                + apptest::matrixRow({"0", "0", "0", "1"}) + "</ObjectToWorld></Instance>\n";
            targets += "<element>" + name + "</element>";
        }
    }
    scene.insert(scene.rfind("</ZRScene>"), props);
    dir.write("level.xml", scene);
    dir.write("vertex.xml",
        "<ZRConfig><FrameSettings><renderType>VertexBake</renderType><cameraName>camera</cameraName>"
        "</FrameSettings><GISettings><enableGI>false</enableGI></GISettings><VertexBakeSettings>"
        "<VertexBakeComponents><illumination>true</illumination></VertexBakeComponents><targetSurfaces>"
            + targets + "</targetSurfaces></VertexBakeSettings></ZRConfig>\n");
    std::vector<std::string> args = files;
    args[0] = "level.xml";
    args.insert(args.end(), {"-vb", "-x", "vertex.xml", "-od", "out", "-o", "level", "-d"});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lineWith(run.output, "The render bias"), "") << run.output;
}

} // namespace
} // namespace zr

namespace zr {
namespace {

// The red channel's mean over the image's texels that any sample covered.
double coveredRedMean(const std::string& path)
{
    const std::unique_ptr<Frame> image = apptest::readExrLayers(path, {"R", "A"});
    if (!image) {
        return -1.0;
    }
    const Region all(image->getResolution());
    const size_t count = size_t(image->getResolution().width) * size_t(image->getResolution().height);
    std::vector<float> red(count), alpha(count);
    image->getFloatLayer("R")->readRegion(all, red.data(), -1);
    image->getFloatLayer("A")->readRegion(all, alpha.data(), -1);
    double sum = 0.0;
    size_t covered = 0;
    for (size_t i = 0; i < count; ++i) {
        if (alpha[i] > 0.5f) {
            sum += red[i];
            ++covered;
        }
    }
    return covered ? sum / double(covered) : -1.0;
}

// A gem 0.05 across lit by a lamp beside it in a room drawn 17 across: its
// bounced light comes from the room's large walls. The path tracer cache's
// points are spaced for the gem near it, and for the room elsewhere; a
// lookup near the edge of the gem's reach that finds none within the gem's
// spacing reaches as far as the room's: the default GI bakes as MonteCarlo
// does (it lost 70 % of the bounced light, its red wall's tint with it,
// when the walls' lookups found nothing). Baked with the walls as a second
// target, as one pass over a level bakes every prop, the gem gets what it
// gets alone (the walls' size used to decide the lengths for both).
TEST(SmallModels, AGemAloneOrWithItsRoomGetsTheBouncedLightOfItsWalls)
{
    zrtest::TempDir dir;
    for (const char* mesh : {"room.qtm", "shortBox.qtm"}) {
        dir.write(mesh, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + mesh));
    }
    const std::string material =
        "<Material><Name>%s</Name><Diffuse><Color><r>%s</r><g>%s</g><b>%s</b><a>1</a></Color><Scale>1</Scale>"
        "</Diffuse></Material>\n";
    std::string scene = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRScene>\n";
    const char* materials[][4] = {
        {"white", "0.75", "0.75", "0.75"}, {"red", "0.65", "0.06", "0.05"}, {"green", "0.12", "0.45", "0.15"}};
    for (const auto& m : materials) {
        char line[512];
        std::snprintf(line, sizeof(line), material.c_str(), m[0], m[1], m[2], m[3]);
        scene += line;
    }
    const auto placed = [](double scale, double y) {
        char text[512];
        std::snprintf(text, sizeof(text),
            "<ObjectToWorld><r><c>%g</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>%g</c><c>0</c><c>%g</c></r>"
            "<r><c>0</c><c>0</c><c>%g</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>",
            scale, scale, y, scale);
        return std::string(text);
    };
    scene += "<LightSource><Name>lamp</Name><Type>POINT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
             "<ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>0.02</c></r><r><c>0</c><c>1</c><c>0</c><c>0.05</c></r>"
             "<r><c>0</c><c>0</c><c>1</c><c>0.02</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
             "</LightSource>\n";
    scene += "<Instance><Name>walls</Name><Shape>room</Shape>" + placed(5, -0.001) + "</Instance>\n";
    scene += "<Instance><Name>gem</Name><Shape>shortBox</Shape>" + placed(0.05, 0) + "</Instance>\n</ZRScene>\n";
    dir.write("gem.xml", scene);
    const std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZRConfig>\n<FrameSettings>"
                             "<renderType>TextureBake</renderType><resolution><x>64</x><y>64</y></resolution>"
                             "<autoThreads>false</autoThreads><renderThreads>2</renderThreads><imageFormat>EXR</imageFormat>"
                             "</FrameSettings>\n"
                             "<RenderSettings><bias>0.0001</bias></RenderSettings>\n";
    const auto tail = [](bool withWalls) {
        const std::string target = "<BakeTextureTarget><textureName>%s</textureName><targetSurfaces><BakeShape>"
                                   "<target>%s</target></BakeShape></targetSurfaces></BakeTextureTarget>";
        char gem[512], walls[512];
        std::snprintf(gem, sizeof(gem), target.c_str(), "gem", "gem");
        std::snprintf(walls, sizeof(walls), target.c_str(), "walls", "walls");
        return std::string("<TextureBakeSettings><uvSet>lightmap</uvSet><RenderComponents><illumination>true"
                           "</illumination></RenderComponents><targets>")
            + gem + (withWalls ? walls : "") + "</targets></TextureBakeSettings>\n</ZRConfig>\n";
    };
    const std::string gi = "<GISettings><enableGI>true</enableGI></GISettings>\n";
    dir.write("alone.xml", head + gi + tail(false));
    dir.write("together.xml", head + gi + tail(true));
    dir.write("reference.xml", head
                                   + "<GISettings><enableGI>true</enableGI><primaryIntegrator>MonteCarlo"
                                     "</primaryIntegrator><secondaryIntegrator>MonteCarlo</secondaryIntegrator>"
                                     "<mcRays>64</mcRays><mcDepth>3</mcDepth></GISettings>\n"
                                   + tail(false));
    std::filesystem::create_directory(dir.file("out"));
    const auto bakeGem = [&](const std::string& configuration) {
        const std::string name = configuration.substr(0, configuration.find('.'));
        const apptest::ProgramRun run = apptest::runProgram(
            {"gem.xml", "room.qtm", "shortBox.qtm", "-b", "-x", configuration, "-od", "out", "-o", name, "-d"},
            dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        return coveredRedMean(dir.file("out/" + name + "_gem_tpIllumination.exr"));
    };
    const double reference = bakeGem("reference.xml");
    EXPECT_GT(reference, 0.2);
    for (const char* configuration : {"alone.xml", "together.xml"}) {
        const double red = bakeGem(configuration);
        EXPECT_NEAR(red, reference, 0.05 * reference)
            << configuration << ": default GI " << red << ", MonteCarlo " << reference;
    }
}

} // namespace
} // namespace zr
