// Temporary mesh files for the scene input tests, written through the
// mesh writers.
#pragma once

#include "sceneio/tempmesh.h"
#include "testsupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sceneiotest {

struct MeshSpec {
    uint32_t version = 2;
    std::string name = "mesh";
    bool colors = false;
    std::vector<std::string> uvSetNames;
    // 16 floats per vertex: position, normal, tangent, bitangent, colour.
    std::vector<float> vertices;
    // Two floats per vertex and UV set, vertex after vertex.
    std::vector<float> uvs;
    struct Group {
        std::string material;
        std::vector<uint32_t> indices; // three per triangle
    };
    std::vector<Group> groups;
    float boundsMin[3] = {0.0f, 0.0f, 0.0f};
    float boundsMax[3] = {1.0f, 1.0f, 0.0f};

    uint32_t vertexCount() const { return uint32_t(vertices.size() / 16); }

    // Appends a vertex with position p and normal n (tangent frame zero,
    // colour `c`).
    void addVertex(float px, float py, float pz, float nx = 0.0f, float ny = 0.0f, float nz = 1.0f,
        const float* c = nullptr)
    {
        const float record[16] = {px, py, pz, nx, ny, nz, 0, 0, 0, 0, 0, 0, c ? c[0] : 0.0f, c ? c[1] : 0.0f,
            c ? c[2] : 0.0f, c ? c[3] : 0.0f};
        vertices.insert(vertices.end(), record, record + 16);
    }
};

// The indices of a grid of `columns` x `rows` quads over vertices laid row
// after row, (columns + 1) a row, two triangles a quad: counter-clockwise
// as the vertices run (u right, v up), or the other way with `reversed`.
inline std::vector<uint32_t> gridIndices(uint32_t columns, uint32_t rows, bool reversed = false)
{
    std::vector<uint32_t> indices;
    for (uint32_t j = 0; j < rows; ++j) {
        for (uint32_t i = 0; i < columns; ++i) {
            const uint32_t a = j * (columns + 1) + i, b = a + 1, c = b + columns + 1, d = a + columns + 1;
            if (reversed) {
                indices.insert(indices.end(), {a, d, c, a, c, b});
            } else {
                indices.insert(indices.end(), {a, b, c, a, c, d});
            }
        }
    }
    return indices;
}

// Writes the mesh through the version's writer; false when a write fails.
inline bool writeMesh(const std::string& path, const MeshSpec& spec)
{
    zr::qtm::TempMeshFile file;
    if (!file.open(path, true))
        return false;
    zr::qtm::QuarnTempMeshBase* mesh = nullptr;
    if (spec.version == 1)
        mesh = new zr::qtm::QuarnTempMeshV1;
    else
        mesh = new zr::qtm::QuarnTempMeshV2;
    file.mesh = mesh;
    mesh->bind(file);
    mesh->name = spec.name;
    mesh->vertexCount = spec.vertexCount();
    mesh->uvSetNames = spec.uvSetNames;
    for (const MeshSpec::Group& g : spec.groups)
        mesh->groups.push_back({g.material, uint32_t(g.indices.size() / 3)});
    for (int i = 0; i < 3; ++i) {
        mesh->boundsMin[i] = spec.boundsMin[i];
        mesh->boundsMax[i] = spec.boundsMax[i];
    }
    mesh->setVertexColors(spec.colors);
    mesh->writeHeader();
    const size_t sets = spec.uvSetNames.size();
    for (uint32_t v = 0; v < spec.vertexCount(); ++v) {
        mesh->writeVertex(&spec.vertices[size_t(v) * 16]);
        for (size_t s = 0; s < sets; ++s)
            mesh->writeUV(&spec.uvs[(size_t(v) * sets + s) * 2]);
    }
    for (const MeshSpec::Group& g : spec.groups) {
        for (size_t t = 0; t + 2 < g.indices.size(); t += 3)
            mesh->writeTriangle(&g.indices[t]);
    }
    return file.close();
}

// The bytes of the mesh file.
inline std::string meshBytes(const MeshSpec& spec)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("m.qtm");
    if (!writeMesh(path, spec))
        return std::string();
    return zrtest::readFile(path);
}

// A unit square of two triangles in group "m", one UV set "map1".
inline MeshSpec squareMesh(uint32_t version = 2)
{
    MeshSpec spec;
    spec.version = version;
    spec.name = "square";
    spec.uvSetNames = {"map1"};
    spec.addVertex(0, 0, 0);
    spec.addVertex(1, 0, 0);
    spec.addVertex(1, 1, 0);
    spec.addVertex(0, 1, 0);
    spec.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    spec.groups.push_back({"m", {0, 1, 2, 0, 2, 3}});
    return spec;
}

} // namespace sceneiotest
