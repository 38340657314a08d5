// Speed of the XML layer: the SAX scene reader over a generated scene of
// 100,000 objects (about 50 MB), writing plus reading back the default
// configuration, and documents whose inclusions cost the most to read.
#include "config/complextype.h"
#include "config/instantiator.h"
#include "config/type.h"
#include "schema/configroot.h"
#include "xml/saxdeserializer.h"
#include "xml/xmldeserializer.h"
#include "xml/xmlserializer.h"
#include "xml/xmlsource.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Record type the SAX reader fills for one Object element. Each field hands `this` to its
// constructor to join the record, and the six field names are the element names SceneFile writes,
// so the two must change together.
class BenchObjectBase : public zr::ZRCComplexType {
public:
    BenchObjectBase()
        : zr::ZRCComplexType("Object"),
          name("name", "", this),
          id("id", 0, this),
          weight("weight", 1.0f, this),
          visible("visible", true, this),
          color("color", zr::Color{1, 1, 1, 1}, this),
          transform("transform", zr::Mtx4<float>::identity(), this)
    {
    }
    zr::ZRCType<std::string> name;
    zr::ZRCType<int> id;
    zr::ZRCType<float> weight;
    zr::ZRCType<bool> visible;
    zr::ZRCType<zr::Color> color;
    zr::ZRCType<zr::Mtx4<float>> transform;
};
using BenchObject = zr::ZRCComplexTypeInstantiator<BenchObjectBase>;

// What stays of an object once it is parsed: BenchFactory copies just the id and the matrix out of
// the full record.
struct BenchCompact : zr::SceneCompactBase {
    int id = 0;
    zr::Mtx4<float> transform;
};

class BenchFactory : public zr::XMLFactoryBase {
public:
    zr::ZRCComplexType* create() override { return new BenchObject; }
    // The cast relies on the record having come from create() of this same factory. The returned
    // object is the caller's to delete, which BM_SAXSceneParse does after each parse.
    zr::SceneCompactBase* createCompact(const zr::ZRCComplexType* record) override
    {
        const auto* object = static_cast<const BenchObject*>(record);
        auto* compact = new BenchCompact;
        compact->id = object->id.value;
        compact->transform = object->transform.value;
        return compact;
    }
};

// Claims a unique name by letting mkstemp create the file, then closes and unlinks it so that just
// the name remains. The suffix is added afterwards because mkstemp needs the six X's at the end of
// its pattern. With an empty suffix the name can serve for a folder.
std::string temporaryPath(const char* suffix)
{
    // An empty TMPDIR counts as unset and falls back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/xmlbenchXXXXXX";
    const int fd = ::mkstemp(&pattern[0]);
    if (fd >= 0)
        ::close(fd);
    ::unlink(pattern.c_str());
    return pattern + suffix;
}

// The generated scene, written once and removed at exit.
struct SceneFile {
    std::string path;
    size_t bytes = 0;

    SceneFile() : path(temporaryPath(".xml"))
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return;
        std::string text = "<?xml version=\"1.0\"?>\n<ZRScene>\n";
        // The longest piece is the head of an object, 184 characters for the last one, so no
        // snprintf call here is cut short.
        char line[256];
        for (int i = 0; i < 100000; ++i) {
            std::snprintf(line, sizeof(line),
                          "\t<Object>\n\t\t<name>object_%06d</name>\n\t\t<id>%d</id>\n"
                          "\t\t<weight>%.6f</weight>\n\t\t<visible>true</visible>\n"
                          "\t\t<color><r>0.5</r><g>0.25</g><b>0.125</b><a>1</a></color>\n"
                          "\t\t<transform>\n",
                          i, i, i * 0.001);
            text += line;
            // Rows differ by object and by row, so the numbers are not all alike: row 1 of object
            // 2 is 2.1, -1.8, 0.3, 0.5.
            for (int r = 0; r < 4; ++r) {
                std::snprintf(line, sizeof(line),
                              "\t\t\t<r><c>%.7f</c><c>%.7f</c><c>%.7f</c><c>%.7f</c></r>\n",
                              r * 0.1 + i, r * 0.2 - i, r * 0.3, 1.0 / (r + 1));
                text += line;
            }
            text += "\t\t</transform>\n\t</Object>\n";
            // Flushing past 1 MiB keeps the buffer near that size instead of holding the whole
            // scene. `bytes` adds up what fwrite reports, and the benchmarks compute their
            // throughput from it.
            if (text.size() > (1 << 20)) {
                bytes += std::fwrite(text.data(), 1, text.size(), file);
                text.clear();
            }
        }
        text += "</ZRScene>\n";
        bytes += std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    ~SceneFile() { std::remove(path.c_str()); }
};

const SceneFile& sceneFile()
{
    // Built on the first call and shared by both SAX benchmarks. They call this ahead of their
    // timed loops, so generating the scene is not measured.
    static SceneFile scene;
    return scene;
}

void BM_SAXSceneParse(benchmark::State& state)
{
    const SceneFile& scene = sceneFile();
    for (auto _ : state) {
        // The reader, its factory and the result vector are made anew in every iteration, so their
        // setup counts towards the time.
        zr::XMLSAXDeserializer reader;
        reader.registerFactory("Object", new BenchFactory);
        std::vector<zr::SceneCompactBase*> results;
        // Reserving for the known object count keeps regrowth of the vector out of the
        // measurement.
        results.reserve(100000);
        // The count is checked as well as the return value, so a parse that drops objects cannot
        // pass for a fast one.
        if (!reader.parseFile(scene.path, results) || results.size() != 100000)
            state.SkipWithError("scene parse failed");
        // The compact objects are deleted inside the timed loop, so freeing them is part of the
        // figure.
        for (zr::SceneCompactBase* compact : results)
            delete compact;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.bytes));
    state.counters["fileMB"] = double(scene.bytes) / 1e6;
}
BENCHMARK(BM_SAXSceneParse)->Unit(benchmark::kMillisecond);

// The same file through a parser that ignores every event: the cost of
// reading and of the library's own parse.
void BM_SAXEventsOnly(benchmark::State& state)
{
    const SceneFile& scene = sceneFile();
    for (auto _ : state) {
        zr::XMLSAXParser parser;
        std::vector<zr::SceneCompactBase*> results;
        // Just the return value is checked, since this parser has no factory that could make
        // objects.
        if (!parser.parseFile(scene.path, results))
            state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(scene.bytes));
}
BENCHMARK(BM_SAXEventsOnly)->Unit(benchmark::kMillisecond);

using Root = zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase>;

void BM_WriteDefaultConfiguration(benchmark::State& state)
{
    const std::string path = temporaryPath(".xml");
    // One tree serves all iterations, so its construction is not timed; each iteration writes to
    // the same path again.
    Root root;
    for (auto _ : state) {
        if (!zr::writeConfigXML(path, root))
            state.SkipWithError("write failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteDefaultConfiguration)->Unit(benchmark::kMicrosecond);

void BM_ReadDefaultConfiguration(benchmark::State& state)
{
    const std::string path = temporaryPath(".xml");
    {
        // The inner scope destroys the tree that wrote the file before timing begins.
        Root root;
        zr::writeConfigXML(path, root);
    }
    for (auto _ : state) {
        // A fresh tree for each read means none starts from values an earlier read left behind.
        // Building and destroying it is therefore timed too.
        Root root;
        if (!zr::readConfigXML(path, root))
            state.SkipWithError("read failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadDefaultConfiguration)->Unit(benchmark::kMicrosecond);

// A document of inclusions, the inclusions each on a line: range 0, 200,000
// text inclusions of a file of one byte (7.8 MB, refused at the bound on
// inclusions); range 1, 300 inclusions of a name behind a chain of 40 links
// in a folder 300 deep (read).
void BM_ReadInclusions(benchmark::State& state)
{
    std::string folder = temporaryPath("");
    ::mkdir(folder.c_str(), 0700);
    // `folder` grows below as the nested folders are made, so the root is kept here for main.xml
    // and for the removal at the end.
    const std::string top = folder;
    std::string href;
    int count = 200000;
    if (state.range(0) == 0) {
        std::FILE* file = std::fopen((folder + "/t.txt").c_str(), "w");
        std::fputs("x", file);
        std::fclose(file);
        href = "t.txt";
    } else {
        count = 300;
        for (int i = 0; i < 300; ++i) {
            folder += "/f" + std::to_string(i);
            // The href follows the folders step by step, relative to main.xml. All 300 parts, f0/
            // to f299/, come to 1,390 characters.
            href += "f" + std::to_string(i) + "/";
            ::mkdir(folder.c_str(), 0700);
        }
        std::FILE* file = std::fopen((folder + "/t.txt").c_str(), "w");
        std::fputs("x", file);
        std::fclose(file);
        for (int i = 1; i <= 40; ++i) {
            // Link n1 points to ../f299/n2, and so on up to n40, which points to t.txt. A relative
            // link resolves from the folder that holds it, f299, so each hop climbs out of that
            // folder and enters it again.
            const std::string next = i < 40 ? "../f299/n" + std::to_string(i + 1) : "t.txt";
            ::symlink(next.c_str(), (folder + "/n" + std::to_string(i)).c_str());
        }
        href += "n1";
    }
    std::string text = "<Root xmlns:xi=\"http://www.w3.org/2001/XInclude\">";
    for (int i = 0; i < count; ++i)
        text += "\n<xi:include href=\"" + href + "\" parse=\"text\"/>";
    text += "</Root>";
    const std::string path = top + "/main.xml";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    for (auto _ : state) {
        zr::xmlsource source(path);
        benchmark::DoNotOptimize(source.isValid());
        // Range 0 must be refused and range 1 must be read. The opposite verdict would mean a
        // different amount of work was timed, so it is reported as an error.
        if (source.isValid() != (state.range(0) == 1))
            state.SkipWithError("unexpected verdict");
    }
    // Removes the whole tree from `top`, since `folder` may by now name the deepest folder. The
    // quotes keep a path with spaces in one piece.
    std::system(("rm -rf '" + top + "'").c_str());
}
BENCHMARK(BM_ReadInclusions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
