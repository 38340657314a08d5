// Scenes whose box is far larger than their triangles: an instance
// stretched along one axis bakes within memory in proportion to its
// triangles, and one moved so far that rays cannot cross the scene is
// refused before any grid is built.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "programrunner.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;
using apptest::runProgram;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The example room with the tall box placed by `rows` (four rows of four
// cells), written into `dir`; the scene files of the bake, the room first.
std::vector<std::string> roomWithTallBox(const zrtest::TempDir& dir, const std::vector<std::vector<std::string>>& rows)
{
    std::string scene = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    std::string matrix = "<ObjectToWorld>";
    for (const auto& row : rows) {
        matrix += "<r>";
        for (const std::string& cell : row) {
            matrix += "<c>" + cell + "</c>";
        }
        matrix += "</r>";
    }
    matrix += "</ObjectToWorld>";
    const size_t at = scene.find("<Name>tallBox</Name>");
    EXPECT_NE(at, std::string::npos);
    const size_t from = scene.find("<ObjectToWorld>", at);
    const size_t to = scene.find("</ObjectToWorld>", from) + std::string("</ObjectToWorld>").size();
    scene.replace(from, to - from, matrix);
    std::vector<std::string> files = apptest::exampleSceneFiles();
    files[0] = dir.write("room.xml", scene);
    return files;
}

// The light-map bake of the example, small, on two threads.
std::vector<std::string> bakeArguments(const zrtest::TempDir& dir, const std::vector<std::string>& sceneFiles)
{
    const std::string config = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
    });
    std::vector<std::string> args = sceneFiles;
    args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
    EXPECT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    return args;
}

// The tall box scaled along y: its long sides span the whole grid along y.
// The grid lays out about as many voxels as the scene has elements, so the
// bake needs what the unstretched one needs; a scale whose box has no
// finite diagonal in single precision is refused as such.
TEST(SceneBox, InstanceStretchedAlongOneAxisBakesWithinMemory)
{
    ChildSetup limited;
    limited.addressSpace = 2048ull << 20;
    if (!programStartsUnder(limited)) {
        GTEST_SKIP() << "the program does not start under the address space limit (a sanitizer build?)";
    }
    const struct {
        const char* scale;
        bool refused;
    } cases[] = {{"1e13", false}, {"1e15", false}, {"1e38", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        zrtest::TempDir dir;
        const std::vector<std::string> files = roomWithTallBox(dir, {{"0.956305", "0", "0.292372", "-0.4"},
            {"0", c.scale, "0", "0"}, {"-0.292372", "0", "0.956305", "-0.35"}, {"0", "0", "0", "1"}});
        const ProgramRun run = runProgram(bakeArguments(dir, files), dir.path(), limited);
        EXPECT_EQ(run.signal, 0) << run.output;
        if (c.refused) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(contains(run.output, "[ERROR]    Scene Bounding Box is broken, not rendering (")) << run.output;
            EXPECT_FALSE(contains(run.output, "Built CompleteGrid")) << run.output;
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out/room_lightmap_tpIllumination.exr")));
    }
}

// The tall box moved by 1e30 along each axis: the scene's diagonal
// overflows single precision. The bake is refused from the scene's box
// alone: no grid is built over it, along whichever axis.
TEST(SceneBox, SceneMovedOutOfRangeIsRefusedBeforeAnyGrid)
{
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        std::vector<std::vector<std::string>> rows = {{"0.956305", "0", "0.292372", "-0.4"}, {"0", "1", "0", "0"},
            {"-0.292372", "0", "0.956305", "-0.35"}, {"0", "0", "0", "1"}};
        rows[size_t(axis)][3] = "1e30";
        zrtest::TempDir dir;
        const ProgramRun run = runProgram(bakeArguments(dir, roomWithTallBox(dir, rows)), dir.path());
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    Scene Bounding Box is broken, not rendering (")) << run.output;
        EXPECT_FALSE(contains(run.output, "Building ADS")) << run.output;
        EXPECT_FALSE(contains(run.output, "Built CompleteGrid")) << run.output;
        EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
        // No image: only the GI cache folders that the run makes first.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("out"))) {
            EXPECT_TRUE(entry.is_directory()) << entry.path();
        }
    }
}

// A damaged mesh, one of whose vertices lies at 1e30, in place of the tall
// box: refused the same way, from its box, before any grid is built.
TEST(SceneBox, MeshWithAVertexOutOfRangeIsRefusedBeforeAnyGrid)
{
    zrtest::TempDir dir;
    sceneiotest::MeshSpec mesh;
    mesh.name = "tallBox";
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, 0, 0);
    mesh.addVertex(0, 1e30f, 0);
    mesh.addVertex(1, 1, 0);
    mesh.groups.push_back({"white", {0, 1, 2, 1, 3, 2}});
    mesh.boundsMax[1] = 1e30f;
    std::vector<std::string> files = apptest::exampleSceneFiles();
    files[2] = dir.file("tallBox.qtm");
    ASSERT_TRUE(sceneiotest::writeMesh(files[2], mesh));
    const ProgramRun run = runProgram(bakeArguments(dir, files), dir.path());
    EXPECT_EQ(run.signal, 0) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Scene Bounding Box is broken, not rendering (")) << run.output;
    EXPECT_FALSE(contains(run.output, "Building ADS")) << run.output;
    EXPECT_FALSE(contains(run.output, "Built CompleteGrid")) << run.output;
}

} // namespace
} // namespace zr
