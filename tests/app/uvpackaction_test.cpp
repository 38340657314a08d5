// The -uvpack action end to end on the example room.
#include "programrunner.h"

#include "config/instantiator.h"
#include "schema/configroot.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zr {
namespace {

using apptest::ProgramRun;
using apptest::runProgram;
using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;
using TextureRecord = ZRCComplexTypeInstantiator<SurfaceTransferTextureBase>;
using TargetRecord = ZRCComplexTypeInstantiator<SurfaceTransferTargetBase>;

// The macro has to expand to a string literal. Wrapping it in a std::string lets the lines below
// append file names with +.
const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

// Texture "atlas", 256^2, packing on, over the room's three meshes on the
// "lightmap" uv set, benchmark lines on.
std::string writeUVPackConfig(const zrtest::TempDir& dir, const std::vector<std::string>& targets)
{
    Config configuration;
    configuration.frameSettings.outputVerbosity.benchmarkPrint.value = true;
    configuration.textureBakeSettings.uvSet.value = "lightmap";
    TextureRecord texture;
    texture.textureName.value = "atlas";
    texture.uvPackSettings.enabled.value = true;
    texture.uvPackSettings.resolution.value = Vec2<int>(256, 256);
    for (const std::string& name : targets) {
        TargetRecord target;
        target.target.value = name;
        texture.targetSurfaces.add(&target);
    }
    configuration.surfaceTransferSettings.targets.add(&texture);
    const std::string path = dir.file("uvpack.xml");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns a string. After a failed write the path is still
    // returned, and the calling test goes on with the failure recorded.
    EXPECT_TRUE(writeConfigXML(path, configuration));
    return path;
}

// Puts the scene's four files in front of the caller's options, so a test spells out only what
// differs from run to run.
std::vector<std::string> roomArguments(const std::vector<std::string>& tail)
{
    std::vector<std::string> args = {EXAMPLES + "/room.xml", EXAMPLES + "/room.qtm", EXAMPLES + "/tallBox.qtm",
        EXAMPLES + "/shortBox.qtm"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

using zrtest::contains;

TEST(UVPackAction, WritesThePackedConfigurationThatReadsBackUnchanged)
{
    zrtest::TempDir dir;
    // The run's arguments name uvpack.xml and out by relative paths, which are meant to resolve
    // inside dir. The output folder is made here, before the program starts.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    writeUVPackConfig(dir, {"room", "tallBox", "shortBox"});
    const ProgramRun run =
        runProgram(roomArguments({"-uvpack", "-x", "uvpack.xml", "-od", "out", "-o", "packed.XML"}), dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "[BENCH]    UV-Packer Statistics")) << run.output;
    const size_t line = run.output.find("[BENCH]    [0] ");
    ASSERT_NE(line, std::string::npos) << run.output;
    // Cuts out the one line of the first packed texture. If no newline follows, find gives npos,
    // and substr clips the huge count to the end of the text.
    const std::string text = run.output.substr(line, run.output.find('\n', line) - line);
    EXPECT_TRUE(contains(text, "% coverage, generated name: atlas_0")) << text;

    Config packed;
    // The run was given "packed.XML", yet the file is looked up as packed.xml: an extension in
    // capitals is taken as the extension and comes out in lower case, not as packed.XML.xml.
    ASSERT_TRUE(readConfigXML(dir.file("out/packed.xml"), packed));
    const ZRCTypeVector& textures = packed.surfaceTransferSettings.targets;
    // The test doesn't fix how many textures the packer needs. It asks for at least one, and the
    // loop below gathers the targets from however many there are.
    ASSERT_GE(textures.size(), 1u);
    std::vector<std::string> placed;
    for (unsigned int i = 0; i < textures.size(); ++i) {
        // A cast to a reference throws std::bad_cast when the record has another type, so a wrong
        // record can't slip through as a null pointer.
        const auto& texture = dynamic_cast<const TextureRecord&>(*textures.at(int(i)));
        EXPECT_EQ(texture.textureName.value, "atlas_" + std::to_string(i));
        // Packing has to be off in the written records, or the second run below would pack them
        // again.
        EXPECT_FALSE(texture.uvPackSettings.enabled.value);
        EXPECT_TRUE(texture.hasResolutionOverride.value);
        for (unsigned int t = 0; t < texture.targetSurfaces.size(); ++t) {
            const auto& target = dynamic_cast<const TargetRecord&>(*texture.targetSurfaces.at(int(t)));
            placed.push_back(target.target.value);
            EXPECT_GT(target.UVScale.value.x, 0.0f);
            // With u scaled first and then shifted, u = 1 lands at scale + bias. A scale of 0.5
            // with a bias of 0.25 covers 0.25 to 0.75, inside the map.
            EXPECT_LE(target.UVScale.value.x + target.UVBias.value.x, 1.0f);
        }
    }
    // The order and the spread over textures are up to the packer, so the names are sorted before
    // the comparison. A target lost or placed twice still changes the list.
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::string>{"room", "shortBox", "tallBox"}));

    // Read back with -x, nothing is left to pack and the same records come
    // out again, scale and bias to the bit.
    const ProgramRun again =
        runProgram(roomArguments({"-uvpack", "-x", "out/packed.xml", "-od", "out", "-o", "again"}), dir.path());
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(contains(again.output, "UV-Packer Statistics"));
    // Comparing the files as text also catches a changed order of records, or a number that loses
    // digits on its way through the XML.
    EXPECT_EQ(zrtest::readFile(dir.file("out/again.xml")), zrtest::readFile(dir.file("out/packed.xml")));
}

TEST(UVPackAction, FailuresEndWithTheirExitStatus)
{
    // The two members with defaults stand last so that most rows can leave them out. A new member
    // without a default belongs before them.
    struct Case {
        const char* name;
        std::vector<std::string> targets;
        bool blockOutput;
        std::vector<std::string> scene; // empty: the room
        int status;
        std::string message;
        std::string action = "-uvpack";
        // The output's name a link to /dev/full.
        bool fullDisk = false;
    };
    // The two kinds of unwritable output fail at different moments. A folder in the file's place
    // already stops the writer from being created, while a full disk lets the file open and shows
    // up when data is written, hence the two different messages with the same status 12.
    const Case cases[] = {
        {"a missing target", {"room", "nope"}, false, {}, 13,
            "[ERROR]    Failed to find SurfaceTransfer target mesh nope"},
        {"the output is a directory", {"room"}, true, {}, 12, "[ERROR]    Error creating xml writer"},
        {"the output on a full disk", {"room"}, false, {}, 12,
            "[ERROR]    Error writing xml file out/packed.xml\n"
            "[ERROR]    Could not write out/packed.xml: No space left on device\n",
            "-uvpack", true},
        {"the scene cannot be loaded", {"room"}, false, {"missing.xml"}, 1, "missing.xml"},
        // A surface transfer packs before it renders anything.
        {"a missing target of a surface transfer", {"room", "nope"}, false, {}, 13,
            "[ERROR]    Failed to find SurfaceTransfer target mesh nope", "-s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        if (c.blockOutput) {
            // A folder that has the output's name can't be opened for writing, whatever rights the
            // test runs with.
            ASSERT_EQ(mkdir(dir.file("out/packed.xml").c_str(), 0777), 0);
        }
        if (c.fullDisk) {
            // Linux opens /dev/full without complaint and answers each write with "No space left
            // on device", the text the case expects.
            ASSERT_EQ(symlink("/dev/full", dir.file("out/packed.xml").c_str()), 0);
        }
        writeUVPackConfig(dir, c.targets);
        const std::vector<std::string> tail = {c.action, "-x", "uvpack.xml", "-od", "out", "-o", "packed", "-d"};
        std::vector<std::string> args = c.scene;
        args.insert(args.end(), tail.begin(), tail.end());
        // An empty scene list stands for the room. The case with missing.xml passes its own list,
        // which takes the place of the room's files altogether.
        const ProgramRun run = runProgram(c.scene.empty() ? roomArguments(tail) : args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.message)) << run.output;
        // This matters most for the -s case, where rendering would follow: the missing target has
        // to be found before that.
        EXPECT_FALSE(contains(run.output, "Rendering")) << run.output;
        EXPECT_FALSE(contains(run.output, "not available yet")) << run.output;
    }
}

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& dir)
{
    // Keyed by path, so comparing two of these maps finds files that were added, removed or
    // changed. Folders aren't recorded, and a new empty one would go unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = zrtest::readFile(entry.path().string());
        }
    }
    return files;
}

// The packed configuration, and the packed one of a surface transfer, never
// replace a file the run reads, whatever name the output path gives it:
// the run writes nothing and ends with status 2.
TEST(UVPackAction, NeverWritesOverItsInputs)
{
    // Plain names, since the files are copied into the temporary folder: the run reads the copies
    // there, and an overwrite couldn't harm the examples.
    const std::vector<std::string> room = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"-o room in the folder of room.xml", {"-uvpack", "-o", "room"},
            "Output file ./room.xml would overwrite the input file room.xml"},
        {"-o with the extension", {"-uvpack", "-o", "room.XML"},
            "Output file ./room.xml would overwrite the input file room.xml"},
        {"the configuration", {"-uvpack", "-o", "uvpack"},
            "Output file ./uvpack.xml would overwrite the input file uvpack.xml"},
        {"a list file", {"-uvpack", "-i", "list.xml", "-o", "list"},
            "Output file ./list.xml would overwrite the input file list.xml"},
        {"a scene file a list names", {"-uvpack", "-i", "list.xml", "-o", "lights"},
            "Output file ./lights.xml would overwrite the input file lights.xml"},
        {"the folder named another way", {"-uvpack", "-od", "out/..", "-o", "room"},
            "Output file out/../room.xml would overwrite the input file room.xml"},
        {"a hard link to the configuration", {"-uvpack", "-od", "out", "-o", "linked"},
            "Output file out/linked.xml would overwrite the input file uvpack.xml"},
        {"a packing surface transfer", {"-s", "-o", "room", "-d"},
            "Output file ./room.xml would overwrite the input file room.xml"},
        {"a hard link to a texture the scene names", {"-uvpack", "-od", "out", "-o", "wood"},
            "Output file out/wood.xml would overwrite the input file wood.tga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        for (const std::string& name : room) {
            dir.write(name, zrtest::readFile(EXAMPLES + "/" + name));
        }
        // The scene names a texture: a file the run reads too.
        std::string scene = zrtest::readFile(dir.file("room.xml"));
        // Has to match the example's text down to the line break and the two tabs. If room.xml is
        // laid out differently, the ASSERT below stops the test before it goes on without a
        // texture.
        const std::string white = "<Name>white</Name>\n\t\t<Diffuse>";
        const size_t at = scene.find(white);
        ASSERT_NE(at, std::string::npos);
        scene.insert(at + white.size(), "<FileTexture>wood.tga</FileTexture>");
        dir.write("room.xml", scene);
        dir.write("wood.tga", "texels");
        // A hard link is a second name for the same file, so comparing paths finds no clash
        // between out/wood.xml and wood.tga. The check has to recognise the file itself.
        ASSERT_EQ(link(dir.file("wood.tga").c_str(), dir.file("out/wood.xml").c_str()), 0);
        {
            // With a component to bake, so that the surface transfer gets as
            // far as its outputs.
            Config configuration;
            ASSERT_TRUE(readConfigXML(writeUVPackConfig(dir, {"room", "tallBox", "shortBox"}), configuration));
            configuration.textureBakeSettings.renderComponents.illumination.value = true;
            configuration.giSettings.enableGI.value = false;
            ASSERT_TRUE(writeConfigXML(dir.file("uvpack.xml"), configuration));
        }
        ASSERT_EQ(link(dir.file("uvpack.xml").c_str(), dir.file("out/linked.xml").c_str()), 0);
        dir.write("lights.xml", "<ZRScene></ZRScene>");
        // The list names lights.xml, which the command line doesn't mention. The program learns
        // that it is an input only by reading the list.
        dir.write("list.xml", "<inputspecification><filelist><element>lights.xml</element></filelist>"
                              "</inputspecification>");
        // Taken after the last file of the set-up is written, so that a later difference comes
        // from the run.
        const std::map<std::string, std::string> before = filesBelow(dir.path());

        std::vector<std::string> args = room;
        args.insert(args.end(), {"-x", "uvpack.xml"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    " + c.line + "\n")) << run.output;
        // Written as a plain == so that a failure prints the run's output instead of the bytes of
        // the whole folder.
        EXPECT_TRUE(filesBelow(dir.path()) == before) << run.output;
        EXPECT_FALSE(contains(run.output, "Rendering")) << run.output;
    }
}

} // namespace
} // namespace zr
