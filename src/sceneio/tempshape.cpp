#include "sceneio/tempshape.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/parallelbatch.h"
#include "platform/vecops.h"
#include "scene/meshificator.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "sceneio/materialconverter.h"
#include "sceneio/tempmesh.h"
#include "sceneio/uvboundmaterial.h"
#include "xml/consoleline.h"

#include <algorithm>
#include <memory>
#include <new>

namespace zr {

using namespace vecops;

namespace {

// Corner normals shorter than this (squared) take the face normal.
constexpr float MIN_NORMAL_SQUARED = 0.01f;
// A tangent or bitangent longer than this (squared) anywhere in the mesh
// makes every triangle keep the file's tangent frames.
constexpr float MIN_FRAME_SQUARED = 1e-5f;
// Smaller meshes are built on the reading thread alone.
constexpr uint32_t PARALLEL_TRIANGLES = 16384;

// The fewest vertices or triangles of one part of a batch.
constexpr size_t PART_RECORDS = 16384;
const char* const SKIPPED = "Degenerated triangle found, skipping it";

Vec3<float> vec3At(const float* record, int offset)
{
    return Vec3<float>(record[offset], record[offset + 1], record[offset + 2]);
}

// The body of a mesh file in memory, as it lies in the file.
struct MeshBody {
    std::unique_ptr<float[]> vertices; // vertex records
    std::unique_ptr<uint32_t[]> triangles; // three indices each, group after group
    size_t recordFloats = 0;
    uint32_t uvOffset = 0;
    uint32_t uvSetCount = 0;
    uint32_t vertexCount = 0;
    // Triangles read whole; fewer than the header's when the file ended.
    uint32_t triangleCount = 0;
    bool withColors = false;

    const float* record(uint32_t v) const { return vertices.get() + size_t(v) * recordFloats; }
};

// One triangle as the mesh builder takes it.
struct TriangleCorners {
    explicit TriangleCorners(uint32_t uvSetCount) : uvs(size_t(uvSetCount) * 3) {}

    Vec3<float> positions[3], normals[3], tangents[3], bitangents[3];
    Color colors[3];
    std::vector<Vec2<float>> uvs; // set-major: set s, corner k at s * 3 + k
};

// The face of the triangle with these (checked) indices: its corner
// positions, and whether it has an area (a NaN face passes on to the mesh
// builder, which reports it).
bool faceOf(const MeshBody& body, const uint32_t* indices, Vec3<float> positions[3], Vec3<float>& face)
{
    for (int k = 0; k < 3; ++k)
        positions[k] = vec3At(body.record(indices[k]), 0);
    face = cross(sub(positions[1], positions[0]), sub(positions[2], positions[0]));
    return !(lengthSquared(face) <= 0.0f);
}

// Gathers the corners of the triangle with these (checked) indices, short
// normals replaced by the face normal; false for a triangle without area.
bool gatherTriangle(const MeshBody& body, const uint32_t* indices, TriangleCorners& out)
{
    Vec3<float> face;
    if (!faceOf(body, indices, out.positions, face))
        return false;
    for (int k = 0; k < 3; ++k) {
        const float* corner = body.record(indices[k]);
        out.normals[k] = vec3At(corner, 3);
        if (lengthSquared(out.normals[k]) < MIN_NORMAL_SQUARED)
            out.normals[k] = normalized(face);
        out.tangents[k] = vec3At(corner, 6);
        out.bitangents[k] = vec3At(corner, 9);
        if (body.withColors)
            out.colors[k] = Color(corner[12], corner[13], corner[14], corner[15]);
        for (uint32_t s = 0; s < body.uvSetCount; ++s) {
            const float* uv = corner + body.uvOffset + 2 * s;
            out.uvs[s * 3 + k] = Vec2<float>(uv[0], uv[1]);
        }
    }
    return true;
}

bool indexInRange(const MeshBody& body, const uint32_t* indices)
{
    return indices[0] < body.vertexCount && indices[1] < body.vertexCount && indices[2] < body.vertexCount;
}

// Adds the triangles one by one in file order; false, rejected, at the first
// bad index or where the triangles end early. `added` turns true once a
// triangle went to the builder.
bool addInOrder(qtm::QuarnTempMeshBase& mesh, const MeshBody& body, meshificator& builder,
    const std::vector<MaterialInterface*>& materials, bool withFrames, bool& added)
{
    TriangleCorners c(body.uvSetCount);
    uint32_t triangleIndex = 0;
    for (size_t g = 0; g < mesh.groups.size(); ++g) {
        for (uint32_t t = 0; t < mesh.groups[g].triangleCount; ++t, ++triangleIndex) {
            if (triangleIndex >= body.triangleCount)
                return mesh.reject("file ends inside the triangles");
            const uint32_t* indices = &body.triangles[3 * size_t(triangleIndex)];
            for (int k = 0; k < 3; ++k) {
                if (indices[k] >= body.vertexCount)
                    return mesh.reject("index %u of triangle %u is not below the vertex count %u", indices[k],
                        triangleIndex, body.vertexCount);
            }
            if (!gatherTriangle(body, indices, c)) {
                logMessage(LOG_DEBUG, 6, "%s", SKIPPED);
                continue;
            }
            const Color* colors = body.withColors ? c.colors : nullptr;
            if (withFrames)
                builder.addTriangleWithTangents(c.positions, c.normals, c.tangents, c.bitangents, c.uvs.data(), colors,
                    indices, materials[g]);
            else
                builder.addTriangle(c.positions, c.normals, c.uvs.data(), colors, indices, materials[g]);
            added = true;
        }
    }
    return true;
}

// Adds the triangles in parts on the server's threads, each at the slot
// addInOrder would give it, with the same messages in the same order: a
// first pass counts what each part keeps, the second fills the slots. False,
// with nothing added, when a part holds a bad index or the triangles end
// early: addInOrder then finds the first fault in file order.
bool addInParts(const qtm::QuarnTempMeshBase& mesh, const MeshBody& body, meshificator& builder,
    const std::vector<MaterialInterface*>& materials, bool withFrames, WorkServer* server, uint32_t threads,
    bool& added)
{
    const size_t triangleCount = mesh.getTriangleCount();
    if (body.triangleCount < triangleCount)
        return false;
    // groupEnd[g]: one past the last triangle of group g.
    std::vector<size_t> groupEnd;
    for (const qtm::TempMeshGroup& group : mesh.groups)
        groupEnd.push_back((groupEnd.empty() ? 0 : groupEnd.back()) + group.triangleCount);
    struct Part {
        size_t kept = 0;
        bool bad = false;
        bool added = false;
        BoundingBox bounds;
        DeferredLog log;
    };
    const size_t parts = partCount(triangleCount, threads, PART_RECORDS);
    std::vector<Part> partState(parts);
    runBatch(server, parts, [&](size_t k) {
        Part& part = partState[k];
        DeferredLog unused;
        for (size_t t = partBegin(triangleCount, parts, k), end = partBegin(triangleCount, parts, k + 1); t < end;
             ++t) {
            const uint32_t* indices = &body.triangles[3 * t];
            if (!indexInRange(body, indices)) {
                part.bad = true;
                return;
            }
            Vec3<float> positions[3], face;
            if (!faceOf(body, indices, positions, face))
                continue;
            part.added = true;
            if (meshificator::keepsTriangle(positions, face, &unused))
                ++part.kept;
        }
    });
    size_t kept = 0;
    for (const Part& part : partState) {
        if (part.bad)
            return false;
        kept += part.kept;
    }
    size_t slot = builder.openSlots(kept, withFrames);
    std::vector<size_t> firstSlot(parts);
    for (size_t k = 0; k < parts; ++k) {
        firstSlot[k] = slot;
        slot += partState[k].kept;
    }
    runBatch(server, parts, [&](size_t k) {
        Part& part = partState[k];
        TriangleCorners c(body.uvSetCount);
        const size_t begin = partBegin(triangleCount, parts, k);
        size_t g = size_t(std::upper_bound(groupEnd.begin(), groupEnd.end(), begin) - groupEnd.begin());
        size_t at = firstSlot[k];
        for (size_t t = begin, end = partBegin(triangleCount, parts, k + 1); t < end; ++t) {
            while (t >= groupEnd[g])
                ++g;
            const uint32_t* indices = &body.triangles[3 * t];
            if (!gatherTriangle(body, indices, c)) {
                part.log.note(LOG_DEBUG, 6, SKIPPED);
                continue;
            }
            Vec3<float> face;
            if (!meshificator::keepsTriangle(c.positions, face, &part.log))
                continue;
            builder.fillSlot(at++, c.positions, c.normals, face, withFrames ? c.tangents : nullptr,
                withFrames ? c.bitangents : nullptr, c.uvs.data(), body.withColors ? c.colors : nullptr, indices,
                materials[g], part.bounds, &part.log);
        }
    });
    for (Part& part : partState) {
        part.log.flush();
        builder.extendBounds(part.bounds);
        added = added || part.added;
    }
    return true;
}

bool collectMaterials(qtm::TempMeshFile& meshFile, MaterialConverterInterface& converter, ZRMutex* converterMutex,
    std::vector<MaterialInterface*>& materials)
{
    const qtm::QuarnTempMeshBase& mesh = *meshFile.mesh;
    for (const qtm::TempMeshGroup& group : mesh.groups) {
        // One lock over the lookup and the registration of a UV-bound
        // variant, so that meshes needing the same variant register it once.
        ScopedLock lock(converterMutex);
        MaterialInterface* material = converter.findMaterial(group.materialName);
        if (!material) {
            logMessage(LOG_ERROR, 6, "Material %s not defined when loading shape %s", group.materialName.c_str(),
                mesh.name.c_str());
            meshFile.failureReason = "material " + group.materialName + " is not defined";
            return false;
        }
        materials.push_back(bindMaterialToUVSets(material, mesh.uvSetNames, converter));
    }
    return true;
}

} // namespace

TempShapeCollector::TempShapeCollector(MaterialConverterInterface* converter_, uint32_t threads_)
    : converter(converter_), converterMutex(createMutex(true, true)), mutex(createMutex(true, true)),
      threads(threads_ ? threads_ : 1)
{
}

uint32_t TempShapeCollector::threadsPerFile() const
{
    // Rounded up: a file that is read alone, or longer than the others,
    // keeps its threads busy once the others are done.
    const uint32_t files = std::max<uint32_t>(1, std::min(itemCount, threads));
    return (threads + files - 1) / files;
}

TempShapeCollector::~TempShapeCollector()
{
    for (Shape* shape : shapes)
        delete shape;
    delete mutex;
    delete converterMutex;
}

void TempShapeCollector::add(uint32_t order, Shape* shape)
{
    std::unique_ptr<Shape> owned(shape);
    ScopedLock lock(mutex);
    // Room first, so that both lists take the entry or neither does.
    if (orders.size() == orders.capacity() || shapes.size() == shapes.capacity()) {
        const size_t grown = std::max<size_t>(8, 2 * shapes.size());
        orders.reserve(grown);
        shapes.reserve(grown);
    }
    owned.release();
    const size_t at = size_t(std::upper_bound(orders.begin(), orders.end(), order) - orders.begin());
    orders.insert(orders.begin() + at, order);
    shapes.insert(shapes.begin() + at, shape);
}

void TempShapeCollector::addToScene(Scene& scene)
{
    // Each shape leaves the list as the scene takes it: a failing handover
    // leaves every shape with exactly one owner.
    for (Shape*& shape : shapes) {
        scene.addShape(shape);
        shape = nullptr;
    }
    shapes.clear();
    orders.clear();
}

CreateTempShapeWork::CreateTempShapeWork(const std::string& path_, TempShapeCollector& collector_)
    : collector(collector_), path(path_), order(collector_.itemCount++)
{
}

bool CreateTempShapeWork::execute()
{
    qtm::TempMeshFile meshFile;
    if (!meshFile.open(path, false)) {
        writeConsoleLine("Error reading " + path);
        errorText = qtm::loadFailureText(meshFile);
        return false;
    }
    if (!qtm::openTempMesh(meshFile)) {
        writeConsoleLine("Error reading header in " + path);
        errorText = qtm::loadFailureText(meshFile);
        return false;
    }
    Shape* shape = nullptr;
    bool built = false;
    try {
        built = buildTempShape(meshFile, *collector.converter, collector.converterMutex, shape,
            collector.threadsPerFile());
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 6, "Out of memory building temporary mesh file %s", path.c_str());
        delete shape;
        meshFile.failureReason = "out of memory";
        errorText = qtm::loadFailureText(meshFile);
        return false;
    }
    meshFile.close();
    if (!built) {
        errorText = qtm::loadFailureText(meshFile);
        return false;
    }
    if (shape)
        collector.add(order, shape);
    else
        logMessage(LOG_WARNING, 6, "Empty mesh '%s' added.", path.c_str());
    return true;
}

bool buildTempShape(qtm::TempMeshFile& meshFile, MaterialConverterInterface& converter, ZRMutex* converterMutex,
    Shape*& shape, uint32_t threads)
{
    shape = nullptr;
    qtm::QuarnTempMeshBase& mesh = *meshFile.mesh;
    const uint32_t uvSetCount = uint32_t(mesh.uvSetNames.size());
    const uint32_t triangleCount = mesh.getTriangleCount();
    if (triangleCount == 0)
        return true;

    const bool withColors = mesh.hasVertexColors();
    meshificator builder(withColors, true, true, true, true, uvSetCount, 0.001f, nullptr, nullptr);
    // This thread owns the server: the file's work is batched from here.
    std::unique_ptr<WorkServer> server;
    if (threads > 1 && triangleCount >= PARALLEL_TRIANGLES) {
        server.reset(new WorkServer(threads, false));
        builder.shareWork(server.get(), threads);
    }
    if (!builder.reserve(triangleCount)) {
        meshFile.failureReason = "out of memory";
        return false;
    }

    std::vector<MaterialInterface*> materials;
    if (!collectMaterials(meshFile, converter, converterMutex, materials))
        return false;

    // Sized by the header only after it was checked against the file size.
    MeshBody body;
    body.recordFloats = size_t(mesh.vertexRecordSize() / sizeof(float));
    body.uvOffset = mesh.uvOffsetInRecord();
    body.uvSetCount = uvSetCount;
    body.vertexCount = mesh.vertexCount;
    body.withColors = withColors;
    body.vertices = freshArray<float>(server.get(), threads, size_t(mesh.vertexCount) * body.recordFloats);
    if (mesh.readVertexRecords(body.vertices.get(), mesh.vertexCount) < mesh.vertexCount)
        return mesh.reject("file ends inside the vertices");
    // One tangent or bitangent anywhere switches the whole mesh to the
    // file's frames.
    const size_t vertexParts = partCount(mesh.vertexCount, threads, PART_RECORDS);
    std::vector<char> partHasFrames(vertexParts, 0);
    runBatch(server.get(), vertexParts, [&](size_t k) {
        for (size_t v = partBegin(mesh.vertexCount, vertexParts, k), end = partBegin(mesh.vertexCount, vertexParts, k + 1);
             v < end; ++v) {
            const float* record = body.record(uint32_t(v));
            if (lengthSquared(vec3At(record, 6)) > MIN_FRAME_SQUARED ||
                lengthSquared(vec3At(record, 9)) > MIN_FRAME_SQUARED) {
                partHasFrames[k] = 1;
                return;
            }
        }
    });
    const bool hasTangentFrames = std::find(partHasFrames.begin(), partHasFrames.end(), 1) != partHasFrames.end();

    body.triangles = freshArray<uint32_t>(server.get(), threads, size_t(triangleCount) * 3);
    body.triangleCount = mesh.readTriangles(body.triangles.get(), triangleCount);
    bool added = false;
    if (!server || !addInParts(mesh, body, builder, materials, hasTangentFrames, server.get(), threads, added)) {
        if (!addInOrder(mesh, body, builder, materials, hasTangentFrames, added))
            return false;
    }
    body.vertices.reset();
    body.triangles.reset();
    if (!added)
        return true;
    std::vector<std::string> uvSetNames = mesh.uvSetNames; // build empties its argument
    shape = builder.build(mesh.name, uvSetNames, mesh.vertexCount);
    return true;
}

} // namespace zr
