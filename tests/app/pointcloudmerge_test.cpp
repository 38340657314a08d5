// The point cloud merges: the program's results, the drivers' refusals and
// what each merge writes, against a brute-force answer.
#include "app/boundarymerge.h"
#include "app/boundaryonlymerge.h"
#include "app/pointcloudmerge.h"
#include "app/ptcachemerge.h"
#include "app/rioimpl.h"
#include "config/instantiator.h"
#include "gi/cacheclouds.h"
#include "platform/outputfile.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "programrunner.h"
#include "ptcache/pathtracercache.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

namespace zr {
namespace {

using apptest::ChildSetup;
using apptest::ProgramRun;
using apptest::runProgram;
using Point = std::tuple<float, float, float>;
using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

using zrtest::contains;

// The lowest limit on open files (`ulimit -n`) under which docs/command-line.md says
// -pmb works, with the standard descriptors open.
constexpr unsigned long long BOUNDARY_MERGE_LOWEST_OPEN_FILES = 7;

// A cloud of the kind with one sample per position.
std::unique_ptr<PointCloud> makeCloud(int32_t kind, const std::vector<Vec3<float>>& positions)
{
    std::unique_ptr<PointCloud> cloud;
    switch (kind) {
    case POINT_SAMPLE_BASE: cloud.reset(new PointCloud()); break;
    case POINT_SAMPLE_IRRADIANCE: cloud.reset(new IrradianceCacheOld()); break;
    case POINT_SAMPLE_PHOTON: cloud.reset(new PhotonPointCloud()); break;
    case POINT_SAMPLE_RADIANCE: cloud.reset(new RadianceCache()); break;
    case POINT_SAMPLE_PATH_TRACER: cloud.reset(new PathTracerPointCloud(BoundingBox::empty())); break;
    default: cloud.reset(new FloatArrayPointCloud(uint32_t(kind - 100))); break; // 100 + n: n floats
    }
    for (const Vec3<float>& p : positions) {
        PointSample* sample = cloud->getFactory().createSample();
        sample->position = p;
        cloud->addSample(sample);
    }
    return cloud;
}

std::string writeCloud(const std::string& path, int32_t kind, const std::vector<Vec3<float>>& positions)
{
    std::unique_ptr<PointCloud> cloud = makeCloud(kind, positions);
    EXPECT_TRUE(savePointCloud(path, *cloud)) << path;
    return path;
}

// Sorted positions of a cloud file; empty when it cannot be read.
std::vector<Point> readPositions(const std::string& path)
{
    std::vector<Point> points;
    std::unique_ptr<PointCloud> cloud(createPointCloudFromFile(path));
    if (cloud) {
        for (const PointSample* s : cloud->samples) {
            points.emplace_back(s->position.x, s->position.y, s->position.z);
        }
    }
    std::sort(points.begin(), points.end());
    return points;
}

// A path tracer cache file of points facing +z, one sample each.
void writeCache(const std::string& path, const std::vector<Vec3<float>>& points, bool precalculated,
    const std::string& lightRecord = std::string())
{
    BoundingBox box = BoundingBox::empty();
    for (const Vec3<float>& p : points) {
        box.extend(p);
    }
    PathTracerCache cache;
    cache.createPointCloud(box, 1e-4f, 0.9f, false);
    for (const Vec3<float>& p : points) {
        const float position[3] = {p.x, p.y, p.z};
        const float normal[3] = {0.0f, 0.0f, 1.0f};
        const float irradiance[3] = {1.0f, 0.5f, 0.25f};
        cache.addSample(position, normal, irradiance, 1);
    }
    cache.buildKdTree();
    cache.precalculated = precalculated;
    cache.lightRecord = lightRecord;
    ASSERT_TRUE(cache.save(path)) << path;
}

std::vector<Vec3<float>> line(float x0, int count, float step)
{
    std::vector<Vec3<float>> points;
    for (int i = 0; i < count; ++i) {
        points.emplace_back(x0 + step * float(i), 0.0f, 0.0f);
    }
    return points;
}

// ---------------------------------------------------------------- program

TEST(PointCloudMerges, ProgramRunsEndWithTheirStatus)
{
    static constexpr uint32_t SPARSE_SAMPLES = 3000000;
    const std::string noOutputLine =
        "[ERROR]    You must specify an output prefix using -o or an output directory using -od. Can not have same "
        "input filename as output filename!\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;
        std::vector<std::string> written;    // files the run must leave
        std::vector<std::string> notWritten; // files the run must not leave
        // Symbolic links made first: name and what it names.
        std::vector<std::pair<std::string, std::string>> links = {};
        // Text the run must not log.
        std::vector<std::string> absent = {};
    } cases[] = {
        {{"-pm", "a.pc", "b.pc", "c.pc", "-o", "m.pc"}, 0,
            {"[ERROR]    Point cloud types mismatch in files a.pc c.pc\n", "[ERROR]    File c.pc will be ignored\n"},
            {"m.pc"}, {}},
        {{"-pm", "a.pc", "p.pc", "-o", "m.pc"}, 1,
            {"[ERROR]    Use the -pmpt command to merge Path Tracer cache files\n",
                "[ERROR]    Unable to load point cloud file p.pc\n"},
            {}, {"m.pc"}},
        {{"-pmb", "0.5", "a.pc", "b.pc"}, 2, {noOutputLine}, {}, {}},
        // An output that would be an input names the two files.
        {{"-pmb", "0.5", "a.pc", "b.pc", "-od", "./"}, 2,
            {"[ERROR]    Output file ./a.pc would overwrite the input file a.pc\n"}, {}, {}},
        {{"-pmb", "0.5", "a.pc", "b.pc", "-od", "out/../"}, 2,
            {"[ERROR]    Output file out/../a.pc would overwrite the input file a.pc\n"}, {}, {}},
        {{"-pmb", "0.5", "a.pc", "b.pc", "-od", "out"}, 0, {}, {"out/a.pc", "out/b.pc"}, {}},
        // A batch that fails drops the outputs it opened.
        {{"-pmb", "0.5", "a.pc", "gone.pc", "-od", "out"}, 1,
            {"[ERROR]    Could not load point cloud gone.pc\n"}, {}, {"out/a.pc", "out/gone.pc"}},
        // A merge output that is one of the inputs, under any name, stops
        // the merge before it reads anything.
        {{"-pm", "a.pc", "b.pc", "-o", "b.pc"}, 2,
            {"[ERROR]    Output file ./b.pc would overwrite the input file b.pc\n"}, {}, {}},
        {{"-pm", "a.pc", "b.pc", "-od", "out/..", "-o", "a.pc"}, 2,
            {"[ERROR]    Output file out/../a.pc would overwrite the input file a.pc\n"}, {}, {}},
        {{"-pmpt", "0.1", "0.9", "c1.ptc", "c2.ptc", "-o", "c2.ptc"}, 2,
            {"[ERROR]    Output file ./c2.ptc would overwrite the input file c2.ptc\n"}, {}, {}},
        {{"-pmbo", "0", "a.pc", "b.pc", "-o", "m"}, 0,
            {"[INFO]     Point cloud 'a.pc' got 0 extra points (0.00%)\n",
                "[INFO]     Point cloud 'b.pc' got 0 extra points (0.00%)\n"},
            {"m_a.pc", "m_b.pc"}, {}},
        // An output may be its own input only: not another input.
        {{"-pmbo", "0.5", "b.pc", "x_b.pc", "-o", "x"}, 2,
            {"[ERROR]    Output file ./x_b.pc would overwrite the input file x_b.pc\n"}, {}, {}},
        {{"-pmbo", "0.5", "a.pc", "d/a.pc", "-od", "d/"}, 2,
            {"[ERROR]    Output file d/a.pc would overwrite the input file d/a.pc\n"}, {}, {"d/d/a.pc"}},
        // An output whose folder is not there names the reason, and ends
        // the merge before it reads.
        {{"-pmbo", "0.5", "a.pc", "b.pc", "-o", "nodir/m"}, 12,
            {"[INFO]     Gravenor Quarn (Rev: 179347)\n"
             "[ERROR]    Could not write ./nodir/m_a.pc: No such file or directory\n"},
            {}, {}},
        {{"-pmbo", "1", "a.pc", "ph.pc", "-o", "m"}, 11,
            {"[ERROR]    Point cloud ph.pc has incompatible type (photonPoint)!\n"}, {}, {"m_a.pc", "m_ph.pc"}},
        // An input given twice, under whatever name, ends the merge
        // before anything is read (it would be merged or written twice).
        {{"-pm", "a.pc", "a.pc", "-o", "m.pc"}, 2, {"[ERROR]    Merge input a.pc is given twice\n"}, {}, {"m.pc"}},
        {{"-pm", "a.pc", "b.pc", "link.pc", "-o", "m.pc"}, 2, {"[ERROR]    Merge input link.pc is given twice\n"},
            {}, {"m.pc"}, {{"link.pc", "a.pc"}}},
        {{"-pmb", "0.1", "a.pc", "a.pc", "-o", "m"}, 2, {"[ERROR]    Merge input a.pc is given twice\n"}, {},
            {"m_a.pc"}},
        {{"-pmbo", "0.1", "a.pc", "a.pc"}, 2, {"[ERROR]    Merge input a.pc is given twice\n"}, {}, {}},
        {{"-pmbo", "0.1", "a.pc", "./a.pc", "-o", "m"}, 2, {"[ERROR]    Merge input ./a.pc is given twice\n"}, {},
            {"m_a.pc"}},
        {{"-pmpt", "0.1", "0.9", "c1.ptc", "c2.ptc", "link.ptc", "-o", "m.ptc"}, 2,
            {"[ERROR]    Merge input link.ptc is given twice\n"}, {}, {"m.ptc"}, {{"link.ptc", "c1.ptc"}}},
        // -pmb's outputs are checked as every run's: against each other and
        // the log on the standard output (a pipe here).
        {{"-pmb", "0.5", "a.pc", "b.pc", "-o", "m"}, 2,
            {"[ERROR]    Outputs m_a.pc and m_b.pc of the run are the same file\n"}, {}, {"m_b.pc"},
            {{"m_a.pc", "m_b.pc"}}},
        {{"-pmb", "0.5", "stdout", "-od", "/dev/"}, 2,
            {"[ERROR]    Outputs the log on the standard output and /dev/stdout of the run are the same file\n"}, {},
            {}, {{"stdout", "b.pc"}}},
        {{"-pmb", "0.5", "a.pc", "b.pc", "-o", "m"}, 2,
            {"[ERROR]    Outputs the log on the standard output and m_b.pc of the run are the same file\n"}, {},
            {"m_a.pc"}, {{"m_b.pc", "/proc/self/fd/1"}}},
        {{"-pmpt", "0.1", "0.9", "c1.ptc", "pre.ptc", "-o", "m.ptc"}, 5,
            {"[ERROR]    Path Tracer cache files has precalculated irradiance, aborting!\n"}, {}, {"m.ptc"}},
        // Two of the five points lie within the point size with agreeing
        // normals; the configuration's default precalculates.
        {{"-pmpt", "0.1", "0.9", "c1.ptc", "c2.ptc", "-o", "m.ptc"}, 0,
            {"[PROGRESS] Input data size 5, output size 4\n", "[PROGRESS] Precalculate Irradiance Time: "},
            {"m.ptc"}, {}},
        // The final bake's configuration, which reuses the merge's output
        // and caches of every kind not written yet: the merge reads none of
        // them.
        {{"-x", "final.xml", "-pmpt", "0.1", "0.9", "c1.ptc", "c2.ptc", "-o", "m.ptc"}, 0,
            {"[PROGRESS] Input data size 5, output size 4\n", "[PROGRESS] Precalculate Irradiance Time: "},
            {"m.ptc"}, {}, {}, {"[ERROR]"}},
        {{"-x", "final-raw.xml", "-pmpt", "0.1", "0.9", "c1.ptc", "c2.ptc", "-o", "m.ptc"}, 0,
            {"[PROGRESS] Input data size 5, output size 4\n"}, {"m.ptc"}, {}, {}, {"[ERROR]"}},
        // An XML cloud's own entities read as their text; an external one
        // is not loaded and its cloud is refused.
        {{"-pm", "entity.xml", "b.pc", "-o", "m.pc"}, 0, {}, {"m.pc"}, {}},
        {{"-pm", "external.xml", "b.pc", "-o", "m.pc"}, 1,
            {"[ERROR]    Unable to read file external.xml: it uses the external entity 'one', which is not read\n",
                "[ERROR]    Unable to load point cloud file external.xml\n"},
            {}, {"m.pc"}},
        {{"-pm", "markup.xml", "b.pc", "-o", "m.pc"}, 1,
            {"[ERROR]    Unable to read file markup.xml: its entity 'one' holds the element <b>, which is not read\n",
                "[ERROR]    Unable to load point cloud file markup.xml\n"},
            {}, {"m.pc"}},
        // An entity the DTD that is not read would declare is refused as
        // well, never read as ""; an inclusion is read.
        {{"-pm", "undeclared.xml", "b.pc", "-o", "m.pc"}, 1,
            {"[ERROR]    Unable to read file undeclared.xml: it uses the entity 'one', which it does not declare\n",
                "[ERROR]    Unable to load point cloud file undeclared.xml\n"},
            {}, {"m.pc"}},
        {{"-pm", "included.xml", "b.pc", "-o", "m.pc"}, 0, {"[INFO]     Did XInclude inclusions\n"}, {"m.pc"}, {}},
        // A count of samples that a sparse file's length covers but its
        // disk does not (a hole, read as zeros) is refused before the first
        // sample is made.
        {{"-pm", "sparse.pc", "b.pc", "-o", "m.pc"}, 1,
            {"[ERROR]    Point cloud file sparse.pc claims " + std::to_string(SPARSE_SAMPLES)
                    + " samples, more than the file holds\n",
                "[ERROR]    Unable to load point cloud file sparse.pc\n"},
            {}, {"m.pc"}},
    };
    for (const auto& c : cases) {
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 4, 1.0f));
        writeCloud(dir.file("b.pc"), POINT_SAMPLE_IRRADIANCE, line(10.0f, 3, 1.0f));
        writeCloud(dir.file("c.pc"), POINT_SAMPLE_RADIANCE, line(20.0f, 2, 1.0f));
        writeCloud(dir.file("ph.pc"), POINT_SAMPLE_PHOTON, line(0.0f, 2, 1.0f));
        writeCloud(dir.file("p.pc"), POINT_SAMPLE_PATH_TRACER, line(0.0f, 2, 1.0f));
        writeCache(dir.file("c1.ptc"), {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}}, false);
        writeCache(dir.file("c2.ptc"), {{0.0f, 0.05f, 0.0f}, {5.0f, 0.0f, 0.0f}}, false);
        writeCache(dir.file("pre.ptc"), {{0.0f, 0.0f, 0.0f}}, true);
        writeCloud(dir.file("x_b.pc"), POINT_SAMPLE_IRRADIANCE, line(10.5f, 3, 1.0f));
        {
            // Two samples of a.pc's, the rest of SPARSE_SAMPLES a hole.
            std::string sparse = zrtest::readFile(writeCloud(dir.file("sparse.pc"), POINT_SAMPLE_IRRADIANCE,
                line(0.0f, 2, 1.0f)));
            uint32_t pointSize = 0, variables = 0;
            std::memcpy(&pointSize, &sparse[168], 4);
            std::memcpy(&variables, &sparse[172], 4);
            std::memcpy(&sparse[164], &SPARSE_SAMPLES, 4);
            dir.write("sparse.pc", sparse);
            const uint64_t length = 176 + 40 * uint64_t(variables) + uint64_t(SPARSE_SAMPLES) * pointSize;
            ASSERT_EQ(truncate(dir.file("sparse.pc").c_str(), off_t(length)), 0);
        }
        ASSERT_EQ(mkdir(dir.file("d").c_str(), 0777), 0);
        writeCloud(dir.file("d/a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.5f, 3, 1.0f));
        // Irradiance clouds whose version is an entity of their DOCTYPE.
        const std::string xml =
            zrtest::readFile(writeCloud(dir.file("plain.xml"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 2, 1.0f)));
        const auto withEntity = [&](const std::string& declaration, const std::string& doctype = "") {
            std::string text = xml;
            text.insert(text.find('\n') + 1,
                doctype.empty() ? "<!DOCTYPE pointCloud [" + declaration + "]>\n" : doctype + "\n");
            const std::string version = "<version>1</version>";
            return text.replace(text.find(version), version.size(), "<version>&one;</version>");
        };
        dir.write("entity.xml", withEntity("<!ENTITY one \"1\">"));
        dir.write("external.xml", withEntity("<!ENTITY one SYSTEM \"one.txt\">"));
        dir.write("markup.xml", withEntity("<!ENTITY one \"<b>1</b>\">"));
        dir.write("undeclared.xml", withEntity("", "<!DOCTYPE pointCloud SYSTEM \"one.dtd\">"));
        dir.write("one.dtd", "<!ENTITY one \"1\">");
        std::string included = xml;
        included.insert(included.find('>', included.find("<pointCloud")) + 1,
            "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"one.txt\" parse=\"text\"/>");
        dir.write("included.xml", included);
        dir.write("one.txt", "1");
        const std::string reusing = "<enableGI>true</enableGI><primaryIntegrator>FinalGather</primaryIntegrator>"
                                    "<secondaryIntegrator>PathTracer</secondaryIntegrator>"
                                    "<fgUseFile>Reuse</fgUseFile><fgFile>fg</fgFile>"
                                    "<ptUseFile>Reuse</ptUseFile><ptFile>m.ptc</ptFile>"
                                    "<causticsPhotonMapUseFile>Reuse</causticsPhotonMapUseFile>"
                                    "<causticsPhotonMapFile>c.pm</causticsPhotonMapFile>";
        dir.write("final.xml", "<ZRConfig><GISettings>" + reusing + "</GISettings></ZRConfig>");
        dir.write("final-raw.xml", "<ZRConfig><GISettings>" + reusing
                                       + "<ptPrecalcIrradiance>false</ptPrecalcIrradiance></GISettings></ZRConfig>");
        for (const auto& link : c.links) {
            ASSERT_EQ(symlink(link.second.c_str(), dir.file(link.first).c_str()), 0) << link.first;
        }
        const char* const inputs[] = {
            "a.pc", "b.pc", "c.pc", "ph.pc", "p.pc", "c1.ptc", "c2.ptc", "pre.ptc", "x_b.pc", "d/a.pc", "entity.xml",
            "external.xml", "undeclared.xml", "included.xml", "markup.xml"};
        std::vector<std::string> before;
        for (const char* input : inputs) {
            before.push_back(zrtest::readFile(dir.file(input)));
        }
        const ProgramRun run = runProgram(c.args, dir.path());
        const std::string label = c.args[0] + " " + c.args[1] + " " + c.args.back();
        EXPECT_EQ(run.status, c.status) << label << "\n" << run.output;
        for (const std::string& text : c.lines) {
            EXPECT_TRUE(contains(run.output, text)) << label << ": " << text << run.output;
        }
        EXPECT_FALSE(contains(run.output, "not available yet")) << run.output;
        for (const std::string& text : c.absent) {
            EXPECT_FALSE(contains(run.output, text)) << label << ": " << text << run.output;
        }
        for (const std::string& name : c.written) {
            EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << label << ": " << name;
        }
        for (const std::string& name : c.notWritten) {
            EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << label << ": " << name;
        }
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(zrtest::readFile(dir.file(inputs[i])), before[i]) << label << ": " << inputs[i];
        }
        for (const std::string& folder : {dir.path(), dir.file("out")}) {
            for (const std::string& name : zrtest::listNames(folder)) {
                EXPECT_NE(name.rfind(".ZRR", 0), 0u) << label << ": " << name;
            }
        }
    }
}

// Inputs whose folder takes no new file while they may be written are
// written as before: the result is gathered in the folder of temporary files
// and copied into them once whole.
// A link another user planted at a merge output's name in a sticky folder
// that every user may write is refused by the merge's first check, before
// any input is read: "Could not write <file>: Permission denied" and the
// merge's status for a failed write, the file the link names left as it
// was, whatever the system's protected_symlinks says.
TEST(PointCloudMerges, AnOutputLinkAnotherUserPlantedEndsTheMergeBeforeItReads)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's link needs root";
    }
    const struct {
        std::vector<std::string> args;
        const char* output; // the link, below out/
        int status;
        const char* reading; // a line the merge logs once it reads its inputs
    } cases[] = {
        {{"-pmb", "0.5", "a.pc", "b.pc", "-od", "out/", "-o", "m"}, "out/m_a.pc", 1, "Merging boundary points"},
        {{"-pmbo", "0.5", "a.pc", "b.pc", "-od", "out/"}, "out/b.pc", 12, "Merging boundary points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        zrtest::TempDir dir;
        writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 4, 1.0f));
        writeCloud(dir.file("b.pc"), POINT_SAMPLE_IRRADIANCE, line(2.5f, 3, 1.0f));
        const std::string victim = dir.write("victim.pc", "the user's own");
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.file("out").c_str(), 01777), 0);
        ASSERT_EQ(symlink("../victim.pc", dir.file(c.output).c_str()), 0);
        ASSERT_EQ(lchown(dir.file(c.output).c_str(), 65534, 65534), 0);
        const ProgramRun run = runProgram(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, std::string("[ERROR]    Could not write ") + c.output + ": Permission denied\n"))
            << run.output;
        EXPECT_FALSE(contains(run.output, c.reading)) << run.output;
        EXPECT_EQ(zrtest::readFile(victim), "the user's own");
    }
}

// The pipe example of docs/inputs-and-outputs.md, run as the docs write it
// (through a shell, its descriptor 3 a FIFO that a reader here empties):
// the merged cloud goes into the pipe.
TEST(PointCloudMerges, TheDocsPipeExampleWritesTheMergeIntoThePipe)
{
    const std::string docs =
        zrtest::readFile(std::string(THEQUARN_EXAMPLES_DIR) + "/../docs/inputs-and-outputs.md");
    // The first -pm example that names /proc/self/fd.
    std::string command;
    for (size_t start = docs.find("`thequarn -pm "); start != std::string::npos && command.empty();
         start = docs.find("`thequarn -pm ", start + 1)) {
        const size_t end = docs.find('`', start + 1);
        ASSERT_NE(end, std::string::npos);
        const std::string example = docs.substr(start + 1, end - start - 1);
        if (zrtest::contains(example, "/proc/self/fd/")) {
            command = example;
        }
    }
    ASSERT_FALSE(command.empty()) << "no -pm example of a pipe in the docs";
    for (char& c : command) {
        c = c == '\n' ? ' ' : c;
    }
    const size_t redirect = command.find(" 3>");
    ASSERT_NE(redirect, std::string::npos) << command;
    const std::string fifo = command.substr(redirect + 3);
    std::vector<std::string> words;
    for (size_t at = std::string("thequarn ").size(); at < redirect;) {
        const size_t space = std::min(command.find(' ', at), redirect);
        if (space > at) {
            words.push_back(command.substr(at, space - at));
        }
        at = space + 1;
    }
    zrtest::TempDir dir;
    const std::vector<Vec3<float>> points = line(0.0f, 4, 1.0f);
    writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, points);
    writeCloud(dir.file("b.pc"), POINT_SAMPLE_IRRADIANCE, line(10.0f, 3, 1.0f));
    ASSERT_EQ(mkfifo(dir.file(fifo).c_str(), 0600), 0);
    // The shell's open of the FIFO waits for this reader, and this one for
    // it: no time is waited on.
    std::string piped;
    std::thread reader([&] { piped = zrtest::readFile(dir.file(fifo)); });
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 3>" + fifo, THEQUARN_BIN};
    shell.insert(shell.end(), words.begin(), words.end());
    const ProgramRun run = apptest::runCommand("/bin/sh", shell, dir.path());
    reader.join();
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
    // The merge of a.pc and b.pc, as a file of its own would hold it.
    ASSERT_EQ(runProgram({"-pm", "a.pc", "b.pc", "-o", "merged.pc"}, dir.path()).status, 0);
    EXPECT_FALSE(piped.empty());
    EXPECT_TRUE(piped == zrtest::readFile(dir.file("merged.pc"))) << "the pipe got other bytes";
}

TEST(PointCloudMerges, ABoundaryOnlyMergeWritesInputsWhoseFolderTakesNoNewFile)
{
    zrtest::TempDir dir;
    // An unprivileged child must reach the files and write beside them.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0777), 0);
    const std::string a = writeCloud(dir.file("ro/a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 3, 1.0f));
    const std::string b = writeCloud(dir.file("ro/b.pc"), POINT_SAMPLE_IRRADIANCE, line(2.5f, 3, 1.0f));
    // The files stay writable, their folder does not.
    ASSERT_EQ(chmod(a.c_str(), 0666), 0);
    ASSERT_EQ(chmod(b.c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    ChildSetup unprivileged;
    unprivileged.unprivileged = true;
    const ProgramRun run = runProgram({"-pmbo", "1", "ro/a.pc", "ro/b.pc"}, dir.path(), unprivileged);
    if (run.status == apptest::CHILD_SETUP_FAILED) {
        GTEST_SKIP() << "the program cannot run as an unprivileged user here";
    }
    if (geteuid() != 0 && access(dir.file("ro").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "a directory without write permission stays writable for this user";
    }
    EXPECT_EQ(run.status, 0) << run.output;
    // Each input takes the other's point nearest its own.
    EXPECT_EQ(readPositions(a).size(), 4u);
    EXPECT_EQ(readPositions(b).size(), 4u);
    EXPECT_TRUE(contains(run.output, "Point cloud 'ro/b.pc' got 1 extra points")) << run.output;
    EXPECT_EQ(zrtest::listNames(dir.file("ro")), (std::vector<std::string>{"a.pc", "b.pc"}));
}

// Set for the hook below: the folder whose first temporary file it swaps
// for a link to `g_victim`, as another user who may rename entries there.
std::string g_swapFolder;
std::string g_victim;

void swapFirstTemporary(OutputFileStep step, int)
{
    if (step != OutputFileStep::Created || g_swapFolder.empty()) {
        return;
    }
    for (const std::string& name : zrtest::listNames(g_swapFolder)) {
        if (name.rfind(".ZRR", 0) == 0) {
            const std::string temporary = g_swapFolder + "/" + name;
            EXPECT_EQ(rename(temporary.c_str(), (g_swapFolder + "/moved").c_str()), 0);
            EXPECT_EQ(symlink(g_victim.c_str(), temporary.c_str()), 0);
        }
    }
    g_swapFolder.clear();
}

// -pmbo writes each input's replacement through the file it made, never
// through its name again: a link swapped in at that name while the cloud is
// written fails that output, and the file it names is not touched.
TEST(PointCloudMerges, ABoundaryOnlyMergeWritesNoFileThroughASwappedName)
{
    zrtest::TempDir dir;
    const std::string a = writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 3, 1.0f));
    const std::string b = writeCloud(dir.file("b.pc"), POINT_SAMPLE_IRRADIANCE, line(2.5f, 3, 1.0f));
    const std::string inputA = zrtest::readFile(a);
    g_victim = dir.write("victim.xml", "<scene/>");
    g_swapFolder = dir.path();
    setOutputFileStepHook(&swapFirstTemporary);
    zrtest::StdoutCapture capture;
    const uint32_t result = runBoundaryOnlyMergeAction({a, b}, "", "", 1.0f);
    const std::string log = capture.text();
    setOutputFileStepHook(nullptr);
    g_swapFolder.clear();
    EXPECT_EQ(result, 0x2000000Cu) << log;
    EXPECT_TRUE(contains(log, "[ERROR]    Could not write " + a + ": it was replaced while it was written\n")) << log;
    EXPECT_EQ(zrtest::readFile(g_victim), "<scene/>");
    EXPECT_FALSE(std::filesystem::is_symlink(a));
    EXPECT_TRUE(zrtest::readFile(a) == inputA) << "the input changed";
    EXPECT_EQ(readPositions(b).size(), 4u);
}

TEST(PointCloudMerges, ABoundaryMergeOutputThatCannotBeWrittenWholeFailsTheMerge)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 200, 1.0f));
    writeCloud(dir.file("b.pc"), POINT_SAMPLE_IRRADIANCE, line(1000.0f, 3, 1.0f));
    // Room for the header and a few points, not for the 200 of a's output:
    // its samples fail to reach the disk while it is being flushed.
    const uintmax_t smallOutput = std::filesystem::file_size(dir.file("b.pc"));
    ASSERT_LT(smallOutput + 512, std::filesystem::file_size(dir.file("a.pc")));
    ChildSetup limited;
    limited.fileSize = smallOutput + 256;
    const ProgramRun run = runProgram({"-pmb", "0.5", "a.pc", "b.pc", "-od", "out"}, dir.path(), limited);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/a.pc")));
    // The output that was written whole is kept.
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/b.pc")));
    for (const std::string& name : zrtest::listNames(dir.file("out"))) {
        EXPECT_NE(name.rfind(".ZRR", 0), 0u) << name;
    }
}

// ---------------------------------------------------------------- drivers

TEST(PointCloudMerges, DriversWithoutInputs)
{
    zrtest::TempDir dir;
    const std::vector<std::string> none;
    const std::string out = dir.path() + "/";
    const struct {
        const char* name;
        std::function<uint32_t()> run;
    } drivers[] = {
        {"-pm", [&] { return runPointCloudMergeAction(none, out, "m.pc"); }},
        {"-pmb", [&] { return runBoundaryMergeAction(none, out, "m", 1.0f); }},
        {"-pmbo", [&] { return runBoundaryOnlyMergeAction(none, out, "m", 1.0f); }},
        {"-pmpt",
            [&] {
                Config configuration;
                RioImpl reporter(0.1f);
                return runPathTracerCacheMergeAction({}, none, out, "m", configuration, reporter, 0.0f, 0.0f, true,
                    true);
            }},
    };
    for (const auto& driver : drivers) {
        zrtest::StdoutCapture capture;
        EXPECT_EQ(driver.run(), 0x20000005u) << driver.name;
        EXPECT_TRUE(contains(capture.text(), "[ERROR]    No input point cloud files given!\n"))
            << driver.name << capture.text();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PointCloudMerges, MergeJoinsNamesAndRefusesArraysOfAnotherLength)
{
    zrtest::TempDir dir;
    const std::string a = writeCloud(dir.file("a.pc"), 104, line(0.0f, 3, 1.0f));
    const std::string b = writeCloud(dir.file("b.pc"), 104, line(5.0f, 2, 1.0f));
    const std::string nine = writeCloud(dir.file("n.pc"), 109, line(9.0f, 2, 1.0f));
    // The directory is joined to the name as it is.
    EXPECT_EQ(runPointCloudMergeAction({a, nine, b}, dir.file("out"), "all.bin"), 0u);
    std::unique_ptr<PointCloud> merged(createPointCloudFromFile(dir.file("outall.bin")));
    ASSERT_NE(merged, nullptr);
    auto* arrays = dynamic_cast<FloatArrayPointCloud*>(merged.get());
    ASSERT_NE(arrays, nullptr);
    EXPECT_EQ(arrays->getValueCount(), 4u);
    EXPECT_EQ(merged->samples.size(), 5u);

    // One input is written again, its bounds padded.
    EXPECT_EQ(runPointCloudMergeAction({nine}, dir.path() + "/", "one.xml"), 0u);
    std::unique_ptr<PointCloud> copy(createPointCloudFromFile(dir.file("one.xml")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(dynamic_cast<FloatArrayPointCloud&>(*copy).getValueCount(), 9u);
    EXPECT_EQ(copy->samples.size(), 2u);
    EXPECT_LT(copy->bounds.min.x, 9.0f);

    EXPECT_EQ(runPointCloudMergeAction({a}, dir.file("missing/"), "x.pc"), 0x20000000u);
}

TEST(PointCloudMerges, PathTracerCacheMergeReadsTheSceneOnlyToCheckVisibility)
{
    zrtest::TempDir dir;
    const std::string out = dir.path() + "/";
    writeCache(dir.file("c1.ptc"), {{0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}}, false);
    writeCache(dir.file("c2.ptc"), {{0.0f, 0.5f, 0.0f}}, false);
    const std::vector<std::string> inputs = {dir.file("c1.ptc"), dir.file("c2.ptc")};
    const std::string examples = THEQUARN_EXAMPLES_DIR;
    const std::string room = examples + "/room.xml";
    const struct {
        std::vector<std::string> scene;
        bool checkVisibility;
        uint32_t result;
        std::string text;
    } cases[] = {
        // Not read without the visibility check.
        {{dir.file("missing.xml")}, false, 0u, "[PROGRESS] Input data size 3, output size 3\n"},
        {{dir.file("missing.xml")}, true, 0x20000000u, "missing.xml\n"},
        {{room, examples + "/room.qtm", examples + "/tallBox.qtm", examples + "/shortBox.qtm"}, true, 0u,
            "[WARNING]  Camera elsewhere not found, using camera camera instead!\n"},
    };
    for (const auto& c : cases) {
        Config configuration;
        configuration.frameSettings.cameraName.value = "elsewhere";
        configuration.frameSettings.renderThreads.value = 2;
        RioImpl reporter(0.1f);
        std::filesystem::remove(dir.file("m.ptc"));
        zrtest::StdoutCapture capture;
        EXPECT_EQ(runPathTracerCacheMergeAction(c.scene, inputs, out, "m.ptc", configuration, reporter, 0.1f, 0.5f,
                      c.checkVisibility, true),
            c.result);
        EXPECT_TRUE(contains(capture.text(), c.text)) << capture.text();
        EXPECT_EQ(std::filesystem::exists(dir.file("m.ptc")), c.result == 0u);
        if (c.result == 0u && c.checkVisibility) {
            EXPECT_EQ(configuration.frameSettings.cameraName.value, "camera");
            EXPECT_FALSE(configuration.giSettings.enableGI.value);
            // Twice the arc of the cosine 0.5, in radians.
            EXPECT_NEAR(configuration.giSettings.ptNormalThreshold.value, 2.0f * 1.0471976f, 1e-5f);
        }
    }
}

// A merge holds what its inputs hold: the record of their light where they
// all carry the same one, over the record a merge that loads the scene
// would make of it; a record of mixed light where two differ (with a line);
// none where one records none.
TEST(PointCloudMerges, PathTracerCacheMergeKeepsTheRecordItsInputsShare)
{
    zrtest::TempDir dir;
    const std::string lamp("\x01\x00\x00\x00\x00\x00", 6), sky("\x01\x02\x00\x00\x00\x00", 6);
    // Version 3, mixed, no lights, its digests 0.
    const std::string mixed = std::string("\x03\x10\x00\x00\x00\x00", 6) + std::string(16, '\0');
    const std::string examples = THEQUARN_EXAMPLES_DIR;
    const std::vector<std::string> room = {
        examples + "/room.xml", examples + "/room.qtm", examples + "/tallBox.qtm", examples + "/shortBox.qtm"};
    const struct {
        const char* name;
        std::string first, second;
        bool withScene;
        std::optional<std::string> merged;
        bool warned;
    } cases[] = {
        {"the same record", lamp, lamp, false, lamp, false},
        {"the same record, the scene loaded", lamp, lamp, true, lamp, false},
        {"two records", lamp, sky, false, mixed, true},
        {"a record and none", lamp, "", false, std::nullopt, false},
        {"none", "", "", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeCache(dir.file("c1.ptc"), {{0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}}, false, c.first);
        writeCache(dir.file("c2.ptc"), {{0.0f, 0.5f, 0.0f}}, false, c.second);
        Config configuration;
        configuration.frameSettings.renderThreads.value = 2;
        RioImpl reporter(0.1f);
        std::filesystem::remove(dir.file("m.ptc"));
        zrtest::StdoutCapture capture;
        ASSERT_EQ(runPathTracerCacheMergeAction(c.withScene ? room : std::vector<std::string>(),
                      {dir.file("c1.ptc"), dir.file("c2.ptc")}, dir.path() + "/", "m.ptc", configuration, reporter,
                      0.1f, 0.5f, c.withScene, false),
            0u)
            << capture.text();
        PathTracerCache merged;
        ASSERT_TRUE(merged.load(dir.file("m.ptc")));
        EXPECT_EQ(merged.fileRecord, c.merged);
        EXPECT_EQ(contains(capture.text(), "holds other light than"), c.warned) << capture.text();
    }
}

// The merge that loads the scene writes over no texture the scene names,
// whatever name reaches it.
TEST(PointCloudMerges, PathTracerCacheMergeWritesOverNoTextureOfTheScene)
{
    zrtest::TempDir dir;
    writeCache(dir.file("c1.ptc"), {{0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}}, false);
    const std::string examples = THEQUARN_EXAMPLES_DIR;
    std::string scene = zrtest::readFile(examples + "/room.xml");
    const std::string white = "<Name>white</Name>\n\t\t<Diffuse>";
    const size_t at = scene.find(white);
    ASSERT_NE(at, std::string::npos);
    scene.insert(at + white.size(), "<FileTexture>" + dir.file("wood.tga") + "</FileTexture>");
    const std::string room = dir.write("room.xml", scene);
    dir.write("wood.tga", "texels");
    ASSERT_EQ(link(dir.file("wood.tga").c_str(), dir.file("m.ptc").c_str()), 0);

    Config configuration;
    configuration.frameSettings.renderThreads.value = 2;
    RioImpl reporter(0.1f);
    zrtest::StdoutCapture capture;
    EXPECT_EQ(runPathTracerCacheMergeAction(
                  {room, examples + "/room.qtm", examples + "/tallBox.qtm", examples + "/shortBox.qtm"},
                  {dir.file("c1.ptc")}, dir.path() + "/", "m.ptc", configuration, reporter, 0.1f, 0.5f, true, true,
                  RunInputs()),
        0x20000002u);
    EXPECT_TRUE(contains(capture.text(), "[ERROR]    Output file " + dir.path() + "/m.ptc would overwrite the input file "
                                             + dir.file("wood.tga") + "\n"))
        << capture.text();
    EXPECT_EQ(zrtest::readFile(dir.file("wood.tga")), "texels");
}

// Every point of every input strictly within `radius` of a point of
// `clouds[x]`, sorted.
std::vector<Point> nearPoints(const std::vector<std::vector<Vec3<float>>>& clouds, size_t x, float radius)
{
    std::vector<Point> points;
    for (const auto& cloud : clouds) {
        for (const Vec3<float>& p : cloud) {
            for (const Vec3<float>& q : clouds[x]) {
                const float dx = p.x - q.x;
                const float dy = p.y - q.y;
                const float dz = p.z - q.z;
                if (radius * radius > dx * dx + dy * dy + dz * dz) {
                    points.emplace_back(p.x, p.y, p.z);
                    break;
                }
            }
        }
    }
    std::sort(points.begin(), points.end());
    return points;
}

std::vector<std::vector<Vec3<float>>> randomClouds(uint32_t seed, size_t count, size_t points)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::vector<Vec3<float>>> clouds(count);
    for (size_t c = 0; c < count; ++c) {
        // Neighbouring clouds overlap at their ends.
        for (size_t i = 0; i < points; ++i) {
            clouds[c].emplace_back(float(c) + 1.5f * unit(random), unit(random), 0.2f * unit(random));
        }
    }
    return clouds;
}

TEST(PointCloudMerges, BoundaryMergesWriteEveryNearPointOnce)
{
    // Plain points only for the boundary-only merge: the boundary merge has
    // no empty cloud of that kind. Their copies are made by many workers
    // into one cloud at once.
    const struct {
        uint32_t seed;
        int32_t kind;
    } cases[] = {{1, POINT_SAMPLE_PHOTON}, {2, POINT_SAMPLE_IRRADIANCE}, {3, POINT_SAMPLE_BASE}};
    for (const auto& c : cases) {
        zrtest::TempDir dir;
        zrtest::ScopedCwd cwd(dir.path());
        ASSERT_EQ(mkdir("b", 0777), 0);
        ASSERT_EQ(mkdir("o", 0777), 0);
        const auto clouds = randomClouds(c.seed, 5, 300);
        std::vector<std::string> names;
        for (size_t i = 0; i < clouds.size(); ++i) {
            names.push_back("in" + std::to_string(i) + ".pc");
            writeCloud(names.back(), c.kind, clouds[i]);
        }
        const float radius = 0.05f * float(c.seed);
        const bool boundary = c.kind != POINT_SAMPLE_BASE;
        if (boundary) {
            ASSERT_EQ(runBoundaryMergeAction(names, "b/", "", radius), 0u);
        }
        ASSERT_EQ(runBoundaryOnlyMergeAction(names, "o/", "", radius), 0u);
        for (size_t i = 0; i < clouds.size(); ++i) {
            const std::vector<Point> expected = nearPoints(clouds, i, radius);
            if (boundary) {
                EXPECT_EQ(readPositions("b/" + names[i]), expected) << "seed " << c.seed << " cloud " << i;
            }
            EXPECT_EQ(readPositions("o/" + names[i]), expected) << "seed " << c.seed << " cloud " << i;
        }
    }
}

TEST(PointCloudMerges, BoundaryRadiusIsStrict)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(mkdir("b", 0777), 0);
    ASSERT_EQ(mkdir("o", 0777), 0);
    ASSERT_EQ(mkdir("zero", 0777), 0);
    // b lies exactly at the radius from a and is not taken; c lies within
    // it; b and c are farther apart.
    writeCloud("a.pc", POINT_SAMPLE_IRRADIANCE, {{0.0f, 0.0f, 0.0f}});
    writeCloud("b.pc", POINT_SAMPLE_IRRADIANCE, {{1.0f, 0.0f, 0.0f}});
    writeCloud("c.pc", POINT_SAMPLE_IRRADIANCE, {{0.0f, 0.75f, 0.0f}});
    const std::vector<std::string> inputs = {"a.pc", "b.pc", "c.pc"};
    ASSERT_EQ(runBoundaryMergeAction(inputs, "b/", "", 1.0f), 0u);
    ASSERT_EQ(runBoundaryOnlyMergeAction(inputs, "o/", "", 1.0f), 0u);
    ASSERT_EQ(runBoundaryMergeAction(inputs, "zero/", "", 0.0f), 0u);
    const Point a(0.0f, 0.0f, 0.0f), b(1.0f, 0.0f, 0.0f), c(0.0f, 0.75f, 0.0f);
    const struct {
        const char* name;
        std::vector<Point> expected;
    } outputs[] = {{"a.pc", {a, c}}, {"b.pc", {b}}, {"c.pc", {a, c}}};
    for (const auto& output : outputs) {
        EXPECT_EQ(readPositions(std::string("b/") + output.name), output.expected) << output.name;
        EXPECT_EQ(readPositions(std::string("o/") + output.name), output.expected) << output.name;
        // A radius of 0 finds nothing, not even the point itself.
        EXPECT_TRUE(std::filesystem::exists(std::string("zero/") + output.name));
        EXPECT_TRUE(readPositions(std::string("zero/") + output.name).empty()) << output.name;
    }
}

// A radius or point spacing is squared in double precision: the tiniest
// still takes coincident points (in single precision one below about 1e-19
// squares to 0 and takes none). A word that reads as no finite number is a
// syntax error (status 2) that names it, and nothing is written.
TEST(PointCloudMerges, TinyRadiiTakeCoincidentPoints)
{
    const struct {
        std::vector<std::string> args;
        std::string line;
        // The output whose points are counted ("" for none), and how many.
        const char* output;
        size_t points;
        int status;
    } cases[] = {
        // Each output takes its cloud's 4 points and the 4 coincident ones.
        {{"-pmb", "1e-20", "a.pc", "copy.pc", "-o", "m"}, "", "m_a.pc", 8, 0},
        {{"-pmbo", "1e-20", "a.pc", "copy.pc", "-o", "m"}, "", "m_a.pc", 8, 0},
        {{"-pmpt", "1e-30", "0.9", "c.ptc", "copy.ptc", "-o", "m.ptc"},
            "[PROGRESS] Input data size 6, output size 3\n", "", 0, 0},
        // A radius of 0 takes none of the other points.
        {{"-pmb", "0", "a.pc", "-o", "m"}, "", "m_a.pc", 0, 0},
        {{"-pmbo", "0e0", "a.pc", "copy.pc", "-o", "m"}, "", "m_a.pc", 4, 0},
        {{"-pmb", "nan", "a.pc", "-o", "m"}, "Syntax error, -pmb radius nan is not a finite number.\n", "", 0, 2},
        {{"-pmbo", "inf", "a.pc", "copy.pc", "-o", "m"}, "Syntax error, -pmbo radius inf is not a finite number.\n",
            "", 0, 2},
        {{"-pmpt", "1e400", "0.9", "c.ptc", "-o", "m.ptc"},
            "Syntax error, -pmpt point spacing 1e400 is not a finite number.\n", "", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        zrtest::TempDir dir;
        writeCloud(dir.file("a.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 4, 1.0f));
        writeCloud(dir.file("copy.pc"), POINT_SAMPLE_IRRADIANCE, line(0.0f, 4, 1.0f));
        writeCache(dir.file("c.ptc"), {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}}, false);
        writeCache(dir.file("copy.ptc"), {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}}, false);
        const ProgramRun run = runProgram(c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(contains(run.output, c.line)) << run.output;
        if (*c.output) {
            EXPECT_EQ(readPositions(dir.file(c.output)).size(), c.points) << run.output;
        }
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir.file("m_a.pc")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("m.ptc")));
        }
    }
}

TEST(PointCloudMerges, ALoneBoundaryOnlyInputGetsNoShare)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    writeCloud("a.pc", POINT_SAMPLE_PHOTON, line(0.0f, 3, 1.0f));
    zrtest::StdoutCapture capture;
    // No other points: the share is 0 rather than 0 / 0.
    EXPECT_EQ(runBoundaryOnlyMergeAction({"a.pc"}, "./", "m", 5.0f), 0u);
    EXPECT_TRUE(contains(capture.text(), "[INFO]     Point cloud 'a.pc' got 0 extra points (0.00%)\n"))
        << capture.text();
    EXPECT_EQ(readPositions("m_a.pc").size(), 3u);
}

// Clouds c0.pc to c<count - 1>.pc in the current folder, cloud i two photon
// points at x = i and i + 0.4: with radius 0.7 each takes the nearer point
// of the clouds beside it.
std::vector<std::string> writeBoundaryRow(int count)
{
    std::vector<std::string> inputs;
    for (int i = 0; i < count; ++i) {
        inputs.push_back("c" + std::to_string(i) + ".pc");
        writeCloud(inputs.back(), POINT_SAMPLE_PHOTON, {{float(i), 0.0f, 0.0f}, {float(i) + 0.4f, 0.0f, 0.0f}});
    }
    return inputs;
}

// The boundary merge of cloud i of writeBoundaryRow(count), radius 0.7.
std::vector<Point> boundaryRowMerge(int i, int count)
{
    std::vector<Point> expected = {Point(float(i), 0.0f, 0.0f), Point(float(i) + 0.4f, 0.0f, 0.0f)};
    if (i > 0) {
        expected.emplace_back(float(i - 1) + 0.4f, 0.0f, 0.0f);
    }
    if (i + 1 < count) {
        expected.emplace_back(float(i + 1), 0.0f, 0.0f);
    }
    std::sort(expected.begin(), expected.end());
    return expected;
}

TEST(PointCloudMerges, BoundaryMergeOf401InputsWritesTwoBatches)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(mkdir("out", 0777), 0);
    const std::vector<std::string> inputs = writeBoundaryRow(401);
    ASSERT_EQ(runBoundaryMergeAction(inputs, "out/", "m", 0.7f), 0u);
    for (int i : {0, 17, 399, 400}) {
        // Its own two points and the near points of the clouds beside it.
        EXPECT_EQ(readPositions("out/m_c" + std::to_string(i) + ".pc"), boundaryRowMerge(i, 401)) << i;
    }
}

// A batch holds its outputs open (two descriptors each, and one for each
// folder they are in) until it ends: it takes no more than the limit on
// open files leaves room for, down to the lowest limit docs/command-line.md
// names.
TEST(PointCloudMerges, BoundaryMergeBatchesFitTheLimitOnOpenFiles)
{
#if defined(__SANITIZE_ADDRESS__)
    // Its check of a vtable pointer tests the memory through a pipe of its
    // own: at the limit the batches fill, the pipe is not made, and the
    // check reports an object it could not read.
    GTEST_SKIP() << "the sanitizer's memory probe needs descriptors the limit on open files leaves none for";
#endif
    const struct {
        unsigned long long openFiles;
        int inputs;
        // Each input, and so each output, in a folder of its own.
        bool ownFolders;
    } rows[] = {
        // 400 outputs to a batch would hold 800 descriptors.
        {512, 401, false},
        {64, 40, false},
        // The lowest limit: one output to a batch.
        {BOUNDARY_MERGE_LOWEST_OPEN_FILES, 5, false},
        // An output in a folder of its own holds that folder too.
        {24, 12, true},
        {64, 40, true},
        {BOUNDARY_MERGE_LOWEST_OPEN_FILES, 5, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("ulimit -n " + std::to_string(row.openFiles) + ", " + std::to_string(row.inputs) + " inputs"
                     + (row.ownFolders ? " in folders of their own" : ""));
        zrtest::TempDir dir;
        zrtest::ScopedCwd cwd(dir.path());
        ASSERT_EQ(mkdir("out", 0777), 0);
        std::vector<std::string> args = {"-pmb", "0.7"};
        std::vector<std::string> inputs = writeBoundaryRow(row.inputs);
        std::string name = "m";
        if (row.ownFolders) {
            for (std::string& input : inputs) {
                const std::string folder = input.substr(0, input.find('.'));
                ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
                ASSERT_EQ(mkdir(("out/" + folder).c_str(), 0777), 0);
                ASSERT_EQ(rename(input.c_str(), (folder + "/" + input).c_str()), 0);
                input = folder + "/" + input;
            }
            name.clear();
        }
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-od", "out/"});
        if (!name.empty()) {
            args.insert(args.end(), {"-o", name});
        }
        args.push_back("-q");
        ChildSetup setup;
        setup.openFiles = row.openFiles;
        const ProgramRun run = runProgram(args, dir.path(), setup);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(contains(run.output, "Too many open files")) << run.output;
        for (int i = 0; i < row.inputs && run.status == 0; ++i) {
            const std::string output = name.empty() ? "out/" + inputs[size_t(i)] : "out/m_" + inputs[size_t(i)];
            EXPECT_EQ(readPositions(output), boundaryRowMerge(i, row.inputs)) << i;
        }
    }
}

TEST(PointCloudMerges, BoundaryMergeRefusals)
{
    zrtest::TempDir dir;
    zrtest::ScopedCwd cwd(dir.path());
    ASSERT_EQ(mkdir("out", 0777), 0);
    writeCloud("a.pc", POINT_SAMPLE_IRRADIANCE, line(0.0f, 3, 1.0f));
    writeCloud("w.pc", POINT_SAMPLE_BASE, line(0.0f, 3, 1.0f));
    writeCloud("ph.pc", POINT_SAMPLE_PHOTON, line(0.0f, 3, 1.0f));
    writeCloud("p.pc", POINT_SAMPLE_PATH_TRACER, line(0.0f, 3, 1.0f));
    const struct {
        std::vector<std::string> inputs;
        std::string output;
        uint32_t result;
        std::string text;
    } cases[] = {
        {{"w.pc", "a.pc"}, "out/", 0x2000000bu, "[ERROR]    Point cloud w.pc has unsupported type!\n"},
        {{"a.pc", "ph.pc"}, "out/", 0x20000000u, "[ERROR]    Point cloud ph.pc has incompatible type!\n"},
        {{"a.pc", "missing.pc"}, "out/", 0x20000000u, "[ERROR]    Could not load point cloud missing.pc\n"},
        // Seen before any cloud is read.
        {{"a.pc"}, "gone/", 0x20000000u, "[ERROR]    Could not write gone/a.pc: No such file or directory\n"},
        {{"a.pc", "p.pc"}, "out/", 0x20000000u, "[ERROR]    Point cloud p.pc has incompatible type!\n"},
        // Only the first cloud is in the batch: the second is an input.
        {{"ph.pc", "p.pc"}, "", 2u, "[ERROR]    Use the -pmpt command to merge Path Tracer cache files\n"
                                     "[ERROR]    Unable to load point cloud p.pc\n"},
        {{"a.pc", "ph.pc"}, "", 0x2000000bu, "[ERROR]    Point cloud ph.pc has incompatible type (photonPoint)!\n"},
    };
    for (const auto& c : cases) {
        zrtest::StdoutCapture capture;
        uint32_t result;
        if (c.output.empty()) {
            // One batch cloud, the rest inputs only.
            result = mergeBoundaryBatch(c.inputs, {c.inputs[0]}, "out/", "x", 1.0f);
        } else {
            result = runBoundaryMergeAction(c.inputs, c.output, "", 1.0f);
        }
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_TRUE(contains(capture.text(), c.text)) << capture.text();
    }
}

} // namespace
} // namespace zr
