// Two instances or two lights of one name: what a target, a link or a pass
// names by it cannot tell them apart, so the run is refused with a line
// that names them; a shared name nothing refers to is warned about. The
// minimal scene of examples/ (the box "box" under the light "lamp"), given
// twice or with objects added.
#include "programrunner.h"

#include "config/instantiator.h"
#include "schema/configroot.h"
#include "schema/lightpassentry.h"
#include "schema/pcbaketarget.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

const std::string EXAMPLES = THEQUARN_EXAMPLES_DIR;

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

// The minimal scene with `extra` added before its end.
std::string minimalSceneWith(const std::string& extra)
{
    std::string scene = zrtest::readFile(EXAMPLES + "/minimal.xml");
    const size_t end = scene.rfind("</ZRScene>");
    return scene.substr(0, end) + extra + scene.substr(end);
}

std::string light(const std::string& name, const std::string& links = "")
{
    return "<LightSource><Name>" + name + "</Name><Type>POINT</Type>"
           "<Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
           "<ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>-1</c></r><r><c>0</c><c>1</c><c>0</c><c>2</c></r>"
           "<r><c>0</c><c>0</c><c>1</c><c>1</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
           + links + "</LightSource>\n";
}

std::string crate(const std::string& links = "")
{
    return "<Instance><Name>crate</Name><Shape>shortBox</Shape>" + links + "</Instance>\n";
}

// The minimal bake of the box at 16 x 16.
void textureBake(Config& c)
{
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

TEST(SharedNames, ANameTheRunRefersToNamesOneObject)
{
    const std::string twice = EXAMPLES + "/minimal.xml";
    struct Case {
        const char* name;
        // The scene file: minimal.xml given twice when empty.
        std::string scene;
        const char* action;
        std::function<void(Config&)> configure;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a scene given twice, its box a target", "", "-b", textureBake, 1,
         {"[ERROR]    2 instances are named \"box\" (in " + twice + ", " + twice
              + "), and the BakeShape of target \"boxmap\" names it",
          "[WARNING]  2 lights are named \"lamp\" (in " + twice + ", " + twice + ")"}},
        {"two lights that nothing names", minimalSceneWith(light("lamp")), "-b", textureBake, 0,
         {"[WARNING]  2 lights are named \"lamp\""}},
        {"two instances that no target names", minimalSceneWith(crate() + crate()), "-b", textureBake, 0,
         {"[WARNING]  2 instances are named \"crate\""}},
        {"two lights an instance's links name",
         minimalSceneWith(light("bulb") + light("bulb")
                          + crate("<LightLinkMode>INCLUSIVE</LightLinkMode>"
                                  "<LightLinkedLights><element>bulb</element></LightLinkedLights>")),
         "-b", textureBake, 1, {"[ERROR]    2 lights are named \"bulb\"", "and an instance's light links names it"}},
        {"two instances a light's links name",
         minimalSceneWith(crate() + crate()
                          + light("bulb", "<LightLinkMode>EXCLUSIVE</LightLinkMode>"
                                          "<LightLinkedInstances><element>crate</element></LightLinkedInstances>")),
         "-b", textureBake, 1, {"[ERROR]    2 instances are named \"crate\"", "and a light's light links names it"}},
        {"two lights a light pass names", minimalSceneWith(light("lamp")), "-b",
         [](Config& c) {
             textureBake(c);
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             ZRCType<std::string> lamp("element", std::string("lamp"));
             entry.lights.add(&lamp);
             ZRCType<std::string> box("element", std::string("boxmap"));
             entry.affectedTargets.add(&box);
             c.textureBakeSettings.renderComponents.lightPass.add(&entry);
         },
         1, {"[ERROR]    2 lights are named \"lamp\"", "and light pass 1 names it"}},
        {"a vertex bake of a box given twice", "", "-vb",
         [](Config& c) {
             ZRCType<std::string> box("element", std::string("box"));
             c.vertexBakeSettings.targetSurfaces.add(&box);
             c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
         },
         1, {"[ERROR]    2 instances are named \"box\"", "and the VertexBakeSettings' targetSurfaces names it"}},
        {"a point bake of a box given twice", "", "-pb",
         [](Config& c) {
             ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
             target.input.value = "box";
             target.outputFile.value = "box.pc";
             target.sourceType.setValue(PCSourceEnum::Shape);
             c.pointCloudBakeSettings.targets.add(&target);
             c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
         },
         1, {"[ERROR]    2 instances are named \"box\"", "and the input of PCBakeTarget \"box.pc\" names it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Config config;
        config.frameSettings.autoThreads.value = false;
        config.frameSettings.renderThreads.value = 2;
        c.configure(config);
        ASSERT_TRUE(writeConfigXML(dir.file("bake.xml"), config));
        std::vector<std::string> arguments;
        if (c.scene.empty()) {
            arguments = {twice, twice};
        } else {
            arguments = {dir.write("scene.xml", c.scene)};
        }
        arguments.insert(arguments.end(),
            {EXAMPLES + "/shortBox.qtm", c.action, "-x", dir.file("bake.xml"), "-od", dir.path() + "/", "-o", "r",
             "-q"});
        const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path(), 2);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(zrtest::contains(run.output, line)) << line << "\n" << run.output;
        }
    }
}

} // namespace
} // namespace zr
