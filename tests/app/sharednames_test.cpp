// Two instances, two lights or two materials of one name: the run keeps
// them all and goes on with the one its lookup finds, with one warning that
// names the name, the files and which one is used. The minimal scene of
// examples/ (the box "box" under the light "lamp") beside a copy of itself
// or with objects added, and the example room with a second scene file of
// its own. One file given twice, under whatever name, is refused before
// anything is read.
#include "examplebake.h"
#include "programrunner.h"

#include "config/instantiator.h"
#include "schema/configroot.h"
#include "schema/lightpassentry.h"
#include "schema/pcbaketarget.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

// Bakes through the real program and judges its exit status, its output and, for the room, the
// light map it writes. Small builders assemble the scene text, a configure function fills in the
// settings, and both go into a temporary directory that the program then runs in. The first test
// pins the wording of the warnings for each way a setting can refer to a shared name, and the
// second pins the refusal of a repeated file. The third needs a bake of the room alone first,
// because its mean red is the measure for every later case.
const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The minimal scene with `extra` added before its end.
std::string minimalSceneWith(const std::string& extra)
{
    // The last closing tag is the place to insert, so the added objects come after the scene's own
    // and a lookup that takes the first still finds the original. A scene without that tag makes
    // substr throw std::out_of_range, so the test cannot go on with a broken file.
    std::string scene = zrtest::readFile(EXAMPLES + "/minimal.xml");
    const size_t end = scene.rfind("</ZRScene>");
    return scene.substr(0, end) + extra + scene.substr(end);
}

// The last column of the matrix is the position, here (-1, 2, 1). Name and links go in as raw XML,
// so a name must not hold characters that need escaping. Two calls with one name give two lights
// that are alike in everything but their links.
std::string light(const std::string& name, const std::string& links = "")
{
    return "<LightSource><Name>" + name + "</Name><Type>POINT</Type>"
           "<Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
           "<ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>-1</c></r><r><c>0</c><c>1</c><c>0</c><c>2</c></r>"
           "<r><c>0</c><c>0</c><c>1</c><c>1</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
           + links + "</LightSource>\n";
}

// The name differs from the minimal scene's "box", so a pair of crates is ambiguous only where a
// case names them and leaves the bake's own target alone. The shape comes from shortBox.qtm, which
// the runs are given as their mesh.
std::string crate(const std::string& links = "")
{
    return "<Instance><Name>crate</Name><Shape>shortBox</Shape>" + links + "</Instance>\n";
}

// The minimal bake of the box at 16 x 16.
void textureBake(Config& c)
{
    // The names set here are quoted elsewhere: "box" is the instance the target looks up, and
    // "boxmap" is how the warnings and the light pass case refer to the target. Renaming either
    // means changing the expected lines too.
    c.frameSettings.renderType.setValue(RenderType::TextureBake);
    c.frameSettings.resolution.value = Vec2<int>(16, 16);
    c.textureBakeSettings.uvSet.value = "map1";
    c.textureBakeSettings.renderComponents.illumination.value = true;
    ZRCComplexTypeInstantiator<BakeShapeBase> shape;
    shape.target.value = "box";
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = "boxmap";
    target.targetSurfaces.add(&shape);
    c.textureBakeSettings.targets.add(&target);
}

// Each case gets its own directory, configuration and run, so nothing one case adds reaches the
// next. A shared name is never an error here: every case expects status 0 and a warning that tells
// what the name resolves to.
TEST(SharedNames, ANameTheRunRefersToIsWarnedAboutAndTheRunGoesOn)
{
    const std::string twice = EXAMPLES + "/minimal.xml";
    // A bare name, since the program runs inside the temporary directory. The warning repeats the
    // path as it was given, so the expected text can be written before that directory exists.
    const std::string copy = "copy.xml";
    struct Case {
        const char* name;
        // The scene file: minimal.xml and a copy of it when empty.
        std::string scene;
        // The switch has to fit what configure fills in: -b for texture bake targets, -vb for the
        // vertex bake's surfaces, -pb for point cloud targets.
        const char* action;
        std::function<void(Config&)> configure;
        int status;
        // Each entry must occur somewhere in the output. Where the scene file lies in the
        // temporary directory its path is not known yet, so the warning is given as two pieces,
        // the text before the file names and the text after them.
        std::vector<std::string> lines;
    };
    // Which object wins depends on who asks: a bake target takes the first of the name, light
    // links reach the last, and a light pass takes all of them. The minimal scene already has one
    // "lamp", so a single added light makes two, while "bulb" and "crate" are new to it and have
    // to be added twice.
    const Case cases[] = {
        {"a scene beside a copy of itself, its box a target", "", "-b", textureBake, 0,
         {"[WARNING]  2 instances are named \"box\" (in " + twice + ", " + copy
              + "): the BakeShape of target \"boxmap\" uses the first, of " + twice
              + "; give each its own name to reach another\n",
          "[WARNING]  2 lights are named \"lamp\" (in " + twice + ", " + copy
              + "): the scene holds each of them, and nothing of the run names it\n"}},
        {"two lights that nothing names", minimalSceneWith(light("lamp")), "-b", textureBake, 0,
         {"[WARNING]  2 lights are named \"lamp\""}},
        {"two instances that no target names", minimalSceneWith(crate() + crate()), "-b", textureBake, 0,
         {"[WARNING]  2 instances are named \"crate\""}},
        {"two lights an instance's links name",
         minimalSceneWith(light("bulb") + light("bulb")
                          + crate("<LightLinkMode>INCLUSIVE</LightLinkMode>"
                                  "<LightLinkedLights><element>bulb</element></LightLinkedLights>")),
         "-b", textureBake, 0, {"[WARNING]  2 lights are named \"bulb\"", "): an instance's light links reach the last, of "}},
        {"two instances a light's links name",
         minimalSceneWith(crate() + crate()
                          + light("bulb", "<LightLinkMode>EXCLUSIVE</LightLinkMode>"
                                          "<LightLinkedInstances><element>crate</element></LightLinkedInstances>")),
         "-b", textureBake, 0, {"[WARNING]  2 instances are named \"crate\"", "): a light's light links reach the last, of "}},
        {"two lights a light pass names", minimalSceneWith(light("lamp")), "-b",
         [](Config& c) {
             // The texture target has to be there first, because the pass names "boxmap" as the
             // target it affects. It is the only pass added, and the warning counts from one,
             // hence "light pass 1".
             textureBake(c);
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             ZRCType<std::string> lamp("element", std::string("lamp"));
             entry.lights.add(&lamp);
             ZRCType<std::string> box("element", std::string("boxmap"));
             entry.affectedTargets.add(&box);
             c.textureBakeSettings.renderComponents.lightPass.add(&entry);
         },
         0, {"[WARNING]  2 lights are named \"lamp\"", "): light pass 1 takes each of them; give each"}},
        {"a vertex bake of a box beside its copy", "", "-vb",
         [](Config& c) {
             // A vertex bake lists its surfaces by instance name, with no target object between,
             // so the warning can only point to the list itself.
             ZRCType<std::string> box("element", std::string("box"));
             c.vertexBakeSettings.targetSurfaces.add(&box);
             c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
         },
         0, {"[WARNING]  2 instances are named \"box\"", "): the VertexBakeSettings' targetSurfaces uses the first, of "}},
        {"a point bake of a box beside its copy", "", "-pb",
         [](Config& c) {
             // With Shape as the source the input is an instance name, which makes it ambiguous
             // beside the copy. The warning identifies the target by its output file, so "box.pc"
             // appears in the expected line as well.
             ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
             target.input.value = "box";
             target.outputFile.value = "box.pc";
             target.sourceType.setValue(PCSourceEnum::Shape);
             c.pointCloudBakeSettings.targets.add(&target);
             c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
         },
         0, {"[WARNING]  2 instances are named \"box\"", "): the input of PCBakeTarget \"box.pc\" uses the first, of "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Config config;
        config.frameSettings.autoThreads.value = false;
        config.frameSettings.renderThreads.value = 2;
        c.configure(config);
        // A failed ASSERT leaves the whole test, not just this case, so the cases after it do not
        // run.
        ASSERT_TRUE(writeConfigXML(dir.file("bake.xml"), config));
        std::vector<std::string> arguments;
        // An empty scene stands for two files of equal content. The copy is a file of its own and
        // is therefore accepted, where the same file given twice would be refused. The order
        // matters: minimal.xml comes first, so it is the file the warnings call the first.
        if (c.scene.empty()) {
            dir.write(copy, zrtest::readFile(twice));
            arguments = {twice, copy};
        } else {
            arguments = {dir.write("scene.xml", c.scene)};
        }
        arguments.insert(arguments.end(),
            {EXAMPLES + "/shortBox.qtm", c.action, "-x", dir.file("bake.xml"), "-od", dir.path() + "/", "-o", "r",
             "-q"});
        const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path(), 2);
        EXPECT_EQ(run.status, c.status) << run.output;
        // The lines are searched for one by one, so their order in the output is free and further
        // warnings do not fail a case; an error line does.
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(zrtest::contains(run.output, line)) << line << "\n" << run.output;
        }
        EXPECT_FALSE(zrtest::contains(run.output, "[ERROR]")) << run.output;
    }
}

// One scene or mesh file given twice, under whatever name (again on the
// command line, "./" before it, a link to it, or in an -i list beside it on
// the command line), would load every light and instance twice: the run
// ends before it reads any of them, with a line naming both, status 2, and
// writes nothing.
TEST(SharedNames, OneFileGivenTwiceIsRefusedBeforeAnythingIsRead)
{
    const std::string scene = EXAMPLES + "/minimal.xml";
    const std::string mesh = EXAMPLES + "/shortBox.qtm";
    // The later pointers refer into the strings scene and mesh or to literals, so those strings
    // must outlive the table. The message names the later spelling first and then the earlier one,
    // as in "./scene.xml is given twice (as scene.xml before it)".
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::string list; // the -i list's one entry, none when empty
        const char* later;
        std::string earlier;
    } cases[] = {
        {"the scene twice", {scene, scene, mesh}, "", scene.c_str(), scene},
        {"the scene and \"./\" before it", {"scene.xml", "./scene.xml", mesh}, "", "./scene.xml", "scene.xml"},
        {"the scene and a link to it", {scene, "link.xml", mesh}, "", "link.xml", scene},
        {"the scene on the command line and in an -i list", {scene, mesh}, scene, scene.c_str(), scene},
        {"the mesh twice", {scene, mesh, "mesh.qtm"}, "", "mesh.qtm", mesh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Config config;
        textureBake(config);
        ASSERT_TRUE(writeConfigXML(dir.file("bake.xml"), config));
        // A separate file with the text of minimal.xml, used by the "./" case alone. What counts
        // as a repeat is the file itself, not its content.
        dir.write("scene.xml", zrtest::readFile(scene));
        // A link's target is resolved from the directory the link is in, so these links reach the
        // example files only if EXAMPLES is an absolute path.
        ASSERT_EQ(symlink(scene.c_str(), dir.file("link.xml").c_str()), 0);
        ASSERT_EQ(symlink(mesh.c_str(), dir.file("mesh.qtm").c_str()), 0);
        std::vector<std::string> arguments = c.inputs;
        if (!c.list.empty()) {
            // The list repeats a file that is already on the command line. The expected message
            // calls the list's entry the later one, so command line inputs count as coming before
            // those of a list.
            dir.write("list.xml", "<?xml version=\"1.0\"?>\n<inputspecification><filelist><element>" + c.list
                                      + "</element></filelist></inputspecification>\n");
            arguments.insert(arguments.end(), {"-i", "list.xml"});
        }
        arguments.insert(arguments.end(), {"-b", "-x", "bake.xml", "-od", "out/", "-o", "r", "-q"});
        // Made before the run, so that the empty listing checked at the end shows that the program
        // wrote nothing there.
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
        const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path(), 2);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(zrtest::contains(run.output,
            "[ERROR]    Input " + std::string(c.later) + " is given twice (as " + c.earlier
                + " before it): a scene or mesh file is read once; give it once, on the command line or in an -i "
                  "list\n"))
            << run.output;
        // Had both inputs been loaded, their lights and instances would share names and bring the
        // warnings of the test above. Their absence, with that of "Rendering", shows that the run
        // stopped before that.
        EXPECT_FALSE(zrtest::contains(run.output, "[WARNING]")) << run.output;
        EXPECT_FALSE(zrtest::contains(run.output, "Rendering")) << run.output;
        EXPECT_EQ(zrtest::listNames(dir.file("out")), std::vector<std::string>{});
    }
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
// The "[WARNING]" tag counted below cannot overlap itself.
int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A second scene file beside the example room: a tallBox of its own, under
// the floor where no light reaches, or a material white of its own, fifteen
// times darker.
const std::string PROP_BOX = "<Instance><Name>tallBox</Name><Shape>tallBox</Shape><ObjectToWorld>"
                             "<r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>-5</c></r>"
                             "<r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r>"
                             "</ObjectToWorld></Instance>\n";

std::string white(const char* grey)
{
    return std::string("<Material><Name>white</Name><Diffuse><Color><r>") + grey + "</r><g>" + grey + "</g><b>"
           + grey + "</b><a>1</a></Color><Scale>1</Scale></Diffuse></Material>\n";
}

// The room's light map, direct light times the surfaces' colour, small and
// on one thread; the mean red over its covered texels, -1 when it failed.
double bakedRoomMean(const zrtest::TempDir& dir, const std::vector<std::string>& scenes, const std::string& name,
    std::string& log)
{
    // With GI off and only the diffuse component written, a texel is direct light times its
    // surface's colour. A darker white therefore shows in full on the surfaces that use it and
    // does not change the others through bounced light.
    const std::string config = apptest::writeExampleBake(dir, name + ".xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(64, 64);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 1;
        c.giSettings.enableGI.value = false;
        c.textureBakeSettings.renderComponents.illumination.value = false;
        c.textureBakeSettings.renderComponents.diffuse.value = true;
    });
    // The example's first file is dropped and the given scenes take its place, in the caller's
    // order, since that order decides which object of a shared name is the first. The caller must
    // pass room.xml itself.
    std::vector<std::string> arguments = scenes;
    const std::vector<std::string> example = apptest::exampleSceneFiles();
    arguments.insert(arguments.end(), example.begin() + 1, example.end());
    arguments.insert(arguments.end(), {"-b", "-x", config, "-od", dir.path() + "/", "-o", name, "-d"});
    const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path(), 1);
    // Set before any return, so the caller can print the output of a failed run too.
    log = run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    const std::unique_ptr<Frame> image = apptest::readExrLayers(dir.file(name + "_lightmap_tpDiffuse.exr"));
    if (run.status != 0 || !image) {
        return -1.0;
    }
    const Resolution size = image->getResolution();
    std::vector<float> red(size_t(size.width) * size.height), alpha(red.size());
    LayerT<float>* r = image->getFloatLayer("R");
    LayerT<float>* a = image->getFloatLayer("A");
    if (!r || !a) {
        return -1.0;
    }
    r->readRegion(Region(size), red.data(), -1);
    a->readRegion(Region(size), alpha.data(), -1);
    double sum = 0.0;
    int covered = 0;
    for (size_t i = 0; i < red.size(); ++i) {
        // Texels outside every chart have alpha 0 and would pull the mean down by however much of
        // the map is empty. A partly covered texel counts as a whole one.
        if (alpha[i] > 0.0f) {
            sum += red[i];
            ++covered;
        }
    }
    return covered ? sum / covered : -1.0;
}

TEST(SharedNames, TheRoomWithASecondSceneFileBakesWhatItsLookupFindsAndSaysWhich)
{
    zrtest::TempDir dir;
    const std::string room = EXAMPLES + "/room.xml";
    std::string log;
    // The reference must be above zero, or the relative limits below would mean nothing.
    const double alone = bakedRoomMean(dir, {room}, "alone", log);
    ASSERT_GT(alone, 0.0) << log;
    const auto props = [&](const std::string& name, const std::string& body) {
        return dir.write(name, "<?xml version=\"1.0\"?>\n<ZRScene>\n" + body + "</ZRScene>\n");
    };
    const std::string box = props("box.xml", PROP_BOX);
    const std::string dark = props("dark.xml", white("0.05"));
    // This has to equal the white of room.xml, because its case expects no warning at all:
    // materials of one name are reported only when they differ.
    const std::string same = props("same.xml", white("0.75"));
    struct Case {
        // A share of -1 is a mark, not a ratio: it selects the check that the map has become much
        // darker. It goes with the cases where the second file comes first and its object is the
        // one found.
        const char* name;
        std::vector<std::string> scenes;
        // The one warning of the run; none when empty.
        std::string warning;
        // The mean against the room's alone.
        double share;
    };
    const Case cases[] = {
        {"a tallBox of its own under the floor", {room, box},
         "[WARNING]  2 instances are named \"tallBox\" (in " + room + ", " + box
             + "): the BakeShape of target \"lightmap\" uses the first, of " + room
             + "; give each its own name to reach another\n",
         1.0},
        {"a tallBox of its own under the floor, first", {box, room},
         "[WARNING]  2 instances are named \"tallBox\" (in " + box + ", " + room
             + "): the BakeShape of target \"lightmap\" uses the first, of " + box
             + "; give each its own name to reach another\n",
         -1.0},
        {"a darker white after the room", {room, dark},
         "[WARNING]  2 materials are named \"white\" (in " + room + ", " + dark + ") and differ: the scene uses "
             "the first, of " + room + "; give each its own name to use another\n",
         1.0},
        {"a darker white before the room", {dark, room},
         "[WARNING]  2 materials are named \"white\" (in " + dark + ", " + room + ") and differ: the scene uses "
             "the first, of " + dark + "; give each its own name to use another\n",
         -1.0},
        {"the same white again", {room, same}, "", 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each run its own file names, r0, r1 and so on, in the one shared
        // directory, so a case cannot read the image of an earlier one.
        const double mean = bakedRoomMean(dir, c.scenes, "r" + std::to_string(n++), log);
        if (c.warning.empty()) {
            EXPECT_FALSE(zrtest::contains(log, "[WARNING]")) << log;
        } else {
            EXPECT_TRUE(zrtest::contains(log, c.warning)) << c.warning << "\n" << log;
            // The exact count also shows that the object added under a shared name brings no
            // second warning, for example one about the lights.
            EXPECT_EQ(occurrences(log, "[WARNING]"), 1) << log;
        }
        // Half leaves room for the surfaces that keep their colour. If these make up a share g of
        // the room's light, a white at 0.05 instead of 0.75 leaves g + (1 - g) / 15 of the mean,
        // which is below 0.5 as long as g is under about 0.46.
        if (c.share > 0.0) {
            // The room's own objects, not the second file's.
            EXPECT_NEAR(mean, alone, 0.01 * alone) << log;
        } else {
            // The white walls and boxes darker, the red and green walls not.
            EXPECT_LT(mean, 0.5 * alone) << log;
        }
    }
}

} // namespace
} // namespace zr
