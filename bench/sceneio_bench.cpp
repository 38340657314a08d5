// Benchmarks of scene input: the mesh step of a load (pre-opening every
// temporary mesh file for its header, then reading and building the shapes
// on the work server) over 200 version-2 meshes of 50,000 triangles with two
// UV sets, whose groups name 500 materials, on 1, 4 and all threads. Wall
// time and bytes read per second. The files (about 440 MB) are written once
// to a temporary directory. Run by hand.
#include "platform/cputopology.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "platform/workserver.h"
#include "scene/materialinterface.h"
#include "scene/scene.h"
#include "sceneio/materialconverter.h"
#include "sceneio/materialregistry.h"
#include "sceneio/sceneinputs.h"
#include "sceneio/tempmesh.h"
#include "sceneio/tempshape.h"
#include "shading/surfaceshaderinterface.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace zr;

namespace {

constexpr int MESHES = 200;
constexpr int GRID_X = 250;
constexpr int GRID_Y = 100; // 250 x 100 quads: 50,000 triangles
constexpr int MATERIALS = 500;
// Must divide GRID_Y: 100 / 5 gives 20 rows or 10,000 triangles a group, and five groups make up
// the 50,000. With a remainder the groups would cover fewer triangles than are written.
constexpr int GROUPS_PER_MESH = 5;

// Ignores the context and returns constants; it gives the benchmark's materials a surface shader
// to hold.
class PlainSurface : public SurfaceShaderInterface {
public:
    explicit PlainSurface(const std::string& name) : SurfaceShaderInterface(name, nullptr) {}
    void shade(ShaderContext&, Color& out) const override { out = Color::WHITE; }
    void getTransparency(ShaderContext&, Color& out) const override { out = Color::BLACK; }
    void shadeShadow(ShaderContext&, Color& out) const override { out = Color::WHITE; }
};

// Lookups of the mesh step only.
class BenchConverter : public MaterialConverterInterface {
public:
    BenchConverter()
    {
        // The names material0 to material499 must match those writeGridMesh puts into the groups.
        for (int m = 0; m < MATERIALS; ++m) {
            const std::string name = "material" + std::to_string(m);
            registry.registerMaterial(new MaterialInterface(name, new PlainSurface(name), nullptr, nullptr));
        }
    }
    EnvironmentShaderInterface* getConstantEnvironmentShader(const Color&) override { return nullptr; }
    void registerMaterial(MaterialInterface* material) override { registry.registerMaterial(material); }
    // Get and find are the same lookup here; neither adds a fallback of its own for an unknown
    // name.
    MaterialInterface* getMaterial(const std::string& name) override { return registry.findMaterial(name); }
    MaterialInterface* findMaterial(const std::string& name) override { return registry.findMaterial(name); }
    SurfaceShaderInterface* getSurfaceShader(const std::string&) override { return nullptr; }
    EnvironmentShaderInterface* getNamedEnvironmentShader(const std::string&) override { return nullptr; }

    MaterialRegistry registry;
};

// Writes in a fixed order: the descriptive fields, the header, the vertices with their uvs, then
// the triangles. False means the file couldn't be opened or close reported a failure.
bool writeGridMesh(const std::string& path, int index)
{
    qtm::TempMeshFile file;
    if (!file.open(path, true))
        return false;
    auto* mesh = new qtm::QuarnTempMeshV2;
    file.mesh = mesh;
    mesh->bind(file);
    mesh->name = "mesh" + std::to_string(index);
    mesh->vertexCount = (GRID_X + 1) * (GRID_Y + 1);
    mesh->uvSetNames = {"map1", "lightmap"};
    const int rowsPerGroup = GRID_Y / GROUPS_PER_MESH;
    for (int g = 0; g < GROUPS_PER_MESH; ++g) {
        // Deals the materials out across the files: mesh 1 starts at material5 and mesh 100 is
        // back at material0. The 200 * 5 groups thus name each material twice.
        const int material = (index * GROUPS_PER_MESH + g) % MATERIALS;
        mesh->groups.push_back({"material" + std::to_string(material), uint32_t(rowsPerGroup * GRID_X * 2)});
    }
    // The far corner, (2.5, 1, 0), which is the position of the last vertex written below.
    const float boundsMax[3] = {GRID_X * 0.01f, GRID_Y * 0.01f, 0.0f};
    for (int i = 0; i < 3; ++i)
        mesh->boundsMax[i] = boundsMax[i];
    // Name, counts, uv set names, groups and bounds have to be complete by now.
    mesh->writeHeader();
    // Inclusive ends, since a grid has one more point than quads in each direction: 251 * 101 =
    // 25351, the vertexCount given above.
    for (int y = 0; y <= GRID_Y; ++y) {
        for (int x = 0; x <= GRID_X; ++x) {
            const float vertex[16] = {x * 0.01f, y * 0.01f, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
            mesh->writeVertex(vertex);
            const float uv[2] = {float(x) / GRID_X, float(y) / GRID_Y};
            // Written twice, once for each of the two uv set names.
            mesh->writeUV(uv);
            mesh->writeUV(uv);
        }
    }
    const auto id = [](int x, int y) { return uint32_t(y * (GRID_X + 1) + x); };
    // Row by row, so that each group's 10,000 triangles are 20 neighbouring rows.
    for (int y = 0; y < GRID_Y; ++y) {
        for (int x = 0; x < GRID_X; ++x) {
            const uint32_t a[3] = {id(x, y), id(x + 1, y), id(x + 1, y + 1)};
            const uint32_t b[3] = {id(x, y), id(x + 1, y + 1), id(x, y + 1)};
            mesh->writeTriangle(a);
            mesh->writeTriangle(b);
        }
    }
    return file.close();
}

struct MeshFiles {
    std::string directory;
    std::vector<std::string> paths;
    uint64_t bytes = 0;

    MeshFiles()
    {
        directory = FileSystemUtilities::instance()->getTempFileName();
        // The name may already exist as a file, which would stop a directory of that name from
        // being created.
        FileSystemUtilities::instance()->deleteFile(directory);
        FileSystemUtilities::instance()->createDirectory(directory);
        for (int i = 0; i < MESHES; ++i) {
            paths.push_back(directory + "/mesh" + std::to_string(i) + ".qtm");
            if (!writeGridMesh(paths.back(), i))
                std::fprintf(stderr, "cannot write %s\n", paths.back().c_str());
            // The size is the offset of the file's end. A file that can't be opened adds nothing
            // to the byte count.
            FILE* f = FileSystemUtilities::instance()->openFile(paths.back(), false, true);
            if (f) {
                std::fseek(f, 0, SEEK_END);
                bytes += uint64_t(std::ftell(f));
                std::fclose(f);
            }
        }
    }
    ~MeshFiles()
    {
        // The files go first, because a directory has to be empty to be removed.
        for (const std::string& path : paths)
            FileSystemUtilities::instance()->deleteFile(path);
        std::remove(directory.c_str());
    }
};

const MeshFiles& meshFiles()
{
    // Built on the first call and shared by all thread counts, so a run that filters this
    // benchmark out writes nothing. The files are deleted when the program ends.
    static MeshFiles files;
    return files;
}

void BM_MeshStep(benchmark::State& state)
{
    // Fetched ahead of the loop, so writing the files isn't timed.
    const MeshFiles& files = meshFiles();
    // Argument 0 stands for all the cores found.
    const uint32_t threads = state.range(0) > 0 ? uint32_t(state.range(0)) : detectCoreCount();
    Logger::instance().setLevelEnabled(LOG_PROGRESS, false);
    for (auto _ : state) {
        // Converter, inputs, collector and scene are new in each iteration, so nothing carries
        // over from an earlier load. Registering the 500 materials is within the timed span.
        BenchConverter converter;
        SceneInputs inputs;
        std::string errorText;
        if (!readSceneInputs(files.paths, inputs, errorText))
            state.SkipWithError("pre-open failed");
        TempShapeCollector collector(&converter);
        {
            // Lives in a block of its own, so the server is gone before the collector hands its
            // shapes to the scene.
            WorkServer server(threads, false);
            for (const std::string& path : inputs.meshFiles)
                server.addWork(new CreateTempShapeWork(path, collector));
            // Started once all meshes are queued; errors are asked for after the wait, when no
            // work is left that could still report one.
            server.start();
            server.waitUntilDone();
            std::string error;
            if (server.getError(error))
                state.SkipWithError("a mesh failed");
        }
        Scene scene;
        collector.addToScene(scene);
        benchmark::DoNotOptimize(scene.getShapeCount());
    }
    Logger::instance().setLevelEnabled(LOG_PROGRESS, true);
    // Each iteration reads the whole set once. With UseRealTime the rate is bytes per second of
    // wall time.
    state.SetBytesProcessed(int64_t(state.iterations() * files.bytes));
    state.counters["threads"] = threads;
}

} // namespace

BENCHMARK(BM_MeshStep)->Arg(1)->Arg(4)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
