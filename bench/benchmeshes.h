// Procedural meshes and scene helpers shared by the intersection
// benchmarks.
#pragma once

#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <xmmintrin.h>

#include <cmath>
#include <string>
#include <vector>

namespace benchmeshes {

using zr::Vec3;

// Flush denormal results and inputs to zero, as the program's main does;
// per thread.
inline void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

struct Mesh {
    std::vector<Vec3<float>> positions;
    std::vector<Vec3<float>> normals;
    std::vector<uint32_t> indices;
};

// Adds the mesh as a shape with one instance of render flags `flags`.
// Adds the mesh as a shape of the scene, with no instance of it yet.
inline zr::Shape* addMeshShape(zr::Scene& scene, const std::string& name, const Mesh& mesh)
{
    zr::VertexList* list = new zr::VertexList(mesh.positions.size(), 1, 0, false);
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        list->setVertex(i, mesh.positions[i], mesh.normals[i]);
    }
    std::vector<zr::MaterialInterface*> materials(mesh.indices.size() / 3, nullptr);
    zr::Shape* shape = zr::createTriangleShape(name, list, mesh.indices, materials);
    scene.addShape(shape);
    return shape;
}

inline void addShape(zr::Scene& scene, const std::string& name, const Mesh& mesh, uint32_t flags)
{
    zr::Shape* shape = addMeshShape(scene, name, mesh);
    scene.addInstance(new zr::Instance(name, zr::Mtx4<float>::identity(), shape, nullptr, zr::RenderStats(flags)),
        {}, zr::LIGHT_LINK_NONE);
}

// A closed UV sphere: rings x segments quads, poles as fans.
inline Mesh sphere(const Vec3<float>& c, float r, int rings, int segments)
{
    Mesh m;
    const float pi = 3.14159265f;
    for (int i = 0; i <= rings; ++i) {
        const float theta = pi * float(i) / float(rings);
        for (int j = 0; j < segments; ++j) {
            const float phi = 2 * pi * float(j) / float(segments);
            const Vec3<float> n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            m.positions.emplace_back(c.x + r * n.x, c.y + r * n.y, c.z + r * n.z);
            m.normals.push_back(n);
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const uint32_t a = uint32_t(i * segments + j), b = uint32_t(i * segments + (j + 1) % segments);
            const uint32_t c2 = a + uint32_t(segments), d = b + uint32_t(segments);
            if (i > 0) {
                m.indices.insert(m.indices.end(), {a, b, c2});
            }
            if (i < rings - 1) {
                m.indices.insert(m.indices.end(), {b, d, c2});
            }
        }
    }
    return m;
}

} // namespace benchmeshes
