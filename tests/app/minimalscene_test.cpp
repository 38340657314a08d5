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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zr {
namespace {

const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

// The fenced ```xml blocks of the README's section `heading` (up to the
// next section), in order.
std::vector<std::string> readmeXmlBlocks(const std::string& heading)
{
    std::istringstream readme(zrtest::readFile(EXAMPLES + "/../README.md"));
    std::vector<std::string> blocks;
    std::string line;
    bool inSection = false, inBlock = false;
    while (std::getline(readme, line)) {
        if (!inBlock && line.rfind("## ", 0) == 0) {
            inSection = line == heading;
        } else if (inSection && !inBlock && line == "```xml") {
            inBlock = true;
            blocks.emplace_back();
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// A mesh file as the README lays it out: every number 4 bytes,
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
// carry vertex colours when `colors` is set.
std::string squareMesh(uint32_t version, bool colors)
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
            m.f32(c);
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
    for (uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u}) {
        m.u32(index);
    }
    return m.bytes;
}

struct Bake {
    apptest::ProgramRun run;
    std::unique_ptr<Frame> image;
};

// Bakes the scene and mesh with the configuration into `dir`/out/minimal_...
Bake bake(const zrtest::TempDir& dir, const std::string& scene, const std::string& mesh, const std::string& config)
{
    Bake result;
    result.run = apptest::runProgram({scene, mesh, "-b", "-x", config, "-od", "out", "-o", "minimal", "-d"},
        dir.path());
    if (result.run.status == 0) {
        result.image = apptest::readExrLayers(dir.file("out/minimal_boxmap_tpIllumination.exr"));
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
// README describes the mesh file: the reader takes it, and the bake lights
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

} // namespace
} // namespace zr
