/*
 * Writes small scene and mesh files to a temporary folder, loads them, and compares the scene, log
 * and error text with what each case expects. The scene text supplies a material m and the
 * generated meshes use it, so a test need write only the instances it is about. Settings must be
 * changed between constructing a Load and calling run, because run hands them to the loader; the
 * bias the load chooses is read back from the same settings. Each load gets its own Load, while
 * several may share one folder of files.
 */
#include "loadfixture.h"
#include "meshfixture.h"
#include "scene/camera.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "sceneio/materialconverter.h"
#include "sceneio/qmxloader.h"
#include "schema/environmentsettings.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "schema/texturebakesettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using namespace zr;
using sceneiotest::Load;
using sceneiotest::MeshSpec;

const std::string examples = SCENEIO_EXAMPLES_DIR;

// The material m is the one the triangle of spanning names; a scene without it makes that mesh
// fail to load.
std::string scene(const std::string& body)
{
    return "<ZRScene><Material><Name>m</Name></Material>" + body + "</ZRScene>";
}

// A mesh "s" of one triangle in group "m" spanning the box given.
MeshSpec spanning(const Vec3<float>& lo, const Vec3<float>& hi)
{
    // The three corners touch both ends of the box on each axis, so the bounds written below are
    // the true ones: for (0, 0, 0) to (1, 1, 1) they are (0, 0, 0), (1, 1, 0) and (1, 0, 1).
    MeshSpec spec;
    spec.name = "s";
    spec.addVertex(lo.x, lo.y, lo.z);
    spec.addVertex(hi.x, hi.y, lo.z);
    spec.addVertex(hi.x, lo.y, hi.z);
    spec.groups.push_back({"m", {0, 1, 2}});
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i) {
        spec.boundsMin[i] = l[i];
        spec.boundsMax[i] = h[i];
    }
    return spec;
}

// Tests name these files relative to the folder, which Load::run makes the working directory.
struct Files {
    zrtest::TempDir dir;
    void xml(const std::string& name, const std::string& text) { dir.write(name, text); }
    void mesh(const std::string& name, const MeshSpec& spec) { sceneiotest::writeMesh(dir.file(name), spec); }
};

TEST(QMXLoader, LogsItsStepsAndTimes)
{
    Files f;
    f.xml("s.xml", scene("<Instance><Name>i</Name><Shape>s</Shape></Instance>"));
    f.mesh("s.qtm", spanning(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    Load load;
    ASSERT_TRUE(load.run(f.dir.path(), {"s.xml", "s.qtm"})) << load.log;
    const char* const ordered[] = {"[PROGRESS] Loading Scene File\n", "[BENCH]    QMX Loading time: 00:00:",
        "[BENCH]    QMX Triangulation time: 00:00:00.00\n", "[BENCH]    Scene bounding box time: ",
        "[PROGRESS] Loading meshes\n", "[PROGRESS] Progress Title: Creating Temp Shapes\n",
        "[BENCH]    Temp shape creation time: ", "[BENCH]    Mesh loading time: ",
        "[BENCH]    Light Link generation time: ", "[PROGRESS] Successfully loaded QMX-File\n"};
    // Each search starts where the last line was found, so the lines must appear in this order,
    // with others allowed between them. Entries whose time varies stop before the changing digits.
    size_t at = 0;
    for (const char* line : ordered) {
        const size_t found = load.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << load.log;
        at = found;
    }
    EXPECT_EQ(load.scene->getShapeCount(), 1u);
    EXPECT_EQ(load.scene->getInstanceCount(), 1u);
    EXPECT_EQ(load.scene->getMaterialConverter(), load.loader->converter);
    // The default bias is kept and not logged.
    EXPECT_FALSE(load.logHas("Ray tracing bias"));
}

// A texture's name is read from the current folder, not from the scene
// file's: the line of one that does not open names the folder it was looked
// for in and the scene that named it. The load goes on.
TEST(QMXLoader, ATextureThatDoesNotOpenIsNamedWithItsFolderAndItsScene)
{
    Files f;
    std::filesystem::create_directory(f.dir.file("sub"));
    // The working folder reads back with symbolic links resolved, so the expected lines need the
    // canonical path and not the one the temporary folder was made under.
    const std::string cwd = std::filesystem::canonical(f.dir.path()).string();
    f.mesh("s.qtm", spanning(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    // Beside the scene, where its name is not looked for.
    f.xml("sub/checker.png", "not read");
    // The first two rows give a bare file name, so the message adds the folder searched; the third
    // gives the folder itself, and the message leaves that part out. The scene is named as it was
    // passed to run.
    const struct {
        const char* scene;
        std::string texture;
        std::string line;
    } rows[] = {
        {"sub/tex.xml", "checker.png",
         "[ERROR]    Cannot open png file checker.png (looked in " + cwd
             + "; named by scene sub/tex.xml): No such file or directory\n"},
        {"sub/tex.xml", "checker.tga",
         "[ERROR]    Cannot open tga file checker.tga (looked in " + cwd
             + "; named by scene sub/tex.xml): No such file or directory\n"},
        {"tex.xml", f.dir.file("gone.jpg"),
         "[ERROR]    Cannot open jpeg file " + f.dir.file("gone.jpg")
             + " (named by scene tex.xml): No such file or directory\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.texture);
        f.xml(row.scene, "<ZRScene><Material><Name>m</Name><Diffuse><FileTexture>" + row.texture
                             + "</FileTexture></Diffuse></Material>"
                               "<Instance><Name>i</Name><Shape>s</Shape></Instance></ZRScene>");
        Load load;
        EXPECT_TRUE(load.run(f.dir.path(), {row.scene, "s.qtm"})) << load.log;
        EXPECT_TRUE(load.logHas(row.line)) << row.line << "\n" << load.log;
    }
}

TEST(QMXLoader, FailuresStopTheLoad)
{
    Files f;
    f.mesh("s.qtm", spanning(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    f.xml("missing.xml", scene("<Instance><Name>i</Name><Shape>s</Shape></Instance>"
                               "<Instance><Name>j</Name><Shape>gone</Shape></Instance>"));
    // Every missing shape is named, each once, with the files naming them.
    f.xml("more.xml", scene("<Instance><Name>k</Name><Shape>lost</Shape></Instance>"
                            "<Instance><Name>l</Name><Shape>gone</Shape></Instance>"));
    Load missing;
    EXPECT_FALSE(missing.run(f.dir.path(), {"missing.xml", "more.xml", "s.qtm"}));
    EXPECT_TRUE(missing.logHas("[ERROR]    Instance refering to non existing shape gone\n")) << missing.log;
    EXPECT_TRUE(missing.logHas("[ERROR]    Instance refering to non existing shape lost\n")) << missing.log;
    // gone is named in both scenes and lost only in the second, yet each stands once in the text,
    // and both files are listed. The whole set is gathered before the load gives up, so one run
    // shows all that is missing.
    EXPECT_EQ(missing.errorText,
        "Missing shapes: gone, lost (named by missing.xml, more.xml; give their mesh files after the scene)");
    // Only i, whose shape s was loaded, became an instance; j, k and l were left out.
    EXPECT_EQ(missing.scene->getInstanceCount(), 1u);

    f.xml("broken.xml", "<ZRScene><Instance>");
    Load broken;
    EXPECT_FALSE(broken.run(f.dir.path(), {"broken.xml", "s.qtm"}));
    EXPECT_TRUE(broken.logHas("[ERROR]    Failed to read scene file broken.xml\n"));
    EXPECT_EQ(broken.errorText, "Unable to read scene file");

    // The mesh's group still asks for m, which this scene does not define. The work item's message
    // reaches both the log and the error text.
    f.xml("nomaterial.xml", "<ZRScene><Instance><Shape>s</Shape></Instance></ZRScene>");
    Load noMaterial;
    EXPECT_FALSE(noMaterial.run(f.dir.path(), {"nomaterial.xml", "s.qtm"}));
    EXPECT_TRUE(noMaterial.logHas("[ERROR]    Material m not defined when loading shape s\n"));
    EXPECT_TRUE(noMaterial.logHas("[ERROR]    Error creating temp shapes: Cannot load s.qtm: material m is not "
                                  "defined\n"))
        << noMaterial.log;
    EXPECT_EQ(noMaterial.errorText, "Cannot load s.qtm: material m is not defined");

    f.xml("ibl.xml", scene(""));
    Load ibl;
    ibl.environment().giEnvironment.setValue(3);
    // No such file exists in the folder, so no environment can be made and the load ends there
    // instead of going on without one.
    ibl.environment().iblImageFile.value = "nowhere.hdr";
    EXPECT_FALSE(ibl.run(f.dir.path(), {"ibl.xml"}));
    EXPECT_EQ(ibl.errorText, "Unable to create environment");
}

void putU32(std::string& bytes, size_t offset, uint32_t value)
{
    // Overwrites four bytes in place, in the byte order of the machine; offset + 4 must not pass
    // the end of bytes. With offset 4 and value 3 it turns the version field into 3 and moves
    // nothing else.
    std::memcpy(&bytes[offset], &value, 4);
}

// Every way a mesh file can fail the load names the file and the reason in
// the error text; a failure of the body also in the line of the mesh step.
TEST(QMXLoader, MeshFailuresSayWhichFileAndWhy)
{
    // The short box as three vertices, its triangle naming a fourth.
    MeshSpec spec;
    spec.name = "shortBox";
    spec.addVertex(0, 0, 0);
    spec.addVertex(1, 0, 0);
    spec.addVertex(0, 1, 0);
    spec.groups.push_back({"m", {0, 1, 3}});
    const std::string badIndex = sceneiotest::meshBytes(spec);
    // The same mesh with the index put right is the base that the header cases below are cut or
    // patched from.
    spec.groups[0].indices = {0, 1, 2};
    const std::string good = sceneiotest::meshBytes(spec);
    spec.groups[0].material = "other";
    const std::string otherMaterial = sceneiotest::meshBytes(spec);
    // Tag (4 bytes), version (4), "shortBox" and its NUL, then the vertex
    // count.
    const size_t vertexCountAt = 8 + 9;

    std::string wrongTag = good;
    // The X lands before the tag's NUL, so the first four bytes read QTMX and the rest of the file
    // moves back by one.
    wrongTag.insert(3, "X");
    std::string binaryTag = good;
    // As long as the tag it replaces, so only the tag differs. Its first byte is not printable,
    // and the message shows it as an escape.
    binaryTag.replace(0, 4, "\x89PNG");
    std::string version3 = good;
    putU32(version3, 4, 3);
    std::string manyVertices = good;
    // The header now claims 1000 vertices where three are stored, which is found from the file
    // size when the header is read, not in the mesh step.
    putU32(manyVertices, vertexCountAt, 1000);

    // The cut cases take their lengths from the layout: 6 bytes end halfway through the version at
    // 4 to 7, and dropping the last 4 bytes takes one index from the only triangle, so even a
    // count of 1 no longer fits.
    const struct {
        const char* what;
        bool written;
        std::string bytes;
        std::string reason;
        // Found by the mesh step rather than when the header is read.
        bool inBody;
    } cases[] = {
        {"a bad index", true, badIndex, "index 3 of triangle 0 is not below the vertex count 3", true},
        {"a material the scene lacks", true, otherMaterial, "material other is not defined", true},
        {"a wrong tag", true, wrongTag, "tag \"QTMX\" found where \"QTM\" is expected", false},
        {"a tag of another format", true, binaryTag, "tag \"\\x89PNG\" found where \"QTM\" is expected", false},
        {"a wrong version", true, version3, "version 3 found where 1 or 2 is expected", false},
        {"a vertex count that does not fit", true, manyVertices, "vertex count 1000 does not fit the file size",
         false},
        {"a file cut in the version", true, good.substr(0, 6), "file ends inside the header", false},
        {"a file cut in the triangles", true, good.substr(0, good.size() - 4),
         "triangle count 1 does not fit the file size", false},
        {"a missing file", false, "", "No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files f;
        f.xml("room.xml", scene("<Instance><Name>i</Name><Shape>shortBox</Shape></Instance>"));
        if (c.written)
            f.xml("shortBox.qtm", c.bytes);
        Load load;
        EXPECT_FALSE(load.run(f.dir.path(), {"room.xml", "shortBox.qtm"}));
        const std::string text = "Cannot load shortBox.qtm: " + c.reason;
        EXPECT_EQ(load.errorText, text) << load.log;
        // The two body cases get through the pre-open and fail in the mesh step, which writes
        // another line than the header checks do.
        if (c.inBody) {
            EXPECT_TRUE(load.logHas("[ERROR]    Error creating temp shapes: " + text + "\n")) << load.log;
            continue;
        }
        EXPECT_TRUE(load.logHas("[ERROR]    Failed to preopen file shortBox.qtm\n")) << load.log;
        // A file that is missing has no contents to call invalid, so it gets the pre-open line
        // alone; the others get both.
        EXPECT_EQ(load.logHas("[ERROR]    Invalid temporary mesh file shortBox.qtm: " + c.reason + "\n"), c.written)
            << load.log;
    }
}

TEST(QMXLoader, FallbackCamera)
{
    Files f;
    f.xml("s.xml", scene(""));
    // The scene has no camera, so the load supplies one. Types 0 and 1 announce it; type 5 gets
    // the same camera without the line.
    for (uint32_t type : {0u, 1u, 5u}) {
        Load load;
        load.frame().renderType.setValue(type);
        load.textureBake().orthoRefl.value = false;
        ASSERT_TRUE(load.run(f.dir.path(), {"s.xml"})) << load.log;
        ASSERT_EQ(load.scene->getCameraCount(), 1u);
        const Camera& camera = *load.scene->getCamera(0);
        EXPECT_EQ(camera.getName(), "camera1");
        EXPECT_EQ(camera.getPosition()[1], 2.0f);
        EXPECT_EQ(camera.getPosition()[2], 10.0f);
        // 60 degrees in radians: 60 * pi / 180 = 1.0471976.
        EXPECT_EQ(camera.getHorizontalFieldOfView(), 1.0471976f);
        EXPECT_EQ(load.logHas("[INFO]     Adding fake camera\n"), type != 5) << type;
    }
    // Type 1 reports the camera above, so it is the setting orthoRefl that silences the line here;
    // the camera is still added.
    Load ortho;
    ortho.frame().renderType.setValue(1);
    ortho.textureBake().orthoRefl.value = true;
    ASSERT_TRUE(ortho.run(f.dir.path(), {"s.xml"}));
    EXPECT_FALSE(ortho.logHas("Adding fake camera"));
    EXPECT_EQ(ortho.scene->getCameraCount(), 1u);
}

TEST(QMXLoader, AmbientLightAndBias)
{
    Files f;
    f.xml("s.xml", scene("<Instance><Name>i</Name><Shape>s</Shape></Instance>"));
    // With the 0.01 margin: (-1, -1, -1) to (3, 3, 3).
    f.mesh("a.qtm", spanning(Vec3<float>(-0.99f, -0.99f, -0.99f), Vec3<float>(2.99f, 2.99f, 2.99f)));
    Load load;
    // A bias of 0 asks the load to choose one from the scene's box. Here the box is 4 wide on each
    // axis, its diagonal 4 * sqrt(3) = 6.9282, and a hundred-thousandth of that is 6.9282e-5.
    load.render().bias.value = 0.0f;
    load.environment().globalAmbientColor.value = Color(0.03f, 0, 0, 1);
    ASSERT_TRUE(load.run(f.dir.path(), {"s.xml", "a.qtm"})) << load.log;
    EXPECT_TRUE(load.logHas("[INFO]     Ray tracing bias: 6.9282e-05\n")) << load.log;
    EXPECT_NEAR(load.render().bias.value, 6.928e-5f, 1e-7f);
    // An ambient colour of 0.03 in one channel is too dark to get a light, while 0.1 in the load
    // below gets one; the limit lies somewhere between.
    EXPECT_EQ(load.scene->getLightSet()->findLight("globalAmbientLight"), nullptr);

    // With the margin the box runs from 9 to 11, so the diagonal is 2 * sqrt(3) = 3.4641 and the
    // bias 3.4641e-5. The centre is 10 * sqrt(3) = 17.32 from the origin, which is where the
    // 1.732e-4 below comes from.
    f.mesh("a.qtm", spanning(Vec3<float>(9.01f, 9.01f, 9.01f), Vec3<float>(10.99f, 10.99f, 10.99f)));
    Load far;
    far.render().bias.value = 0.0f;
    far.environment().globalAmbientColor.value = Color(0, 0, 0.1f, 1);
    ASSERT_TRUE(far.run(f.dir.path(), {"s.xml", "a.qtm"})) << far.log;
    // A hundred-thousandth of its size, not of its distance from the
    // origin (1.732e-4): the floats there lie 9.5e-7 apart.
    EXPECT_NEAR(far.render().bias.value, 3.464e-5f, 1e-7f);
    EXPECT_NE(far.scene->getLightSet()->findLight("globalAmbientLight"), nullptr);

    // A scene drawn in hundredths of a millimetre has a bias below 1e-6,
    // and the line reads it as it is, not as 0.
    f.mesh("a.qtm", spanning(Vec3<float>(1e-5f, 1e-5f, 1e-5f), Vec3<float>(3e-5f, 3e-5f, 3e-5f)));
    Load small;
    small.render().bias.value = 0.0f;
    ASSERT_TRUE(small.run(f.dir.path(), {"s.xml", "a.qtm"})) << small.log;
    const float chosen = small.render().bias.value;
    EXPECT_GT(chosen, 0.0f);
    EXPECT_LT(chosen, 1e-6f);
    const std::string line = "[INFO]     Ray tracing bias: ";
    const size_t at = small.log.find(line);
    ASSERT_NE(at, std::string::npos) << small.log;
    const double logged = std::strtod(small.log.c_str() + at + line.size(), nullptr);
    // The tolerance is a share of the value: with a fixed one of 1e-6 a logged 0 would pass.
    EXPECT_NEAR(logged, double(chosen), 1e-5 * double(chosen)) << small.log;

    // No instance visible to camera rays: the default, on the same line.
    f.xml("hidden.xml", scene("<Instance><Name>i</Name><Shape>s</Shape><RenderStats><PrimaryVisibility>false"
                              "</PrimaryVisibility><VisibleInReflections>false</VisibleInReflections>"
                              "<VisibleInRefractions>false</VisibleInRefractions></RenderStats></Instance>"));
    Load hidden;
    hidden.render().bias.value = 0.0f;
    ASSERT_TRUE(hidden.run(f.dir.path(), {"hidden.xml", "a.qtm"})) << hidden.log;
    EXPECT_TRUE(hidden.logHas("[INFO]     Ray tracing bias: 0.005\n")) << hidden.log;
    // The fallback is written back to the settings too, not just logged.
    EXPECT_EQ(hidden.render().bias.value, 0.005f);
}

// An uncompressed 24-bit TGA of 4 x 2 grey pixels.
std::string tinyProbe()
{
    return zrtest::greyTga(4, 2, 128);
}

TEST(QMXLoader, ProbeEnergyIsScaledInACopy)
{
    Files f;
    f.xml("s.xml", scene(""));
    f.xml("probe.tga", tinyProbe());
    // The energy is scaled before use: 10000 still fits a 32-bit int afterwards, while 20000 does
    // not and is clamped to 2147483647, the largest one, with a warning.
    for (int energy : {10000, 20000}) {
        Load load;
        load.environment().iblImageFile.value = "probe.tga";
        load.environment().iblEmitLight.value = true;
        load.environment().iblPhotonEnergy.value = energy;
        ASSERT_TRUE(load.run(f.dir.path(), {"s.xml"})) << load.log;
        EXPECT_EQ(load.logHas("[WARNING]  iblPhotonEnergy 20000 is too large, using 2147483647\n"), energy == 20000)
            << load.log;
        // The caller's setting must read as it was set, clamped or not, or a second load with it
        // would scale it twice.
        EXPECT_EQ(load.environment().iblPhotonEnergy.value, energy);
        EXPECT_GE(load.scene->getLightSet()->lights.size(), 1u);
    }
}

// One row of a matrix element.
std::string matrixRow(const std::string& a, const std::string& b, const std::string& c, const std::string& d)
{
    // The entries are passed as text, so a test can put in words, an empty cell or nan.
    return "<r><c>" + a + "</c><c>" + b + "</c><c>" + c + "</c><c>" + d + "</c></r>";
}

// A matrix that translates by (x, 0, 0).
std::string translationElement(const std::string& x)
{
    // The translation is the last number of the first row. Once loaded it sits at index 12 of
    // matrix.m, while index 5 is the second number on the diagonal.
    return "<ObjectToWorld>" + matrixRow("1", "0", "0", x) + matrixRow("0", "1", "0", "0") +
           matrixRow("0", "0", "1", "0") + matrixRow("0", "0", "0", "1") + "</ObjectToWorld>";
}

TEST(QMXLoader, InstanceMatricesWithEntriesThatAreNoFiniteNumbersAreNamed)
{
    struct Case {
        const char* label;
        // The ObjectToWorld elements of instance "i".
        std::string matrices;
        bool warns;
        float x; // the translation the instance gets
    };
    // One bad entry costs the whole matrix: in the rotation case the translation of 2 is given up
    // too and x is 0. The entries 1e39 and -1e39 are finite as text but pass the largest float,
    // about 3.4e38, so they are treated like infinity.
    const Case cases[] = {
        {"a number", translationElement("2"), false, 2.0f},
        // The reader takes the number at the start of a text.
        {"a number and text", translationElement("3eggs"), false, 3.0f},
        {"not a number", translationElement("nan"), true, 0.0f},
        {"infinity", translationElement("inf"), true, 0.0f},
        {"beyond the float range", translationElement("1e39"), true, 0.0f},
        {"below it", translationElement("-1e39"), true, 0.0f},
        {"text", translationElement("text"), true, 0.0f},
        {"nothing", translationElement(""), true, 0.0f},
        {"a rotation entry", "<ObjectToWorld>" + matrixRow("1", "0", "0", "2") + matrixRow("0", "nan", "0", "0") +
                                 matrixRow("0", "0", "1", "0") + matrixRow("0", "0", "0", "1") + "</ObjectToWorld>",
         true, 0.0f},
        // A later element replaces an earlier one; one that cannot be read
        // leaves the earlier matrix, which is then not the identity.
        {"an unreadable matrix, then a good one", translationElement("x") + translationElement("4"), false, 4.0f},
        {"a good matrix, then an unreadable one", translationElement("4") + translationElement("x"), false, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Files f;
        // j has a matrix that reads well in each case and shows that a warning about i leaves the
        // other instance alone.
        f.xml("s.xml", scene("<Instance><Name>i</Name><Shape>s</Shape>" + c.matrices +
                             "</Instance><Instance><Name>j</Name><Shape>s</Shape>" + translationElement("1") +
                             "</Instance>"));
        f.mesh("s.qtm", spanning(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
        Load load;
        ASSERT_TRUE(load.run(f.dir.path(), {"s.xml", "s.qtm"})) << load.log;
        const std::string line = "[WARNING]  Matrix of i holds a value that is no finite number, using the identity\n";
        const size_t found = load.log.find(line);
        EXPECT_EQ(found != std::string::npos, c.warns) << load.log;
        if (found != std::string::npos) {
            EXPECT_EQ(load.log.find(line, found + 1), std::string::npos) << load.log;
        }
        EXPECT_FALSE(load.logHas("Matrix of j")) << load.log;
        const Instance* i = load.scene->findInstance("i");
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->matrix.m[12], c.x);
        // 1 is the identity's value here, so the nan of the rotation case must be gone from the
        // matrix as well.
        EXPECT_EQ(i->matrix.m[5], 1.0f);
        EXPECT_EQ(load.scene->findInstance("j")->matrix.m[12], 1.0f);
    }
}

// A transform that cannot place its instance as written (by columns, short
// of rows or numbers, a fourth row that is not (0, 0, 0, 1)) stops the load
// with a line per such instance naming it, the file and the line its
// ObjectToWorld element starts on.
TEST(QMXLoader, InstanceTransformsThatCannotPlaceTheInstanceStopTheLoad)
{
    const std::string byRows = translationElement("2");
    // The translation stands in the fourth row instead of the fourth column, so that row reads (2,
    // 0, 0, 1).
    const std::string byColumns = "<ObjectToWorld>" + matrixRow("1", "0", "0", "0") + matrixRow("0", "1", "0", "0") +
                                  matrixRow("0", "0", "1", "0") + matrixRow("2", "0", "0", "1") + "</ObjectToWorld>";
    const std::string threeRows = "<ObjectToWorld>" + matrixRow("1", "0", "0", "2") + matrixRow("0", "1", "0", "0") +
                                  matrixRow("0", "0", "1", "0") + "</ObjectToWorld>";
    const std::string shortRow = "<ObjectToWorld>" + matrixRow("1", "0", "0", "2") + matrixRow("0", "1", "0", "0") +
                                 "<r><c>0</c><c>0</c><c>1</c></r>" + matrixRow("0", "0", "0", "1") +
                                 "</ObjectToWorld>";
    const std::string scaling = "<ObjectToWorld>" + matrixRow("1", "0", "0", "2") + matrixRow("0", "1", "0", "0") +
                                matrixRow("0", "0", "1", "0") + matrixRow("0", "0", "0", "2") + "</ObjectToWorld>";
    // Off by 1e-7 in two numbers, as rounding can leave it; that is well inside 1e-5, so it must
    // load.
    const std::string nearlyAffine = "<ObjectToWorld>" + matrixRow("1", "0", "0", "2") +
                                     matrixRow("0", "1", "0", "0") + matrixRow("0", "0", "1", "0") +
                                     matrixRow("1e-7", "0", "0", "0.9999999") + "</ObjectToWorld>";
    const std::string fewer = "fewer than four rows of four numbers";
    const std::string notAffine = "not (0, 0, 0, 1); a transform is written row by row";
    struct Case {
        const char* label;
        // The ObjectToWorld elements of instances "i" and "j".
        std::string i, j;
        // The reason given for each refused instance, empty when it loads.
        std::string iReason, jReason;
    };
    // A reason is a piece of the expected line; an empty one means the instance is not refused. In
    // the last case the matrix by columns replaces the good one and is refused, so a later element
    // counts even when it is the worse one. That differs from a matrix with an unreadable number,
    // which leaves the earlier one in place.
    const Case cases[] = {
        {"rows", byRows, byRows, "", ""},
        {"no matrix", "", byRows, "", ""},
        {"a fourth row within 1e-5 of (0, 0, 0, 1)", nearlyAffine, byRows, "", ""},
        {"columns", byColumns, byRows, "the fourth row of its ObjectToWorld is (2, 0, 0, 1), " + notAffine, ""},
        {"two instances by columns", byColumns, byColumns, notAffine, notAffine},
        {"a fourth row that scales", scaling, byRows, "is (0, 0, 0, 2), " + notAffine, ""},
        {"three rows", threeRows, byRows, fewer, ""},
        {"a row of three numbers", shortRow, byRows, fewer, ""},
        {"no rows", "<ObjectToWorld></ObjectToWorld>", byRows, fewer, ""},
        // A later element replaces an earlier one.
        {"three rows, then rows", threeRows + "\n" + byRows, byRows, "", ""},
        {"rows, then columns", byRows + "\n" + byColumns, byRows, notAffine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One element a line, so that each matrix has a line of its own.
        const std::string text = "<ZRScene>\n<Material><Name>m</Name></Material>\n<Instance><Name>i</Name>\n"
                                 "<Shape>s</Shape>\n" +
                                 c.i + "\n</Instance>\n<Instance><Name>j</Name><Shape>s</Shape>\n" + c.j +
                                 "\n</Instance>\n</ZRScene>\n";
        // The line the last ObjectToWorld element of each instance starts on.
        const auto lineOf = [&text](const std::string& instance) {
            // Searches backwards from the end of the instance, which gives the last of its
            // matrices. A hit before the instance's name belongs to an earlier instance, so this
            // one has none and the result is 0.
            const size_t from = text.find("<Name>" + instance + "</Name>");
            const size_t end = text.find("</Instance>", from);
            const size_t matrix = text.rfind("<ObjectToWorld>", end);
            if (matrix == std::string::npos || matrix < from)
                return std::ptrdiff_t(0);
            return 1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(matrix), '\n');
        };
        Files f;
        f.xml("s.xml", text);
        f.mesh("s.qtm", spanning(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
        Load load;
        const bool loaded = load.run(f.dir.path(), {"s.xml", "s.qtm"});
        EXPECT_EQ(loaded, c.iReason.empty() && c.jReason.empty()) << load.log;
        const std::pair<std::string, std::string> named[] = {{"i", c.iReason}, {"j", c.jReason}};
        for (const auto& instance : named) {
            const std::string head =
                "[ERROR]    Instance " + instance.first + " (s.xml, line " + std::to_string(lineOf(instance.first)) + "): ";
            const size_t found = load.log.find(head);
            // The head holds the line number, so a message pointing at the wrong line counts as
            // missing.
            EXPECT_EQ(found != std::string::npos, !instance.second.empty()) << instance.first << "\n" << load.log;
            if (found != std::string::npos) {
                // Cut to one line, so that the reason of the other instance cannot satisfy the
                // check.
                const std::string line = load.log.substr(found, load.log.find('\n', found) - found);
                EXPECT_NE(line.find(instance.second), std::string::npos) << line;
            }
        }
        if (loaded) {
            // The matrices that load all move by 2 in x; without one the instance keeps the
            // identity, hence 0.
            EXPECT_EQ(load.scene->findInstance("i")->matrix.m[12], c.i.empty() ? 0.0f : 2.0f);
            EXPECT_EQ(load.scene->findInstance("j")->matrix.m[12], 2.0f);
        } else {
            EXPECT_EQ(load.errorText, "Instance transforms that cannot be used");
            // One refused instance keeps the good one out too, as in the cases where only i is at
            // fault.
            EXPECT_EQ(load.scene->getInstanceCount(), 0u);
        }
    }
}

TEST(QMXLoader, ExampleRoomLoadsCleanly)
{
    Load load;
    // 0 makes the load choose the bias, so that step is covered too; its INFO line does not
    // disturb the checks for WARNING and ERROR.
    load.render().bias.value = 0.0f;
    ASSERT_TRUE(load.run(examples, {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"})) << load.log;
    EXPECT_EQ(load.scene->getShapeCount(), 3u);
    EXPECT_EQ(load.scene->getInstanceCount(), 3u);
    EXPECT_EQ(load.scene->getLightSet()->lights.size(), 1u);
    EXPECT_EQ(load.scene->getCameraCount(), 1u);
    EXPECT_FALSE(load.logHas("WARNING")) << load.log;
    EXPECT_FALSE(load.logHas("ERROR")) << load.log;
    EXPECT_NE(load.loader->converter->findMaterial("red"), nullptr);
}

} // namespace
