#include "app/runinputs.h"

#include "app/commandline.h"
#include "app/configcheck.h"
#include "app/pointcloudmerge.h"
#include "gi/samplecacheli.h"
#include "photon/dynamicphotongrid.h"
#include "photon/photongrid.h"
#include "platform/inputfile.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudfile.h"
#include "ptcache/pathtracercache.h"
#include "sceneio/sceneinputs.h"
#include "config/instantiator.h"
#include "platform/outputfile.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

namespace zr {
namespace {

TEST(RunInputs, AnOutputIsAnInputUnderAnyNameOfTheSameFile)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
    const std::string scene = dir.write("room.xml", "<ZRScene/>");
    dir.write("other.xml", "<ZRScene/>");
    ASSERT_EQ(link(scene.c_str(), dir.file("hard.xml").c_str()), 0);
    ASSERT_EQ(symlink(scene.c_str(), dir.file("soft.xml").c_str()), 0);

    zrtest::ScopedCwd cwd(dir.path());
    RunInputs inputs;
    inputs.add(std::vector<std::string>{"room.xml", "missing.xml"});
    const struct {
        const char* output;
        const char* input; // "" when it is none
    } cases[] = {
        {"room.xml", "room.xml"},
        {"./room.xml", "room.xml"},
        {"sub/../room.xml", "room.xml"},
        {"hard.xml", "room.xml"},
        {"soft.xml", "room.xml"},
        {"other.xml", ""},
        {"missing.xml", ""},
        {"sub", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inputs.inputAt(c.output), c.input) << c.output;
    }
    // A file made later under an input's name that named nothing is no
    // input of the run.
    dir.write("missing.xml", "");
    EXPECT_EQ(inputs.inputAt("missing.xml"), "");
    EXPECT_EQ(noRunInputs().inputAt("room.xml"), "");
}

TEST(RunInputs, TheFirstClashIsLoggedAndRefusesTheOutputs)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    dir.write("a.xml", "a");
    dir.write("b.xml", "b");
    RunInputs inputs;
    inputs.add("a.xml");
    inputs.add("b.xml");
    inputs.add("./a.xml"); // the name given first stays the one named

    const struct {
        std::vector<std::string> outputs;
        bool allowed;
        std::string log;
    } cases[] = {
        {{}, true, ""},
        {{"c.xml", "d.xml"}, true, ""},
        {{"c.xml", "./b.xml", "a.xml"}, false, "[ERROR]    Output file ./b.xml would overwrite the input file b.xml\n"},
        {{"./a.xml"}, false, "[ERROR]    Output file ./a.xml would overwrite the input file a.xml\n"},
    };
    for (const auto& c : cases) {
        zrtest::StdoutCapture capture;
        EXPECT_EQ(bool(inputs.allowsOutputs(c.outputs, "a writer")), c.allowed);
        EXPECT_EQ(capture.text(), c.log);
    }
}

TEST(RunInputs, ACommandLineGivesEveryFileItReads)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    const char* const files[] = {"config.xml", "room.xml", "room.qtm", "list.xml", "listed.xml", "clouds.xml",
        "a.pc", "images.xml", "part.exr"};
    for (const char* name : files) {
        dir.write(name, name);
    }
    CommandLineOptions options;
    options.configFiles = {"config.xml"};
    // The parser has put the files the lists name among the others.
    options.sceneFiles = {"room.xml", "room.qtm", "listed.xml"};
    options.inputListFiles = {"list.xml"};
    options.pointCloudListFiles = {"clouds.xml"};
    options.pointCloudFiles = {"a.pc"};
    options.imageListFiles = {"images.xml"};
    options.imageFiles = {"part.exr"};
    options.outputFile = "unread.xml";
    dir.write("unread.xml", "");
    const RunInputs inputs = RunInputs::fromCommandLine(options);
    for (const char* name : files) {
        EXPECT_EQ(inputs.inputAt(name), name);
    }
    EXPECT_EQ(inputs.inputAt("unread.xml"), "");
}

TEST(RunInputs, TwoOutputsThatAreOneFileAreRefused)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(mkdir("sub", 0777), 0);
    dir.write("old.exr", "old");
    ASSERT_EQ(symlink("old.exr", "link.exr"), 0);
    const struct {
        const char* name;
        std::vector<RunOutput> outputs;
        std::string log; // "" when they are allowed
    } cases[] = {
        {"different files", {{"a.exr", ""}, {"b.exr", ""}, {"sub/a.exr", ""}}, ""},
        {"one writer naming its file twice", {{"a.exr", "target 1 (a)"}, {"a.exr", "target 1 (a)"}}, ""},
        {"one name of two targets", {{"a.exr", "target 1 (a)"}, {"a.exr", "target 2 (a)"}},
         "[ERROR]    Outputs target 1 (a) and target 2 (a) of the run are the same file\n"},
        {"a new file under two names", {{"a.exr", ""}, {"sub/../a.exr", ""}},
         "[ERROR]    Outputs a.exr and sub/../a.exr of the run are the same file\n"},
        {"an existing file and a link to it", {{"old.exr", "target 1 (old)"}, {"./link.exr", "target 2 (link)"}},
         "[ERROR]    Outputs old.exr and ./link.exr of the run are the same file\n"},
        // Its writer would fail: the run ends before its work instead.
        {"an output in a missing folder", {{"missing/a.exr", ""}, {"missing/a.exr", "x"}},
         "[ERROR]    Could not write missing/a.exr: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::StdoutCapture capture;
        EXPECT_EQ(bool(noRunInputs().allowsOutputs(c.outputs)), c.log.empty());
        EXPECT_EQ(capture.text(), c.log);
    }
    // The outputs added beforehand count as well, and an input clash is
    // told before a clash of outputs.
    RunInputs inputs;
    inputs.add("old.exr");
    inputs.addOutput("cache", "pt file");
    {
        zrtest::StdoutCapture capture;
        EXPECT_FALSE(inputs.allowsOutputs(std::vector<RunOutput>{{"./cache", ""}, {"link.exr", ""}}));
        EXPECT_EQ(capture.text(), "[ERROR]    Output file link.exr would overwrite the input file old.exr\n");
    }
    zrtest::StdoutCapture capture;
    EXPECT_FALSE(inputs.allowsOutputs(std::vector<RunOutput>{{"./cache", ""}}));
    EXPECT_EQ(capture.text(), "[ERROR]    Outputs cache and ./cache of the run are the same file\n");
}

// Outputs are known by the file they will replace: a link is followed also
// when it names a file not made yet, and two writers naming one path clash
// whatever their paths; only one writer naming its own file twice is one
// output.
TEST(RunInputs, OutputsAreKnownByTheFileTheyWillReplace)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(symlink("b.exr", "link.exr"), 0);
    ASSERT_EQ(mkdir("GI", 0777), 0);
    ASSERT_EQ(symlink("../b.exr", "GI/cache"), 0);
    const struct {
        const char* name;
        std::vector<RunOutput> outputs;
        std::string log; // "" when they are allowed
    } cases[] = {
        {"a link to another output's name", {{"a.exr", "target 1 (a)"}, {"link.exr", "target 2 (link)"},
            {"b.exr", "target 3 (b)"}},
         "[ERROR]    Outputs link.exr and b.exr of the run are the same file\n"},
        {"a cache linked to a target's name", {{"GI/cache", "pt file"}, {"b.exr", "target 1 (b)"}},
         "[ERROR]    Outputs GI/cache and b.exr of the run are the same file\n"},
        {"two caches of one name", {{"same.map", "caustics photon map file"}, {"same.map", "global photon map file"}},
         "[ERROR]    Outputs caustics photon map file and global photon map file of the run are the same file\n"},
        {"a cache and the packed configuration", {{"r.xml", "packed configuration"}, {"./r.xml", "pt file"}},
         "[ERROR]    Outputs r.xml and ./r.xml of the run are the same file\n"},
        {"one writer naming its file twice", {{"same.map", "pt file"}, {"same.map", "pt file"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::StdoutCapture capture;
        EXPECT_EQ(bool(noRunInputs().allowsOutputs(c.outputs)), c.log.empty());
        EXPECT_EQ(capture.text(), c.log);
    }
}

// The standard output, where the log goes, is no output's: through a pipe
// or into a file. A terminal or /dev/null is no file to lose.
TEST(RunInputs, TheStandardOutputIsTheLogs)
{
    zrtest::TempDir dir;
    const std::string log = dir.file("log.txt");
    const struct {
        const char* name;
        bool pipe; // else into `log`, or /dev/null for the last
        std::string output;
        bool allowed;
    } cases[] = {
        {"/dev/stdout of a pipe", true, "/dev/stdout", false},
        {"a descriptor link of the pipe", true, "/proc/self/fd/1", false},
        {"a descriptor link of the log file", false, "/proc/self/fd/1", false},
        {"the log file by name", false, log, false},
        {"another file", false, dir.file("other.txt"), true},
        {"/dev/null", false, "/dev/null", true},
    };
    for (const auto& c : cases) {
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            int ends[2];
            if (c.pipe) {
                if (pipe(ends) != 0) {
                    return 50;
                }
                dup2(ends[1], 1);
            } else {
                const std::string target = c.output == "/dev/null" ? "/dev/null" : log;
                std::FILE* file = std::fopen(target.c_str(), "a");
                if (!file) {
                    return 51;
                }
                dup2(fileno(file), 1);
            }
            return noRunInputs().allowsOutputs({{c.output, "target 1 (out)"}}) ? 1 : 0;
        });
        EXPECT_EQ(end.status, c.allowed ? 1 : 0) << c.name;
    }
}

// A cache read for reuse (Reuse or ReuseAndAppend) is an input, which only
// the cache itself may write over.
TEST(RunInputs, ACacheReadForReuseIsItsOwnInputOnly)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    dir.write("pt.cache", "a cache");
    for (const uint32_t mode : {uint32_t(UseMapFileMode::Reuse), uint32_t(UseMapFileMode::ReuseAndAppend)}) {
        SCOPED_TRACE(mode);
        ZRCComplexTypeInstantiator<ZRConfigBase> configuration;
        configuration.giSettings.enableGI.value = true;
        configuration.giSettings.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
        configuration.giSettings.ptUseFile.setValue(mode);
        configuration.giSettings.ptFile.value = "pt.cache";
        RunInputs inputs;
        inputs.addConfiguration(configuration, TEXTURE_BAKE);
        EXPECT_EQ(inputs.inputAt("pt.cache"), "pt.cache");
        zrtest::StdoutCapture capture;
        EXPECT_TRUE(inputs.allowsOutputs(std::vector<RunOutput>{}));
        EXPECT_FALSE(inputs.allowsOutputs(std::vector<RunOutput>{{"./pt.cache", "target 1 (map)"}}));
        EXPECT_EQ(capture.text(), "[ERROR]    Output file ./pt.cache would overwrite the input file pt.cache\n");

        // Read in another role as well (here from the command line), the
        // file is no longer the cache's alone.
        RunInputs shared;
        shared.add("./pt.cache");
        shared.addConfiguration(configuration, TEXTURE_BAKE);
        zrtest::StdoutCapture sharedCapture;
        EXPECT_FALSE(shared.allowsOutputs(std::vector<RunOutput>{}));
        EXPECT_EQ(sharedCapture.text(),
            "[ERROR]    Output file pt.cache would overwrite the input file ./pt.cache\n");
    }
}

// Once the outputs are allowed, each is checked again as its file opens,
// its links followed then: an output that has become an input since (a link
// made at its name) is refused, its own input excepted.
TEST(RunInputs, AnOutputIsCheckedAgainAsItOpens)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    dir.write("scene.xml", "scene");
    dir.write("a.pc", "a");
    RunInputs inputs;
    inputs.add("scene.xml");
    inputs.add("a.pc", "the merge of a.pc");
    ASSERT_TRUE(inputs.allowsOutputs(std::vector<RunOutput>{
        {"out.exr", "target 1 (map)"}, {"m_a.pc", "the merge of a.pc", "a.pc"}}));
    ASSERT_EQ(symlink("scene.xml", "out.exr"), 0);
    ASSERT_EQ(symlink("a.pc", "m_a.pc"), 0);
    const struct {
        const char* output;
        std::string log; // "" when it opens
    } cases[] = {
        {"out.exr", "[ERROR]    Output file out.exr would overwrite the input file scene.xml\n"},
        {"m_a.pc", ""},
        {"other.exr", ""},
    };
    for (const auto& c : cases) {
        zrtest::StdoutCapture capture;
        OutputFile file(c.output);
        EXPECT_EQ(file.isOpen(), c.log.empty()) << c.output;
        EXPECT_EQ(capture.text(), c.log) << c.output;
    }
    EXPECT_EQ(zrtest::readFile("scene.xml"), "scene");
    // Later runs of this process check against no input.
    EXPECT_TRUE(noRunInputs().allowsOutputs(std::vector<RunOutput>{}));
}


// An output whose path resolves to no file the run may write (a loop of
// links, an empty path, a link another user planted in a sticky folder
// that every user may write) is refused at the start as its write would
// fail: logged with its reason, and the run ends as a failed write.
TEST(RunInputs, AnOutputThatNamesNoFileItMayWriteIsRefusedAsAFailedWrite)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(symlink("loop.b", "loop.a"), 0);
    ASSERT_EQ(symlink("loop.a", "loop.b"), 0);
    dir.write("victim.exr", "victim");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mkdir("shared", 01777), 0);
        ASSERT_EQ(chmod("shared", 01777), 0);
        ASSERT_EQ(symlink("../victim.exr", "shared/out.exr"), 0);
        ASSERT_EQ(lchown("shared/out.exr", 65534, 65534), 0);
    }
    const struct {
        const char* name;
        std::string output;
        OutputsCheck::Kind kind;
        std::string log;
        bool needsRoot;
    } cases[] = {
        {"a new file", "new.exr", OutputsCheck::Allowed, "", false},
        {"a loop of links", "loop.a", OutputsCheck::Unwritable,
         "[ERROR]    Could not write loop.a: Too many levels of symbolic links\n", false},
        {"an empty path", "", OutputsCheck::Unwritable, "[ERROR]    Could not write : No such file or directory\n",
         false},
        // Why, then the writer's own line.
        {"a link another user planted in a sticky folder", "shared/out.exr", OutputsCheck::Unwritable,
         "[ERROR]    Cannot write shared/out.exr: the link " + dir.file("shared/out.exr")
             + " belongs to user nobody (uid 65534) and is in " + dir.file("shared")
             + ", a sticky folder that every user may write, of user root (uid 0); no link there is followed unless "
               "it is the running user's or that folder owner's, as another user may have planted it (the kernel's "
               "protected_symlinks rule); name the file the link leads to instead, if you trust it\n"
               "[ERROR]    Could not write shared/out.exr: Permission denied\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": another user's link needs root\n";
            continue;
        }
        zrtest::StdoutCapture capture;
        const OutputsCheck check = noRunInputs().allowsOutputs({{c.output, "target 1 (out)"}});
        EXPECT_EQ(check.kind(), c.kind);
        EXPECT_EQ(capture.text(), c.log);
        if (c.kind == OutputsCheck::Unwritable) {
            EXPECT_EQ(check.code(0x2000000C), 0x2000000Cu);
        }
    }
    EXPECT_EQ(zrtest::readFile("victim.exr"), "victim");
}

// As an output opens, it is checked against the files the inputs' paths
// name at that moment and against the log: an input saved anew since the
// run started (a new file renamed over it) and then linked at the output's
// name is refused, and so is a link made at the output's name to the file
// the standard output goes to. An input deleted since holds nothing to
// lose. Each row runs in a child whose standard output is a file.
TEST(RunInputs, AnOutputOpeningIsCheckedAgainstTheInputsAndTheLogAsTheyAreNow)
{
    const struct {
        const char* name;
        // Changes the folder after the run's check has passed.
        std::function<void()> change;
        bool opens;
        std::string line; // in the log, "" when it opens
    } cases[] = {
        {"an input saved anew, then linked",
         [] {
             std::FILE* file = std::fopen("scene.new", "w");
             std::fputs("saved anew", file);
             std::fclose(file);
             rename("scene.new", "scene.xml");
             symlink("scene.xml", "out.exr");
         },
         false, "[ERROR]    Output file out.exr would overwrite the input file scene.xml\n"},
        {"the log file, linked", [] { symlink("log.txt", "out.exr"); }, false,
         "[ERROR]    Outputs the log on the standard output and out.exr of the run are the same file\n"},
        {"an input deleted since, its old name linked",
         [] {
             rename("scene.xml", "kept.xml");
             symlink("kept.xml", "out.exr");
         },
         true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        zrtest::ScopedCwd cwd(dir.path());
        dir.write("scene.xml", "scene");
        // Nothing of this process's own buffered output goes into the log.
        std::fflush(stdout);
        const zrtest::ChildEnd end = zrtest::runInChild([&] {
            std::FILE* log = std::fopen("log.txt", "a");
            if (!log || dup2(fileno(log), 1) < 0) {
                return 50;
            }
            RunInputs inputs;
            inputs.add("scene.xml");
            if (!inputs.allowsOutputs(std::vector<RunOutput>{{"out.exr", "target 1 (map)"}})) {
                return 51;
            }
            c.change();
            OutputFile file("out.exr");
            const bool open = file.isOpen();
            std::fflush(stdout);
            return open ? 1 : 0;
        });
        EXPECT_EQ(end.status, c.opens ? 1 : 0);
        EXPECT_EQ(zrtest::readFile("log.txt"), c.line);
    }
}

// Every reader says why it cannot read an input it was given, as meshes and
// configurations do: one the user may not read (root's 0600 file, read by
// nobody), a folder, or a name that came to hold another file, a link or
// nothing after the run checked it. A cache replaced so, also between the
// look that lets it be reused and its loader's open, is computed again with
// the warning that says so. The configuration's check of a script or an
// image ends the run with the error number its line names.
TEST(RunInputs, AnInputThatCannotBeReadIsSaidWhy)
{
    const std::string why = "it was replaced after the run checked it";
    enum Way { REPLACED, FOLDER, UNREADABLE };
    const auto loaded = [](bool read) { return read ? 0u : 1u; };
    // The configuration's check of a bake that reads the file as `edit`
    // names it.
    const auto checked = [](const std::function<void(ZRConfigBase&, const std::string&)>& edit) {
        return [edit](const std::string& path) {
            ZRCComplexTypeInstantiator<ZRConfigBase> configuration;
            edit(configuration, path);
            return checkConfiguration(TEXTURE_BAKE, configuration);
        };
    };
    const auto cacheLook = [](const char* setting) {
        return [setting](const std::string& path) { EXPECT_TRUE(cacheUnreplaced(path, setting)); };
    };
    // The lines of a reader whose refusal ends "<reason>\n" after `front`,
    // and of its replaced file.
    const auto lines = [&](const std::string& front, const std::string& replaced) {
        return std::vector<std::string>{replaced, front + "Is a directory\n", front + "Permission denied\n"};
    };
    const auto cacheLines = [&](const std::string& before, const char* setting, const std::string& front) {
        return lines(before + front,
            before + "[WARNING]  Could not open " + setting + " '{path}': " + why + "; it is computed again\n");
    };
    const std::string reading = "[INFO]     Reading file {path} from disk...\n";
    const std::vector<uint32_t> failed{1, 1, 1};
    const std::vector<uint32_t> ended{0x20000000u, EISDIR, EACCES};
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        // The run's look at the file between its check and the read; null
        // for none.
        std::function<void(const std::string&)> look;
        // Reads the file: 0 when it was read or the run goes on, else the
        // code the run ends with.
        std::function<uint32_t(const std::string&)> read;
        std::vector<std::string> line; // of each way, "{path}" the file
        std::vector<uint32_t> code;
    } readers[] = {
        {"a scene", "s.xml", "<ZRScene><Camera><Name>a</Name></Camera></ZRScene>", nullptr,
         [&](const std::string& path) {
             SceneInputs inputs;
             std::string errorText;
             return loaded(readSceneInputs({path}, inputs, errorText));
         },
         lines("[ERROR]    Failed to read scene file {path}: ",
             "[ERROR]    Failed to read scene file {path}: " + why + "\n"),
         failed},
        {"a merge's input", "b.irr", "", nullptr,
         [&](const std::string& path) {
             std::unique_ptr<PointCloud> cloud(createPointCloudFromFile(path));
             return loaded(cloud != nullptr);
         },
         lines("[ERROR]    Could not open file {path} for reading: ",
             "[ERROR]    Could not open file {path} for reading: " + why + "\n"),
         failed},
        {"a final-gather cache", "fg.irradiance", "", nullptr,
         [&](const std::string& path) {
             KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
             return loaded(loadCacheFile(path, cloud, "fg irradiance file"));
         },
         lines(reading + "[ERROR]    Could not open file {path} for reading: ",
             "[WARNING]  Could not open fg irradiance file '{path}': " + why + "; it is computed again\n"),
         failed},
        {"a final-gather cache at its loader's open", "fg.irradiance", "", cacheLook("fg irradiance file"),
         [&](const std::string& path) {
             KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
             return loaded(loadPointCloud(path, cloud));
         },
         cacheLines(reading, "fg irradiance file", "[ERROR]    Could not open file {path} for reading: "), failed},
        {"a path tracer cache at its loader's open", "pt", "pt", cacheLook("pt file"),
         [&](const std::string& path) {
             PathTracerCache cache;
             PathTracerPointCloud* cloud = nullptr;
             const bool read = cache.readPoints(path, cloud);
             delete cloud;
             return loaded(read);
         },
         cacheLines("", "pt file", "[ERROR]    Could not open file {path}: "), failed},
        {"a photon map at its loader's open", "g.pm", "pm", cacheLook("global photon map file"),
         [&](const std::string& path) {
             PhotonGrid map(0, 8);
             return loaded(map.load(path));
         },
         cacheLines("[PROGRESS] Loading photonmap from file {path}\n", "global photon map file",
             "[ERROR]    Could not open file {path}: "),
         failed},
        {"a dynamic photon map at its loader's open", "d.pm", "pm", cacheLook("dynamic photon map file"),
         [&](const std::string& path) {
             DynamicPhotonGrid map(100, 8, 2, 10, Vec3<float>(1, 1, 1));
             return loaded(map.load(path));
         },
         cacheLines("[PROGRESS] Loading dynamic photon map from file {path}\n", "dynamic photon map file",
             "[ERROR]    Could not open file {path}: "),
         failed},
        {"a Lua script", "t.lua", "function f() end", nullptr,
         checked([](ZRConfigBase& c, const std::string& path) {
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = path;
         }),
         lines("[ERROR]    Unable to read texture bake lua settings '{path}': ",
             "[ERROR]    Unable to read texture bake lua settings '{path}': " + why + "\n"),
         ended},
        {"an IBL image", "sky.hdr", "sky", nullptr,
         checked([](ZRConfigBase& c, const std::string& path) {
             c.environmentSettings.iblImageFile.value = path;
             c.environmentSettings.rtEnvironment.setValue(EnvironmentType::IBL);
             c.environmentSettings.rtEnvironmentEye.value = true;
         }),
         lines("[ERROR]    Unable to read ibl environment file '{path}': ",
             "[ERROR]    Unable to read ibl environment file '{path}': " + why + "\n"),
         ended},
    };
    // A cloud of one irradiance sample.
    std::string cloudBytes;
    {
        zrtest::TempDir dir;
        KindPointCloud<IrradianceSampleFactory> cloud(nullptr);
        cloud.addSample(cloud.getFactory().createSample());
        zrtest::StdoutCapture quiet;
        ASSERT_TRUE(savePointCloud(dir.file("cloud.xml"), cloud));
        cloudBytes = zrtest::readFile(dir.file("cloud.xml"));
    }
    const std::vector<zrtest::Replacement> replacements = zrtest::replacementsOf("other", "<ZRScene/>");
    for (const auto& reader : readers) {
        // Each replacement, then a folder and an unreadable file.
        for (size_t r = 0; r < replacements.size() + 2; ++r) {
            const Way way = r < replacements.size() ? REPLACED : r == replacements.size() ? FOLDER : UNREADABLE;
            SCOPED_TRACE(std::string(reader.name) + ", "
                         + (way == REPLACED ? std::string("replaced ") + replacements[r].name
                             : way == FOLDER ? "a folder" : "unreadable"));
            if (way == UNREADABLE && geteuid() != 0) {
                continue; // root's file read by nobody
            }
            zrtest::TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            std::string path = dir.file(reader.file);
            if (way == FOLDER) {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            } else {
                ASSERT_EQ(chmod(dir.write(reader.file, reader.bytes.empty() ? cloudBytes : reader.bytes).c_str(), 0600),
                    0);
            }
            std::string line = reader.line[way];
            for (size_t at; (at = line.find("{path}")) != std::string::npos;) {
                line.replace(at, 6, path);
            }
            if (way == UNREADABLE) {
                // The run of nobody checks and reads it, its log in a file.
                const std::string log = dir.file("log.txt");
                std::fflush(stdout);
                const zrtest::ChildEnd end = zrtest::runInChild([&] {
                    std::FILE* out = std::fopen(log.c_str(), "w");
                    if (!out || dup2(fileno(out), 1) < 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0
                        || setuid(65534) != 0) {
                        return 250;
                    }
                    checkInput(path);
                    if (reader.look) {
                        reader.look(path);
                    }
                    const uint32_t code = reader.read(path);
                    std::fflush(stdout);
                    return int(code & 0xff);
                });
                EXPECT_EQ(end.status, int(reader.code[way] & 0xff));
                EXPECT_EQ(zrtest::readFile(log), line);
                continue;
            }
            ASSERT_EQ(checkInput(path), 0);
            if (reader.look) {
                reader.look(path);
            }
            if (way == REPLACED) {
                replacements[r].replace(dir, path);
            }
            zrtest::StdoutCapture out;
            EXPECT_EQ(reader.read(path), reader.code[way]);
            EXPECT_EQ(out.text(), line);
        }
    }
}

} // namespace
} // namespace zr
