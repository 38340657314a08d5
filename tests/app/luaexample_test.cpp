// The Lua example that docs/lua.md shows: its script is the file shipped in
// examples/, and its command, run as written from the repository root,
// bakes the normals the script computes.
#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using apptest::ProgramRun;
using zr::Frame;
using zr::Region;
using zr::Resolution;

const std::string SOURCE_ROOT = std::string(THEQUARN_EXAMPLES_DIR) + "/..";

// The text of the first ```lua block of docs/lua.md.
std::string readmeLuaBlock()
{
    const std::string readme = zrtest::readFile(SOURCE_ROOT + "/docs/lua.md");
    const std::string open = "```lua\n";
    const size_t start = readme.find(open);
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = readme.find("```\n", start + open.size());
    return end == std::string::npos ? std::string() : readme.substr(start + open.size(), end - start - open.size());
}

TEST(LuaExample, TheReadmeShowsTheShippedScript)
{
    const std::string block = readmeLuaBlock();
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/normals.lua"));
}

TEST(LuaExample, TheReadmeCommandBakesUnitNormals)
{
    zrtest::TempDir dir;
    const std::string out = dir.file("out") + "/";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    std::vector<std::string> args = {"examples/room.xml", "examples/room.qtm", "examples/shortBox.qtm",
        "examples/tallBox.qtm", "-b", "-x", "examples/normals.xml", "-od", out, "-o", "normals", "-d"};
    const ProgramRun run = apptest::runProgram(args, SOURCE_ROOT);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("[ERROR]"), std::string::npos) << run.output;

    const std::unique_ptr<Frame> image = apptest::readExrLayers(out + "normals_lightmap_tpLua.exr");
    ASSERT_TRUE(image);
    const Resolution size = image->getResolution();
    ASSERT_EQ(size, Resolution(256, 256));
    std::vector<std::vector<float>> channels;
    for (const char* name : {"R", "G", "B", "A"}) {
        zr::LayerT<float>* layer = image->getFloatLayer(name);
        ASSERT_TRUE(layer) << name;
        channels.emplace_back(size_t(size.width) * size.height);
        layer->readRegion(Region(size), channels.back().data(), -1);
    }
    // Every texel the script wrote holds a normal mapped to 0..1: twice the
    // value less one has unit length. Texels between charts that the filters
    // blend may not, so most rather than all must.
    size_t covered = 0, unit = 0;
    for (size_t i = 0; i < channels[0].size(); ++i) {
        if (channels[3][i] <= 0.0f) {
            continue;
        }
        ++covered;
        const double x = 2.0 * channels[0][i] - 1.0, y = 2.0 * channels[1][i] - 1.0, z = 2.0 * channels[2][i] - 1.0;
        if (std::fabs(std::sqrt(x * x + y * y + z * z) - 1.0) < 0.01) {
            ++unit;
        }
    }
    EXPECT_GT(covered, channels[0].size() / 4);
    EXPECT_GE(unit, covered * 95 / 100) << unit << " of " << covered;
}

} // namespace
