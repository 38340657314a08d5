// A scene of one's own, as the README describes it: the minimal scene of
// examples/ bakes, and so does the scene and configuration copied from the
// README with a mesh written byte by byte from the README's description of
// the mesh file, which checks that description against the reader.
#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zr {
namespace {

const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

// The fenced ```xml blocks of the README's section `heading`, in order.
std::vector<std::string> readmeXmlBlocks(const std::string& heading)
{
    return zrtest::markdownXmlBlocks(EXAMPLES + "/../README.md", heading);
}

// A mesh file as docs/scenes.md lays it out: every number 4 bytes,
// little-endian; strings end with a NUL.
class MeshBytes {
public:
    void u32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(char((value >> (8 * i)) & 0xFF));
        }
    }
    void f32(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u32(bits);
    }
    void text(const std::string& value) { bytes += value + '\0'; }

    std::string bytes;
};

// One square of side 1 at y = 0 around the origin, facing up, named
// "shortBox" in the material group "white" as the README's scene needs. Two
// UV sets: "lightmap", all zero, and "map1", which puts the square on
// [0.25, 0.75] x [0.25, 0.75] with u along x and v along -z, u = 0.5 + x / 2. Version 2 files
// carry vertex colours when `colors` is set; `clockwise` winds the triangles
// the other way round, seen from above; `noNumbers` puts every vertex at
// NaN.
std::string squareMesh(uint32_t version, bool colors, bool clockwise = false, bool noNumbers = false)
{
    MeshBytes m;
    m.text("QTM");
    m.u32(version);
    m.text("shortBox");
    m.u32(4); // vertices
    m.u32(2); // UV sets
    m.text("lightmap");
    m.text("map1");
    m.u32(1); // groups
    m.text("white");
    m.u32(2); // its triangles
    for (float b : {-0.5f, 0.0f, -0.5f, 0.5f, 0.0f, 0.5f}) {
        m.f32(b);
    }
    if (version == 2) {
        m.u32(colors ? 1 : 0);
    }
    const float corners[4][3] = {{-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}};
    const float uvs[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
    for (int k = 0; k < 4; ++k) {
        for (float c : corners[k]) {
            m.f32(noNumbers ? NAN : c);
        }
        for (float n : {0.0f, 1.0f, 0.0f}) {
            m.f32(n);
        }
        for (int i = 0; i < 6; ++i) {
            m.f32(0.0f); // tangent and bitangent: left to the renderer
        }
        if (colors) {
            for (int i = 0; i < 4; ++i) {
                m.f32(1.0f);
            }
        }
        m.f32(0.0f);
        m.f32(0.0f);
        m.f32(uvs[k][0]);
        m.f32(uvs[k][1]);
    }
    const std::vector<uint32_t> counterClockwise = {0, 1, 2, 0, 2, 3};
    const std::vector<uint32_t> turned = {0, 2, 1, 0, 3, 2};
    for (uint32_t index : clockwise ? turned : counterClockwise) {
        m.u32(index);
    }
    return m.bytes;
}

struct Bake {
    apptest::ProgramRun run;
    std::unique_ptr<Frame> image;
};

// Bakes the scene and mesh with the configuration into `dir`/out/minimal_...
Bake bake(const zrtest::TempDir& dir, const std::string& scene, const std::string& mesh, const std::string& config,
    const std::string& pass = "tpIllumination")
{
    Bake result;
    result.run = apptest::runProgram({scene, mesh, "-b", "-x", config, "-od", "out", "-o", "minimal", "-d"},
        dir.path());
    if (result.run.status == 0) {
        result.image = apptest::readExrLayers(dir.file("out/minimal_boxmap_" + pass + ".exr"));
    }
    return result;
}

// The red channel of the image at texel (x, y).
float red(Frame& image, int x, int y)
{
    LayerT<float>* layer = image.getFloatLayer("R");
    EXPECT_TRUE(layer);
    if (!layer) {
        return NAN;
    }
    const Resolution size = image.getResolution();
    std::vector<float> values(size_t(size.width) * size.height);
    layer->readRegion(Region(size), values.data(), -1);
    return values[size_t(y) * size.width + x];
}

TEST(MinimalScene, TheShippedSceneBakes)
{
    zrtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    const Bake result = bake(dir, EXAMPLES + "/minimal.xml", EXAMPLES + "/shortBox.qtm",
        EXAMPLES + "/minimal-bake.xml");
    ASSERT_EQ(result.run.status, 0) << result.run.output;
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->getResolution().width, 128);
    // The top face's chart (the first cell of "map1") is lit.
    EXPECT_GT(red(*result.image, 14, 14), 0.1f);
}

// The README's scene and configuration, with a square written as the
// docs/scenes.md describes the mesh file: the reader takes it, and the bake lights
// the square as a point light without falloff does, cos of the angle of
// incidence times the light's colour.
TEST(MinimalScene, TheReadmeSceneBakesAMeshWrittenFromTheReadme)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u) << "the README's scene and configuration";
    EXPECT_EQ(blocks[0], zrtest::readFile(EXAMPLES + "/minimal.xml")) << "the README shows examples/minimal.xml";
    EXPECT_EQ(blocks[1], zrtest::readFile(EXAMPLES + "/minimal-bake.xml"))
        << "the README shows examples/minimal-bake.xml";
    struct Row {
        uint32_t version;
        bool colors;
    };
    for (const Row& row : {Row{1, false}, Row{2, false}, Row{2, true}}) {
        SCOPED_TRACE(testing::Message() << "version " << row.version << (row.colors ? " with colours" : ""));
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        const std::string scene = dir.write("scene.xml", blocks[0]);
        const std::string config = dir.write("bake.xml", blocks[1]);
        const std::string mesh = dir.write("square.qtm", squareMesh(row.version, row.colors));
        const Bake result = bake(dir, scene, mesh, config);
        ASSERT_EQ(result.run.status, 0) << result.run.output;
        ASSERT_TRUE(result.image);
        // Texels along v = 0.5 (z = 0) at x = -0.4, 0 and 0.4; the lamp
        // stands at (1, 2, 1).
        for (const double x : {-0.4, 0.0, 0.4}) {
            const int texel = int(std::floor((0.5 + 0.5 * x) * 128.0));
            const double at = 2.0 * ((texel + 0.5) / 128.0 - 0.5);
            const double cosine = 2.0 / std::sqrt((1.0 - at) * (1.0 - at) + 4.0 + 1.0);
            EXPECT_NEAR(red(*result.image, texel, 64), cosine, 0.01 * cosine) << "x " << x;
        }
        EXPECT_EQ(red(*result.image, 10, 10), 0.0f) << "outside the square";
    }
}

// The README's scene with its LightSource replaced by `light`.
std::string withLight(const std::string& scene, const std::string& light)
{
    const size_t begin = scene.find("\t<LightSource>");
    const size_t end = scene.find("</LightSource>\n");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    return scene.substr(0, begin) + light + scene.substr(end + std::string("</LightSource>\n").size());
}

// A LightSource of `type` and grey `color` with the matrix `rows` (four rows
// of four numbers) and further settings.
std::string lightXml(const std::string& type, double color, const std::vector<std::vector<double>>& rows,
    const std::string& settings = "")
{
    std::ostringstream xml;
    xml << "\t<LightSource>\n\t\t<Name>lamp</Name>\n\t\t<Type>" << type << "</Type>\n\t\t<Color><r>" << color
        << "</r><g>" << color << "</g><b>" << color << "</b><a>1</a></Color>\n" << settings << "\t\t<ObjectToWorld>\n";
    for (const std::vector<double>& row : rows) {
        xml << "\t\t\t<r>";
        for (double c : row) {
            xml << "<c>" << c << "</c>";
        }
        xml << "</r>\n";
    }
    xml << "\t\t</ObjectToWorld>\n\t</LightSource>\n";
    return xml.str();
}

std::vector<std::vector<double>> placedAt(double x, double y, double z)
{
    return {{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}};
}

// The light a point or spot light at (0, height, 0) without falloff (or with
// the inverse square) gives the square's point (x, 0, 0): the colour times
// the cosine of incidence, times the falloff.
double pointLight(double color, double height, double x, double exponent)
{
    const double distance = std::sqrt(height * height + x * x);
    return color * (height / distance) * std::pow(1.0 / distance, exponent);
}

// An area light over the README's square: 10 times the colour times the
// integral of cos cos / d^2 over its rectangle, here the 0.5 x 0.5 panel of
// examples/room.xml at (0, height, 0) facing down, seen from (x, 0, 0),
// taken by the midpoint rule; `exponent` 2 multiplies min(1, 1/d^2) of the
// distance to the panel's centre.
double areaLight(double color, double height, double x, double exponent)
{
    constexpr int STEPS = 200;
    constexpr double HALF = 0.25, CELL = 2 * HALF / STEPS;
    double integral = 0.0;
    for (int i = 0; i < STEPS; ++i) {
        for (int j = 0; j < STEPS; ++j) {
            const double px = -HALF + (i + 0.5) * CELL - x, pz = -HALF + (j + 0.5) * CELL;
            const double d2 = height * height + px * px + pz * pz;
            integral += height * height / (d2 * d2) * CELL * CELL;
        }
    }
    return color * 10.0 * integral * std::min(1.0, std::pow(1.0 / (height * height + x * x), exponent / 2));
}

// The square's texels along z = 0 at x = -0.4, 0 and 0.4 hold `expected`
// within 1 %.
void expectAlongZ0(Frame& image, const std::function<double(double x)>& expected)
{
    for (const double x : {-0.4, 0.0, 0.4}) {
        const int texel = int(std::floor((0.5 + 0.5 * x) * 128.0));
        const double at = 2.0 * ((texel + 0.5) / 128.0 - 0.5);
        const double value = expected(at);
        EXPECT_NEAR(red(image, texel, 64), value, 0.01 * value + 1e-7) << "x " << x;
    }
}

// Bakes `scene` over the README's square (wound clockwise or not) with
// `config`: status 0, the log holds `line` where one is given, and the
// texels along z = 0 hold `expected`.
void bakeSquare(const std::string& scene, const std::string& config, bool clockwise, const char* line,
    const std::function<double(double x)>& expected)
{
    zrtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    const Bake result = bake(dir, dir.write("scene.xml", scene), dir.write("square.qtm", squareMesh(1, false, clockwise)),
        dir.write("bake.xml", config));
    ASSERT_EQ(result.run.status, 0) << result.run.output;
    ASSERT_TRUE(result.image);
    if (line) {
        EXPECT_NE(result.run.output.find(line), std::string::npos) << result.run.output;
    }
    expectAlongZ0(*result.image, expected);
}

// The README's scene with `settings` added to its instance.
std::string withInstanceSettings(const std::string& scene, const std::string& settings)
{
    const std::string shape = "<Shape>shortBox</Shape>\n";
    const size_t at = scene.find(shape);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? scene : scene.substr(0, at + shape.size()) + settings + scene.substr(at + shape.size());
}

// What docs/lights.md says of lights: which way each type shines, what a spot
// light's cone needs, the cut-off of faint light and what a misspelt type
// does. Each row bakes the README's scene with another light over the
// README's square and reads three texels along z = 0.
TEST(MinimalScene, LightsShineAsTheReadmeSays)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u);
    // The area light of examples/room.xml: its first two columns are the
    // half sides, its third column points up.
    const std::vector<std::vector<double>> areaMatrix = {
        {0, 0.25, 0, 0}, {0, 0, 1, 2}, {0.25, 0, 0, 0}, {0, 0, 0, 1}};
    const std::vector<std::vector<double>> areaTurnedOver = {
        {0, 0.25, 0, 0}, {0, 0, -1, 2}, {-0.25, 0, 0, 0}, {0, 0, 0, 1}};
    struct Row {
        const char* name;
        std::string light;
        std::function<double(double x)> expected;
        bool clockwise = false;
        const char* line = nullptr;
    };
    const std::vector<Row> rows = {
        {"a directional light with the identity shines straight down", lightXml("DIRECTIONAL", 1, placedAt(0, 0, 0)),
            [](double) { return 1.0; }},
        {"a directional light with the area light's matrix shines sideways", lightXml("DIRECTIONAL", 1, areaMatrix),
            [](double) { return 0.0; }},
        {"an area light shines along its negated third column, 10 times its form factor's integral",
            lightXml("AREA", 1, areaMatrix), [](double x) { return areaLight(1, 2, x, 0); }},
        {"an area light with the inverse square weakens by it on top",
            lightXml("AREA", 3, areaMatrix, "\t\t<FalloffExponent>2</FalloffExponent>\n"),
            [](double x) { return areaLight(3, 2, x, 2); }},
        {"an area light turned over lights the floor below it not", lightXml("AREA", 1, areaTurnedOver),
            [](double) { return 0.0; }},
        {"a spot light without a cone angle lights nothing off its axis", lightXml("SPOT", 1, placedAt(0, 2, 0)),
            [](double) { return 0.0; }},
        {"a spot light of 60 degrees lights its cone", lightXml("SPOT", 1, placedAt(0, 0.5, 0),
            "\t\t<SpotLightConeAngle>60</SpotLightConeAngle>\n"),
            [](double x) { return std::atan(std::fabs(x) / 0.5) < M_PI / 6 ? pointLight(1, 0.5, x, 0) : 0.0; }},
        {"colour 0.01 with the inverse square at 4.4 is above the cut-off",
            lightXml("POINT", 0.01, placedAt(0, 4.4, 0), "\t\t<FalloffExponent>2</FalloffExponent>\n"),
            [](double x) { return pointLight(0.01, 4.4, x, 2); }},
        {"colour 0.01 with the inverse square at 4.5 is below it",
            lightXml("POINT", 0.01, placedAt(0, 4.5, 0), "\t\t<FalloffExponent>2</FalloffExponent>\n"),
            [](double) { return 0.0; }},
        {"DirectLightScale 0.01 of colour 1 loses nothing",
            lightXml("POINT", 1, placedAt(0, 4.5, 0),
                "\t\t<FalloffExponent>2</FalloffExponent>\n\t\t<DirectLightScale>0.01</DirectLightScale>\n"),
            [](double x) { return pointLight(0.01, 4.5, x, 2); }},
        {"an unknown type leaves a point light", lightXml("SUN", 1, placedAt(1, 2, 1)),
            [](double x) {
                const double d = std::sqrt((1 - x) * (1 - x) + 4 + 1);
                return 2 / d;
            },
            false, "Warning, could not set value SUN for enum Type\n"},
        {"triangles wound clockwise bake black", lightXml("DIRECTIONAL", 1, placedAt(0, 0, 0)),
            [](double) { return 0.0; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bakeSquare(withLight(blocks[0], row.light), blocks[1], row.clockwise, row.line, row.expected);
    }
}

// Which lights light the README's square (instance "box") as "Light links"
// in docs/lights.md says: an instance's mode gives the start, a light's mode changes it.
TEST(MinimalScene, LightLinksLightWhatTheReadmeSays)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u);
    const auto lamp = [](double x) { return pointLight(1, 2, x, 0); };
    const auto dark = [](double) { return 0.0; };
    const auto linked = [](const std::string& mode, const std::string& names) {
        return "\t\t<LightLinkMode>" + mode + "</LightLinkMode>\n\t\t<LightLinkedInstances>" + names
            + "</LightLinkedInstances>\n";
    };
    const std::string exclusive = "\t\t<LightLinkMode>EXCLUSIVE</LightLinkMode>\n";
    struct Row {
        const char* name;
        std::string light;
        std::string instance;
        std::function<double(double x)> expected;
        const char* line = nullptr;
    };
    const std::vector<Row> rows = {
        {"an exclusive light over instances of mode NONE lights nothing",
            linked("EXCLUSIVE", "<element>floor</element>"), "", dark},
        {"an exclusive light lights what an exclusive instance gives itself",
            linked("EXCLUSIVE", "<element>floor</element>"), exclusive, lamp,
            "Light linked instance floor not present"},
        {"and not the instance it names", linked("EXCLUSIVE", "<element>box</element>"), exclusive, dark},
        {"an inclusive light lights the instance it names", linked("INCLUSIVE", "<element>box</element>"), "",
            lamp},
        {"an entry of another name is passed over", linked("INCLUSIVE", "<Instance>box</Instance>"), "", dark},
        {"an instance of mode INCLUSIVE with no list gets no light of mode NONE", "",
            "\t\t<LightLinkMode>INCLUSIVE</LightLinkMode>\n", dark},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bakeSquare(withInstanceSettings(withLight(blocks[0], lightXml("POINT", 1, placedAt(0, 2, 0), row.light)),
                       row.instance),
            blocks[1], false, row.line, row.expected);
    }
}

// What docs/lights.md and docs/inputs-and-outputs.md say of a light pass
// that names a light the scene does not have (a warning, and the pass bakes
// the lights it has), of what each bake type holds, and of the albedo
// (black for a diffuse material) and diffuse components.
TEST(MinimalScene, PassesOfTheReadmeScene)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u);
    const std::string components = "\t\t\t<illumination>true</illumination>\n";
    ASSERT_NE(blocks[1].find(components), std::string::npos);
    const std::string bakeShape = "\t\t\t\t\t\t<target>box</target>\n";
    ASSERT_NE(blocks[1].find(bakeShape), std::string::npos);
    const auto lightPass = [&](const std::string& bakeType) {
        std::string config = blocks[1];
        config.replace(config.find(components), components.size(),
            "\t\t\t<lightPass><LightPassEntry>\n"
            "\t\t\t\t<lights><element>lamp</element><element>sun</element><element>sun</element></lights>\n"
            "\t\t\t\t<affectedTargets><element>walls</element></affectedTargets>\n"
            "\t\t\t\t<bakeType>" + bakeType + "</bakeType>\n"
            "\t\t\t</LightPassEntry></lightPass>\n");
        config.replace(config.find(bakeShape), bakeShape.size(), bakeShape + "\t\t\t\t\t\t<name>walls</name>\n");
        return config;
    };
    const auto only = [&](const std::string& component) {
        std::string config = blocks[1];
        config.replace(config.find(components), components.size(),
            "\t\t\t<" + component + ">true</" + component + ">\n");
        return config;
    };
    struct Row {
        const char* name;
        std::string config;
        std::string pass;
        // The red value baked under the lamp, whose light there is `lamp`.
        std::function<double(double lamp)> expected;
        int warnings;
    };
    const std::vector<Row> rows = {
        {"a light map naming a light the scene lacks", lightPass("LightMap"), "LightPass",
            [](double lamp) { return lamp; }, 1},
        {"a shadow map: 1 where the lights are seen", lightPass("ShadowMap"), "LightPass", [](double) { return 1.0; },
            1},
        {"full shading: the diffuse colour times the light", lightPass("FullShading"), "LightPass",
            [](double lamp) { return 0.75 * lamp; }, 1},
        {"the albedo of a diffuse material", only("albedo"), "tpAlbedo", [](double) { return 0.0; }, 0},
        {"the diffuse component: the surface colour times the light", only("diffuse"), "tpDiffuse",
            [](double lamp) { return 0.75 * lamp; }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        const std::string scene = dir.write("scene.xml", blocks[0]);
        const std::string config = dir.write("bake.xml", row.config);
        const std::string mesh = dir.write("square.qtm", squareMesh(1, false));
        const Bake result = bake(dir, scene, mesh, config, row.pass);
        ASSERT_EQ(result.run.status, 0) << result.run.output;
        ASSERT_TRUE(result.image);
        const std::string warning = "Light pass 1 names light \"sun\", which the scene does not have";
        size_t count = 0;
        for (size_t at = result.run.output.find(warning); at != std::string::npos;
             at = result.run.output.find(warning, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, size_t(row.warnings)) << result.run.output;
        EXPECT_EQ(result.run.output.find("names light \"lamp\""), std::string::npos);
        const int texel = int(std::floor(0.5 * 128.0));
        const double at = 2.0 * ((texel + 0.5) / 128.0 - 0.5);
        const double lamp = 2.0 / std::sqrt((1.0 - at) * (1.0 - at) + 4.0 + 1.0);
        EXPECT_NEAR(red(*result.image, texel, 64), row.expected(lamp), 0.01 * lamp);
    }
}

// A mesh none of whose triangles can be used is left out of the scene: the
// lines docs/scenes.md explains together, and the status of a missing shape.
TEST(MinimalScene, AMeshWithoutAUsableTriangleIsMissing)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u);
    zrtest::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    const std::string scene = dir.write("scene.xml", blocks[0]);
    const std::string config = dir.write("bake.xml", blocks[1]);
    const std::string mesh = dir.write("square.qtm", squareMesh(1, false, false, true));
    const Bake result = bake(dir, scene, mesh, config);
    EXPECT_EQ(result.run.status, 1) << result.run.output;
    const std::vector<std::string> lines = {"Degenerated triangle found, skipping it",
        "Empty mesh '" + mesh + "' added.", "Instance refering to non existing shape shortBox",
        "Missing shapes: shortBox (named by " + scene + "; give their mesh files after the scene): " + scene};
    for (const std::string& line : lines) {
        EXPECT_NE(result.run.output.find(line), std::string::npos) << line << "\n" << result.run.output;
    }
}

// Which line a misspelt element of the README's scene prints: names are
// case-sensitive, so a lower-case flag is an unknown element, reported by
// the reader of the record or of the block of settings it stands in.
TEST(MinimalScene, AMisspeltElementPrintsTheLineTheReadmeNames)
{
    const std::vector<std::string> blocks = readmeXmlBlocks("## A scene of one's own");
    ASSERT_GE(blocks.size(), 2u);
    const std::string shape = "<Shape>shortBox</Shape>";
    ASSERT_NE(blocks[0].find(shape), std::string::npos);
    const struct {
        const char* element;
        const char* line;
    } rows[] = {
        {"<RenderStats><castShadows>false</castShadows></RenderStats>", "\nWarning, unknown node: castShadows\n"},
        {"<castShadows>false</castShadows>", "\n[XMLSAXParser] Unknown node: castShadows\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.element);
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        std::string text = blocks[0];
        text.replace(text.find(shape), shape.size(), shape + row.element);
        const std::string scene = dir.write("scene.xml", text);
        const std::string config = dir.write("bake.xml", blocks[1]);
        const std::string mesh = dir.write("square.qtm", squareMesh(1, false));
        const Bake result = bake(dir, scene, mesh, config);
        ASSERT_EQ(result.run.status, 0) << result.run.output;
        EXPECT_NE(result.run.output.find(row.line), std::string::npos) << result.run.output;
    }
}

} // namespace
} // namespace zr
