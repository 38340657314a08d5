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

Vec3<float> vec3At(const float* record, int offset)
{
    return Vec3<float>(record[offset], record[offset + 1], record[offset + 2]);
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
    ScopedLock lock(mutex);
    const size_t at = size_t(std::upper_bound(orders.begin(), orders.end(), order) - orders.begin());
    orders.insert(orders.begin() + at, order);
    shapes.insert(shapes.begin() + at, shape);
}

void TempShapeCollector::addToScene(Scene& scene)
{
    for (Shape* shape : shapes)
        scene.addShape(shape);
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
    std::vector<float> vertices;
    reserveHugePages(vertices, size_t(mesh.vertexCount) * 16);
    touchPages(server.get(), threads, vertices.data(), vertices.capacity() * sizeof(float));
    vertices.resize(size_t(mesh.vertexCount) * 16, 0.0f);
    std::vector<Vec2<float>> uvs;
    reserveHugePages(uvs, size_t(mesh.vertexCount) * uvSetCount);
    touchPages(server.get(), threads, uvs.data(), uvs.capacity() * sizeof(Vec2<float>));
    uvs.resize(size_t(mesh.vertexCount) * uvSetCount, Vec2<float>(0.0f, 0.0f));
    bool hasTangentFrames = false;
    for (uint32_t v = 0; v < mesh.vertexCount; ++v) {
        float* record = &vertices[size_t(v) * 16];
        mesh.readVertex(record);
        if (lengthSquared(vec3At(record, 6)) > MIN_FRAME_SQUARED ||
            lengthSquared(vec3At(record, 9)) > MIN_FRAME_SQUARED)
            hasTangentFrames = true;
        for (uint32_t s = 0; s < uvSetCount; ++s)
            mesh.readUV(&uvs[size_t(v) * uvSetCount + s].x);
    }
    if (meshFile.failed())
        return mesh.reject("file ends inside the vertices");

    std::vector<Vec2<float>> cornerUVs(size_t(uvSetCount) * 3);
    bool added = false;
    uint32_t triangleIndex = 0;
    for (size_t g = 0; g < mesh.groups.size(); ++g) {
        for (uint32_t t = 0; t < mesh.groups[g].triangleCount; ++t, ++triangleIndex) {
            uint32_t indices[3] = {0, 0, 0};
            mesh.readTriangle(indices);
            if (meshFile.failed())
                return mesh.reject("file ends inside the triangles");
            for (uint32_t index : indices) {
                if (index >= mesh.vertexCount)
                    return mesh.reject("index %u of triangle %u is not below the vertex count %u", index,
                        triangleIndex, mesh.vertexCount);
            }
            const float* corner[3] = {&vertices[size_t(indices[0]) * 16], &vertices[size_t(indices[1]) * 16],
                &vertices[size_t(indices[2]) * 16]};
            Vec3<float> positions[3], normals[3], tangents[3], bitangents[3];
            Color colors[3];
            for (int k = 0; k < 3; ++k) {
                positions[k] = vec3At(corner[k], 0);
                normals[k] = vec3At(corner[k], 3);
                tangents[k] = vec3At(corner[k], 6);
                bitangents[k] = vec3At(corner[k], 9);
                colors[k] = Color(corner[k][12], corner[k][13], corner[k][14], corner[k][15]);
            }
            const Vec3<float> face = cross(sub(positions[1], positions[0]), sub(positions[2], positions[0]));
            // A NaN corner passes on to the mesh builder, which reports it.
            if (lengthSquared(face) <= 0.0f) {
                logMessage(LOG_DEBUG, 6, "Degenerated triangle found, skipping it");
                continue;
            }
            for (Vec3<float>& normal : normals) {
                if (lengthSquared(normal) < MIN_NORMAL_SQUARED)
                    normal = normalized(face);
            }
            for (uint32_t s = 0; s < uvSetCount; ++s) {
                for (int k = 0; k < 3; ++k)
                    cornerUVs[s * 3 + k] = uvs[size_t(indices[k]) * uvSetCount + s];
            }
            const Color* cornerColors = withColors ? colors : nullptr;
            if (hasTangentFrames)
                builder.addTriangleWithTangents(positions, normals, tangents, bitangents, cornerUVs.data(),
                    cornerColors, indices, materials[g]);
            else
                builder.addTriangle(positions, normals, cornerUVs.data(), cornerColors, indices, materials[g]);
            added = true;
        }
    }
    if (!added)
        return true;
    std::vector<std::string> uvSetNames = mesh.uvSetNames; // build empties its argument
    shape = builder.build(mesh.name, uvSetNames, mesh.vertexCount);
    return true;
}

} // namespace zr
