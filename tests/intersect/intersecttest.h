// Scene building and reference helpers shared by the intersection tests.
#pragma once

#include "config/instantiator.h"
#include "scene/instance.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"
#include "schema/adssettings.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <array>
#include <string>
#include <vector>

namespace intersecttest {

using zr::Vec3;

// Flush denormal results and inputs to zero, as the program's main does;
// per thread.
inline void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

using Tri = std::array<Vec3<float>, 3>;

// A shape owning its own vertices: three per triangle, normals from the
// winding.
inline zr::Shape* makeShape(const std::string& name, const std::vector<Tri>& tris,
    zr::MaterialInterface* material = nullptr)
{
    zr::VertexList* list = new zr::VertexList(tris.size() * 3, 1, 0, false);
    std::vector<uint32_t> indices;
    for (size_t i = 0; i < tris.size(); ++i) {
        const Tri& t = tris[i];
        const Vec3<float> e1(t[1].x - t[0].x, t[1].y - t[0].y, t[1].z - t[0].z);
        const Vec3<float> e2(t[2].x - t[0].x, t[2].y - t[0].y, t[2].z - t[0].z);
        Vec3<float> n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        n.normalize();
        for (int k = 0; k < 3; ++k) {
            list->setVertex(3 * i + k, t[k], n);
            indices.push_back(uint32_t(3 * i + k));
        }
    }
    std::vector<zr::MaterialInterface*> materials(tris.size(), material);
    return zr::createTriangleShape(name, list, indices, materials);
}

// Adds an instance of `shape` to the scene and returns it.
inline zr::Instance* addInstance(zr::Scene& scene, const std::string& name, zr::Shape* shape,
    const zr::Mtx4<float>& m, uint32_t flags)
{
    zr::Instance* instance = new zr::Instance(name, m, shape, nullptr, zr::RenderStats(flags));
    scene.addInstance(instance, {}, zr::LIGHT_LINK_NONE);
    return instance;
}

inline zr::Mtx4<float> translation(float x, float y, float z)
{
    zr::Mtx4<float> m = zr::Mtx4<float>::identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

inline zr::Ray makeRay(const Vec3<float>& o, const Vec3<float>& d, uint8_t type = 0)
{
    zr::Ray r;
    r.origin = o;
    r.direction = d;
    r.type = type;
    return r;
}

// Every visibility bit and none of the culling bits.
constexpr uint32_t ALL_VISIBLE = 0x1 | 0x2 | 0x20 | 0x40 | 0x80 | 0xC00 | 0x4000 | 0x10000 | 0x20000;

} // namespace intersecttest

namespace intersecttest {

// The 12 outward-facing triangles of an axis-aligned cube.
inline std::vector<Tri> cubeTris(const Vec3<float>& c, float h)
{
    std::vector<Tri> out;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = -1; side <= 1; side += 2) {
            const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
            Vec3<float> q[4];
            const float s1[4] = {-1, 1, 1, -1}, s2[4] = {-1, -1, 1, 1};
            for (int k = 0; k < 4; ++k) {
                float p[3] = {c.x, c.y, c.z};
                p[axis] += side * h;
                p[a1] += s1[k] * h;
                p[a2] += s2[k] * h;
                q[k] = Vec3<float>(p[0], p[1], p[2]);
            }
            // (a1, a2, axis) is right-handed, so q0 q1 q2 faces +axis.
            if (side > 0) {
                out.push_back(Tri{q[0], q[1], q[2]});
                out.push_back(Tri{q[0], q[2], q[3]});
            } else {
                out.push_back(Tri{q[0], q[2], q[1]});
                out.push_back(Tri{q[0], q[3], q[2]});
            }
        }
    }
    return out;
}

} // namespace intersecttest
