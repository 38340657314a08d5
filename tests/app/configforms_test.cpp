// Forms of the configuration a newcomer writes from the docs: the sky's
// settings in their record, a vertex bake's targets, and the point cloud
// file a vertex bake writes, read by the layout the docs give and turned
// into XML with -pm as they show.
#include "programrunner.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

using zrtest::contains;

// The fenced ```xml blocks of the doc's section `heading`, in order.
std::vector<std::string> docXmlBlocks(const std::string& doc, const std::string& heading)
{
    return zrtest::markdownXmlBlocks(EXAMPLES + "/../docs/" + doc, heading);
}

// The minimal scene without its lamp: only the sky lights it.
std::string darkScene(const zrtest::TempDir& dir)
{
    const std::string scene = zrtest::readFile(EXAMPLES + "/minimal.xml");
    return dir.write("dark.xml", std::regex_replace(scene, std::regex("<LightSource>[^]*</LightSource>"), ""));
}

uint32_t u32At(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

float f32At(const std::string& bytes, size_t at)
{
    const uint32_t bits = u32At(bytes, at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::string textAt(const std::string& bytes, size_t at)
{
    return std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, 32));
}

// A vertex bake's point as the docs lay it out.
struct BakedPoint {
    float position[3];
    uint32_t index;
    float normal[3];
    float values[4];
};

// Reads a vertex bake's binary cloud by the layout docs/command-line.md
// gives, checking its header as it goes.
std::vector<BakedPoint> readVertexCloud(const std::string& bytes)
{
    std::vector<BakedPoint> points;
    EXPECT_GE(bytes.size(), 176u);
    if (bytes.size() < 176)
        return points;
    EXPECT_EQ(u32At(bytes, 0), 1u);
    EXPECT_EQ(textAt(bytes, 4), "ZR Point Cloud");
    EXPECT_EQ(textAt(bytes, 36), "floatArrayPoint");
    EXPECT_EQ(u32At(bytes, 68), 7u);
    EXPECT_EQ(u32At(bytes, 72), 0u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(f32At(bytes, 100 + 4 * size_t(i)), i % 5 == 0 ? 1.0f : 0.0f) << "matrix element " << i;
    const uint32_t count = u32At(bytes, 164);
    EXPECT_EQ(u32At(bytes, 168), 48u);
    EXPECT_EQ(u32At(bytes, 172), 5u);
    const char* names[] = {"position", "index", "normal", "size", "values"};
    const uint32_t counts[] = {3, 1, 3, 1, 4};
    for (size_t v = 0; v < 5; ++v) {
        const size_t at = 176 + 40 * v;
        EXPECT_EQ(textAt(bytes, at), names[v]);
        EXPECT_EQ(u32At(bytes, at + 32), 4u);
        EXPECT_EQ(u32At(bytes, at + 36), counts[v]);
    }
    EXPECT_EQ(bytes.size(), 376 + 48 * size_t(count));
    for (uint32_t p = 0; p < count && 376 + 48 * size_t(p + 1) <= bytes.size(); ++p) {
        const size_t at = 376 + 48 * size_t(p);
        BakedPoint point;
        for (int k = 0; k < 3; ++k) {
            point.position[k] = f32At(bytes, at + 4 * size_t(k));
            point.normal[k] = f32At(bytes, at + 16 + 4 * size_t(k));
        }
        point.index = u32At(bytes, at + 12);
        EXPECT_EQ(u32At(bytes, at + 28), 4u);
        for (int k = 0; k < 4; ++k)
            point.values[k] = f32At(bytes, at + 32 + 4 * size_t(k));
        points.push_back(point);
    }
    return points;
}

// The numbers of every <values> of an XML cloud, in order.
std::vector<float> xmlValues(const std::string& xml)
{
    std::vector<float> values;
    const std::regex block("<values>([^]*?)</values>");
    const std::regex number("<f>([^<]*)</f>");
    for (auto b = std::sregex_iterator(xml.begin(), xml.end(), block); b != std::sregex_iterator(); ++b) {
        const std::string inside = (*b)[1];
        for (auto n = std::sregex_iterator(inside.begin(), inside.end(), number); n != std::sregex_iterator(); ++n)
            values.push_back(std::stof((*n)[1]));
    }
    return values;
}

// The docs' sky example bakes the box's top to the sky's 1 through a vertex
// bake, whose file reads by the layout the docs give and turns into XML
// with -pm as they show; the same settings written inside GISettings are
// not read, with a warning each, and the top stays black.
TEST(ConfigForms, TheSkyOfTheDocsLightsAVertexBakeWhoseCloudReadsAsTheDocsSay)
{
    const std::vector<std::string> blocks = docXmlBlocks("global-illumination.md", "## The environment and the sky");
    ASSERT_EQ(blocks.size(), 1u);
    const std::string sky = blocks[0];
    const std::string settings = "\t<EnvironmentSettings>\n\t\t<giEnvironment>SkyLight</giEnvironment>\n"
                                 "\t\t<skyLightColor><r>1</r><g>1</g><b>1</b><a>1</a></skyLightColor>\n"
                                 "\t</EnvironmentSettings>\n";
    ASSERT_TRUE(contains(sky, settings)) << sky;
    std::string misplaced = sky;
    misplaced.erase(misplaced.find(settings), settings.size());
    const std::string inside = "\t\t<giEnvironment>SkyLight</giEnvironment>\n"
                               "\t\t<skyLightColor><r>1</r><g>1</g><b>1</b><a>1</a></skyLightColor>\n";
    misplaced.insert(misplaced.find("\t</GISettings>"), inside);
    struct Case {
        const char* name;
        std::string configuration;
        float top; // the value of every vertex facing up
        bool warns;
    };
    const Case cases[] = {
        {"in EnvironmentSettings", sky, 1.0f, false},
        {"in GISettings", misplaced, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string scene = darkScene(dir);
        dir.write("sky.xml", c.configuration);
        const apptest::ProgramRun bake = apptest::runProgram(
            {scene, EXAMPLES + "/shortBox.qtm", "-vb", "-x", "sky.xml", "-o", "sky", "-q", "-d", "-rt", "2"},
            dir.path());
        ASSERT_EQ(bake.status, 0) << bake.output;
        for (const char* member : {"giEnvironment", "skyLightColor"}) {
            const std::string warning =
                std::string("[WARNING]  Unknown member ") + member + " of complex type GISettings\n";
            EXPECT_EQ(contains(bake.output, warning), c.warns) << bake.output;
        }
        const std::vector<BakedPoint> points =
            readVertexCloud(zrtest::readFile(dir.file("sky_targets_tpIllumination.pc")));
        ASSERT_EQ(points.size(), 20u);
        int tops = 0;
        for (const BakedPoint& point : points) {
            if (point.normal[1] < 0.999f)
                continue;
            ++tops;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(point.values[k], c.top, 0.01f) << "vertex " << point.index;
            EXPECT_EQ(point.values[3], 1.0f);
        }
        EXPECT_EQ(tops, 4);
        const apptest::ProgramRun merge =
            apptest::runProgram({"-pm", "sky_targets_tpIllumination.pc", "-o", "sky_points.xml"}, dir.path());
        ASSERT_EQ(merge.status, 0) << merge.output;
        const std::vector<float> values = xmlValues(zrtest::readFile(dir.file("sky_points.xml")));
        ASSERT_EQ(values.size(), 4 * points.size());
        for (size_t p = 0; p < points.size(); ++p) {
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(values[4 * p + k], points[p].values[k], 1e-5f) << "point " << p;
        }
    }
}

// A target written in another bake's form reads as a name left empty; the
// line says what its own bake expects, and a name the scene lacks is named.
TEST(ConfigForms, ATargetInAnotherBakesFormSaysTheFormItsBakeExpects)
{
    const std::string vertexForm = "<targetSurfaces><element>box</element></targetSurfaces>";
    const std::string textureForm = "<targetSurfaces><BakeShape><target>box</target></BakeShape></targetSurfaces>";
    const auto vertexBake = [](const std::string& targets) {
        return "<ZRConfig><VertexBakeSettings><VertexBakeComponents><illumination>true</illumination>"
               "</VertexBakeComponents>" + targets + "</VertexBakeSettings></ZRConfig>";
    };
    const auto textureBake = [](const std::string& targets) {
        return "<ZRConfig><FrameSettings><resolution><x>16</x><y>16</y></resolution></FrameSettings>"
               "<TextureBakeSettings><uvSet>map1</uvSet><RenderComponents><illumination>true</illumination>"
               "</RenderComponents><targets><BakeTextureTarget><textureName>boxmap</textureName>" + targets
               + "</BakeTextureTarget></targets></TextureBakeSettings></ZRConfig>";
    };
    struct Case {
        const char* name;
        const char* action;
        std::string configuration;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"a vertex bake in its own form", "-vb", vertexBake(vertexForm), 0, ""},
        {"a vertex bake in a texture bake's form", "-vb", vertexBake(textureForm), 1,
         "[ERROR]    A target surface of VertexBakeSettings names no instance: write it as "
         "<targetSurfaces><element>name</element></targetSurfaces> in VertexBakeSettings\n"},
        {"a vertex bake of a name the scene lacks", "-vb",
         vertexBake("<targetSurfaces><element>crate</element></targetSurfaces>"), 1,
         "[ERROR]    Instance crate not found, make sure it exists in the scene\n"},
        {"a texture bake in its own form", "-b", textureBake(textureForm), 0, ""},
        {"a texture bake in a vertex bake's form", "-b", textureBake(vertexForm), 1,
         "[ERROR]    A BakeShape of target boxmap names no instance: write it as "
         "<BakeShape><target>name</target></BakeShape> in its targetSurfaces\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        dir.write("cfg.xml", c.configuration);
        const apptest::ProgramRun run = apptest::runProgram(
            {EXAMPLES + "/minimal.xml", EXAMPLES + "/shortBox.qtm", c.action, "-x", "cfg.xml", "-o", "r", "-q", "-d",
                "-rt", "2"},
            dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        if (!c.line.empty()) {
            EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        }
        EXPECT_FALSE(contains(run.output, "Instance  not found")) << run.output;
    }
}

} // namespace
