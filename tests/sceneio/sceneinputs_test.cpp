/*
 * Feeds lists of mesh and scene files to readSceneInputs and checks what is kept, what is logged
 * and what error text comes back. The readInputs helper writes the given files into a temporary
 * directory, makes it the current one and captures standard output, so the expected messages can
 * hold bare file names. The cases cover the choice of reader by extension, two meshes of one name,
 * files that fail to load, and the order of elements gathered from several scene files.
 */
#include "meshfixture.h"
#include "sceneio/sceneinputs.h"
#include "sceneio/xmlcamera.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;
using sceneiotest::MeshSpec;

// The error text starts with a marker, so a test can tell that a successful load leaves it alone.
struct Inputs {
    bool ok = false;
    std::string log;
    std::string errorText = "untouched";
    SceneInputs inputs;
};

// Reads the named files from a directory holding the given files, with
// relative paths.
void readInputs(Inputs& result, const std::vector<std::pair<std::string, std::string>>& present,
    const std::vector<std::string>& files)
{
    // The directory, the working directory change and the capture are undone in reverse order on
    // return, so the log has to be copied out before then. A listed file that is not in present
    // simply does not exist for the reader.
    zrtest::TempDir dir;
    for (const auto& file : present)
        dir.write(file.first, file.second);
    zrtest::ScopedCwd cwd(dir.path());
    zrtest::StdoutCapture out;
    result.ok = readSceneInputs(files, result.inputs, result.errorText);
    result.log = out.text();
}

// The largest x is a parameter so that a test can recognise which mesh the stored bounds came
// from.
std::string namedMesh(const std::string& name, float maxX)
{
    MeshSpec spec = sceneiotest::squareMesh();
    spec.name = name;
    spec.boundsMax[0] = maxX;
    return sceneiotest::meshBytes(spec);
}

TEST(SceneInputs, ExtensionsChooseTheReader)
{
    const struct {
        const char* path;
        // The extension is what follows the last dot of the whole path, in lower case. Directories
        // are not split off, so "d.x/noext" yields "x/noext", which matches no reader.
        const char* extension;
    } cases[] = {{"a.qtm", "qtm"}, {"a.QTM", "qtm"}, {"a.Qtm", "qtm"}, {"d.x/a.XmL", "xml"},
        {"a.qtm.bak", "bak"}, {"a.", ""}, {"noext", ""}, {"d.x/noext", "x/noext"}};
    for (const auto& c : cases)
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;

    Inputs r;
    // Files of unknown kind are mixed in between good ones: each costs a warning, and the load
    // goes on and succeeds.
    readInputs(r, {{"a.QTM", namedMesh("a", 1)}, {"b.Qtm", namedMesh("b", 2)}, {"s.XML", "<ZRScene><Camera/></ZRScene>"}},
        {"a.txt", "a.QTM", "x.qtm.bak", "b.Qtm", "dot.", "nodot", "s.XML"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, "[WARNING]  Don't know what to do with file: a.txt\n"
                     "[WARNING]  Don't know what to do with file: x.qtm.bak\n"
                     "[WARNING]  Don't know what to do with file: dot.\n"
                     "[WARNING]  Don't know what to do with file: nodot\n");
    EXPECT_EQ(r.inputs.meshFiles, (std::vector<std::string>{"a.QTM", "b.Qtm"}));
    // Bounds are keyed by the mesh name stored in the file, "b", and not by the file name "b.Qtm".
    EXPECT_EQ(r.inputs.meshBounds.at("b").max.x, 2.0f);
    EXPECT_EQ(r.inputs.elements.size(), 1u);
    EXPECT_EQ(r.errorText, "untouched");
}

TEST(SceneInputs, ASecondMeshOfOneNameIsSkipped)
{
    Inputs r;
    readInputs(r, {{"one.qtm", namedMesh("box", 1)}, {"two.qtm", namedMesh("box", 5)}},
        {"one.qtm", "two.qtm"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, "[WARNING]  Mesh box in two.qtm already loaded from one.qtm, skipping it\n");
    EXPECT_EQ(r.inputs.meshFiles, std::vector<std::string>{"one.qtm"});
    // The first mesh wins: its largest x of 1 stays, and the 5 of the second file is not merged
    // in.
    EXPECT_EQ(r.inputs.meshBounds.at("box").max.x, 1.0f);
}

TEST(SceneInputs, UnreadableInputsFailTheLoad)
{
    const std::string good = namedMesh("m", 1);
    const std::string endsInHeader = "file ends inside the header";
    struct BadMesh {
        std::string what;
        std::string bytes;
        std::string reason;
    };
    // The bytes of the "missing" row are unused, because the loop below leaves that file out of
    // the directory.
    std::vector<BadMesh> badMeshes = {{"missing", "", "No such file or directory"},
        {"tag", "QTMX" + good.substr(4), "tag \"QTMX\" found where \"QTM\" is expected"},
        {"header", good.substr(0, 30), "group count 1 does not fit the file size"}};
    // Cuts of 0 to 7 bytes stop inside the header, whereas the 30 byte cut above gets as far as
    // the group count and fails on the size check.
    for (size_t cut = 0; cut < 8; ++cut)
        badMeshes.push_back({"cut" + std::to_string(cut), good.substr(0, cut), endsInHeader});
    for (const auto& bad : badMeshes) {
        Inputs r;
        std::vector<std::pair<std::string, std::string>> present = {{"ok.qtm", good}};
        if (bad.what != "missing")
            present.push_back({"v.qtm", bad.bytes});
        // A good mesh comes first and a file that does not exist comes last. The expected error
        // names v.qtm, so reading must stop there before it reaches never.xml.
        readInputs(r, present, {"ok.qtm", "v.qtm", "never.xml"});
        EXPECT_FALSE(r.ok) << bad.what;
        const std::string line = "[ERROR]    Failed to preopen file v.qtm\n";
        ASSERT_GE(r.log.size(), line.size()) << bad.what;
        // Only the end of the log is compared, since other lines may come before this one.
        EXPECT_EQ(r.log.substr(r.log.size() - line.size()), line) << bad.what << ": " << r.log;
        EXPECT_EQ(r.errorText, "Cannot load v.qtm: " + bad.reason) << bad.what;
    }

    // The XML library's reason comes first, naming the file and line; a
    // scene's own entities are not read, with a line that says so.
    const struct {
        const char* scene;
        std::string reason;
    } scenes[] = {
        {"<ZRScene><Camera><Name>a</Name></Camera>", "s.xml:1: Premature end of data in tag ZRScene line 1\n"},
        {"", ""},
        {"<ZRScene></Other>", "s.xml:1: Opening and ending tag mismatch: ZRScene line 1 and Other\n"},
        {"<!DOCTYPE ZRScene [<!ENTITY a \"a\">]>\n<ZRScene><Camera><Name>&a;</Name></Camera></ZRScene>",
         "s.xml:2: the entity 'a' is not read: a scene file may use only the predefined entities\n"},
        {"<!DOCTYPE ZRScene SYSTEM \"s.dtd\">\n<ZRScene><Camera>\n<Name>&a;</Name></Camera></ZRScene>",
         "s.xml:3: the entity 'a' is not read: a scene file may use only the predefined entities\n"},
    };
    for (const auto& scene : scenes) {
        Inputs r;
        readInputs(r, {{"s.xml", scene.scene}}, {"s.xml", "later.txt"});
        EXPECT_FALSE(r.ok) << scene.scene;
        // The whole log is compared, so a warning about later.txt would fail the test: reading
        // ends at the broken scene. The empty file has no parser reason and logs just the final
        // line.
        EXPECT_EQ(r.log, (scene.reason.empty() ? "" : "[ERROR]    " + scene.reason)
                             + "[ERROR]    Failed to read scene file s.xml\n")
            << scene.scene;
        // Unlike a mesh failure, the returned text is general; the file name and the reason appear
        // only in the log.
        EXPECT_EQ(r.errorText, "Unable to read scene file");
    }
    Inputs absent;
    readInputs(absent, {}, {"gone.xml"});
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.log, "[ERROR]    Failed to read scene file gone.xml: No such file or directory\n");
}

TEST(SceneInputs, SceneFilesShareOneListInInputOrder)
{
    Inputs r;
    readInputs(r, {{"1.xml", "<ZRScene><Camera><Name>a</Name></Camera></ZRScene>"},
                      {"2.xml", "<ZRScene><Camera><Name>b</Name></Camera><Instance/></ZRScene>"}},
        {"2.xml", "1.xml"});
    ASSERT_TRUE(r.ok);
    // 2.xml is listed first and gives camera b and an instance, then 1.xml gives camera a. The
    // instance therefore sits at index 1, between the cameras. The size is asserted first because
    // the lines below index into the list.
    ASSERT_EQ(r.inputs.elements.size(), 3u);
    EXPECT_EQ(dynamic_cast<XMLCameraCompact*>(r.inputs.elements[0])->name, "b");
    EXPECT_EQ(dynamic_cast<XMLCameraCompact*>(r.inputs.elements[2])->name, "a");
}

} // namespace
