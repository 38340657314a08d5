// End-to-end runs of the built program in fresh directories.
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "programrunner.h"

#include "config/instantiator.h"
#include "frame/frame.h"
#include "frame/linearlayer.h"
#include "imageio/exrreader.h"
#include "imageio/exrwriter.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "schema/pcbaketarget.h"
#include "schema/surfacetransfertexture.h"
#include "schema/recordcatalogue.h"
#include "testsupport.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <utility>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;
using apptest::runProgram;
using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

using zrtest::contains;

using zrtest::occurrences;

std::string defaultConfigText(const zrtest::TempDir& dir)
{
    Config defaults;
    const std::string path = dir.file("defaults.reference");
    EXPECT_TRUE(writeConfigXML(path, defaults));
    return zrtest::readFile(path);
}

std::string writeConfig(const zrtest::TempDir& dir, const std::string& name, const std::function<void(Config&)>& edit)
{
    Config configuration;
    edit(configuration);
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeConfigXML(path, configuration));
    return path;
}

TEST(Program, WithoutArgumentsPrintsTheUsageAndExits2)
{
    zrtest::TempDir dir;
    const ProgramRun run = runProgram({}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.rfind("[INFO]     Gravenor Quarn (Rev: 179347)\n"
                               "Syntax error, the chosen command requires a scene but no input filename was specified.\n"
                               "[ERROR]    thequarn <scene.xml> -o <outfile> -x <configuration.xml>\n"
                               "-r forces camera rendering\n",
                               0),
              0u)
        << run.output;
    EXPECT_TRUE(contains(run.output, "    More than one -ri parameter is supported.\n")) << run.output;
}

TEST(Program, WritesTheDefaultConfigurationAndItsSchema)
{
    zrtest::TempDir dir;
    const ProgramRun xml = runProgram({"-c"}, dir.path());
    EXPECT_EQ(xml.status, 0);
    EXPECT_TRUE(contains(xml.output, "[PROGRESS] Writing a default xml file (config.xml)\n[PROGRESS] Done!\n"))
        << xml.output;

    // Read back, the file gives the defaults again.
    Config loaded;
    ASSERT_TRUE(readConfigXML(dir.file("config.xml"), loaded));
    ASSERT_TRUE(writeConfigXML(dir.file("reloaded.xml"), loaded));
    EXPECT_EQ(zrtest::readFile(dir.file("reloaded.xml")), defaultConfigText(dir));

    const ProgramRun xsd = runProgram({"-xs"}, dir.path());
    EXPECT_EQ(xsd.status, 0);
    EXPECT_TRUE(contains(xsd.output, "[PROGRESS] Writing a default xml schema file (config.xsd)\n")) << xsd.output;
    EXPECT_TRUE(contains(xsd.output, "[PROGRESS] Done!\n")) << xsd.output;
    const ProgramRun lint = apptest::runCommand("/usr/bin/xmllint", {"--noout", "--schema", "config.xsd", "config.xml"},
                                                dir.path());
    if (lint.status == 127) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST(Program, DefaultFileWritesIgnoreTheConfigurationAndReportFailures)
{
    zrtest::TempDir dir;
    const std::string cfg = writeConfig(dir, "cfg.xml", [](Config& c) { c.frameSettings.cameraName.value = "side"; });
    const ProgramRun run = runProgram({"-c", "-x", cfg}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(zrtest::readFile(dir.file("config.xml")), defaultConfigText(dir));

    zrtest::TempDir blocked;
    ASSERT_EQ(mkdir(blocked.file("config.xml").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(blocked.file("config.xsd").c_str(), 0777), 0);
    for (const char* option : {"-c", "-xs"}) {
        const ProgramRun failed = runProgram({option}, blocked.path());
        EXPECT_NE(failed.status, 0) << option;
        EXPECT_NE(failed.status, -1) << option;
        EXPECT_TRUE(contains(failed.output, "[PROGRESS] Done!\n")) << failed.output;
    }
}

TEST(Program, ADefaultFileThatCannotBeWrittenWholeLeavesTheEarlierOne)
{
    zrtest::TempDir dir;
    const std::string earlier = dir.write("config.xsd", "earlier");
    ChildSetup setup;
    setup.fileSize = 1024;
    const ProgramRun run = runProgram({"-xs"}, dir.path(), setup);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.status, -1) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Error writing xml file config.xsd\n")) << run.output;
    EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"config.xsd"});
    EXPECT_EQ(zrtest::readFile(earlier), "earlier");
}

// -c beside a config.xml leaves it as it is: one of the user's own (or of
// any other bytes) ends the run with a line that names it and what to do,
// status 17 (EEXIST); one that holds the defaults already is fine.
TEST(Program, DefaultConfigurationLeavesAnExistingConfigXMLAsItIs)
{
    const std::string refused = "[ERROR]    config.xml is there and holds another configuration: it is left as it "
                                "is; rename or remove it to write the defaults here, or run -c in another folder\n";
    const struct {
        const char* name;
        std::function<std::string(const zrtest::TempDir&)> existing;
        int status;
        std::string line;
    } cases[] = {
        {"the user's own configuration",
         [](const zrtest::TempDir& dir) {
             return zrtest::readFile(
                 writeConfig(dir, "config.xml", [](Config& c) { c.frameSettings.cameraName.value = "side"; }));
         },
         17, refused},
        {"a file of other bytes",
         [](const zrtest::TempDir& dir) {
             dir.write("config.xml", "mine");
             return std::string("mine");
         },
         17, refused},
        {"the defaults already",
         [](const zrtest::TempDir& dir) {
             dir.write("config.xml", defaultConfigText(dir));
             std::filesystem::remove(dir.file("defaults.reference"));
             return zrtest::readFile(dir.file("config.xml"));
         },
         0, "[INFO]     config.xml holds the default configuration already: it is left as it is\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::string bytes = c.existing(dir);
        struct stat before;
        ASSERT_EQ(stat(dir.file("config.xml").c_str(), &before), 0);
        const ProgramRun run = runProgram({"-c"}, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        EXPECT_FALSE(contains(run.output, "Writing a default xml file")) << run.output;
        EXPECT_EQ(zrtest::readFile(dir.file("config.xml")), bytes);
        struct stat after;
        ASSERT_EQ(stat(dir.file("config.xml").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(zrtest::listNames(dir.path()), std::vector<std::string>{"config.xml"});
    }
}

TEST(Program, ListFilesAndConfigurationsThatCannotBeRead)
{
    zrtest::TempDir dir;
    const ProgramRun list = runProgram({"s.xml", "-b", "-i", "gone.xml"}, dir.path());
    EXPECT_EQ(list.status, 2);
    EXPECT_TRUE(contains(list.output, "Unable to load input file list from file: gone.xml\n"
                                      "Unable to build list of input files.\n[ERROR]    thequarn <scene.xml>"))
        << list.output;

    const ProgramRun config = runProgram({"s.xml", "-x", "missing.xml", "-b"}, dir.path());
    EXPECT_EQ(config.status, 3);
    EXPECT_TRUE(contains(config.output, "[ERROR]    Unable to load settings from file missing.xml\n")) << config.output;

    // The XML reader's own words on a malformed file are log lines that name
    // it, before the line of the file's reader.
    dir.write("broken.xml", "<ZRConfig>\n<FrameSettings></ZRConfig>\n");
    const struct {
        const char* option;
        int status;
        std::string after;
    } malformed[] = {
        {"-x", 3, "[ERROR]    Unable to load settings from file broken.xml\n"},
        {"-i", 2, "Unable to load input file list from file: broken.xml\n"},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.option);
        const ProgramRun run = runProgram({"s.xml", m.option, "broken.xml", "-b"}, dir.path());
        EXPECT_EQ(run.status, m.status) << run.output;
        const std::string line = "[ERROR]    broken.xml:2: Opening and ending tag mismatch: FrameSettings line 2 and ZRConfig\n";
        const size_t at = run.output.find(line);
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_NE(run.output.find(m.after, at), std::string::npos) << run.output;
        EXPECT_FALSE(contains(run.output, "noname")) << run.output;
    }
}

// What cannot be read as text refuses its file at read time with a line
// naming the reason, each action with its status: a configuration 3, a list
// file 2, a scene file 1 (the XML library's reason with the file and line).
// No value reads as "" in place of a refusal, and an entity referenced many
// times is refused by the document's total before its copies are made.
TEST(Program, XMLFilesThatCannotBeReadAsTextEndWithTheirReason)
{
    const std::string room = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    const auto config = [](const std::string& doctype, const std::string& name, const std::string& shapes = "") {
        return "<?xml version=\"1.0\"?>\n" + doctype + "\n<ZRConfig>\n<TextureBakeSettings><targets><BakeTextureTarget>\n"
               "<textureName>" + name + "</textureName>\n<targetSurfaces>" + shapes
               + "</targetSurfaces></BakeTextureTarget></targets></TextureBakeSettings>\n</ZRConfig>\n";
    };
    const auto list = [](const std::string& doctype, const std::string& entries) {
        return "<?xml version=\"1.0\"?>\n" + doctype + "\n<inputspecification><filelist>\n" + entries
               + "</filelist></inputspecification>\n";
    };
    const auto entity = [](size_t bytes) { return "<!DOCTYPE x [<!ENTITY n \"" + std::string(bytes, 'a') + "\">]>"; };
    std::string shapes;
    for (int i = 0; i < 100; ++i) {
        shapes += "<BakeShape><target>&n;</target></BakeShape>\n";
    }
    std::string entries;
    for (int i = 0; i < 100; ++i) {
        entries += "<element>&n;</element>\n";
    }
    std::string typo = room;
    const std::string end = "</Instance>";
    size_t at = 0;
    for (int line = 1; line < 66; ++line) {
        at = typo.find('\n', at) + 1;
    }
    ASSERT_EQ(typo.compare(typo.find('<', at), end.size(), end), 0);
    typo.replace(typo.find('<', at), end.size(), "</Instanc>");
    std::string scenic = room;
    scenic.insert(scenic.find("<ZRScene>"), "<!DOCTYPE ZRScene [<!ENTITY white \"white\">]>\n");
    scenic.replace(scenic.find("<Name>white</Name>"), 18, "<Name>&white;</Name>");
    std::string including = room;
    const size_t sceneAt = including.find("<ZRScene>") + 9;
    including.insert(sceneAt, "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"x.dtd\"/>");
    const long includingLine = 1 + std::count(including.begin(), including.begin() + long(sceneAt), '\n');

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string file; // written as the args' file of that name
        std::string text;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"an entity of 2 MiB", {"s.xml", "-b", "-x", "c.xml"}, "c.xml", config(entity(2 << 20), "&n;"), 3,
         {"[ERROR]    Unable to read file c.xml: the text of its entity 'n' passes 1048576 bytes\n"
          "[ERROR]    Unable to load settings from file c.xml\n"}},
        {"three references to 600 KiB in one element", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config(entity(600 << 10), "&n;&n;&n;"), 3,
         {"[ERROR]    Unable to read file c.xml: the text of its element <textureName> on line 5 passes 1048576 "
          "bytes\n[ERROR]    Unable to load settings from file c.xml\n"}},
        {"an entity of a million bytes in 100 targets", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config(entity(1000000), "lightmap", shapes), 3,
         {"[ERROR]    Unable to read file c.xml: the text its entities stand for passes 1048576 bytes in all\n"
          "[ERROR]    Unable to load settings from file c.xml\n"}},
        {"an entity of a DTD that is not read", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("<!DOCTYPE ZRConfig SYSTEM \"x.dtd\">", "&n;"), 3,
         {"[ERROR]    c.xml:5: Entity 'n' not defined\n"
          "[ERROR]    Unable to read file c.xml: it uses the entity 'n', which it does not declare\n"
          "[ERROR]    Unable to load settings from file c.xml\n"}},
        {"an entity holding an element", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("<!DOCTYPE ZRConfig [<!ENTITY s \"<b>light</b>map\">]>", "&s;"), 3,
         {"[ERROR]    Unable to read file c.xml: its entity 's' holds the element <b>, which is not read\n"
          "[ERROR]    Unable to load settings from file c.xml\n"}},
        {"a list's entity holding an element", {"s.xml", "-b", "-i", "l.xml"}, "l.xml",
         list("<!DOCTYPE inputspecification [<!ENTITY e \"<b>s.xml</b>\">]>", "<element>&e;</element>\n"), 2,
         {"[ERROR]    Unable to read file l.xml: its entity 'e' holds the element <b>, which is not read\n"
          "Unable to load input file list from file: l.xml\n"}},
        // A parameter entity is refused at its first reference, before the
        // library expands it: 1 MB referenced 1000 times costs nothing.
        {"a parameter entity of 1 MB referenced 1000 times", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("<!DOCTYPE ZRConfig [\n<!ENTITY % p \"<!ENTITY n '" + std::string(1000000, 'a') + "'>\">\n"
                    + [] { std::string refs; for (int i = 0; i < 1000; ++i) refs += "%p;\n"; return refs; }() + "]>",
                "&n;"),
         3,
         {"[ERROR]    Unable to read file c.xml: it references the parameter entity 'p' on line 4, which is not read\n"
          "[ERROR]    Unable to load settings from file c.xml\n"}},
        {"a list's parameter entity", {"s.xml", "-b", "-i", "l.xml"}, "l.xml",
         list("<!DOCTYPE inputspecification [<!ENTITY % p \"<!ENTITY e 's.xml'>\">%p;]>", "<element>&e;</element>\n"),
         2,
         {"[ERROR]    Unable to read file l.xml: it references the parameter entity 'p' on line 2, which is not read\n"
          "Unable to load input file list from file: l.xml\n"}},
        {"a chain of entities one deeper than they nest", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("<!DOCTYPE ZRConfig [<!ENTITY e1 \"&e2;\"><!ENTITY e2 \"&e3;\"><!ENTITY e3 \"&e4;\"><!ENTITY e4 \"&e5;\">"
                "<!ENTITY e5 \"&e6;\"><!ENTITY e6 \"&e7;\"><!ENTITY e7 \"&e8;\"><!ENTITY e8 \"&e9;\">"
                "<!ENTITY e9 \"lightmap\">]>", "&e1;"),
         3,
         {"[ERROR]    Unable to read file c.xml: its entity 'e1', referenced on line 5, nests entities more than 8 "
          "deep\n[ERROR]    Unable to load settings from file c.xml\n"}},
        // An inclusion is read (the scene is missing here), within bounds.
        {"a text inclusion", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("", "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"name.txt\" parse=\"text\"/>"), 1,
         {"[INFO]     Did XInclude inclusions\n", "[ERROR]    Unable to read scene file: s.xml\n"}},
        {"a configuration that includes itself", {"s.xml", "-b", "-x", "c.xml"}, "c.xml",
         config("", "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"c.xml\"/>"), 3,
         {"[ERROR]    XInclude processing failed\n[ERROR]    Unable to read file c.xml: its XInclude inclusion on line 5 "
          "includes 'c.xml', which is being read already: a loop\n[ERROR]    Unable to load settings from file c.xml\n"}},
        {"a list's inclusion of a missing file", {"s.xml", "-b", "-i", "l.xml"}, "l.xml",
         list("", "<element><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"none.txt\" "
                  "parse=\"text\"/></element>\n"),
         2,
         {"[ERROR]    XInclude processing failed\n[ERROR]    Unable to read file l.xml: its XInclude inclusion on line 4 "
          "cannot open 'none.txt': No such file or directory\nUnable to load input file list from file: l.xml\n"}},
        {"a list's entity of a DTD that is not read", {"s.xml", "-b", "-i", "l.xml"}, "l.xml",
         list("<!DOCTYPE inputspecification SYSTEM \"x.dtd\">", "<element>&n;</element>\n"), 2,
         {"[ERROR]    Unable to read file l.xml: it uses the entity 'n', which it does not declare\n"
          "Unable to load input file list from file: l.xml\n"}},
        {"a list's entity of a million bytes in 100 entries", {"s.xml", "-b", "-i", "l.xml"}, "l.xml",
         list(entity(1000000), entries), 2,
         {"[ERROR]    Unable to read file l.xml: the text its entities stand for passes 1048576 bytes in all\n"
          "Unable to load input file list from file: l.xml\n"}},
        {"a scene with a mismatched end tag", {"bad.xml", "-b"}, "bad.xml", typo, 1,
         {"[ERROR]    bad.xml:66: Opening and ending tag mismatch: Instance line 57 and Instanc\n"
          "[ERROR]    Failed to read scene file bad.xml\n[ERROR]    Unable to read scene file: bad.xml\n"}},
        {"a scene with an inclusion", {"bad.xml", "-b"}, "bad.xml", including, 1,
         {"[ERROR]    bad.xml:" + std::to_string(includingLine)
          + ": the XInclude inclusion <xi:include> is not read: a scene file may not include other files\n"
            "[ERROR]    Failed to read scene file bad.xml\n[ERROR]    Unable to read scene file: bad.xml\n"}},
        {"a scene with an entity of its own", {"bad.xml", "-b"}, "bad.xml", scenic, 1,
         {"[ERROR]    bad.xml:10: the entity 'white' is not read: a scene file may use only the predefined "
          "entities\n[ERROR]    Failed to read scene file bad.xml\n[ERROR]    Unable to read scene file: bad.xml\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        dir.write("x.dtd", "<!ENTITY n \"lightmap\">");
        dir.write("name.txt", "lightmap");
        dir.write(c.file, c.text);
        const ProgramRun run = runProgram(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output.substr(0, 4000);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(run.output, line)) << line << "\n---\n" << run.output.substr(0, 4000);
        }
        EXPECT_FALSE(contains(run.output, "Out of memory")) << run.output.substr(0, 4000);
    }
}

struct BakeRun {
    const char* name;
    std::function<void(Config&)> edit;
    std::vector<std::string> extraArgs;
    int cpus;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

TEST(Program, TextureBakeOfAMissingSceneFails)
{
    const int cpus = apptest::availableCpus() >= 2 ? 2 : 1;
    const std::string detected = "[INFO]     Detected " + std::to_string(cpus) + " cores, using ";
    const BakeRun runs[] = {
        {"automatic threads", [](Config&) {}, {}, cpus,
         {detected + std::to_string(cpus) + " cores\n", "[ERROR]    Unable to read scene file: s.xml\n"},
         {"Statistics for this run:"}},
        {"more subtracted than there are cores", [](Config& c) { c.frameSettings.autoThreadsSubtract.value = 8; }, {},
         cpus, {detected + "1 cores\n"}, {}},
        {"threads from the command line", [](Config&) {}, {"-rt", "3"}, cpus, {"Unable to read scene file: s.xml"},
         {"Detected"}},
        {"statistics", [](Config& c) { c.frameSettings.outputVerbosity.benchmarkPrint.value = true; }, {}, cpus,
         {"[ERROR]    Unable to read scene file: s.xml\n[BENCH]    Statistics for this run:\n"}, {}},
    };
    for (const BakeRun& r : runs) {
        SCOPED_TRACE(r.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string cfg = writeConfig(dir, "cfg.xml", [&r](Config& c) {
            c.frameSettings.autoThreads.value = true;
            c.frameSettings.autoThreadsSubtract.value = 0;
            r.edit(c);
        });
        std::vector<std::string> args{"s.xml", "-b", "-x", cfg, "-od", "out"};
        args.insert(args.end(), r.extraArgs.begin(), r.extraArgs.end());
        const ProgramRun run = runProgram(args, dir.path(), r.cpus);
        EXPECT_EQ(run.status, 1) << run.output;
        // Nothing written, no cache folder made.
        EXPECT_EQ(zrtest::listNames(dir.file("out")), std::vector<std::string>{});
        for (const std::string& line : r.expected) {
            EXPECT_TRUE(contains(run.output, line)) << line << "\n---\n" << run.output;
        }
        for (const std::string& line : r.absent) {
            EXPECT_FALSE(contains(run.output, line)) << line << "\n---\n" << run.output;
        }
    }
}

// The example room in `dir` under relative names, with `shortBox` as the
// bytes given; the configuration "bake.xml" bakes its light map small.
void writeRoomWithShortBox(const zrtest::TempDir& dir, const std::string& shortBox)
{
    for (const char* name : {"room.xml", "room.qtm", "tallBox.qtm"}) {
        dir.write(name, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + name));
    }
    dir.write("shortBox.qtm", shortBox);
    apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.giSettings.enableGI.value = false;
    });
}

TEST(Program, MeshFailuresNameTheFileAndTheReason)
{
    // The short box as three vertices, its triangle naming a fourth.
    sceneiotest::MeshSpec spec;
    spec.name = "shortBox";
    spec.addVertex(0, 0, 0);
    spec.addVertex(1, 0, 0);
    spec.addVertex(0, 1, 0);
    spec.groups.push_back({"white", {0, 1, 3}});
    const std::string badIndex = sceneiotest::meshBytes(spec);
    spec.groups[0].indices = {0, 1, 2};
    std::string version9 = sceneiotest::meshBytes(spec);
    version9[4] = 9;
    std::string wrongTag = sceneiotest::meshBytes(spec);
    wrongTag[2] = 'N';
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
        bool inBody;
    } cases[] = {
        {"a bad index", badIndex, "index 3 of triangle 0 is not below the vertex count 3", true},
        {"a wrong version", version9, "version 9 found where 1 or 2 is expected", false},
        {"a wrong tag", wrongTag, "tag \"QTN\" found where \"QTM\" is expected", false},
        {"a file cut short", badIndex.substr(0, 40), "triangle count 1 does not fit the file size", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zrtest::TempDir dir;
        writeRoomWithShortBox(dir, c.bytes);
        const ProgramRun run = runProgram(
            {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b", "-x", "bake.xml", "-d"}, dir.path());
        EXPECT_EQ(run.status, 1) << run.output;
        const std::string text = "Cannot load shortBox.qtm: " + c.reason;
        EXPECT_TRUE(contains(run.output, "[ERROR]    " + text + ": room.xml\n")) << run.output;
        EXPECT_EQ(contains(run.output, "[ERROR]    Error creating temp shapes: " + text + "\n"), c.inBody)
            << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]    : room.xml")) << run.output;
    }
}

// A setting out of range that every prepass and pass checks again (and the
// image sampler of each of its render threads) is said once in a run: the
// example's bake of two passes with the default GI on two threads said the
// tile size four times and the sampler's filter size four. The edge
// sampler, which reads no filter size past 3, says nothing of it.
TEST(Program, ASettingEachPassChecksIsSaidOnceInARun)
{
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
        const char* line;
        int lines;
    } rows[] = {
        {"tile size", [](ZRConfigBase& c) { c.frameSettings.tileSize.value = Vec2<int>(0, 0); },
            "[WARNING]  Frame setting tileSize = (0, 0) is out of range, using (32, 32)\n", 1},
        {"filter size", [](ZRConfigBase& c) { c.aaSettings.filterSize.value = Vec2<float>(100.0f, 100.0f); },
            "[WARNING]  Image sampler setting filterSize = (100, 100) is out of range, using (16, 16)\n", 1},
        {"filter size, edge sampler",
            [](ZRConfigBase& c) {
                c.aaSettings.filterSize.value = Vec2<float>(100.0f, 100.0f);
                c.aaSettings.samplingMode.setValue(SamplingType::SuperSampling);
            },
            "filterSize", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        std::vector<std::string> args = apptest::exampleSceneFiles();
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& c) {
            c.frameSettings.resolution.value = Vec2<int>(32, 32);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
            c.textureBakeSettings.renderComponents.indirectIllumination.value = true;
            row.edit(c);
        });
        args.insert(args.end(), {"-b", "-x", config, "-od", dir.path(), "-o", "room"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        int lines = 0;
        for (size_t at = run.output.find(row.line); at != std::string::npos; at = run.output.find(row.line, at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, row.lines) << run.output;
    }
}

TEST(Program, OutOfRangeThreadCountsUseTheDetectedCores)
{
    const int cpus = apptest::availableCpus() >= 2 ? 2 : 1;
    zrtest::TempDir dir;
    const std::string cfg = writeConfig(dir, "cfg.xml", [](Config& c) {
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.frameSettings.renderType.setValue(RenderType::TextureBake);
        ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
        target.textureName.value = "t";
        c.textureBakeSettings.targets.add(&target);
    });
    std::string text = zrtest::readFile(cfg);
    const std::string configured = "<renderThreads>2</renderThreads>";
    const size_t at = text.find(configured);
    ASSERT_NE(at, std::string::npos);
    std::string minusText = text;
    text.replace(at, configured.size(), "<renderThreads>4294967295</renderThreads>");
    const std::string largest = dir.write("largest.xml", text);
    // A negative count is no count: it keeps the configured 2, with a line.
    minusText.replace(at, configured.size(), "<renderThreads>-1</renderThreads>");
    const std::string minusOne = dir.write("minus.xml", minusText);
    const std::string fallback = " is out of range, using " + std::to_string(cpus) + "\n";

    const ProgramRun configuredRun = runProgram({"s.xml", "-b", "-x", largest}, dir.path(), cpus);
    EXPECT_EQ(configuredRun.status, 1);
    EXPECT_TRUE(contains(configuredRun.output, "[WARNING]  Frame setting renderThreads = 4294967295" + fallback))
        << configuredRun.output;
    const ProgramRun minusRun = runProgram({"s.xml", "-b", "-x", minusOne}, dir.path(), cpus);
    EXPECT_EQ(minusRun.status, 1);
    EXPECT_TRUE(contains(minusRun.output, "[WARNING]  Type conversion error when assigning value renderThreads: \"-1\" "
                                          "is not a whole number from 0 to 4294967295; renderThreads stays 2\n"))
        << minusRun.output;
    EXPECT_FALSE(contains(minusRun.output, "out of range")) << minusRun.output;
    const ProgramRun option = runProgram({"s.xml", "-b", "-x", cfg, "-rt", "100000"}, dir.path(), cpus);
    EXPECT_EQ(option.status, 1);
    EXPECT_TRUE(contains(option.output, "[WARNING]  Frame setting renderThreads = 100000" + fallback)) << option.output;

    // The split writes the count back as read.
    const ProgramRun split = runProgram({"-spl", "1", "-x", largest}, dir.path());
    EXPECT_EQ(split.status, 0) << split.output;
    EXPECT_TRUE(contains(zrtest::readFile(dir.file("largest.xml.0")), "<renderThreads>4294967295</renderThreads>"));
    const ProgramRun minusSplit = runProgram({"-spl", "1", "-x", minusOne}, dir.path());
    EXPECT_EQ(minusSplit.status, 0) << minusSplit.output;
    EXPECT_TRUE(contains(zrtest::readFile(dir.file("minus.xml.0")), "<renderThreads>2</renderThreads>"));
}

std::vector<std::string> writeSmallRoom(const zrtest::TempDir& dir, const std::function<void(ZRConfigBase&)>& edit,
    const std::string& configName = "bake.xml");

bool running(int pid);
void changeAfterChecks(const zrtest::TempDir& dir, ChildSetup& setup, const std::function<void()>& change);

// Runs `args` in `dir` with the standard output into a pipe that has room
// for `room` more bytes only, as a run whose log reader has stopped
// reading: the run writes up to there and waits. `whileHeld` is called
// then, with a function that reads the pipe on until the run has ended.
// The run, its log as it wrote it.
ProgramRun runStoppedAtByte(const zrtest::TempDir& dir, const std::vector<std::string>& args, size_t room,
    const std::function<void(const std::function<void()>& goOn)>& whileHeld)
{
    const std::string fifo = dir.file("log.pipe");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading and writing here, so that the run's open waits for
    // nothing and the filler is in the pipe before the run's first line.
    const int end = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(end, 0);
    const int capacity = fcntl(end, F_GETPIPE_SZ);
    EXPECT_GT(capacity, int(room));
    const std::string filler(size_t(capacity) - room, '.');
    for (size_t put = 0; put < filler.size();) {
        const ssize_t wrote = write(end, filler.data() + put, filler.size() - put);
        if (wrote <= 0) {
            ADD_FAILURE() << "the filler does not go into the pipe";
            break;
        }
        put += size_t(wrote);
    }
    std::string log;
    const auto readWaiting = [&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(end, buffer, sizeof(buffer))) > 0) {
            log.append(buffer, size_t(got));
        }
    };
    ChildSetup setup;
    setup.whileRunning = [&](int pid) {
        int queued = 0;
        while (running(pid) && ioctl(end, FIONREAD, &queued) == 0 && queued < capacity) {
            usleep(2000);
        }
        bool ended = false;
        const auto goOn = [&] {
            while (running(pid)) {
                readWaiting();
                usleep(2000);
            }
            readWaiting();
            ended = true;
        };
        whileHeld(goOn);
        if (!ended) {
            goOn();
        }
    };
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > log.pipe", THEQUARN_BIN};
    shell.insert(shell.end(), args.begin(), args.end());
    ProgramRun run = apptest::runCommand("/bin/sh", shell, dir.path(), setup);
    readWaiting();
    close(end);
    unlink(fifo.c_str());
    run.output = log.substr(std::min(log.size(), filler.size()));
    return run;
}

// A run that fails before its work writes nothing, and leaves the cache
// folders it made or found in place, empty: another run into the same
// folder may have found them made and be writing its caches there.
// A run makes a cache folder only as it writes a cache into it: one that
// fails before its work leaves nothing behind, and a folder that was there
// before stays as it was.
TEST(Program, ARunThatFailsBeforeItsWorkLeavesNothingBehind)
{
    const std::vector<std::string> inputs = {"bake.xml", "room.qtm", "room.xml", "shortBox.qtm", "tallBox.qtm"};
    const struct {
        const char* name;
        // Edits the arguments (the room and its configuration) in the folder.
        std::function<void(const zrtest::TempDir&, std::vector<std::string>&)> setUp;
        int status;
        std::vector<std::string> names;
        // When set, the run is held at its first error line (its log
        // reader stopped) while this runs, and goes on through `failingRunEnds`.
        std::function<void(const zrtest::TempDir&, const std::function<void()>& failingRunEnds)> beside = nullptr;
    } cases[] = {
        {"-b without -x",
         [](const zrtest::TempDir&, std::vector<std::string>& args) {
             args = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b"};
         },
         10, inputs},
        {"-b whose scene does not load",
         [](const zrtest::TempDir& dir, std::vector<std::string>&) { dir.write("room.xml", "<Scene>"); }, 1,
         inputs},
        {"-b without -x, a GI folder there before",
         [](const zrtest::TempDir& dir, std::vector<std::string>& args) {
             args = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b"};
             ASSERT_EQ(mkdir(dir.file("GI").c_str(), 0755), 0);
         },
         10, {"GI", "bake.xml", "room.qtm", "room.xml", "shortBox.qtm", "tallBox.qtm"}},
        {"a bake whose cache under Reuse is missing",
         [](const zrtest::TempDir& dir, std::vector<std::string>&) {
             writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "pt");
             });
         },
         2, inputs},
        // Two bakes into one fresh -od folder: the one without -x, held
        // before it ends, while the other, which keeps its cache, passes
        // its checks; that one writes its cache once the first has ended.
        {"-b without -x beside a bake into the same folder that keeps its cache",
         [](const zrtest::TempDir& dir, std::vector<std::string>& args) {
             writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fgc");
             }, "good.xml");
             ASSERT_EQ(mkdir(dir.file("race").c_str(), 0777), 0);
             args = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b", "-od", "race", "-d"};
         },
         10, {"bake.xml", "good.xml", "hold", "race", "room.qtm", "room.xml", "shortBox.qtm", "tallBox.qtm"},
         [](const zrtest::TempDir& dir, const std::function<void()>& failingRunEnds) {
             ChildSetup good;
             changeAfterChecks(dir, good, failingRunEnds);
             const ProgramRun run = runProgram(
                 {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-x", "good.xml", "-b", "-od", "race", "-d"},
                 dir.path(), good);
             EXPECT_EQ(run.status, 0) << run.output;
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("race/GI/fgMaps/fgc.irradiance")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
        args.push_back("-b");
        c.setUp(dir, args);
        ProgramRun run;
        if (c.beside) {
            // Its log up to its first error line, as it writes it alone.
            const ProgramRun alone = runProgram(args, dir.path());
            const size_t room = alone.output.find("[ERROR]");
            ASSERT_NE(room, std::string::npos) << alone.output;
            run = runStoppedAtByte(dir, args, room, [&](const std::function<void()>& goOn) {
                SCOPED_TRACE(c.name);
                c.beside(dir, goOn);
            });
            EXPECT_EQ(run.output, alone.output);
        } else {
            run = runProgram(args, dir.path());
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(zrtest::listNames(dir.path()), c.names);
        if (std::filesystem::is_directory(dir.file("GI"))) {
            EXPECT_EQ(zrtest::listNames(dir.file("GI")), std::vector<std::string>{});
        }
        if (c.beside) {
            EXPECT_EQ(zrtest::listNames(dir.file("race/GI")), std::vector<std::string>{"fgMaps"});
        }
    }
}

// The debug file opens once the run knows its outputs replace none of its
// inputs (the textures of the scene among them): it then gets the banner
// and every line of the run, those before too, in order, from the reading
// of the configuration on (its warnings too). A run that ends before, here
// on a scene it cannot read, writes none.
TEST(Program, DebugFileGoesIntoTheOutputDirectory)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    std::vector<std::string> args = writeSmallRoom(
        dir, [](ZRConfigBase& c) { c.frameSettings.outputVerbosity.debugFile.value = true; });
    // A member the reader does not know, which it warns about.
    std::string configuration = zrtest::readFile(dir.file("bake.xml"));
    const size_t root = configuration.find("<ZRConfig>");
    ASSERT_NE(root, std::string::npos);
    configuration.insert(root + std::string("<ZRConfig>").size(), "<noSuchSetting>1</noSuchSetting>");
    dir.write("bake.xml", configuration);
    args.insert(args.end(), {"-b", "-od", "out"});
    const ProgramRun run = runProgram(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string debug = zrtest::readFile(dir.file("out/debug.out"));
    const std::string banner = " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n";
    ASSERT_EQ(debug.rfind(banner, 0), 0u) << debug;
    // Every line from the configuration's reading on, as the standard
    // output shows them.
    const std::string lines = debug.substr(banner.size());
    ASSERT_GE(run.output.size(), lines.size());
    EXPECT_EQ(run.output.substr(run.output.size() - lines.size()), lines);
    EXPECT_TRUE(contains(lines, "[WARNING]  Unknown member noSuchSetting of complex type ")) << lines;
    EXPECT_TRUE(contains(lines, "[PROGRESS] Loading Scene File\n")) << lines;
    EXPECT_TRUE(contains(lines, "Done rendering!")) << lines;
    EXPECT_FALSE(contains(lines, "Gravenor Quarn")) << lines;

    // Without -od the debug file is in the current directory.
    args.resize(args.size() - 2);
    args[0] = "s.xml";
    const ProgramRun failed = runProgram(args, dir.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(contains(failed.output, "Unable to read scene file: s.xml")) << failed.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("debug.out")));
}

TEST(Program, OutputDirectoryIsCheckedBeforeAnyWork)
{
    zrtest::TempDir dir;
    const std::string cfg =
        writeConfig(dir, "cfg.xml", [](Config& c) { c.frameSettings.outputVerbosity.debugFile.value = true; });
    dir.write("somefile", "x");
    for (const std::string directory : {"missing", "somefile"}) {
        SCOPED_TRACE(directory);
        const ProgramRun run = runProgram({"s.xml", "-b", "-x", cfg, "-od", directory}, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(contains(run.output, "[ERROR]    Output directory " + directory +
                                             "/ does not exist or is not a writable directory\n"))
            << run.output;
        EXPECT_FALSE(contains(run.output, "not available yet")) << run.output;
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("GI")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("debug.out")));
    }
    // The default files and the split are written elsewhere.
    for (const char* option : {"-c", "-xs"}) {
        const ProgramRun run = runProgram({option, "-od", "missing"}, dir.path());
        EXPECT_EQ(run.status, 0) << option << "\n" << run.output;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("config.xml")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("config.xsd")));
    const ProgramRun split = runProgram({"-spl", "2", "-x", cfg, "-od", "missing"}, dir.path());
    EXPECT_FALSE(contains(split.output, "Output directory")) << split.output;
}

TEST(Program, OutputDirectoryWithoutWritePermission)
{
    zrtest::TempDir dir;
    // An unprivileged child must reach the files: the temporary directory
    // is made private.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string cfg =
        writeConfig(dir, "cfg.xml", [](Config& c) { c.frameSettings.outputVerbosity.debugFile.value = true; });
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    ASSERT_EQ(mkdir(dir.file("rw").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("rw").c_str(), 0777), 0);
    ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    const ProgramRun writable = runProgram({"s.xml", "-b", "-x", cfg, "-od", "rw"}, dir.path(), unprivileged);
    if (writable.status == apptest::CHILD_SETUP_FAILED) {
        GTEST_SKIP() << "the program cannot run as an unprivileged user here";
    }
    if (geteuid() != 0 && access(dir.file("ro").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "a directory without write permission stays writable for this user";
    }
    EXPECT_EQ(writable.status, 1) << writable.output;

    const std::string message = " does not exist or is not a writable directory\n";
    const ProgramRun run = runProgram({"s.xml", "-b", "-x", cfg, "-od", "ro"}, dir.path(), unprivileged);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.output, "[ERROR]    Output directory ro/" + message)) << run.output;
    // Without -od the current directory is the output directory.
    const ProgramRun here = runProgram({"s.xml", "-b", "-x", cfg}, dir.file("ro"), unprivileged);
    EXPECT_EQ(here.status, 2);
    EXPECT_TRUE(contains(here.output, "[ERROR]    Output directory ./" + message)) << here.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ro")));
}

// A configuration or list file too large for the memory left ends the run
// as out of memory, naming the stage, not as a file that cannot be read.
TEST(Program, OutOfMemoryWhileReadingEndsWithOneLine)
{
    zrtest::TempDir dir;
    const auto limitedTo = [](unsigned long long mebibytes) {
        ChildSetup setup;
        setup.addressSpace = mebibytes << 20;
        return setup;
    };
    if (runProgram({"-xs"}, dir.path(), limitedTo(128)).status != 0) {
        GTEST_SKIP() << "the program does not start under a 128 MiB address space limit (a sanitizer build?)";
    }
    // Sparse: the file takes no disk space.
    const std::string big = dir.write("big.xml", "");
    if (truncate(big.c_str(), 1900000000) != 0) {
        GTEST_SKIP() << "no sparse file of 1.9 GB can be made here";
    }
    // A small list file whose tree does not fit: the library stops the parse
    // and leaves what it built looking complete.
    std::string entries;
    for (int i = 0; i < 400000; ++i) {
        entries += "<element>a</element>";
    }
    dir.write("tree.xml", "<inputspecification><filelist>" + entries + "</filelist></inputspecification>\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        unsigned long long limitMiB;
        int status;
        std::string message;
    } runs[] = {
        {"configuration", {"s.xml", "-b", "-x", "big.xml"}, 200, 1, "Out of memory while reading the configuration\n"},
        {"list file", {"s.xml", "-b", "-i", "big.xml"}, 200, 1, "Out of memory while reading the command line\n"},
        {"tree of a list file", {"s.xml", "-b", "-i", "tree.xml"}, 128, 1,
         "Out of memory while reading the command line\n"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const ProgramRun run = runProgram(r.args, dir.path(), limitedTo(r.limitMiB));
        EXPECT_EQ(run.status, r.status) << run.output;
        EXPECT_EQ(occurrences(run.output, "[ERROR]    Out of memory"), 1u) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    " + r.message)) << run.output;
    }
}

// The XML library's limit on a text node (10,000,000 bytes) comes with its
// memory error code, though no allocation failed: a configuration so
// refused is one that cannot be loaded, said with the library's reason, and
// no out of memory.
TEST(Program, AConfigurationPastTheXMLLibrarysLimitCannotBeLoaded)
{
    zrtest::TempDir dir;
    const std::string text(10000001, 'a');
    dir.write("big.xml", "<ZRConfig>\n<TextureBakeSettings><uvSet>" + text + "</uvSet></TextureBakeSettings>\n</ZRConfig>\n");
    const ProgramRun run = runProgram({"s.xml", "-b", "-x", "big.xml"}, dir.path());
    EXPECT_EQ(run.status, 3) << run.output.substr(0, 4000);
    EXPECT_TRUE(contains(run.output, "[ERROR]    big.xml:2: xmlSAX2Characters: huge text node\n"))
        << run.output.substr(0, 4000);
    EXPECT_TRUE(contains(run.output, "[ERROR]    Unable to load settings from file big.xml\n"))
        << run.output.substr(0, 4000);
    EXPECT_EQ(occurrences(run.output, "Out of memory"), 0u) << run.output.substr(0, 4000);
}

// The example's path tracer prepass on 64 threads outgrows the address space
// on a worker: the run ends as out of memory on the main thread does, not
// with an abort, and leaves no light map.
TEST(Program, OutOfMemoryOnAWorkerEndsWithOneLine)
{
    zrtest::TempDir dir;
    ChildSetup limited;
    limited.addressSpace = 800000ull << 10;
    if (!programStartsUnder(limited)) {
        GTEST_SKIP() << "the program does not start under the address space limit (a sanitizer build?)";
    }
    for (const char* name : {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "bake.xml"}) {
        dir.write(name, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + name));
    }
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const ProgramRun run = runProgram(
        {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b", "-x", "bake.xml", "-od", "out", "-o", "room",
            "-d", "-rt", "64"},
        dir.path(), limited);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(occurrences(run.output, "[ERROR]    Out of memory"), 1u) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Out of memory while running the action\n")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/room_lightmap_tpIllumination.exr")));
}

// With room for a few threads only, as an unprivileged user, the bake runs
// on those that started, prepasses and all, instead of waiting for the
// others for ever.
TEST(Program, ThreadsThatCannotStartLeaveTheBakeToTheOthers)
{
    zrtest::TempDir dir;
    for (const char* name : {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "bake.xml"}) {
        dir.write(name, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + name));
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
    ChildSetup few;
    few.unprivileged = true;
    few.processes = 12;
    // The leak check at exit of a sanitizer build starts a thread of its own,
    // which the same limit refuses; the bake itself is what is tested here.
    const char* const lsanBefore = std::getenv("LSAN_OPTIONS");
    const std::string lsanKept = lsanBefore ? lsanBefore : "";
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const ProgramRun run = runProgram(
        {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b", "-x", "bake.xml", "-od", "out", "-o", "room",
            "-d", "-rt", "32"},
        dir.path(), few);
    if (lsanBefore) {
        setenv("LSAN_OPTIONS", lsanKept.c_str(), 1);
    } else {
        unsetenv("LSAN_OPTIONS");
    }
    if (run.status == apptest::CHILD_SETUP_FAILED) {
        GTEST_SKIP() << "the program cannot run as an unprivileged user here";
    }
    EXPECT_EQ(run.status, 0) << run.output;
    // A run that ends well logs no error: the starts that failed are
    // warnings, once per set of threads.
    EXPECT_TRUE(contains(run.output, "[WARNING]  Could not start a thread: ")) << run.output;
    EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
    EXPECT_LE(occurrences(run.output, "[WARNING]  Could not start a thread: "),
        occurrences(run.output, " threads could be started, working on ")) << run.output;
    EXPECT_TRUE(contains(run.output, " of 32 threads could be started, working on ")) << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/room_lightmap_tpIllumination.exr")));
}

// ThreadSanitizer keeps shadow memory several times the size of all the
// program touches, so peak resident sizes there say nothing about copies.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(Program, ConfigurationIsHeldInMemoryOnce)
{
    if (kThreadSanitizer) {
        GTEST_SKIP() << "peak memory is not measured under ThreadSanitizer";
    }
    zrtest::TempDir dir;
    const std::string plain = writeConfig(dir, "plain.xml", [](Config&) {});
    // White space after the root element is no part of the tree: what the
    // padded file costs beyond the plain one is the copies of the file.
    constexpr long kPaddingKiB = 16 * 1024;
    dir.write("padded.xml", zrtest::readFile(plain) + std::string(size_t(kPaddingKiB) * 1024, ' '));
    const ProgramRun base = runProgram({"s.xml", "-b", "-x", plain}, dir.path());
    const ProgramRun padded = runProgram({"s.xml", "-b", "-x", "padded.xml"}, dir.path());
    ASSERT_EQ(base.status, 1) << base.output;
    EXPECT_EQ(padded.status, 1) << padded.output;
    EXPECT_LT(padded.peakKiB - base.peakKiB, kPaddingKiB * 3 / 2)
        << "plain " << base.peakKiB << " KiB, padded " << padded.peakKiB << " KiB";
}

struct CheckRun {
    const char* name;
    std::vector<std::string> action;
    std::function<void(Config&)> edit;
    int status;
    std::string message;
};

TEST(Program, ConfigurationCheckEndsTheRun)
{
    const CheckRun runs[] = {
        {"light passes with a vertex bake", {"-vb"},
         [](Config& c) {
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
         },
         4, "[ERROR]    Light passes are not supported together with vertex bakes. Use vertex transfer instead!\n"},
        {"a first target without width", {"-b"},
         [](Config& c) {
             ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
             target.textureName.value = "t";
             target.hasResolutionOverride.value = true;
             target.resolutionOverride.value = Vec2<int>(0, 512);
             c.textureBakeSettings.targets.add(&target);
         },
         8, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x512.\n"},
        {"a final gather cache to reuse that is absent", {"-b"},
         [](Config& c) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Reuse, "floor.fg");
         },
         2,
         "[ERROR]    Unable to read fg irradiance file '%/GI/fgMaps/floor.fg.irradiance': No such file or "
         "directory; fgUseFile Reuse reads a cache an earlier run wrote: write it first with fgUseFile Overwrite, "
         "or bake under fgUseFile PrecalcForAnimation, which computes it where it is missing\n"},
    };
    for (const CheckRun& r : runs) {
        SCOPED_TRACE(r.name);
        zrtest::TempDir dir;
        const std::string cfg = writeConfig(dir, "cfg.xml", r.edit);
        std::vector<std::string> args{"s.xml", "-x", cfg};
        args.insert(args.end(), r.action.begin(), r.action.end());
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, r.status) << run.output;
        std::string expected = r.message;
        const size_t at = expected.find('%');
        if (at != std::string::npos) {
            expected.replace(at, 1, dir.path());
        }
        EXPECT_TRUE(contains(run.output, expected)) << expected << "\n---\n" << run.output;
        EXPECT_FALSE(contains(run.output, "not available yet")) << run.output;
    }
}

// A configuration's relative inclusions are taken from the folder of the
// name it was reached by, as the kernel opens a relative name from there: a
// configuration linked from another folder (project/bake.xml ->
// ../templates/bake.xml) includes from project/, and so does a document it
// includes through a link; a file of that name beside the link's target is
// not read. The included text names the light map.
TEST(Program, AConfigurationIncludesFromTheNameItWasReachedBy)
{
    const std::string xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
    const std::string includedName = "<xi:include " + xi + " href=\"name.txt\" parse=\"text\"/>";
    const struct {
        const char* name;
        // The targets are a document project/bake.xml includes through
        // the link project/parts/targets.xml -> ../../templates/targets.xml;
        // else project/bake.xml is a link to templates/bake.xml.
        bool includedThroughALink;
        // templates/name.txt names the light map otherwise.
        bool besideTheTarget;
    } cases[] = {
        {"a configuration reached through a link, the name beside the link only", false, false},
        {"a configuration reached through a link, a name beside the link and beside its target", false, true},
        {"a document included through a link, a name beside the link and beside its target", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        for (const char* folder : {"project", "project/parts", "templates", "out"}) {
            ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        }
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {}, "templates/bake.xml");
        std::string config = zrtest::readFile(dir.file("templates/bake.xml"));
        const std::string named = "<textureName>lightmap</textureName>";
        ASSERT_NE(config.find(named), std::string::npos) << config;
        config.replace(config.find(named), named.size(), "<textureName>" + includedName + "</textureName>");
        if (c.includedThroughALink) {
            const size_t begin = config.find("<targets>");
            const size_t end = config.find("</targets>");
            ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << config;
            std::string targets = config.substr(begin, end + 10 - begin);
            config.replace(begin, targets.size(), "<xi:include " + xi + " href=\"parts/targets.xml\"/>");
            dir.write("templates/targets.xml", targets);
            dir.write("project/bake.xml", config);
            ASSERT_EQ(std::remove(dir.file("templates/bake.xml").c_str()), 0);
            ASSERT_EQ(symlink("../../templates/targets.xml", dir.file("project/parts/targets.xml").c_str()), 0);
            dir.write("project/parts/name.txt", "project");
        } else {
            dir.write("templates/bake.xml", config);
            ASSERT_EQ(symlink("../templates/bake.xml", dir.file("project/bake.xml").c_str()), 0);
            dir.write("project/name.txt", "project");
        }
        if (c.besideTheTarget) {
            dir.write("templates/name.txt", "templates");
        }
        args[std::find(args.begin(), args.end(), "-x") - args.begin() + 1] = "project/bake.xml";
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(zrtest::listNames(dir.file("out")), (std::vector<std::string>{"r_project_tpIllumination.exr"}))
            << run.output;
    }
}

TEST(Program, SplitsATextureBakeNextToItsConfiguration)
{
    zrtest::TempDir dir;
    writeConfig(dir, "job.xml", [](Config& c) {
        c.frameSettings.renderType.setValue(RenderType::TextureBake);
        for (const char* name : {"a", "b", "c"}) {
            ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
            target.textureName.value = name;
            c.textureBakeSettings.targets.add(&target);
        }
    });
    const ProgramRun run = runProgram({"-spl", "2", "-x", "job.xml"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    for (int i = 0; i < 3; ++i) {
        Config part;
        ASSERT_TRUE(readConfigXML(dir.file("job.xml." + std::to_string(i)), part)) << i;
        EXPECT_EQ(part.textureBakeSettings.targets.size(), 1u);
    }
    EXPECT_FALSE(isDirectory(dir.file("GI")));

    // A split without parts writes nothing, says why, and still succeeds.
    writeConfig(dir, "empty.xml", [](Config& c) { c.frameSettings.renderType.setValue(RenderType::TextureBake); });
    const ProgramRun nothing = runProgram({"-spl", "3", "-x", "empty.xml"}, dir.path());
    EXPECT_EQ(nothing.status, 0);
    EXPECT_TRUE(contains(nothing.output, "[WARNING]  Nothing to split: the configuration has no bake targets\n"))
        << nothing.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.xml.0")));

    writeConfig(dir, "render.xml", [](Config& c) { c.frameSettings.renderType.setValue(RenderType::Render); });
    const ProgramRun refused = runProgram({"-spl", "2", "-x", "render.xml"}, dir.path());
    EXPECT_EQ(refused.status, 4);
    EXPECT_TRUE(contains(refused.output,
                         "[ERROR]    ERROR: Splitting is not supported for modes other than Vertex Transfer.\n"))
        << refused.output;
}

// The texels of the example's ceiling in a light map of `size` texels: its
// chart is the second of the bottom row of the light map's 4 x 4 grid (see
// examples/make_meshes.cpp), here without its dilated border.
Region ceilingTexels(int size)
{
    const auto texel = [size](int mapTexels) { return int(float(mapTexels) / 256.0f * float(size)); };
    return Region(texel(72) + 2, texel(8) + 2, texel(120) - 1, texel(56) - 1, true);
}

// The red channel of an OpenEXR image, in a frame of its size; null (and a
// failed expectation) when it cannot be read.
std::unique_ptr<Frame> readRed(const std::string& path)
{
    std::unique_ptr<Frame> frame = apptest::readExrLayers(path, {"R"});
    EXPECT_TRUE(frame && frame->getFloatLayer("R")) << path;
    return frame && frame->getFloatLayer("R") ? std::move(frame) : nullptr;
}

// The smallest and largest red value over the region of the light map.
std::pair<float, float> redRange(const std::string& path, const Region& region)
{
    const std::unique_ptr<Frame> frame = readRed(path);
    if (!frame) {
        return {-1.0f, -1.0f};
    }
    LayerT<float>* red = frame->getFloatLayer("R");
    std::vector<float> values(size_t(region.width()) * size_t(region.height()));
    red->readRegion(region, values.data(), -1);
    const auto range = std::minmax_element(values.begin(), values.end());
    return {*range.first, *range.second};
}

// Removes an environment variable for its lifetime.
class WithoutEnv {
public:
    explicit WithoutEnv(const char* name_) : name(name_)
    {
        const char* value = std::getenv(name);
        had = value != nullptr;
        if (had) {
            previous = value;
        }
        unsetenv(name);
    }
    ~WithoutEnv()
    {
        if (had) {
            setenv(name, previous.c_str(), 1);
        }
    }
    WithoutEnv(const WithoutEnv&) = delete;
    WithoutEnv& operator=(const WithoutEnv&) = delete;

private:
    const char* name;
    std::string previous;
    bool had = false;
};

TEST(Program, MainJobBakesTheLightMap)
{
    for (const bool gi : {true, false}) {
        SCOPED_TRACE(gi ? "GI as configured, no display" : "GI off, no preview");
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [gi](ZRConfigBase& c) {
            c.frameSettings.resolution.value = Vec2<int>(32, 32);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
            if (!gi) {
                c.giSettings.enableGI.value = false;
            }
        });
        // As a new user runs it without a display: the preview gives way.
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", gi ? "-q" : "-d"});
        ProgramRun run;
        {
            const WithoutEnv noDisplay("DISPLAY");
            run = runProgram(args, dir.path());
        }
        ASSERT_EQ(run.status, 0) << run.output;
        // The GI prepasses (as many as the integrators ask for), then the
        // one pass and target.
        std::vector<std::string> order;
        if (gi) {
            order.push_back("[WARNING]  Preview window could not be opened (X11: The DISPLAY environment variable "
                            "is missing), rendering without preview\n");
            order.push_back("[INFO]     Rendering prepass 1 / ");
        }
        order.push_back("[INFO]     [1/1] Rendering lightmap [Target 1/1] [Pass 1/1], total elapsed time: ");
        order.push_back("[PROGRESS] Done rendering! Total render time: ");
        EXPECT_EQ(contains(run.output, "Rendering prepass"), gi) << run.output;
        size_t at = 0;
        for (const std::string& line : order) {
            const size_t found = run.output.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n---\n" << run.output;
            at = found + line.size();
        }
        const std::pair<float, float> ceiling =
            redRange(dir.file("out/room_lightmap_tpIllumination.exr"), ceilingTexels(32));
        if (gi) {
            EXPECT_GT(ceiling.first, 0.0f);
        } else {
            EXPECT_EQ(ceiling.second, 0.0f);
        }
    }
}

TEST(Program, SurfaceTransferBakesThePackedAtlas)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string config = apptest::writeExampleBake(dir, "transfer.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.giSettings.enableGI.value = false;
        apptest::addPackedAtlas(c);
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), {"-s", "-x", config, "-od", "out", "-o", "room", "-d"});
    const ProgramRun run = runProgram(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;

    // The packed configuration is written before the first atlas renders.
    Config packed;
    ASSERT_TRUE(readConfigXML(dir.file("out/room.xml"), packed));
    ASSERT_GE(packed.surfaceTransferSettings.targets.size(), 1u);
    const auto& atlas =
        dynamic_cast<const SurfaceTransferTextureBase&>(*packed.surfaceTransferSettings.targets.at(0));
    EXPECT_EQ(atlas.textureName.value, "atlas_0");
    const size_t rendering = run.output.find("[INFO]     [1/");
    ASSERT_NE(rendering, std::string::npos) << run.output;
    EXPECT_TRUE(contains(run.output.substr(rendering), " Rendering atlas_0 [Target 1/")) << run.output;
    EXPECT_TRUE(contains(run.output, "[PROGRESS] Done rendering! Total render time: ")) << run.output;

    // The atlas has the packed size, and the room's light reaches it.
    const std::unique_ptr<Frame> image = readRed(dir.file("out/room_atlas_0_tpIllumination.exr"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getResolution(), Resolution(atlas.resolutionOverride.value));
    const Resolution size = image->getResolution();
    std::vector<float> red(size_t(size.width) * size.height);
    image->getFloatLayer("R")->readRegion(Region(size), red.data(), -1);
    EXPECT_GT(*std::max_element(red.begin(), red.end()), 0.0f);
}

TEST(Program, CameraRenderShowsAmbientOcclusionAlone)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string config = apptest::writeExampleBake(dir, "ao.xml", [](ZRConfigBase& c) {
        c.frameSettings.renderType.setValue(RenderType::Render);
        c.frameSettings.cameraName.value = "camera";
        c.frameSettings.resolution.value = Vec2<int>(24, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.giSettings.enableGI.value = true;
        c.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
        c.giSettings.fgAOVisualize.value = true;
        c.giSettings.fgRays.value = 32;
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args.insert(args.end(), {"-r", "-x", config, "-od", "out", "-o", "ao", "-d"});
    const ProgramRun run = runProgram(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "[INFO]     Visualization of Ambient Occlusion is requested.\n"
                                     "[INFO]     A single AO pass will been renderer, all other passes are ignored.\n"))
        << run.output;
    EXPECT_TRUE(contains(run.output, " Rendering shape [Target 1/1] [Pass 1/1]")) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/ao_shape_beauty.exr")));

    // Open towards the camera, the room is seen lit by its openness and
    // darkened in its corners.
    const std::unique_ptr<Frame> image = readRed(dir.file("out/ao_shape_tpAO.exr"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getResolution(), Resolution(24, 16));
    std::vector<float> red(24 * 16);
    image->getFloatLayer("R")->readRegion(Region(24, 16), red.data(), -1);
    const auto range = std::minmax_element(red.begin(), red.end());
    EXPECT_GT(*range.second, 0.0f);
    EXPECT_LT(*range.first, *range.second);
}

TEST(Program, ImageBakeFailures)
{
    zrtest::TempDir scripts;
    const std::string noBake = scripts.write("nobake.lua", "function setup() end\n");
    const std::string binary = scripts.write("binary.lua", "\x1bLuaQ");
    const std::string failing = scripts.write("failing.lua",
        "function setup() bset('gather.sampletype', 'none') end\nfunction bake() error({}) end\n");
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {"no components", [](ZRConfigBase& c) { c.textureBakeSettings.renderComponents.illumination.value = false; },
         {"-b"}, 10, "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"no targets", [](ZRConfigBase& c) { c.textureBakeSettings.targets.clear(); }, {"-b"}, 1,
         "[WARNING]  No targets specified, aborting baking\n"},
        {"a scripted pass without bake()",
         [&noBake](ZRConfigBase& c) {
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = noBake;
         },
         {"-b"}, 10,
         "[ERROR]    Lua pass: function bake() not found (must be present for custom bake).\n"
         "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"a binary script",
         [&binary](ZRConfigBase& c) {
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = binary;
         },
         {"-b"}, 10, "binary chunks are not accepted\n"},
        {"a script failing in bake()",
         [&failing](ZRConfigBase& c) {
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = failing;
         },
         {"-b"}, 1, "[ERROR]    Lua pass failed during the bake, its outputs are incomplete\n"},
        {"a zero-area region",
         [](ZRConfigBase& c) {
             c.frameSettings.regionRender.value = true;
             c.frameSettings.regionLowerLeft.value = Vec2<int>(10, 10);
             c.frameSettings.regionTopRight.value = Vec2<int>(10, 20);
         },
         {"-b"}, 9, "[ERROR]    Specified render region has no area or lies outside resolution range.\n"},
        {"a second target without pixels",
         [](ZRConfigBase& c) {
             ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
             target.textureName.value = "flat";
             target.hasResolutionOverride.value = true;
             target.resolutionOverride.value = Vec2<int>(0, 512);
             c.textureBakeSettings.targets.add(&target);
         },
         {"-b"}, 8, "[ERROR]    BakeTextureTarget 'flat' with invalid dimension 0x512.\n"},
        {"an output name in a missing folder", [](ZRConfigBase&) {}, {"-b", "-o", "missing/room"}, 12, ""},
        {"a camera render of no pixels",
         [](ZRConfigBase& c) { c.frameSettings.resolution.value = Vec2<int>(0, 0); }, {"-r"}, 9,
         "[ERROR]    Specified render region has no area or lies outside resolution range.\n"},
        {"an image merge of an unknown target", [](ZRConfigBase&) {}, {"-im", "t", "a.exr"}, 7,
         "[ERROR]    Texture t not found when doing an rnm merge!\n"},
        {"a region merge of an unknown target", [](ZRConfigBase&) {}, {"-rm", "t", "a.exr"}, 7,
         "[ERROR]    Texture t not found when doing an rnm merge!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&c](ZRConfigBase& config) {
            config.frameSettings.resolution.value = Vec2<int>(16, 16);
            config.giSettings.enableGI.value = false;
            c.edit(config);
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-x", config, "-od", "out", "-d"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]    Action -")) << run.output;
        EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
    }
}

// The names of the images in a directory (the GI cache folder aside).
std::vector<std::string> imagesIn(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.path().extension() == ".exr") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Program, LuaSetUpThatRaisesEndsTheBake)
{
    zrtest::TempDir scripts;
    const char* const bake = "function bake() return {0, 0, 0, 0} end\n";
    const struct {
        const char* name;
        std::string source;
        int status;
        std::string line;
    } cases[] = {
        {"setup() raising", std::string("function setup() error('no light here') end\n") + bake, 10,
         "[ERROR]    Lua pass: setup() failed: " + scripts.file("setup() raising.lua") + ":1: no light here\n"
         "[ERROR]    No valid RenderComponents found in TextureBakeSettings!\n"},
        {"no setup()", bake, 0, "[INFO]     Lua pass: setup function not found, using default settings\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = scripts.write(std::string(c.name) + ".lua", c.source);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&script](ZRConfigBase& config) {
            config.frameSettings.resolution.value = Vec2<int>(16, 16);
            config.giSettings.enableGI.value = false;
            config.textureBakeSettings.renderComponents.lua.value = true;
            config.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = script;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        EXPECT_EQ(contains(run.output, "setup function not found"), c.status == 0) << run.output;
        const std::vector<std::string> written = imagesIn(dir.file("out"));
        if (c.status == 0) {
            EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
            EXPECT_EQ(written,
                (std::vector<std::string>{"room_lightmap_tpIllumination.exr", "room_lightmap_tpLua.exr"}));
        } else {
            EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
            EXPECT_TRUE(written.empty());
        }
    }
}

// The red values of a light map, row by row; empty when it cannot be read.
std::vector<float> redValues(const std::string& path)
{
    const std::unique_ptr<Frame> frame = readRed(path);
    if (!frame) {
        return {};
    }
    const Resolution size = frame->getResolution();
    std::vector<float> values(size_t(size.width) * size.height);
    frame->getFloatLayer("R")->readRegion(Region(size), values.data(), -1);
    return values;
}

// A bake() that shoots a ray from the sample it computes: the ray's hit takes
// its extra data on the thread's stack while the sample still writes to its
// own (the AddressSanitizer build checks every access).
TEST(Program, LuaBakeShootingRaysKeepsItsSample)
{
    zrtest::TempDir scripts;
    const std::string script = scripts.write("shoot.lua",
        "function setup() end\n"
        "function bake() local c = shootRay(getPoint(), getNormal()); return {0.5,0.5,0.5,1} end\n");
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [&](ZRConfigBase& c) {
            c.frameSettings.resolution.value = Vec2<int>(16, 16);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = threads;
            c.giSettings.enableGI.value = false;
            c.textureBakeSettings.renderComponents.illumination.value = false;
            c.textureBakeSettings.renderComponents.lua.value = true;
            c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = script;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        const std::vector<float> red = redValues(dir.file("out/room_lightmap_tpLua.exr"));
        ASSERT_FALSE(red.empty());
        EXPECT_EQ(*std::max_element(red.begin(), red.end()), 0.5f);
    }
}

TEST(Program, GridDensityZeroBakesAsTheDefault)
{
    std::vector<std::vector<float>> maps;
    std::vector<std::pair<float, float>> ceilings;
    for (const float density : {1.0f, 0.0f}) {
        SCOPED_TRACE(density);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [density](ZRConfigBase& c) {
            c.frameSettings.resolution.value = Vec2<int>(32, 32);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
            c.adsSettings.gridDensity.value = density;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(contains(run.output, "[WARNING]  gridDensity 0 is not a usable density, using 1.0\n"),
            density == 0.0f)
            << run.output;
        EXPECT_FALSE(contains(run.output, "Scene Bounding Box is broken")) << run.output;
        const std::string map = dir.file("out/room_lightmap_tpIllumination.exr");
        maps.push_back(redValues(map));
        ceilings.push_back(redRange(map, ceilingTexels(32)));
    }
    // The ceiling, above the light, sees only the light the room bounces:
    // without a grid it would stay black.
    EXPECT_GT(ceilings[1].first, 0.0f);
    // The same grid: the maps differ at most by the order of the threads'
    // samples.
    ASSERT_EQ(maps[0].size(), maps[1].size());
    ASSERT_FALSE(maps[0].empty());
    double difference = 0.0;
    double reference = 0.0;
    for (size_t i = 0; i < maps[0].size(); ++i) {
        difference += double(maps[1][i] - maps[0][i]) * double(maps[1][i] - maps[0][i]);
        reference += double(maps[0][i]) * double(maps[0][i]);
    }
    EXPECT_LE(std::sqrt(difference / reference), 0.01);
}

TEST(Program, BrokenSceneBoxEndsTheBake)
{
    // Two more short boxes, so far apart that the scene's extent overflows.
    std::string scene = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    std::string far;
    for (const char* x : {"2e38", "-2e38"}) {
        far += std::string("\t<Instance>\n\t\t<Name>far") + (x[0] == '-' ? "West" : "East")
            + "</Name>\n\t\t<Shape>shortBox</Shape>\n\t\t<ObjectToWorld>\n"
              "\t\t\t<r><c>1</c><c>0</c><c>0</c><c>" + x + "</c></r>\n"
              "\t\t\t<r><c>0</c><c>1</c><c>0</c><c>0</c></r>\n"
              "\t\t\t<r><c>0</c><c>0</c><c>1</c><c>0</c></r>\n"
              "\t\t\t<r><c>0</c><c>0</c><c>0</c><c>1</c></r>\n"
              "\t\t</ObjectToWorld>\n\t</Instance>\n";
    }
    const size_t end = scene.rfind("</ZRScene>");
    ASSERT_NE(end, std::string::npos);
    scene.insert(end, far);

    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string roomXml = dir.write("room.xml", scene);
    const std::string config = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.giSettings.enableGI.value = false;
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args[0] = roomXml;
    args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
    const ProgramRun run = runProgram(args, dir.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERROR]    Scene Bounding Box is broken, not rendering ([(-2e+38, "))
        << run.output;
    EXPECT_FALSE(contains(run.output, " Rendering lightmap ")) << run.output;
    EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
    EXPECT_TRUE(imagesIn(dir.file("out")).empty());
}

// The example's room alone, 2e7 along x with its light beside it: floats
// there lie 2 apart, so the room's walls fall onto one plane and its box
// has no width. The grid over it stays the size of a small scene's, and the
// scene bakes, under an address space that the cap of voxels would not fit.
TEST(Program, RoomFarFromTheOriginBakesWithinMemory)
{
    ChildSetup limited;
    limited.addressSpace = 1200ull << 20;
    zrtest::TempDir dir;
    if (!programStartsUnder(limited)) {
        GTEST_SKIP() << "the program does not start under the address space limit (a sanitizer build?)";
    }
    std::string scene = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    // The boxes out, the room and the light moved to x = 2e7.
    for (const char* name : {"tallBox", "shortBox"}) {
        const size_t at = scene.find(std::string("<Name>") + name + "</Name>");
        ASSERT_NE(at, std::string::npos);
        const size_t begin = scene.rfind("<Instance>", at);
        const size_t end = scene.find("</Instance>", at) + std::string("</Instance>").size();
        scene.erase(begin, end - begin);
    }
    const auto moveRow = [&scene](const std::string& name, const std::string& row, const std::string& moved) {
        const size_t at = scene.find(row, scene.find("<Name>" + name + "</Name>"));
        ASSERT_NE(at, std::string::npos) << name;
        scene.replace(at, row.size(), moved);
    };
    moveRow("ceilingLight", "<r><c>0</c><c>0.25</c><c>0</c><c>0</c></r>", "<r><c>0</c><c>0.25</c><c>0</c><c>2e7</c></r>");
    moveRow("room", "<r><c>1</c><c>0</c><c>0</c><c>0</c></r>", "<r><c>1</c><c>0</c><c>0</c><c>2e7</c></r>");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string roomXml = dir.write("room.xml", scene);
    const std::string config = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        auto& target = *static_cast<BakeTextureTargetBase*>(c.textureBakeSettings.targets.at(0));
        ZRCComplexTypeInstantiator<BakeShapeBase> room;
        room.target.value = "room";
        target.targetSurfaces.clear();
        target.targetSurfaces.add(&room);
    });
    const ProgramRun run = runProgram({roomXml, std::string(THEQUARN_EXAMPLES_DIR) + "/room.qtm", "-b", "-x", config,
                                          "-od", "out", "-o", "far", "-d"},
        dir.path(), limited);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
    EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/far_lightmap_tpIllumination.exr")));
}

// The example room in `dir` under relative names and its light-map bake,
// small and without GI unless `edit` turns it on, as "bake.xml" (or
// `configName`).
std::vector<std::string> writeSmallRoom(const zrtest::TempDir& dir, const std::function<void(ZRConfigBase&)>& edit,
    const std::string& configName)
{
    for (const char* name : {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"}) {
        dir.write(name, zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/" + name));
    }
    apptest::writeExampleBake(dir, configName, [&edit](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(16, 16);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 2;
        c.giSettings.enableGI.value = false;
        edit(c);
    });
    return {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-x", configName, "-d"};
}

// A texture bake target of that name without surfaces, more.
void addEmptyTarget(ZRConfigBase& c, const std::string& name)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    c.textureBakeSettings.targets.add(&target);
}

// A point cloud bake of one target reading its points from `input` and
// writing them to `outputFile`.
void bakeCloudFromFile(ZRConfigBase& c, const std::string& input, const std::string& outputFile)
{
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.sourceType.setValue(PCSourceEnum::PointCloudFile);
    target.input.value = input;
    target.outputFile.value = outputFile;
    c.pointCloudBakeSettings.targets.add(&target);
    c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
}

// A small OpenEXR image at `path`, a texture for a scene.
void writeTextureImage(const std::string& path)
{
    LinearMemoryLayerT<Color> layer("c", Resolution(2, 2));
    const Color texels[4] = {Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1), Color(1, 1, 1, 1)};
    layer.pasteRegion(Region(0, 0, 2, 2, true), texels, -1);
    ASSERT_TRUE(writeEXR(path, layer, false));
}

// Makes the scene of writeSmallRoom name `texture`: as the diffuse map of
// its white material, or, with `gobo`, as the map its light (then a spot)
// projects.
void nameTexture(const zrtest::TempDir& dir, const std::string& texture, bool gobo)
{
    std::string scene = zrtest::readFile(dir.file("room.xml"));
    const std::string from = gobo ? "<Type>AREA</Type>" : "<Name>white</Name>\n\t\t<Diffuse>";
    const std::string to = gobo ? "<Type>SPOT</Type><SpotLightConeAngle>60</SpotLightConeAngle>"
                                  "<SpotLightGoboTexture>" + texture + "</SpotLightGoboTexture>"
                                : from + "<FileTexture>" + texture + "</FileTexture>";
    const size_t at = scene.find(from);
    ASSERT_NE(at, std::string::npos);
    scene.replace(at, from.size(), to);
    dir.write("room.xml", scene);
}

// A run refused before it writes: set up by `setUp` in `dir`, given an
// empty "out" folder first, it ends with 2 and `line`, leaves `kept` as it
// was and renders nothing.
void expectRefusedBeforeWriting(const zrtest::TempDir& dir,
    const std::function<std::vector<std::string>(const zrtest::TempDir&)>& setUp, const std::string& line,
    const std::string& kept)
{
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::vector<std::string> args = setUp(dir);
    const std::string before = zrtest::readFile(dir.file(kept));
    const ProgramRun run = runProgram(args, dir.path());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(contains(run.output, line)) << run.output;
    EXPECT_TRUE(zrtest::readFile(dir.file(kept)) == before) << kept << " changed";
    EXPECT_FALSE(contains(run.output, "Rendering")) << run.output;
}

TEST(Program, NoOutputReplacesAnInputOrAnotherOutput)
{
    const std::string lua = "function bake() return {0, 0, 0, 0} end\n";
    const struct {
        const char* name;
        // Writes the files of the case into the folder; the arguments.
        std::function<std::vector<std::string>(const zrtest::TempDir&)> setUp;
        std::string line;
        // The file the run must leave as it was.
        const char* kept;
    } cases[] = {
        {"a path tracer cache over a mesh",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "../../room.qtm");
             });
             args.insert(args.end(), {"-od", "./", "-b"});
             return args;
         },
         "/room.qtm would overwrite the input file room.qtm\n", "room.qtm"},
        {"a final gather cache over the configuration",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::Overwrite, "../../bake.xml");
             });
             args.insert(args.end(), {"-od", "./", "-b"});
             return args;
         },
         "/bake.xml would overwrite the input file bake.xml\n", "bake.xml"},
        {"an image over the Lua script",
         [&lua](const zrtest::TempDir& dir) {
             dir.write("r_lightmap_tpLua.exr", lua);
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 c.textureBakeSettings.renderComponents.illumination.value = false;
                 c.textureBakeSettings.renderComponents.lua.value = true;
                 c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = "r_lightmap_tpLua.exr";
             });
             args.insert(args.end(), {"-od", "./", "-o", "r", "-b"});
             return args;
         },
         "[ERROR]    Output file ./r_lightmap_tpLua.exr would overwrite the input file r_lightmap_tpLua.exr\n",
         "r_lightmap_tpLua.exr"},
        {"a split part linked to the configuration",
         [](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [](ZRConfigBase&) {});
             EXPECT_EQ(symlink("bake.xml", dir.file("bake.xml.0").c_str()), 0);
             return std::vector<std::string>{"-spl", "2", "-x", "bake.xml"};
         },
         "[ERROR]    Output file bake.xml.0 would overwrite the input file bake.xml\n", "bake.xml"},
        {"the debug log over the configuration",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir,
                 [](ZRConfigBase& c) { c.frameSettings.outputVerbosity.debugFile.value = true; }, "debug.out");
             args.insert(args.end(), {"-od", "./", "-b"});
             return args;
         },
         "[ERROR]    Output file ./debug.out would overwrite the input file debug.out\n", "debug.out"},
        {"a point cloud over its input",
         [](const zrtest::TempDir& dir) {
             dir.write("result_c.pc", "cloud");
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { bakeCloudFromFile(c, "result_c.pc", "c.pc"); });
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "[ERROR]    Output file ./result_c.pc would overwrite the input file result_c.pc\n", "result_c.pc"},
        {"a point cloud linked to its input",
         [](const zrtest::TempDir& dir) {
             dir.write("c.pc", "cloud");
             EXPECT_EQ(symlink("c.pc", dir.file("result_link.pc").c_str()), 0);
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { bakeCloudFromFile(c, "c.pc", "link.pc"); });
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "[ERROR]    Output file ./result_link.pc would overwrite the input file c.pc\n", "c.pc"},
        {"a point cloud reaching its input through a folder",
         [](const zrtest::TempDir& dir) {
             dir.write("c.pc", "cloud");
             EXPECT_EQ(mkdir(dir.file("result_sub").c_str(), 0777), 0);
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { bakeCloudFromFile(c, "c.pc", "sub/../c.pc"); });
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "[ERROR]    Output file ./result_sub/../c.pc would overwrite the input file c.pc\n", "c.pc"},
        {"an image over a material's texture",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             writeTextureImage(dir.file("r_lightmap_tpIllumination.exr"));
             nameTexture(dir, "r_lightmap_tpIllumination.exr", false);
             args.insert(args.end(), {"-od", "./", "-o", "r", "-b"});
             return args;
         },
         "[ERROR]    Output file ./r_lightmap_tpIllumination.exr would overwrite the input file "
         "r_lightmap_tpIllumination.exr\n",
         "r_lightmap_tpIllumination.exr"},
        {"a vertex cloud over the map a light projects",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 ZRCType<std::string> surface("element", "tallBox");
                 c.vertexBakeSettings.targetSurfaces.add(&surface);
                 c.vertexBakeSettings.vertexBakeComponents.fullShading.value = true;
             });
             writeTextureImage(dir.file("result_targets_beauty.pc"));
             nameTexture(dir, "result_targets_beauty.pc", true);
             args.insert(args.end(), {"-od", "./", "-vb"});
             return args;
         },
         "[ERROR]    Output file ./result_targets_beauty.pc would overwrite the input file "
         "result_targets_beauty.pc\n",
         "result_targets_beauty.pc"},
        {"a point cloud linked to a material's texture",
         [](const zrtest::TempDir& dir) {
             dir.write("in.pc", "cloud");
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { bakeCloudFromFile(c, "in.pc", "c.pc"); });
             writeTextureImage(dir.file("wood.exr"));
             EXPECT_EQ(symlink("wood.exr", dir.file("result_c.pc").c_str()), 0);
             nameTexture(dir, "wood.exr", false);
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "[ERROR]    Output file ./result_c.pc would overwrite the input file wood.exr\n", "wood.exr"},
        // A cache read for reuse may replace its own file only while nothing
        // else of the run reads it.
        {"a reused path tracer cache that is the bake's input cloud",
         [](const zrtest::TempDir& dir) {
             dir.write("c.pc", "cloud");
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 bakeCloudFromFile(c, "c.pc", "baked.pc");
                 apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "../../c.pc");
             });
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "/c.pc would overwrite the input file c.pc\n", "c.pc"},
        {"a path tracer cache reused and appended to that is the bake's input cloud",
         [](const zrtest::TempDir& dir) {
             dir.write("c.pc", "cloud");
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 bakeCloudFromFile(c, "c.pc", "baked.pc");
                 apptest::usePathTracerCache(c, UseMapFileMode::ReuseAndAppend, "../../c.pc");
             });
             args.insert(args.end(), {"-od", "./", "-pb"});
             return args;
         },
         "/c.pc would overwrite the input file c.pc\n", "c.pc"},
        {"a radiance cache reused and appended to that is the scene",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::ReuseAndAppend, "../../room.xml");
             });
             args.insert(args.end(), {"-od", "./", "-b"});
             return args;
         },
         "/room.xml would overwrite the input file room.xml\n", "room.xml"},
        {"two targets of one name",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { addEmptyTarget(c, "lightmap"); });
             args.insert(args.end(), {"-od", "out/", "-b"});
             return args;
         },
         "[ERROR]    Outputs target 1 (lightmap) and target 2 (lightmap) of the run are the same file\n", "bake.xml"},
        {"two caches in one file",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::Overwrite, "../cache");
                 c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
                 c.giSettings.ptUseFile.setValue(UseMapFileMode::Overwrite);
                 c.giSettings.ptFile.value = "../cache";
             });
             args.insert(args.end(), {"-od", "out/", "-b"});
             return args;
         },
         "[ERROR]    Outputs fg radiance file and pt file of the run are the same file\n", "bake.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        expectRefusedBeforeWriting(dir, c.setUp, c.line, c.kept);
        EXPECT_TRUE(imagesIn(dir.file("out")).empty());
    }
}

// Outputs are known by the file they will replace: a link is followed also
// to a name nothing has yet, two writers of one path clash whatever names
// them, the debug file waits for the scene's textures, and the standard
// output, where the log goes, is no output's. Each ends the run with 2
// before anything is written.
TEST(Program, OutputsThatAreOneFileOrTheLogAreRefused)
{
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const zrtest::TempDir&)> setUp;
        std::string line;
        // The file the run must leave as it was, and a name that must stay
        // free.
        const char* kept;
        const char* free;
    } cases[] = {
        {"a target's image linked to another's name",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args =
                 writeSmallRoom(dir, [](ZRConfigBase& c) { addEmptyTarget(c, "other"); });
             EXPECT_EQ(symlink("r_other_tpIllumination.exr", dir.file("out/r_lightmap_tpIllumination.exr").c_str()), 0);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "[ERROR]    Outputs out/r_lightmap_tpIllumination.exr and out/r_other_tpIllumination.exr of the run are the "
         "same file\n",
         "bake.xml", "out/r_other_tpIllumination.exr"},
        {"a path tracer cache linked to the light map",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt.cache");
             });
             std::filesystem::create_directories(dir.file("out/GI/ptMaps"));
             EXPECT_EQ(symlink("../../r_lightmap_tpIllumination.exr", dir.file("out/GI/ptMaps/pt.cache").c_str()), 0);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "/GI/ptMaps/pt.cache and out/r_lightmap_tpIllumination.exr of the run are the same file\n", "bake.xml",
         "out/r_lightmap_tpIllumination.exr"},
        {"two split parts through a link",
         [](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [](ZRConfigBase& c) { addEmptyTarget(c, "other"); });
             EXPECT_EQ(symlink("bake.xml.1", dir.file("bake.xml.0").c_str()), 0);
             return std::vector<std::string>{"-spl", "2", "-x", "bake.xml"};
         },
         "[ERROR]    Outputs bake.xml.0 and bake.xml.1 of the run are the same file\n", "bake.xml", "bake.xml.1"},
        {"the global and the caustics photon map in one file",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 c.giSettings.enableGI.value = true;
                 c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
                 c.giSettings.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
                 c.giSettings.globalPhotonMapFile.value = "same.map";
                 c.giSettings.enableCaustics.value = true;
                 c.giSettings.causticsPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
                 c.giSettings.causticsPhotonMapFile.value = "same.map";
             });
             args.insert(args.end(), {"-od", "out/", "-b"});
             return args;
         },
         "[ERROR]    Outputs caustics photon map file and global photon map file of the run are the same file\n",
         "bake.xml", "out/GI/photonMaps/same.map"},
        {"the packed configuration and a path tracer cache in one file",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 c.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
                 apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt.xml");
                 apptest::addPackedAtlas(c);
             });
             args.insert(args.end(), {"-od", "out/", "-o", "GI/ptMaps/pt", "-s"});
             return args;
         },
         "[ERROR]    Outputs pt file and packed configuration of the run are the same file\n", "bake.xml",
         "out/GI/ptMaps/pt.xml"},
        {"the debug file linked to a texture of the scene",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(
                 dir, [](ZRConfigBase& c) { c.frameSettings.outputVerbosity.debugFile.value = true; });
             writeTextureImage(dir.file("wood.exr"));
             nameTexture(dir, "wood.exr", false);
             EXPECT_EQ(symlink("../wood.exr", dir.file("out/debug.out").c_str()), 0);
             args.insert(args.end(), {"-od", "out/", "-b"});
             return args;
         },
         "[ERROR]    Output file out/debug.out would overwrite the input file wood.exr\n", "wood.exr", ""},
        {"a merge written to the standard output",
         [](const zrtest::TempDir& dir) {
             dir.write("a.pc", "a");
             dir.write("b.pc", "b");
             return std::vector<std::string>{"-pm", "a.pc", "b.pc", "-od", "/dev/", "-o", "stdout"};
         },
         "[ERROR]    Outputs the log on the standard output and /dev/stdout of the run are the same file\n", "a.pc",
         ""},
        {"the default configuration linked to the log",
         [](const zrtest::TempDir& dir) {
             dir.write("a.pc", "a");
             EXPECT_EQ(symlink("/proc/self/fd/1", dir.file("config.xml").c_str()), 0);
             return std::vector<std::string>{"-c"};
         },
         "[ERROR]    Outputs the log on the standard output and config.xml of the run are the same file\n", "a.pc",
         ""},
        {"the default schema linked to the log",
         [](const zrtest::TempDir& dir) {
             dir.write("a.pc", "a");
             EXPECT_EQ(symlink("/proc/self/fd/1", dir.file("config.xsd").c_str()), 0);
             return std::vector<std::string>{"-xs"};
         },
         "[ERROR]    Outputs the log on the standard output and config.xsd of the run are the same file\n", "a.pc",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        expectRefusedBeforeWriting(dir, c.setUp, c.line, c.kept);
        if (*c.free) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(c.free))) << c.free;
        }
    }
}

// True while the process runs (an ended one waiting to be reaped does not).
bool running(int pid)
{
    const std::string stat = zrtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Holds the run where its checks have passed (the pipe that
// ZR_TEST_HOLD_AFTER_CHECKS names) until `change` has run. A run that never
// waits there goes on unchanged.
void changeAfterChecks(const zrtest::TempDir& dir, ChildSetup& setup, const std::function<void()>& change)
{
    const std::string fifo = dir.file("hold");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setup.environment.push_back("ZR_TEST_HOLD_AFTER_CHECKS=" + fifo);
    setup.whileRunning = [fifo, change](int pid) {
        while (running(pid)) {
            const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) {
                change();
                close(end);
                return;
            }
            usleep(2000);
        }
    };
}

// The check that no output replaces an input holds when the output is
// written: a link made at an output's name once the run's checks have
// passed (by another process in a shared folder) is followed as the file is
// opened, and an output that is then an input fails its write, the input
// left as it was.
TEST(Program, AnOutputLinkedToAnInputDuringTheRunFailsItsWrite)
{
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
        // The output's name, linked to the scene (or the log) during the
        // run.
        const char* output;
        std::string line;
        // The scene is saved anew first (a new file renamed over it), as an
        // editor saves it.
        bool savedAnew = false;
        // The log goes to the file log.txt, and the output is linked to it.
        bool toLog = false;
    } cases[] = {
        {"the light map", [](ZRConfigBase&) {}, "out/r_lightmap_tpIllumination.exr",
         "[ERROR]    Output file out/r_lightmap_tpIllumination.exr would overwrite the input file room.xml\n"},
        {"a path tracer cache",
         [](ZRConfigBase& c) { apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt.cache"); },
         "out/GI/ptMaps/pt.cache", "out/GI/ptMaps/pt.cache would overwrite the input file room.xml\n"},
        {"the light map, the scene saved anew", [](ZRConfigBase&) {}, "out/r_lightmap_tpIllumination.exr",
         "[ERROR]    Output file out/r_lightmap_tpIllumination.exr would overwrite the input file room.xml\n", true},
        {"the light map, linked to the log file", [](ZRConfigBase&) {}, "out/r_lightmap_tpIllumination.exr",
         "[ERROR]    Outputs the log on the standard output and out/r_lightmap_tpIllumination.exr of the run are the "
         "same file\n",
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = writeSmallRoom(dir, c.edit);
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        std::string scene = zrtest::readFile(dir.file("room.xml"));
        if (c.savedAnew) {
            scene += "<!-- saved anew -->\n";
        }
        ChildSetup setup;
        const std::string output = dir.file(c.output);
        const std::string linked = dir.file(c.toLog ? "log.txt" : "room.xml");
        changeAfterChecks(dir, setup, [&] {
            if (c.savedAnew) {
                dir.write("room.new", scene);
                EXPECT_EQ(rename(dir.file("room.new").c_str(), dir.file("room.xml").c_str()), 0);
            }
            std::filesystem::create_directories(std::filesystem::path(output).parent_path());
            EXPECT_EQ(symlink(linked.c_str(), output.c_str()), 0);
        });
        ProgramRun run;
        if (c.toLog) {
            std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > log.txt", THEQUARN_BIN};
            shell.insert(shell.end(), args.begin(), args.end());
            run = apptest::runCommand("/bin/sh", shell, dir.path(), setup);
            run.output = zrtest::readFile(dir.file("log.txt"));
            EXPECT_EQ(run.output.rfind("[INFO]     Gravenor Quarn", 0), 0u) << "the log was replaced";
        } else {
            run = runProgram(args, dir.path(), setup);
        }
        EXPECT_EQ(run.status, 12) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        EXPECT_TRUE(zrtest::readFile(dir.file("room.xml")) == scene) << "the scene changed";
    }
}

void expectNoTemporaryFileBelow(const std::string& folder);

// A bake's inputs (configuration, scene, meshes) in a folder another user
// made in a sticky folder that every user may write (tmp/alice, 0755 and
// uid 65533's) are read, by root and by a third user (nobody), named from
// the sticky folder's parent or from inside the folder; a link another
// user planted in the sticky folder is still not followed, and root writes
// no output into alice's folder: each refusal with a line that says why.
TEST(Program, InputsInAnotherUsersFolderInAStickyFolderAreRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folder needs root";
    }
    const std::vector<std::string> inputs = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm"};
    const struct {
        const char* name;
        const char* cwd; // in the fixture
        const char* folder; // the inputs' folder from there
        const char* scene; // the scene's name there
        const char* od;
        bool asNobody;
        int status;
        std::string line; // "%" the fixture's folder
    } cases[] = {
        {"named from above", "", "tmp/alice/", "room.xml", "out/", false, 0, ""},
        // (An output named from inside goes by its whole path: alice
        // could move the folder, and ".." with it.)
        {"named from inside", "tmp/alice", "", "room.xml", "%/out/", false, 0, ""},
        {"named from above, by a third user", "", "tmp/alice/", "room.xml", "out/", true, 0, ""},
        {"named from inside, by a third user", "tmp/alice", "", "room.xml", "%/out/", true, 0, ""},
        {"a scene another user linked in the sticky folder", "", "tmp/alice/", "../planted.xml", "out/", false, 1,
            "[ERROR]    Cannot read tmp/alice/../planted.xml: the link %/tmp/planted.xml belongs to uid 65533 and is "
            "in %/tmp, a sticky folder that every user may write"},
        {"outputs into the other user's folder", "", "tmp/alice/", "room.xml", "tmp/alice/", false, 12,
            "[ERROR]    Cannot write tmp/alice/r_lightmap_tpIllumination.exr: the folder %/tmp/alice belongs to uid "
            "65533 and is in %/tmp, a sticky folder that every user may write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(dir.file("tmp/alice").c_str(), 0755), 0);
        writeSmallRoom(dir, [](ZRConfigBase&) {});
        for (const std::string name : {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "bake.xml"}) {
            ASSERT_EQ(rename(dir.file(name).c_str(), dir.file("tmp/alice/" + name).c_str()), 0);
            ASSERT_EQ(chmod(dir.file("tmp/alice/" + name).c_str(), 0644), 0);
            ASSERT_EQ(chown(dir.file("tmp/alice/" + name).c_str(), 65533, 65533), 0);
        }
        ASSERT_EQ(symlink("alice/room.xml", dir.file("tmp/planted.xml").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("tmp/planted.xml").c_str(), 65533, 65533), 0);
        ASSERT_EQ(chown(dir.file("tmp/alice").c_str(), 65533, 65533), 0);
        const std::string folder = c.folder;
        const std::string od = c.od[0] == '%' ? dir.path() + (c.od + 1) : c.od;
        const std::vector<std::string> args = {folder + c.scene, folder + "room.qtm", folder + "tallBox.qtm",
            folder + "shortBox.qtm", "-x", folder + "bake.xml", "-d", "-od", od, "-o", "r", "-b"};
        ChildSetup child;
        child.unprivileged = c.asNobody;
        const ProgramRun run = runProgram(args, *c.cwd ? dir.file(c.cwd) : dir.path(), child);
        if (run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot switch users or reach the program here\n";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        std::string line = c.line;
        for (size_t at; (at = line.find('%')) != std::string::npos;) {
            line.replace(at, 1, dir.path());
        }
        EXPECT_TRUE(contains(run.output, line)) << run.output;
        EXPECT_EQ(std::filesystem::exists(dir.file("out/r_lightmap_tpIllumination.exr")), c.status == 0);
        EXPECT_EQ(zrtest::listNames(dir.file("tmp/alice")),
            (std::vector<std::string>{"bake.xml", "room.qtm", "room.xml", "shortBox.qtm", "tallBox.qtm"}));
    }
}

// A debug file, and any output, that the run may not write ends the run as
// a failed write (12 for a bake), logged with its reason, the file it would
// have reached left as it was: a link another user planted at its name in a
// sticky folder that every user may write is refused before the render
// (whatever the system's protected_symlinks says), and a debug file that is
// a folder, one the user may not write, or one linked to the scene once
// the checks have passed does not open, before the render too.
TEST(Program, ADebugFileOrOutputThatCannotBeWrittenEndsTheRunAsAFailedWrite)
{
    const std::string lightMap = "out/r_lightmap_tpIllumination.exr";
    const struct {
        const char* name;
        // Prepares the folder (out/ of mode 0777 holds no file yet) and the
        // child.
        std::function<void(const zrtest::TempDir&, ChildSetup&)> setUp;
        std::string line;
        // Another user's link or an unprivileged run: root needed.
        bool needsRoot;
    } cases[] = {
        {"debug.out linked to the scene by another user in a sticky folder",
         [](const zrtest::TempDir& dir, ChildSetup&) {
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(symlink("../room.xml", dir.file("out/debug.out").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("out/debug.out").c_str(), 65534, 65534), 0);
         },
         "[ERROR]    Could not write out/debug.out: Permission denied\n", true},
        {"the light map linked to the scene by another user in a sticky folder",
         [&](const zrtest::TempDir& dir, ChildSetup&) {
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(symlink("../room.xml", dir.file(lightMap).c_str()), 0);
             EXPECT_EQ(lchown(dir.file(lightMap).c_str(), 65534, 65534), 0);
         },
         "[ERROR]    Could not write out/r_lightmap_tpIllumination.exr: Permission denied\n", true},
        // Written into, they would keep their owner, who reads what the run
        // wrote.
        {"debug.out a file another user made in a sticky folder",
         [](const zrtest::TempDir& dir, ChildSetup&) {
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(chmod(dir.write("out/debug.out", "theirs\n").c_str(), 0666), 0);
             EXPECT_EQ(chown(dir.file("out/debug.out").c_str(), 65534, 65534), 0);
         },
         "[ERROR]    Cannot write out/debug.out: the file out/debug.out belongs to ", true},
        {"the light map a file another user made in a sticky folder",
         [&](const zrtest::TempDir& dir, ChildSetup&) {
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(chmod(dir.write(lightMap, "theirs\n").c_str(), 0666), 0);
             EXPECT_EQ(chown(dir.file(lightMap).c_str(), 65534, 65534), 0);
         },
         "[ERROR]    Cannot write out/r_lightmap_tpIllumination.exr: the file out/r_lightmap_tpIllumination.exr "
         "belongs to ",
         true},
        {"debug.out a folder",
         [](const zrtest::TempDir& dir, ChildSetup&) { EXPECT_EQ(mkdir(dir.file("out/debug.out").c_str(), 0777), 0); },
         "[ERROR]    Could not write out/debug.out: Is a directory\n", false},
        {"debug.out the user may not write",
         [](const zrtest::TempDir& dir, ChildSetup& child) {
             EXPECT_EQ(chmod(dir.write("out/debug.out", "earlier\n").c_str(), 0444), 0);
             child.unprivileged = true;
         },
         "[ERROR]    Could not write out/debug.out: Permission denied\n", true},
        {"debug.out linked to the scene once the checks have passed",
         [](const zrtest::TempDir& dir, ChildSetup& child) {
             changeAfterChecks(dir, child, [&dir] {
                 EXPECT_EQ(symlink("../room.xml", dir.file("out/debug.out").c_str()), 0);
             });
         },
         "[ERROR]    Output file out/debug.out would overwrite the input file room.xml\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another user's link or run needs root\n";
            continue;
        }
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = writeSmallRoom(
            dir, [](ZRConfigBase& c) { c.frameSettings.outputVerbosity.debugFile.value = true; });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        const std::string scene = zrtest::readFile(dir.file("room.xml"));
        ChildSetup child;
        c.setUp(dir, child);
        const ProgramRun run = runProgram(args, dir.path(), child);
        if (run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot switch users or reach the program here\n";
            continue;
        }
        EXPECT_EQ(run.status, 12) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        // Nothing rendered, nothing written.
        EXPECT_FALSE(contains(run.output, "] Rendering lightmap")) << run.output;
        EXPECT_TRUE(zrtest::readFile(dir.file("room.xml")) == scene) << "the scene changed";
        for (const std::string& name : {lightMap, std::string("out/debug.out")}) {
            struct stat info;
            if (lstat(dir.file(name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 65534) {
                EXPECT_EQ(zrtest::readFile(dir.file(name)), "theirs\n") << "another user's " << name << " was written";
            }
        }
        // No light map but the one another user made before.
        if (std::filesystem::exists(dir.file(lightMap)) && !std::filesystem::is_symlink(dir.file(lightMap))) {
            struct stat info;
            EXPECT_TRUE(lstat(dir.file(lightMap).c_str(), &info) == 0 && info.st_uid == 65534) << "a light map written";
        }
        expectNoTemporaryFileBelow(dir.path());
    }
}

// A replaced output stays its users': a file the user may not write is
// refused untouched, root keeps the owner, group and mode of what it
// replaces, a folder that takes no new file or a file mounted over the name
// is written through, and a path near the longest has room for its
// temporary file.
TEST(Program, ReplacedOutputsStayTheirUsers)
{
    const std::string lightMap = "out/r_lightmap_tpIllumination.exr";
    const struct {
        const char* name;
        // Prepares the folder (the light map there holds "earlier"), the
        // child, the run's -od and its -o.
        std::function<void(const zrtest::TempDir&, ChildSetup&, std::string&, std::string&)> setUp;
        int status;
        // Checks the light map (at `path`) after the run.
        std::function<void(const std::string& path)> check;
    } cases[] = {
        {"a read-only light map, as a user",
         [&](const zrtest::TempDir& dir, ChildSetup& child, std::string&, std::string&) {
             ASSERT_EQ(chown(dir.file(lightMap).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(dir.file(lightMap).c_str(), 0444), 0);
             child.unprivileged = true;
         },
         12, [](const std::string& path) { EXPECT_EQ(zrtest::readFile(path), "earlier"); }},
        {"another user's light map, as root",
         [&](const zrtest::TempDir& dir, ChildSetup&, std::string&, std::string&) {
             ASSERT_EQ(chown(dir.file(lightMap).c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(dir.file(lightMap).c_str(), 0640), 0);
         },
         0,
         [](const std::string& path) {
             struct stat info;
             ASSERT_EQ(stat(path.c_str(), &info), 0);
             EXPECT_EQ(info.st_uid, 65534u);
             EXPECT_EQ(info.st_gid, 65534u);
             EXPECT_EQ(info.st_mode & 07777, 0640u);
             EXPECT_NE(zrtest::readFile(path), "earlier");
         }},
        {"a light map in a folder the user cannot write",
         [&](const zrtest::TempDir& dir, ChildSetup& child, std::string&, std::string& outputBase) {
             ASSERT_EQ(mkdir(dir.file("out/closed").c_str(), 0777), 0);
             const std::string path = dir.write("out/closed/r_lightmap_tpIllumination.exr", "earlier");
             ASSERT_EQ(chmod(path.c_str(), 0666), 0);
             ASSERT_EQ(chmod(dir.file("out/closed").c_str(), 0555), 0);
             outputBase = "closed/r";
             child.unprivileged = true;
         },
         0,
         [](const std::string& path) {
             EXPECT_NE(zrtest::readFile(path), "earlier");
             EXPECT_EQ(zrtest::listNames(std::filesystem::path(path).parent_path().string()),
                 (std::vector<std::string>{"r_lightmap_tpIllumination.exr"}));
         }},
        {"a file mounted over the light map",
         [&](const zrtest::TempDir& dir, ChildSetup& child, std::string&, std::string&) {
             child.bindSource = dir.write("mounted.exr", "mounted");
             child.bindTarget = dir.file(lightMap);
         },
         0,
         [](const std::string& path) {
             // Outside the run's namespace the mount is gone: the bytes went
             // into the file mounted there.
             EXPECT_EQ(zrtest::readFile(path), "earlier");
             const std::string mounted = std::filesystem::path(path).parent_path().parent_path().string() + "/mounted.exr";
             EXPECT_EQ(zrtest::readFile(mounted).compare(0, 4, "v/1\x01"), 0);
         }},
        {"a light map 4091 bytes from the root",
         [&](const zrtest::TempDir& dir, ChildSetup&, std::string& outputDirectory, std::string&) {
             std::string folder = dir.path();
             const std::string part(200, 'f');
             const size_t name = std::string("/r_lightmap_tpIllumination.exr").size();
             while (folder.size() + 1 + part.size() + name < 4091 - 210) {
                 folder += "/" + part;
                 ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             }
             folder += "/" + std::string(4091 - folder.size() - 1 - name, 'd');
             ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(folder.size() + name, 4091u);
             outputDirectory = folder + "/";
             dir.write(folder.substr(dir.path().size() + 1) + "/r_lightmap_tpIllumination.exr", "earlier");
         },
         0, [](const std::string& path) { EXPECT_NE(zrtest::readFile(path), "earlier"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
        dir.write(lightMap, "earlier");
        ChildSetup child;
        std::string outputDirectory = dir.file("out") + "/";
        std::string outputBase = "r";
        c.setUp(dir, child, outputDirectory, outputBase);
        if ((child.unprivileged || !child.bindSource.empty()) && geteuid() != 0) {
            GTEST_SKIP() << "switching users and mounting need root";
        }
        args.insert(args.end(), {"-od", outputDirectory, "-o", outputBase, "-b"});
        const ProgramRun run = runProgram(args, dir.path(), child);
        if (run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name
                      << ": the child cannot switch users, reach the program as another user, or mount here\n";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        c.check(outputDirectory + outputBase + "_lightmap_tpIllumination.exr");
    }
}

// No temporary file of a write is left anywhere in the folder.
void expectNoTemporaryFileBelow(const std::string& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().rfind(".ZRR", 0), 0u) << entry.path();
    }
}

void writeXMLCache(const zrtest::TempDir& dir, PointCloud&& cloud, const std::string& name, const std::string& cut);

// The modes of the cache folders a run made in `out/`: GI/ and GI/fgMaps/.
void expectCacheFolderModes(const zrtest::TempDir& dir, unsigned mode)
{
    for (const char* folder : {"out/GI", "out/GI/fgMaps"}) {
        struct stat info;
        ASSERT_EQ(stat(dir.file(folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << folder;
    }
}

// Outputs go where the user may put them: a folder the user may write and
// enter but not list (0333) takes -c's configuration and a bake's images,
// and another user's light map of mode 0666 in a sticky folder is written
// through. A link that another user planted in a sticky folder is not
// followed, whatever the system's protected_symlinks says, nor is a cache
// folder entered that another user made first in a sticky output folder
// (one the folder's owner made is): the bake ends with 12 before it reads
// or renders, and the file the link names stays as it was.
TEST(Program, OutputsGoWhereTheUserMayWriteAndNotWhereOthersLink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "other users' files and links need root";
    }
    const std::string lightMap = "out/r_lightmap_tpIllumination.exr";
    // out/ sticky, root's or (`root` false) nobody's, and out/GI made by
    // nobody before the run; root's private file elsewhere/fg.irradiance.
    const auto madeByNobody = [](const zrtest::TempDir& dir, bool root) {
        EXPECT_EQ(chmod(dir.write("elsewhere/fg.irradiance", "private").c_str(), 0600), 0);
        EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
        if (!root) {
            EXPECT_EQ(chown(dir.file("out").c_str(), 65534, 65534), 0);
        }
        EXPECT_EQ(mkdir(dir.file("out/GI").c_str(), 0755), 0);
        EXPECT_EQ(chown(dir.file("out/GI").c_str(), 65534, 65534), 0);
    };
    // A team's project folder out/ (root's, of group 65534, mode 2775, not
    // sticky) where a member's bake under umask `memberMask` made the cache
    // folders; the arguments of a colleague's bake there naming a cache of
    // its own, `cache`.
    const auto colleagueAfterAMember = [](const zrtest::TempDir& dir, mode_t memberMask, const char* cache) {
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
        });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        EXPECT_EQ(chown(dir.file("out").c_str(), 0, 65534), 0);
        EXPECT_EQ(chmod(dir.file("out").c_str(), 02775), 0);
        ChildSetup member;
        member.fileModeMask = memberMask;
        const ProgramRun first = runProgram(args, dir.path(), member);
        EXPECT_EQ(first.status, 0) << first.output;
        std::vector<std::string> colleague = writeSmallRoom(dir, [cache](ZRConfigBase& c) {
            apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, cache);
        }, "colleague.xml");
        colleague.insert(colleague.end(), {"-od", "out/", "-o", "c", "-b"});
        return colleague;
    };
    // nobody's valid irradiance cache of one sample in shared/ (root's, of
    // `group`, mode `mode`), named by root's fgFile under Reuse.
    // A path tracer cache written by a run of root's (the room's pairing:
    // no direct light in the cache), handed to nobody in a sticky folder
    // every user may write and read under Reuse by a run of the same
    // pairing or, for `otherLight`, of the final gather over the cache,
    // which would hold the direct light in it.
    // Nobody's link at the light map's name, to root's "victim.exr".
    const auto plantLinkToVictim = [&](const zrtest::TempDir& dir) {
        EXPECT_EQ(unlink(dir.file(lightMap).c_str()), 0);
        EXPECT_EQ(symlink("../victim.exr", dir.file(lightMap).c_str()), 0);
        EXPECT_EQ(lchown(dir.file(lightMap).c_str(), 65534, 65534), 0);
    };
    const auto reuseOthersPathTracerCache = [&](const zrtest::TempDir& dir, bool otherLight) {
        EXPECT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "../../../shared/pt");
        });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        const ProgramRun written = runProgram(args, dir.path());
        EXPECT_EQ(written.status, 0) << written.output;
        writeSmallRoom(dir, [&](ZRConfigBase& c) {
            apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "../../../shared/pt");
            if (otherLight) {
                c.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
            }
        });
        dir.write("pt.before", zrtest::readFile(dir.file("shared/pt")));
        EXPECT_EQ(chown(dir.file("shared/pt").c_str(), 65534, 65534), 0);
        EXPECT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
        return args;
    };
    const auto expectOthersPathTracerCacheLeft = [&](const zrtest::TempDir& dir, const ProgramRun& run) {
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        EXPECT_FALSE(contains(run.output, "Saving path tracer cache")) << run.output;
        EXPECT_EQ(zrtest::readFile(dir.file("shared/pt")), zrtest::readFile(dir.file("pt.before")));
        struct stat info;
        ASSERT_EQ(stat(dir.file("shared/pt").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
    };
    // A photon map (`setting` one of the file's) of the room written by a
    // run of root's into shared/map, the room's lights keeping the default
    // PhotonIntensity 0 (a map of no photons); `cut` bytes cut off its end;
    // handed to nobody in a sticky folder every user may write, and read
    // under Reuse.
    const auto reuseOthersPhotonMap = [&](const zrtest::TempDir& dir,
                                          const std::function<void(ZRConfigBase&, uint32_t)>& setting, size_t cut) {
        EXPECT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        std::vector<std::string> args =
            writeSmallRoom(dir, [&](ZRConfigBase& c) { setting(c, UseMapFileMode::Overwrite); });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        const ProgramRun written = runProgram(args, dir.path());
        EXPECT_EQ(written.status, 0) << written.output;
        writeSmallRoom(dir, [&](ZRConfigBase& c) { setting(c, UseMapFileMode::Reuse); });
        const std::string bytes = zrtest::readFile(dir.file("shared/map"));
        EXPECT_GT(bytes.size(), cut);
        dir.write("shared/map", bytes.substr(0, bytes.size() - cut));
        dir.write("map.before", zrtest::readFile(dir.file("shared/map")));
        EXPECT_EQ(chown(dir.file("shared/map").c_str(), 65534, 65534), 0);
        EXPECT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
        return args;
    };
    const auto globalMap = [](uint32_t algorithm) {
        return [algorithm](ZRConfigBase& c, uint32_t mode) {
            c.giSettings.enableGI.value = true;
            c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
            c.giSettings.globalPhotonMapAlgorithm.setValue(algorithm);
            c.giSettings.globalPhotonMapUseFile.setValue(mode);
            c.giSettings.globalPhotonMapFile.value = "../../../shared/map";
        };
    };
    const auto causticsMap = [](ZRConfigBase& c, uint32_t mode) {
        c.giSettings.enableCaustics.value = true;
        c.giSettings.causticsPhotonMapUseFile.setValue(mode);
        c.giSettings.causticsPhotonMapFile.value = "../../../shared/map";
    };
    const auto expectOthersMapLeft = [&](const zrtest::TempDir& dir, const ProgramRun& run) {
        EXPECT_FALSE(contains(run.output, "Saving photon")) << run.output;
        EXPECT_EQ(zrtest::readFile(dir.file("shared/map")), zrtest::readFile(dir.file("map.before")));
        struct stat info;
        ASSERT_EQ(stat(dir.file("shared/map").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(lightMap))) << run.output;
    };
    // Another user's cache that does not load, and that the run may not
    // write: computed for the run alone with one line, said before the
    // work, and left as it is.
    const auto expectUnwritableLeft = [&](const ProgramRun& run, const std::string& setting) {
        const std::string line = "[WARNING]  Could not load " + setting + " '";
        const std::string reason = "', which this run may not write: Permission denied; it is computed again for "
                                   "this run, and the file is left as it is\n";
        EXPECT_TRUE(contains(run.output, line) && contains(run.output, reason)) << run.output;
        EXPECT_EQ(zrtest::occurrences(run.output, reason), 1u) << run.output;
        EXPECT_LT(run.output.find(line), run.output.find("] Rendering lightmap")) << run.output;
    };
    // A path tracer cache written by a run of root's into shared/pt with
    // its last 9 bytes cut off (a run killed as it wrote), in a folder of
    // root's that nobody may read but not write (0755), read under Reuse by
    // nobody.
    const auto reuseRootsCutPathTracerCache = [&](const zrtest::TempDir& dir) {
        EXPECT_EQ(mkdir(dir.file("shared").c_str(), 0755), 0);
        EXPECT_EQ(chmod(dir.file("shared").c_str(), 0755), 0);
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "../../../shared/pt");
        });
        std::vector<std::string> first = args;
        first.insert(first.end(), {"-od", "first/", "-o", "r", "-b"});
        EXPECT_EQ(mkdir(dir.file("first").c_str(), 0755), 0);
        const ProgramRun written = runProgram(first, dir.path());
        EXPECT_EQ(written.status, 0) << written.output;
        writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "../../../shared/pt");
        });
        const std::string bytes = zrtest::readFile(dir.file("shared/pt"));
        EXPECT_GT(bytes.size(), 9u);
        EXPECT_EQ(chmod(dir.write("shared/pt", bytes.substr(0, bytes.size() - 9)).c_str(), 0644), 0);
        dir.write("pt.before", zrtest::readFile(dir.file("shared/pt")));
        EXPECT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        return args;
    };
    // A binary irradiance cache of one sample whose header claims the
    // samples of 256 MiB, made that long by a hole (a sparse file: nothing
    // on disk), in shared/ (root's, of `group`, mode `mode`) and owned by
    // nobody, named by root's fgFile under Reuse.
    constexpr uint64_t SPARSE_LENGTH = 256ull << 20;
    uint32_t sparseSamples = 0;
    const auto reuseOthersSparseCache = [&](const zrtest::TempDir& dir, mode_t mode, gid_t group) {
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Reuse,
                "../../../shared/fg");
        });
        EXPECT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
        cloud.addSample(cloud.getFactory().createSample());
        const std::string path = dir.file("shared/fg.irradiance");
        {
            zrtest::StdoutCapture quiet;
            EXPECT_TRUE(savePointCloud(path, cloud));
        }
        std::string bytes = zrtest::readFile(path);
        uint32_t pointSize = 0, variables = 0;
        std::memcpy(&pointSize, &bytes[168], 4);
        std::memcpy(&variables, &bytes[172], 4);
        EXPECT_GT(pointSize, 0u);
        sparseSamples = uint32_t((SPARSE_LENGTH - 176 - 40 * uint64_t(variables)) / pointSize);
        std::memcpy(&bytes[164], &sparseSamples, 4);
        dir.write("shared/fg.irradiance", bytes);
        EXPECT_EQ(truncate(path.c_str(), off_t(SPARSE_LENGTH)), 0);
        EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(chown(dir.file("shared").c_str(), 0, group), 0);
        EXPECT_EQ(chmod(dir.file("shared").c_str(), mode), 0);
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        return args;
    };
    const auto reuseOthersCache = [](const zrtest::TempDir& dir, mode_t mode, gid_t group) {
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Reuse,
                "../../../shared/fg");
        });
        EXPECT_EQ(mkdir(dir.file("shared").c_str(), 0700), 0);
        writeXMLCache(dir, KindPointCloud<IrradianceSampleFactory>(nullptr), "shared/fg.irradiance", "");
        EXPECT_EQ(chown(dir.file("shared/fg.irradiance").c_str(), 65534, 65534), 0);
        EXPECT_EQ(chown(dir.file("shared").c_str(), 0, group), 0);
        EXPECT_EQ(chmod(dir.file("shared").c_str(), mode), 0);
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        return args;
    };
    const auto expectOthersCacheRead = [](const zrtest::TempDir& dir, const ProgramRun& run) {
        EXPECT_TRUE(contains(run.output, "[INFO]     1 samples loaded from file\n")) << run.output;
        EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        struct stat info;
        ASSERT_EQ(stat(dir.file("shared/fg.irradiance").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
    };
    // nobody's bake without -x into out/ (root's, of `group`, mode `mode`),
    // which fails its configuration check; root's bake with a cache there.
    const auto afterOthersFailedRun = [](const zrtest::TempDir& dir, mode_t mode, gid_t group) {
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
            apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
        });
        EXPECT_EQ(chown(dir.file("out").c_str(), 0, group), 0);
        EXPECT_EQ(chmod(dir.file("out").c_str(), mode), 0);
        ChildSetup other;
        other.unprivileged = true;
        const ProgramRun failed = runProgram(
            {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-b", "-od", "out/", "-o", "f", "-d"}, dir.path(),
            other);
        EXPECT_EQ(failed.status, 10) << failed.output;
        EXPECT_EQ(zrtest::listNames(dir.file("out")), std::vector<std::string>{});
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        return args;
    };
    const auto bake = [&](const zrtest::TempDir& dir, mode_t folderMode) {
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
        EXPECT_EQ(chmod(dir.write(lightMap, "earlier").c_str(), 0666), 0);
        EXPECT_EQ(chmod(dir.file("out").c_str(), folderMode), 0);
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        return args;
    };
    const struct {
        const char* name;
        // Prepares the folder; the run's arguments.
        std::function<std::vector<std::string>(const zrtest::TempDir&)> setUp;
        // The run's working folder in the fixture, and whether it runs as
        // the user "nobody".
        const char* workingFolder;
        bool unprivileged;
        int status;
        std::function<void(const zrtest::TempDir&, const ProgramRun&)> check;
    } cases[] = {
        {"-c in a folder of mode 0333",
         [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("hidden").c_str(), 0333), 0);
             EXPECT_EQ(chmod(dir.file("hidden").c_str(), 0333), 0);
             return std::vector<std::string>{"-c"};
         },
         "hidden", true, 0,
         [](const zrtest::TempDir& dir, const ProgramRun&) {
             EXPECT_EQ(zrtest::readFile(dir.file("hidden/config.xml")).rfind("<?xml", 0), 0u);
         }},
        {"a bake into an output folder of mode 0333", [&](const zrtest::TempDir& dir) { return bake(dir, 0333); }, "",
         true, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun&) {
             EXPECT_EQ(zrtest::readFile(dir.file(lightMap)).compare(0, 4, "v/1\x01"), 0);
         }},
        {"another user's light map of mode 0666 in a sticky folder", [&](const zrtest::TempDir& dir) {
             return bake(dir, 01777); }, "", true, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun&) {
             EXPECT_EQ(zrtest::readFile(dir.file(lightMap)).compare(0, 4, "v/1\x01"), 0);
             struct stat info;
             ASSERT_EQ(stat(dir.file(lightMap).c_str(), &info), 0);
             EXPECT_EQ(info.st_uid, 0u);
         }},
        {"a link another user planted in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = bake(dir, 01777);
             dir.write("victim.exr", "earlier");
             plantLinkToVictim(dir);
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("victim.exr")), "earlier");
             EXPECT_TRUE(std::filesystem::is_symlink(dir.file(lightMap)));
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/r_lightmap_tpIllumination.exr: "
                                              "Permission denied\n"))
                 << run.output;
         }},
        // Folders on the way follow the same rule: the output folder
        // itself, and the cache folders the program makes below it.
        {"an output folder that another user linked in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             EXPECT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(symlink("../real", dir.file("out/od").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("out/od").c_str(), 65534, 65534), 0);
             args.insert(args.end(), {"-od", "out/od/", "-o", "r", "-b"});
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::listNames(dir.file("real")), std::vector<std::string>{});
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/od/r_lightmap_tpIllumination.exr: "
                                              "Permission denied\n"))
                 << run.output;
         }},
        {"a cache folder that another user linked in a sticky output folder, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt.cache");
             });
             EXPECT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
             EXPECT_EQ(symlink("../elsewhere", dir.file("out/GI").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("out/GI").c_str(), 65534, 65534), 0);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::listNames(dir.file("elsewhere")), std::vector<std::string>{});
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/GI/ptMaps/pt.cache: "
                                              "Permission denied\n"))
                 << run.output;
         }},
        // A cache folder another user made first in a sticky output folder
        // (an earlier bake of theirs there) is entered as little: that
        // user's links in it would count as its owner's.
        {"a cache folder another user made in a sticky output folder, a link of theirs in it, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
             });
             madeByNobody(dir, true);
             EXPECT_EQ(symlink("../../elsewhere", dir.file("out/GI/fgMaps").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("out/GI/fgMaps").c_str(), 65534, 65534), 0);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("elsewhere/fg.irradiance")), "private");
             EXPECT_EQ(zrtest::listNames(dir.file("out/GI")), std::vector<std::string>{"fgMaps"});
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/GI/fgMaps/fg.irradiance: "
                                              "Permission denied\n"))
                 << run.output;
             EXPECT_FALSE(contains(run.output, "] Rendering lightmap")) << run.output;
         }},
        {"a cache read for reuse through a link in a cache folder another user made, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::ReuseAndAppend,
                     "fg");
             });
             madeByNobody(dir, true);
             EXPECT_EQ(mkdir(dir.file("out/GI/fgMaps").c_str(), 0755), 0);
             EXPECT_EQ(chown(dir.file("out/GI/fgMaps").c_str(), 65534, 65534), 0);
             EXPECT_EQ(symlink("../../../elsewhere/fg.irradiance", dir.file("out/GI/fgMaps/fg.irradiance").c_str()), 0);
             EXPECT_EQ(lchown(dir.file("out/GI/fgMaps/fg.irradiance").c_str(), 65534, 65534), 0);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("elsewhere/fg.irradiance")), "private");
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/GI/fgMaps/fg.irradiance: "
                                              "Permission denied\n"))
                 << run.output;
             EXPECT_FALSE(contains(run.output, "] Rendering lightmap")) << run.output;
         }},
        // A sticky folder a group shares (root's, of group 65534: a farm's
        // shared folder) is one others may write too.
        {"a link a member planted in a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = bake(dir, 03775);
             EXPECT_EQ(chown(dir.file("out").c_str(), 0, 65534), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 03775), 0);
             EXPECT_EQ(chmod(dir.write("victim.exr", "earlier").c_str(), 0600), 0);
             plantLinkToVictim(dir);
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("victim.exr")), "earlier");
             EXPECT_TRUE(contains(run.output, "a sticky folder that every member of group ")) << run.output;
             EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write out/r_lightmap_tpIllumination.exr: "
                                              "Permission denied\n"))
                 << run.output;
         }},
        {"a member's file of mode 0666 at the light map's name in a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = bake(dir, 01770);
             EXPECT_EQ(chown(dir.file(lightMap).c_str(), 65534, 65534), 0);
             EXPECT_EQ(chown(dir.file("out").c_str(), 0, 65534), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 01770), 0);
             return args;
         },
         "", false, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file(lightMap)), "earlier");
             EXPECT_TRUE(contains(run.output, "[ERROR]    Cannot write out/r_lightmap_tpIllumination.exr: the file "))
                 << run.output;
         }},
        // A cache the run only reads is an input: another user's valid
        // cache in a shared sticky folder is read, as any input there is.
        {"another user's final-gather cache read under Reuse from a sticky folder every user may write, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersCache(dir, 01777, 0); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) { expectOthersCacheRead(dir, run); }},
        {"another user's final-gather cache read under Reuse from a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersCache(dir, 03775, 65534); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) { expectOthersCacheRead(dir, run); }},
        // A path tracer cache under Reuse is written only when it does not
        // load: one that loads is read as an input, left as it is, also
        // where it holds other light than the run would put in it (then
        // computed again for the run alone).
        {"another user's path tracer cache read under Reuse from a sticky folder every user may write, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersPathTracerCache(dir, false); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersPathTracerCacheLeft(dir, run);
             EXPECT_FALSE(contains(run.output, "holds other light")) << run.output;
         }},
        {"another user's path tracer cache of other light under Reuse in a sticky folder every user may write, as "
         "root",
         [&](const zrtest::TempDir& dir) { return reuseOthersPathTracerCache(dir, true); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersPathTracerCacheLeft(dir, run);
             EXPECT_TRUE(contains(run.output, "; it is computed again for this run, and the file is left as it is"))
                 << run.output;
         }},
        // The cache folders a bake makes in a sticky folder its group
        // shares (root's, of group 65534), under a umask that leaves group
        // write, stay shared under the same rules: sticky, so that a member
        // cannot swap root's cache there for a link to root's private file.
        {"cache folders a bake makes under umask 002 in a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
             });
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             EXPECT_EQ(chmod(dir.write("elsewhere/fg.irradiance", "private").c_str(), 0600), 0);
             EXPECT_EQ(chown(dir.file("out").c_str(), 0, 65534), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 03775), 0);
             ChildSetup groupWrites;
             groupWrites.fileModeMask = 002;
             const ProgramRun first = runProgram(args, dir.path(), groupWrites);
             EXPECT_EQ(first.status, 0) << first.output;
             ChildSetup member;
             member.unprivileged = true;
             apptest::runCommand("/bin/ln", {"-sfn", "../../../elsewhere/fg.irradiance", "out/GI/fgMaps/fg.irradiance"},
                 dir.path(), member);
             return args;
         },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("elsewhere/fg.irradiance")), "private") << run.output;
             EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/GI/fgMaps/fg.irradiance")));
             expectCacheFolderModes(dir, 03775u);
         }},
        // A team's project folder (root's, of group 65534, mode 2775, not
        // sticky): the cache folders a member's bake makes under umask 002
        // keep the group write, so that a colleague's bake writes caches of
        // its own names there.
        {"a colleague's caches in the cache folders a member's bake made in a team's setgid folder, as nobody",
         [&](const zrtest::TempDir& dir) { return colleagueAfterAMember(dir, 002, "mine"); },
         "", true, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/GI/fgMaps/mine.irradiance"))) << run.output;
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/GI/fgMaps/fg.irradiance")));
             expectCacheFolderModes(dir, 02775u);
         }},
        // The same folder whose cache folders a member's bake made under
        // umask 022 (2755): a colleague's cache cannot be written there,
        // which stops nothing. The bake writes its light map, says which
        // folder refuses the cache and how its owner shares it, and ends as
        // a failed write.
        {"a colleague's bake with caches in a team's setgid folder whose cache folders are 2755, as nobody",
         [&](const zrtest::TempDir& dir) { return colleagueAfterAMember(dir, 022, "fgB"); },
         "", true, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/c_lightmap_tpIllumination.exr")))
                 << run.output;
             EXPECT_TRUE(contains(run.output,
                 "[WARNING]  Could not write fg irradiance file out/GI/fgMaps/fgB.irradiance: Permission denied: the "
                 "folder out/GI/fgMaps/ belongs to user root (uid 0) and has mode 2755, which this user may not "
                 "write; where this user is of its group, \"chmod g+w out/GI/fgMaps/\" by its owner lets the run "
                 "write it; it is computed for this run alone, and the run ends with status 12 once its other "
                 "outputs are written\n"))
                 << run.output;
             EXPECT_TRUE(contains(run.output, "Done rendering!")) << run.output;
             EXPECT_FALSE(std::filesystem::exists(dir.file("out/GI/fgMaps/fgB.irradiance")));
             expectCacheFolderModes(dir, 02755u);
         }},
        // A path tracer cache of precalculated irradiance (the default)
        // that this user may not write, baked under ptUseFile
        // ReuseAndAppend: it can only be reused, so the run never writes it
        // and promises no failed write.
        {"a path tracer cache of precalculated irradiance root wrote, under ReuseAndAppend, as nobody",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Overwrite, "pt");
             });
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             const ProgramRun first = runProgram(args, dir.path());
             EXPECT_EQ(first.status, 0) << first.output;
             EXPECT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
             EXPECT_EQ(chmod(dir.file("out/GI/ptMaps/pt").c_str(), 0644), 0);
             dir.write("pt.before", zrtest::readFile(dir.file("out/GI/ptMaps/pt")));
             std::vector<std::string> reuse = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::ReuseAndAppend, "pt");
             });
             reuse.insert(reuse.end(), {"-od", "out/", "-o", "s", "-b"});
             return reuse;
         },
         "", true, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_FALSE(contains(run.output, "Could not write")) << run.output;
             EXPECT_TRUE(contains(run.output, "holds precalculated irradiance, which cannot be appended to: it is "
                                              "only reused"))
                 << run.output;
             EXPECT_EQ(zrtest::readFile(dir.file("out/GI/ptMaps/pt")), zrtest::readFile(dir.file("pt.before")));
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/s_lightmap_tpIllumination.exr")))
                 << run.output;
         }},
        // A cache a member wrote 0644 (under umask 022) under the name the
        // team shares, in cache folders of 2775: a colleague's bake of that
        // cache leaves it as it is and ends as a failed write, its light
        // map written.
        {"a colleague's bake of a cache a member wrote 0644 under a shared name, as nobody",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
             });
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             EXPECT_EQ(chown(dir.file("out").c_str(), 0, 65534), 0);
             EXPECT_EQ(chmod(dir.file("out").c_str(), 02775), 0);
             ChildSetup groupWrites;
             groupWrites.fileModeMask = 002;
             const ProgramRun first = runProgram(args, dir.path(), groupWrites);
             EXPECT_EQ(first.status, 0) << first.output;
             for (const char* cache : {"out/GI/fgMaps/fg.irradiance", "out/GI/fgMaps/fg.irradiance.light"}) {
                 EXPECT_EQ(chmod(dir.file(cache).c_str(), 0644), 0) << cache;
             }
             args[args.size() - 2] = "c";
             return args;
         },
         "", true, 12,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/c_lightmap_tpIllumination.exr")))
                 << run.output;
             EXPECT_TRUE(contains(run.output,
                 "[WARNING]  Could not write fg irradiance file out/GI/fgMaps/fg.irradiance: Permission denied: the "
                 "file belongs to user root (uid 0) and has mode 0644, which this user may not write; where this "
                 "user is of its group, \"chmod g+w out/GI/fgMaps/fg.irradiance\" by its owner lets the run write "
                 "it; it is computed for this run alone"))
                 << run.output;
             struct stat info;
             ASSERT_EQ(stat(dir.file("out/GI/fgMaps/fg.irradiance").c_str(), &info), 0);
             EXPECT_EQ(info.st_uid, 0u);
             EXPECT_EQ(info.st_mode & 07777, 0644u);
         }},
        // Another user's run that fails its configuration check leaves no
        // cache folder behind, in a sticky folder every user may write and
        // in one a group shares alike: the folder owner's bake with caches
        // there writes them.
        {"a bake with caches after another user's run failed in a sticky folder every user may write, as root",
         [&](const zrtest::TempDir& dir) { return afterOthersFailedRun(dir, 01777, 0); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/GI/fgMaps/fg.irradiance"))) << run.output;
         }},
        {"a bake with caches after a member's run failed in a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) { return afterOthersFailedRun(dir, 03775, 65534); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/GI/fgMaps/fg.irradiance"))) << run.output;
         }},
        // Under Reuse a file that loads is only read, for every kind of
        // map, also one that holds no photon; one that does not load and
        // that the run may not write is left as one of other light is.
        {"another user's global photon map of no photons (Grid) under Reuse in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersPhotonMap(dir, globalMap(PhotonMapType::Grid), 0); },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersMapLeft(dir, run);
             EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
         }},
        {"another user's global photon map of no photons (Standard) under Reuse in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) {
             return reuseOthersPhotonMap(dir, globalMap(PhotonMapType::Standard), 0);
         },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersMapLeft(dir, run);
             EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
         }},
        {"another user's caustics photon map of no photons under Reuse in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersPhotonMap(dir, causticsMap, 0); }, "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersMapLeft(dir, run);
             EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
         }},
        {"another user's cut global photon map under Reuse in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersPhotonMap(dir, globalMap(PhotonMapType::Grid), 9); },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             expectOthersMapLeft(dir, run);
             expectUnwritableLeft(run, "global photon map file");
         }},
        {"another user's cut path tracer cache under Reuse in a sticky folder, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = reuseOthersPathTracerCache(dir, false);
             const std::string bytes = zrtest::readFile(dir.file("shared/pt"));
             EXPECT_EQ(truncate(dir.file("shared/pt").c_str(), off_t(bytes.size() - 9)), 0);
             dir.write("pt.before", bytes.substr(0, bytes.size() - 9));
             return args;
         },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_FALSE(contains(run.output, "Saving path tracer cache")) << run.output;
             EXPECT_EQ(zrtest::readFile(dir.file("shared/pt")), zrtest::readFile(dir.file("pt.before")));
             expectUnwritableLeft(run, "pt file");
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(lightMap))) << run.output;
         }},
        {"root's cut path tracer cache under Reuse, in a folder nobody may not write, as nobody",
         [&](const zrtest::TempDir& dir) { return reuseRootsCutPathTracerCache(dir); }, "", true, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("shared/pt")), zrtest::readFile(dir.file("pt.before")));
             expectUnwritableLeft(run, "pt file");
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(lightMap))) << run.output;
         }},
        // A count of samples the file does not hold on disk is refused at
        // once, and the cache computed for the run alone.
        {"a member's sparse irradiance cache under Reuse in a sticky folder its group shares, as root",
         [&](const zrtest::TempDir& dir) { return reuseOthersSparseCache(dir, 03775, 65534); }, "", false, 0,
         [&](const zrtest::TempDir&, const ProgramRun& run) {
             EXPECT_TRUE(contains(run.output, " claims " + std::to_string(sparseSamples)
                                                  + " samples, more than the file holds\n"))
                 << run.output;
             EXPECT_FALSE(contains(run.output, "samples loaded from file")) << run.output;
         }},
        {"a cache folder the sticky output folder's owner made, as root",
         [&](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance, UseMapFileMode::Overwrite, "fg");
             });
             madeByNobody(dir, false);
             args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
             return args;
         },
         "", false, 0,
         [&](const zrtest::TempDir& dir, const ProgramRun& run) {
             EXPECT_EQ(zrtest::readFile(dir.file("elsewhere/fg.irradiance")), "private");
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/GI/fgMaps/fg.irradiance"))) << run.output;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::vector<std::string> args = c.setUp(dir);
        ChildSetup child;
        child.unprivileged = c.unprivileged;
        const ProgramRun run = runProgram(args, dir.file(c.workingFolder), child);
        if (run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot switch users or reach the program here\n";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        c.check(dir, run);
        expectNoTemporaryFileBelow(dir.path());
    }
}

// A folder another user made in the run's sticky output folder before the
// run (GI, of mode 0777, holding that user's link at the image's name to a
// private file of the running user's) is refused whatever spelling leads
// there: "-od <D> -o GI/x", "-o ./GI/../GI/x", no -od from inside the
// sticky folder, "-od ./" there, an -od through a link of the user's to it.
// The run ends with 12 before it renders, "Could not write <image>:
// Permission denied", and the private file stays as it was.
TEST(Program, NoSpellingOfAnOutputReachesAFolderAnotherUserMadeInAStickyFolder)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's folders need root";
    }
    const std::string image = "x_lightmap_tpIllumination.exr";
    const struct {
        const char* name;
        const char* workingFolder;
        // After the scene and the configuration; "{dir}" stands for the
        // fixture's folder.
        std::vector<std::string> options;
    } cases[] = {
        {"-od <D> -o GI/x", "", {"-od", "{dir}/D/", "-o", "GI/x"}},
        {"-od <D> -o ./GI/../GI/x", "", {"-od", "{dir}/D/", "-o", "./GI/../GI/x"}},
        {"no -od, from D", "D", {"-o", "GI/x"}},
        {"-od ./ from D", "D", {"-od", "./", "-o", "GI/x"}},
        {"-od ../h, h a link of the user's to D", "w", {"-od", "../h", "-o", "GI/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
        // Named from any working folder.
        for (std::string& arg : args) {
            if (std::filesystem::is_regular_file(dir.file(arg))) {
                arg = dir.file(arg);
            }
        }
        for (const std::string& option : c.options) {
            const size_t at = option.find("{dir}");
            args.push_back(at == std::string::npos ? option : std::string(option).replace(at, 5, dir.path()));
        }
        args.push_back("-b");
        ASSERT_EQ(mkdir(dir.file("D").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("D").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(dir.file("D/GI").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("D/GI").c_str(), 0777), 0);
        ASSERT_EQ(chown(dir.file("D/GI").c_str(), 65534, 65534), 0);
        const std::string secret = dir.write("private/secret.exr", "secret");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(chmod(dir.file("private").c_str(), 0700), 0);
        ASSERT_EQ(symlink("../../private/secret.exr", dir.file("D/GI/" + image).c_str()), 0);
        ASSERT_EQ(lchown(dir.file("D/GI/" + image).c_str(), 65534, 65534), 0);
        ASSERT_EQ(mkdir(dir.file("w").c_str(), 0755), 0);
        ASSERT_EQ(symlink("D", dir.file("h").c_str()), 0);
        const ProgramRun run = runProgram(args, dir.file(c.workingFolder));
        EXPECT_EQ(run.status, 12) << run.output;
        EXPECT_TRUE(contains(run.output, image + ": Permission denied\n")) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    Could not write ")) << run.output;
        EXPECT_FALSE(contains(run.output, "] Rendering lightmap")) << run.output;
        EXPECT_EQ(zrtest::readFile(secret), "secret");
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("D/GI/" + image)));
        expectNoTemporaryFileBelow(dir.path());
    }
}

// An image or debug.out that is a pipe of the user's waits for its reader,
// as a pipe's writer does: `thequarn ... & reader`, the reader coming only
// once the run waits in its open, gets the whole file and the run ends
// with 0.
TEST(Program, AnOutputThatIsAPipeWaitsForItsReader)
{
    const struct {
        const char* name;
        bool debugFile;
        const char* pipe;
        const char* format;
        // What the reader gets begins so, and is at least this long.
        std::string begins;
        size_t size;
    } cases[] = {
        // An 18-byte header and 16 x 16 pixels of 4 bytes.
        {"a TGA image", false, "out/r_lightmap_tpIllumination.tga", "-t", std::string("\0\0\x02", 3),
            18 + 16 * 16 * 4},
        {"debug.out", true, "out/debug.out", "-e", " +++++++++++++++ VANTOR RENDERER DEBUG MESSAGES +++++++++++ \n",
            100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        std::vector<std::string> args = writeSmallRoom(
            dir, [&](ZRConfigBase& config) { config.frameSettings.outputVerbosity.debugFile.value = c.debugFile; });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b", c.format});
        const std::string fifo = dir.file(c.pipe);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string got;
        ChildSetup setup;
        setup.whileRunning = [&](int pid) {
            got = zrtest::readOnceAWriterWaits(fifo, pid, [pid] { return !running(pid); });
        };
        const ProgramRun run = runProgram(args, dir.path(), setup);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(got.compare(0, c.begins.size(), c.begins), 0) << got;
        EXPECT_GE(got.size(), c.size);
        expectNoTemporaryFileBelow(dir.path());
    }
}

// An XML cache of one sample of the cloud's kind at `name` in the folder,
// saved as XML under a name of its own and renamed there; "half" cuts it
// within its sample, its header whole.
void writeXMLCache(const zrtest::TempDir& dir, PointCloud&& cloud, const std::string& name, const std::string& cut)
{
    cloud.addSample(cloud.getFactory().createSample());
    {
        zrtest::StdoutCapture quiet;
        ASSERT_TRUE(savePointCloud(dir.file("cache.xml"), cloud));
    }
    std::string text = zrtest::readFile(dir.file("cache.xml"));
    ASSERT_NE(text.find("</header>"), std::string::npos);
    if (cut == "half") {
        text.resize(text.find("</header>") + (text.size() - text.find("</header>")) / 2);
    }
    dir.write(name, text);
    std::filesystem::remove(dir.file("cache.xml"));
}

// A cache read for reuse is read only as the run's check found it: another
// user who puts a link at its name in a cache folder every user may write
// (made 1777 by the sticky output folder's owner), once the run's checks
// have passed, to a cache only root may read, has the run read nothing
// through it. Root's own cache under the name is read as ever.
TEST(Program, ACacheReadForReuseIsReadOnlyAsItsCheckFoundIt)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs root";
    }
    // An XML irradiance cache of `count` samples at `name` in the folder.
    const auto writeCache = [](const zrtest::TempDir& dir, const std::string& name, int count) {
        KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
        for (int i = 0; i < count; ++i) {
            cloud.addSample(cloud.getFactory().createSample());
        }
        zrtest::StdoutCapture quiet;
        EXPECT_TRUE(savePointCloud(dir.file("cache.xml"), cloud));
        EXPECT_EQ(rename(dir.file("cache.xml").c_str(), dir.file(name).c_str()), 0);
    };
    const struct {
        const char* name;
        uint32_t mode;
        bool linked;
    } cases[] = {
        {"Reuse", UseMapFileMode::Reuse, true},
        {"ReuseAndAppend", UseMapFileMode::ReuseAndAppend, true},
        {"PrecalcForAnimation", UseMapFileMode::PrecalcForAnimation, true},
        {"Reuse, nothing changed", UseMapFileMode::Reuse, false},
    };
    const std::string cache = "out/GI/fgMaps/fg.irradiance";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        std::vector<std::string> args = writeSmallRoom(dir, [&](ZRConfigBase& config) {
            apptest::useFinalGatherCache(config, FinalGatherCacheType::Irradiance, c.mode, "fg");
        });
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
        std::filesystem::create_directories(dir.file("out/GI/fgMaps"));
        ASSERT_EQ(chmod(dir.file("out/GI/fgMaps").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0700), 0);
        writeCache(dir, cache, 1);
        writeCache(dir, "elsewhere/secret", 2);
        ASSERT_EQ(chmod(dir.file("elsewhere/secret").c_str(), 0600), 0);
        const std::string secret = zrtest::readFile(dir.file("elsewhere/secret"));
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        ChildSetup setup;
        changeAfterChecks(dir, setup, [&] {
            if (c.linked) {
                EXPECT_EQ(unlink(dir.file(cache).c_str()), 0);
                EXPECT_EQ(symlink("../../../elsewhere/secret", dir.file(cache).c_str()), 0);
                EXPECT_EQ(lchown(dir.file(cache).c_str(), 65534, 65534), 0);
            }
        });
        const ProgramRun run = runProgram(args, dir.path(), setup);
        EXPECT_FALSE(contains(run.output, "] 2 samples loaded from file")) << run.output;
        EXPECT_EQ(zrtest::readFile(dir.file("elsewhere/secret")), secret);
        if (c.linked) {
            // Computed again, and under ReuseAndAppend and PrecalcForAnimation
            // not written through the link.
            EXPECT_EQ(run.status, c.mode == UseMapFileMode::Reuse ? 0 : 12) << run.output;
            EXPECT_TRUE(contains(run.output, "[WARNING]  Could not open fg irradiance file '" + cache
                                                 + "': it was replaced after the run checked it; it is computed "
                                                   "again\n"))
                << run.output;
            EXPECT_FALSE(contains(run.output, "Could not open file " + cache + " for reading")) << run.output;
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(cache)));
        } else {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(contains(run.output, "[INFO]     1 samples loaded from file\n")) << run.output;
        }
        expectNoTemporaryFileBelow(dir.path());
    }
}

// A cache read for reuse is computed and written again when it does not
// load: only over a file that is one of the program's GI caches (whole or
// not, of another kind of photon map; a point cloud for a final-gather
// cache). Any other file under its name is left as it is and the run ends
// before it renders.
TEST(Program, ACacheReadForReuseIsWrittenOverOnlyWhenItIsACache)
{
    const auto pathTracer = [](ZRConfigBase& c, const std::string& file) {
        apptest::usePathTracerCache(c, UseMapFileMode::Reuse, file);
    };
    const auto photonMap = [](ZRConfigBase& c, const std::string& file, uint32_t algorithm) {
        c.giSettings.enableGI.value = true;
        c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
        c.giSettings.globalPhotonMapAlgorithm.setValue(algorithm);
        c.giSettings.globalPhotonMapUseFile.setValue(UseMapFileMode::Reuse);
        c.giSettings.globalPhotonMapFile.value = file;
    };
    const auto finalGather = [](ZRConfigBase& c, uint32_t cache, bool append) {
        apptest::useFinalGatherCache(c, cache, append ? UseMapFileMode::ReuseAndAppend : UseMapFileMode::Reuse, "fg");
    };
    const struct {
        const char* name;
        // Writes the cache file (relative to the folder) and the
        // configuration.
        std::function<std::string(const zrtest::TempDir&)> setUp;
        int status;
        std::string line;   // "{dir}" stands for the folder
        std::string begins; // how the cache file begins after the run
        bool noError = false; // the run logs no error
    } cases[] = {
        // The scene itself is another input of the run: refused before the
        // cache is looked at.
        {"the scene as a path tracer cache",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { pathTracer(c, "../../room.xml"); });
             return std::string("room.xml");
         },
         2,
         "[ERROR]    Output file {dir}/GI/ptMaps/../../room.xml would overwrite the input file room.xml\n",
         "<?xml"},
        {"another run's configuration as a path tracer cache",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { pathTracer(c, "../../other.xml"); });
             dir.write("other.xml", "<?xml version=\"1.0\"?><ZRConfig/>");
             return std::string("other.xml");
         },
         1,
         "[ERROR]    Unable to reuse pt file '{dir}/GI/ptMaps/../../other.xml': it is not a path tracer cache "
         "file; it is left as it is\n",
         "<?xml"},
        {"notes as a photon map",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { photonMap(c, "notes.txt", PhotonMapType::Grid); });
             dir.write("GI/photonMaps/notes.txt", "my notes");
             return std::string("GI/photonMaps/notes.txt");
         },
         1,
         "[ERROR]    Unable to reuse global photon map file '{dir}/GI/photonMaps/notes.txt': it is not a photon "
         "map file; it is left as it is\n",
         "my notes"},
        {"a damaged path tracer cache",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { pathTracer(c, "pt.cache"); });
             dir.write("GI/ptMaps/pt.cache", "ZRR ambervortex pathtracercache, cut short");
             return std::string("GI/ptMaps/pt.cache");
         },
         // Written again by the run, in the version that records its light.
         0, "", "ZRR ambervortex pathtracercache\x02"},
        {"a photon grid where a photon tree is read",
         [&](const zrtest::TempDir& dir) {
             // A grid photon map of the room, written by a run of its own.
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 photonMap(c, "map", PhotonMapType::Grid);
                 c.giSettings.globalPhotonMapUseFile.setValue(UseMapFileMode::Overwrite);
             });
             std::vector<std::string> args = {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-x", "bake.xml",
                 "-d", "-od", "./", "-b"};
             EXPECT_EQ(runProgram(args, dir.path()).status, 0);
             EXPECT_EQ(zrtest::readFile(dir.file("GI/photonMaps/map")).rfind("ZRR ambervortex photonmap", 0), 0u);
             writeSmallRoom(dir, [&](ZRConfigBase& c) { photonMap(c, "map", PhotonMapType::Standard); });
             return std::string("GI/photonMaps/map");
         },
         0, "", std::string("\x01\0\0\0ZR Point Cloud", 18)},
        // A final-gather cache is a point cloud.
        {"notes as an fg irradiance cache appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::Irradiance, true); });
             dir.write("GI/fgMaps/fg.irradiance", "my notes");
             return std::string("GI/fgMaps/fg.irradiance");
         },
         1,
         "[ERROR]    Unable to reuse fg irradiance file '{dir}/GI/fgMaps/fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n",
         "my notes"},
        {"a path tracer cache as an fg radiance cache appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::RadianceSH, true); });
             dir.write("GI/fgMaps/fg", "ZRR ambervortex pathtracercache, cut short");
             return std::string("GI/fgMaps/fg");
         },
         1,
         "[ERROR]    Unable to reuse fg radiance file '{dir}/GI/fgMaps/fg': it is not a radiance cache file; it "
         "is left as it is\n",
         "ZRR ambervortex pathtracercache, cut short"},
        // A point cloud of another kind is no cache of this one.
        {"a photon map cloud as an fg radiance cache appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::RadianceSH, true); });
             PhotonPointCloud photons;
             photons.addSample(photons.getFactory().createSample());
             zrtest::StdoutCapture quiet;
             EXPECT_TRUE(savePointCloud(dir.file("GI/fgMaps/fg"), photons));
             return std::string("GI/fgMaps/fg");
         },
         1,
         "[ERROR]    Unable to reuse fg radiance file '{dir}/GI/fgMaps/fg': it is not a radiance cache file; it "
         "is left as it is\n",
         std::string("\x01\0\0\0ZR Point Cloud\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0photonPoint", 47)},
        // A document's own entity reads as its text (the walk through the
        // document once ran through the declarations for ever).
        {"an XML fg radiance cache that uses an entity of its own, reused",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH, UseMapFileMode::Reuse, "fg.xml");
             });
             KindPointCloud<RadianceSampleFactory> radiance(nullptr);
             radiance.addSample(radiance.getFactory().createSample());
             {
                 zrtest::StdoutCapture quiet;
                 EXPECT_TRUE(savePointCloud(dir.file("GI/fgMaps/fg.xml"), radiance));
             }
             std::string text = zrtest::readFile(dir.file("GI/fgMaps/fg.xml"));
             text.insert(text.find('\n') + 1, "<!DOCTYPE pointCloud [<!ENTITY one \"1\">]>\n");
             const std::string version = "<version>1</version>";
             text.replace(text.find(version), version.size(), "<version>&one;</version>");
             dir.write("GI/fgMaps/fg.xml", text);
             return std::string("GI/fgMaps/fg.xml");
         },
         0, "", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE pointCloud [<!ENTITY one \"1\">]>"},
        {"notes as an fg radiance cache precalculated for an animation",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::PrecalcForAnimation, "fg");
             });
             dir.write("GI/fgMaps/fg", "my notes");
             return std::string("GI/fgMaps/fg");
         },
         1,
         "[ERROR]    Unable to reuse fg radiance file '{dir}/GI/fgMaps/fg': it is not a radiance cache file; it "
         "is left as it is\n",
         "my notes"},
        {"an empty fg irradiance cache reused",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::Irradiance, false); });
             dir.write("GI/fgMaps/fg.irradiance", "");
             return std::string("GI/fgMaps/fg.irradiance");
         },
         1,
         "[ERROR]    Unable to reuse fg irradiance file '{dir}/GI/fgMaps/fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n",
         ""},
        // Reuse never writes the final-gather cache: a damaged one is
        // computed again for the run alone.
        {"a damaged fg irradiance cache reused",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::Irradiance, false); });
             dir.write("GI/fgMaps/fg.irradiance", std::string("\x01\0\0\0", 4) + "ZR Point Cloud, cut short");
             return std::string("GI/fgMaps/fg.irradiance");
         },
         0, "", std::string("\x01\0\0\0", 4) + "ZR Point Cloud, cut short"},
        // A cache is read in the format its first bytes show, whatever its
        // name says (a cache is written in the one its name says).
        {"an XML fg radiance cache under a name without \".xml\", reused",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::RadianceSH, false); });
             writeXMLCache(dir, KindPointCloud<RadianceSampleFactory>(nullptr), "GI/fgMaps/fg", "");
             return std::string("GI/fgMaps/fg");
         },
         0, "[INFO]     1 radiance samples loaded from file\n", "<?xml", true},
        {"an XML fg radiance cache under a name without \".xml\", precalculated for an animation",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::PrecalcForAnimation, "fg");
             });
             writeXMLCache(dir, KindPointCloud<RadianceSampleFactory>(nullptr), "GI/fgMaps/fg", "");
             return std::string("GI/fgMaps/fg");
         },
         0, "[INFO]     1 radiance samples loaded from file\n", std::string("\x01\0\0\0ZR Point Cloud", 18), true},
        {"an XML fg irradiance cache, appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::Irradiance, true); });
             writeXMLCache(dir, KindPointCloud<IrradianceSampleFactory>(nullptr), "GI/fgMaps/fg.irradiance", "");
             return std::string("GI/fgMaps/fg.irradiance");
         },
         0, "[INFO]     1 samples loaded from file\n", std::string("\x01\0\0\0ZR Point Cloud", 18), true},
        // A header whose type name and id disagree names no kind: its
        // samples would read as none.
        {"an XML fg radiance cache whose header's type names irradiance samples, reused",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::RadianceSH, false); });
             writeXMLCache(dir, KindPointCloud<RadianceSampleFactory>(nullptr), "GI/fgMaps/fg", "");
             std::string text = zrtest::readFile(dir.file("GI/fgMaps/fg"));
             const std::string type = "<type>radiancePoint</type>";
             EXPECT_NE(text.find(type), std::string::npos);
             text.replace(text.find(type), type.size(), "<type>irradiancePoint</type>");
             dir.write("GI/fgMaps/fg", text);
             return std::string("GI/fgMaps/fg");
         },
         1,
         "[ERROR]    Unable to reuse fg radiance file '{dir}/GI/fgMaps/fg': it is not a radiance cache file; it "
         "is left as it is\n",
         "<?xml"},
        // A header that names another kind is another kind, cut short or not.
        {"half of an XML fg radiance cache as an fg irradiance cache appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { finalGather(c, FinalGatherCacheType::Irradiance, true); });
             writeXMLCache(dir, KindPointCloud<RadianceSampleFactory>(nullptr), "GI/fgMaps/fg.irradiance", "half");
             return std::string("GI/fgMaps/fg.irradiance");
         },
         1,
         "[ERROR]    Unable to reuse fg irradiance file '{dir}/GI/fgMaps/fg.irradiance': it is not an irradiance "
         "cache file; it is left as it is\n",
         "<?xml"},
        {"half of an XML fg radiance cache as a global photon map",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) { photonMap(c, "map", PhotonMapType::Standard); });
             writeXMLCache(dir, KindPointCloud<RadianceSampleFactory>(nullptr), "GI/photonMaps/map", "half");
             return std::string("GI/photonMaps/map");
         },
         1,
         "[ERROR]    Unable to reuse global photon map file '{dir}/GI/photonMaps/map': it is not a photon map "
         "file; it is left as it is\n",
         "<?xml"},
        // The first frame of an animation has no cache yet: no error, one
        // line, and the cache written.
        {"no fg radiance cache yet, precalculated for an animation",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::PrecalcForAnimation, "fg");
             });
             return std::string("GI/fgMaps/fg");
         },
         0, "[INFO]     Final gather cache {dir}/GI/fgMaps/fg does not exist yet: it is computed for this run\n",
         std::string("\x01\0\0\0ZR Point Cloud", 18), true},
        {"no XML fg irradiance cache yet, precalculated for an animation",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                     UseMapFileMode::PrecalcForAnimation, "fg.xml");
             });
             return std::string("GI/fgMaps/fg.xml.irradiance");
         },
         0,
         "[INFO]     Final gather cache {dir}/GI/fgMaps/fg.xml.irradiance does not exist yet: it is computed for "
         "this run\n",
         std::string("\x01\0\0\0ZR Point Cloud", 18), true},
        {"no XML fg radiance cache yet, precalculated for an animation",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                     UseMapFileMode::PrecalcForAnimation, "fg.xml");
             });
             return std::string("GI/fgMaps/fg.xml");
         },
         0, "[INFO]     Final gather cache {dir}/GI/fgMaps/fg.xml does not exist yet: it is computed for this run\n",
         "<?xml", true},
        // Prose before a point cloud's root element is no point cloud.
        {"notes naming a point cloud as a path tracer cache appended to",
         [&](const zrtest::TempDir& dir) {
             writeSmallRoom(dir, [&](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::ReuseAndAppend, "notes");
             });
             dir.write("GI/ptMaps/notes", "my notes\n<pointCloud>");
             return std::string("GI/ptMaps/notes");
         },
         1,
         "[ERROR]    Unable to reuse pt file '{dir}/GI/ptMaps/notes': it is not a path tracer cache file; it is "
         "left as it is\n",
         "my notes\n<pointCloud>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        std::filesystem::create_directories(dir.file("GI/ptMaps"));
        std::filesystem::create_directories(dir.file("GI/photonMaps"));
        std::filesystem::create_directories(dir.file("GI/fgMaps"));
        const std::string cache = c.setUp(dir);
        const ProgramRun run = runProgram(
            {"room.xml", "room.qtm", "tallBox.qtm", "shortBox.qtm", "-x", "bake.xml", "-d", "-od", "./", "-b"},
            dir.path());
        std::string line = c.line;
        if (line.find("{dir}") != std::string::npos) {
            line.replace(line.find("{dir}"), 5, dir.path());
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, line)) << run.output;
        EXPECT_EQ(zrtest::readFile(dir.file(cache)).compare(0, c.begins.size(), c.begins), 0)
            << zrtest::readFile(dir.file(cache)).substr(0, 40);
        EXPECT_EQ(contains(run.output, "Rendering"), c.status == 0) << run.output;
        if (c.noError) {
            EXPECT_FALSE(contains(run.output, "[ERROR]")) << run.output;
        }
    }
}

TEST(Program, FilesThatAreNotRegularAreRefused)
{
    const struct {
        const char* name;
        // The FIFO the folder gets, and the arguments given the folder.
        const char* fifo;
        std::function<std::vector<std::string>(const zrtest::TempDir&)> setUp;
        int status;
        std::string line;
        std::string after; // the line the refusal leads to, as for a file that cannot be read
        bool socket = false; // a socket there instead of the FIFO
        // A file system of the kernel's own of this type mounted on the
        // folder "kernel" for the run, in a mount namespace of its own.
        const char* kernelSystem = nullptr;
    } cases[] = {
        {"the configuration", "pipe.xml",
         [](const zrtest::TempDir&) { return std::vector<std::string>{"s.xml", "-x", "pipe.xml", "-b"}; }, 3,
         "pipe.xml", "[ERROR]    Unable to load settings from file pipe.xml\n"},
        {"a list file", "pipe.xml",
         [](const zrtest::TempDir&) { return std::vector<std::string>{"s.xml", "-b", "-i", "pipe.xml"}; }, 2,
         "pipe.xml", "Unable to load input file list from file: pipe.xml\n"},
        {"the scene", "pipe.xml",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             args[0] = "pipe.xml";
             args.push_back("-b");
             return args;
         },
         1, "pipe.xml", "[ERROR]    Unable to read scene file: pipe.xml\n"},
        {"a mesh", "shortBox.qtm",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             args.push_back("-b");
             return args;
         },
         1, "shortBox.qtm", "[ERROR]    Cannot load shortBox.qtm: not a regular file: room.xml\n"},
        {"a mesh that is a device", "pipe",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             std::remove(dir.file("shortBox.qtm").c_str());
             EXPECT_EQ(symlink("/dev/zero", dir.file("shortBox.qtm").c_str()), 0);
             args.push_back("-b");
             return args;
         },
         1, "shortBox.qtm", "[ERROR]    Cannot load shortBox.qtm: not a regular file: room.xml\n"},
        {"a mesh of /proc", "pipe",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             std::remove(dir.file("shortBox.qtm").c_str());
             EXPECT_EQ(symlink("/proc/self/status", dir.file("shortBox.qtm").c_str()), 0);
             args.push_back("-b");
             return args;
         },
         1, "shortBox.qtm", "[ERROR]    Cannot load shortBox.qtm: not a regular file: room.xml\n"},
        {"a Lua script", "pipe",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 c.textureBakeSettings.renderComponents.lua.value = true;
                 c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = "pipe";
             });
             args.push_back("-b");
             return args;
         },
         EACCES, "pipe", "[ERROR]    Unable to read texture bake lua settings 'pipe': not a regular file\n"},
        {"a configuration that is a socket", "socket.xml",
         [](const zrtest::TempDir&) { return std::vector<std::string>{"s.xml", "-x", "socket.xml", "-b"}; }, 3,
         "socket.xml", "[ERROR]    Unable to load settings from file socket.xml\n", true},
        {"a mesh that is a socket", "shortBox.qtm",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase&) {});
             args.push_back("-b");
             return args;
         },
         1, "shortBox.qtm", "[ERROR]    Cannot load shortBox.qtm: not a regular file: room.xml\n", true},
        {"a Lua script that is a socket", "socket",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 c.textureBakeSettings.renderComponents.lua.value = true;
                 c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = "socket";
             });
             args.push_back("-b");
             return args;
         },
         EACCES, "socket", "[ERROR]    Unable to read texture bake lua settings 'socket': not a regular file\n", true},
        {"a cache read for reuse that is a socket", "socket",
         [](const zrtest::TempDir& dir) {
             std::vector<std::string> args = writeSmallRoom(dir, [](ZRConfigBase& c) {
                 apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "../../socket");
             });
             args.insert(args.end(), {"-od", "./", "-b"});
             return args;
         },
         EACCES, "{dir}/socket", "Unable to read pt file '{dir}/socket': not a regular file\n", true},
        {"a merge part", "pipe.pc",
         [](const zrtest::TempDir& dir) {
             dir.write("b.pc", "");
             return std::vector<std::string>{"-pm", "pipe.pc", "b.pc", "-o", "m.pc"};
         },
         1, "pipe.pc", "[ERROR]    Unable to load point cloud file pipe.pc\n"},
        // Its files call themselves regular; a read of trace_pipe waits for
        // a trace for ever.
        {"a merge part linked to tracefs' trace_pipe", "pipe",
         [](const zrtest::TempDir& dir) {
             EXPECT_EQ(mkdir(dir.file("kernel").c_str(), 0755), 0);
             EXPECT_EQ(mkdir(dir.file("o").c_str(), 0755), 0);
             EXPECT_EQ(symlink("kernel/trace_pipe", dir.file("part.pc").c_str()), 0);
             dir.write("b.pc", "");
             return std::vector<std::string>{"-pm", "part.pc", "b.pc", "-od", "o/", "-o", "m"};
         },
         1, "part.pc", "[ERROR]    Unable to load point cloud file part.pc\n", false, "tracefs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        const std::vector<std::string> args = c.setUp(dir);
        // Made last: the set-up may have written a file of its name.
        std::remove(dir.file(c.fifo).c_str());
        int listening = -1;
        if (c.socket) {
            listening = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(dir.file(c.fifo).size(), sizeof(address.sun_path));
            std::strcpy(address.sun_path, dir.file(c.fifo).c_str());
            ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        } else {
            ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0666), 0);
        }
        ChildSetup setup;
        if (c.kernelSystem) {
            setup.mountType = c.kernelSystem;
            setup.mountTarget = dir.file("kernel");
            // A run that waits on the file fails here, not at the suite's
            // end.
            setup.timeLimit = 60;
        }
        const ProgramRun run = runProgram(args, dir.path(), setup);
        if (listening >= 0) {
            close(listening);
        }
        if (c.kernelSystem && run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << c.kernelSystem << " cannot be mounted here\n";
            continue;
        }
        // A cache's path is made absolute: "{dir}" stands for the folder.
        const auto expand = [&dir](std::string text) {
            const size_t at = text.find("{dir}");
            return at == std::string::npos ? text : text.replace(at, 5, dir.path());
        };
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    Cannot load " + expand(c.line) + ": not a regular file\n"))
            << run.output;
        EXPECT_TRUE(contains(run.output, expand(c.after))) << run.output;
    }
}

// The example room with the matrix of one instance replaced (rows of four
// cells) and, when `extra` is not empty, a short box more, placed by it.
std::string roomWithPlacements(const std::string& instance, const std::vector<std::vector<std::string>>& rows,
    const std::vector<std::vector<std::string>>& extra)
{
    std::string scene = zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/room.xml");
    const auto matrix = [](const std::vector<std::vector<std::string>>& cells) {
        std::string text = "<ObjectToWorld>";
        for (const auto& row : cells) {
            text += "<r>";
            for (const std::string& cell : row) {
                text += "<c>" + cell + "</c>";
            }
            text += "</r>";
        }
        return text + "</ObjectToWorld>";
    };
    if (!rows.empty()) {
        const size_t at = scene.find("<Name>" + instance + "</Name>");
        const size_t from = scene.find("<ObjectToWorld>", at);
        const size_t to = scene.find("</ObjectToWorld>", from) + std::string("</ObjectToWorld>").size();
        EXPECT_NE(at, std::string::npos);
        scene.replace(from, to - from, matrix(rows));
    }
    if (!extra.empty()) {
        scene.insert(scene.rfind("</ZRScene>"),
            "<Instance><Name>far</Name><Shape>shortBox</Shape>" + matrix(extra) + "</Instance>\n");
    }
    return scene;
}

// An input of the example room's bake, or of a merge, that the user may not
// read (root's file of mode 0600, the run nobody's) or that is a folder ends
// the run with its reader's line and the reason, and a status that is the
// error number the line names (or 1).
TEST(Program, InputsThatCannotBeReadEndWithTheirReason)
{
    const auto useScript = [](ZRConfigBase& c) {
        c.textureBakeSettings.renderComponents.lua.value = true;
        c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = "t.lua";
    };
    const auto usePathTracer = [](ZRConfigBase& c) {
        apptest::usePathTracerCache(c, UseMapFileMode::Reuse, "../../../pt");
    };
    const struct {
        const char* name;
        std::function<void(ZRConfigBase&)> edit;
        // What the file is made: "private" (root's, 0600) or "folder".
        const char* file;
        const char* made;
        std::vector<std::string> args; // instead of the room's bake when not empty
        int status;
        std::string line;
    } cases[] = {
        {"the scene, root's, run by nobody", nullptr, "room.xml", "private", {}, 1,
         "[ERROR]    Failed to read scene file room.xml: Permission denied\n"},
        {"the scene, a folder", nullptr, "room.xml", "folder", {}, 1,
         "[ERROR]    Failed to read scene file room.xml: Is a directory\n"},
        {"a Lua script, root's, run by nobody", useScript, "t.lua", "private", {}, EACCES,
         "[ERROR]    Unable to read texture bake lua settings 't.lua': Permission denied\n"},
        {"a Lua script, a folder", useScript, "t.lua", "folder", {}, EISDIR,
         "[ERROR]    Unable to read texture bake lua settings 't.lua': Is a directory\n"},
        {"a path tracer cache, root's, run by nobody", usePathTracer, "pt", "private", {}, EACCES,
         "[ERROR]    Unable to read pt file 'out/../pt': Permission denied\n"},
        {"a path tracer cache, a folder", usePathTracer, "pt", "folder", {}, EISDIR,
         "[ERROR]    Unable to read pt file 'out/../pt': Is a directory\n"},
        {"a -pm input, root's, run by nobody", nullptr, "a.pc", "private",
         {"-pm", "a.pc", "b.pc", "-od", "out/", "-o", "m.pc"}, 1,
         "[ERROR]    Could not open file a.pc for reading: Permission denied\n"},
        {"a -pm input, a folder", nullptr, "a.pc", "folder", {"-pm", "a.pc", "b.pc", "-od", "out/", "-o", "m.pc"},
         1, "[ERROR]    Could not open file a.pc for reading: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool unprivileged = std::string(c.made) == "private";
        if (unprivileged && geteuid() != 0) {
            continue; // root's file read by nobody
        }
        zrtest::TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        std::vector<std::string> args = writeSmallRoom(dir, [&](ZRConfigBase& config) {
            if (c.edit) {
                c.edit(config);
            }
        });
        args.insert(args.end(), {"-od", "out/", "-o", "r", "-b"});
        if (!c.args.empty()) {
            args = c.args;
        }
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
        dir.write("b.pc", "");
        const std::string file = dir.file(c.file);
        std::remove(file.c_str());
        if (unprivileged) {
            ASSERT_EQ(chmod(dir.write(c.file, "-- a script\n").c_str(), 0600), 0);
        } else {
            ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
        }
        ChildSetup setup;
        setup.unprivileged = unprivileged;
        const ProgramRun run = runProgram(args, dir.path(), setup);
        if (run.status == apptest::CHILD_SETUP_FAILED) {
            std::cout << "[ SKIPPED  ] " << c.name << ": the child cannot switch users or reach the program here\n";
            continue;
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
    }
}

TEST(Program, SceneBoxWhoseDiagonalOverflowsEndsTheBake)
{
    // The box's extents are finite, but not the length of its diagonal.
    for (const char* x : {"1e30", "3e38"}) {
        SCOPED_TRACE(x);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string roomXml = dir.write("room.xml",
            roomWithPlacements("", {}, {{"1", "0", "0", x}, {"0", "1", "0", "0"}, {"0", "0", "1", "0"},
                {"0", "0", "0", "1"}}));
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& c) {
            c.frameSettings.resolution.value = Vec2<int>(16, 16);
            c.frameSettings.autoThreads.value = false;
            c.frameSettings.renderThreads.value = 2;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args[0] = roomXml;
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "room", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "[ERROR]    Scene Bounding Box is broken, not rendering ([(-1, 0, -1) - ("))
            << run.output;
        EXPECT_FALSE(contains(run.output, "Max Ray Length : inf")) << run.output;
        EXPECT_FALSE(contains(run.output, "Done rendering!")) << run.output;
        EXPECT_TRUE(imagesIn(dir.file("out")).empty());
    }
}

TEST(Program, PlacementsAtTheEdgeOfFloatRangeBakeNoNaN)
{
    const struct {
        const char* name;
        std::string instance;
        std::vector<std::vector<std::string>> rows;
        bool singular;
    } cases[] = {
        // Normals through the inverse grow by 1e30: their squared length
        // overflows.
        {"first row scaled by 1e-30", "room",
            {{"1e-30", "0", "0", "0"}, {"0", "1", "0", "0"}, {"0", "0", "1", "0"}, {"0", "0", "0", "1"}}, false},
        // Cofactors of 1e39 overflow in single precision.
        {"scaled by 1e13", "shortBox",
            {{"1e13", "0", "0", "0.4"}, {"0", "1e13", "0", "0"}, {"0", "0", "1e13", "0.3"}, {"0", "0", "0", "1"}},
            false},
        {"first row scaled by 0", "room",
            {{"0", "0", "0", "0"}, {"0", "1", "0", "0"}, {"0", "0", "1", "0"}, {"0", "0", "0", "1"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string roomXml = dir.write("room.xml", roomWithPlacements(c.instance, c.rows, {}));
        const std::string config = apptest::writeExampleBake(dir, "bake.xml", [](ZRConfigBase& cfg) {
            cfg.frameSettings.resolution.value = Vec2<int>(32, 32);
            cfg.frameSettings.autoThreads.value = false;
            cfg.frameSettings.renderThreads.value = 2;
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args[0] = roomXml;
        args.insert(args.end(), {"-b", "-me", "-x", config, "-od", "out", "-o", "room", "-d"});
        const ProgramRun run = runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(contains(run.output, "[WARNING]  Transform of " + c.instance
                      + " is singular, using it as its own inverse\n"),
            c.singular)
            << run.output;
        const std::unique_ptr<Frame> map = apptest::readExrLayers(dir.file("out/room_lightmap.exr"));
        ASSERT_TRUE(map);
        for (const auto& entry : map->getLayers()) {
            LayerT<float>* layer = map->getFloatLayer(entry.first);
            ASSERT_TRUE(layer) << entry.first;
            std::vector<float> values(32 * 32);
            layer->readRegion(Region(Resolution(32, 32)), values.data(), -1);
            size_t nans = 0;
            for (const float v : values) {
                nans += std::isnan(v);
            }
            EXPECT_EQ(nans, 0u) << entry.first;
        }
    }
}

} // namespace
} // namespace zr
