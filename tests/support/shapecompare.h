// Bit-for-bit comparison of built meshes, for the tests that build one mesh
// on one and on several threads: an empty text when every array is the
// same, else the first difference found.
#pragma once

#include "scene/shape.h"
#include "scene/vertexlist.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace zrtest {

// Compares the stored bytes, not the values: 0.0f and -0.0f differ, while two NaNs with the same
// bits are the same. Padding bytes inside T would count too.
template <class T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The counts are compared first because the loops below run to a's counts and index b with them.
// Sizes, set names, vertices and source maps follow in that order, and the first mismatch is
// returned.
inline std::string vertexListDifference(const zr::VertexList& a, const zr::VertexList& b)
{
    std::ostringstream out;
    if (a.getVertexCount() != b.getVertexCount() || a.getUVSetCount() != b.getUVSetCount()) {
        out << a.getVertexCount() << " vertices in " << a.getUVSetCount() << " uv sets against "
            << b.getVertexCount() << " in " << b.getUVSetCount();
        return out.str();
    }
    if (a.getUVSetNames() != b.getUVSetNames()) {
        return "the uv set names differ";
    }
    for (uint64_t v = 0; v < a.getVertexCount(); ++v) {
        const char* what = nullptr;
        if (!sameBits(a.getPosition(v), b.getPosition(v))) {
            what = "position";
        } else if (!sameBits(a.getNormal(v), b.getNormal(v))) {
            what = "normal";
        } else if (!sameBits(a.getColor(v), b.getColor(v))) {
            what = "colour";
        }
        // The test of `what` skips the uv sets when the position, normal or colour already
        // differs, and stops at the first set that does, so the earliest finding is the one
        // reported.
        for (uint32_t s = 0; s < a.getUVSetCount() && !what; ++s) {
            if (!sameBits(a.getUV(v, s), b.getUV(v, s))) {
                what = "uv";
            } else if (!sameBits(a.getTangent(v, s), b.getTangent(v, s))) {
                what = "tangent";
            } else if (!sameBits(a.getBitangent(v, s), b.getBitangent(v, s))) {
                what = "bitangent";
            }
        }
        if (what) {
            out << "the " << what << " of vertex " << v << " differs";
            return out.str();
        }
    }
    const std::vector<uint32_t>* mapA = a.getSourceVertexMap();
    const std::vector<uint32_t>* mapB = b.getSourceVertexMap();
    // The first test catches a map present on one side only; after it, a non-null mapA means that
    // mapB can be dereferenced as well.
    if ((mapA == nullptr) != (mapB == nullptr) || (mapA && *mapA != *mapB)) {
        return "the source vertex maps differ";
    }
    return std::string();
}

inline std::string shapeDifference(const zr::Shape& a, const zr::Shape& b)
{
    if (a.getName() != b.getName()) {
        return "the names differ";
    }
    // Two shapes that both lack a vertex list count as equal here, before triangles or bounds are
    // looked at.
    if (!a.vertexList || !b.vertexList) {
        return a.vertexList == b.vertexList ? std::string() : "one shape has no vertex list";
    }
    const std::string vertices = vertexListDifference(*a.vertexList, *b.vertexList);
    if (!vertices.empty()) {
        return vertices;
    }
    std::ostringstream out;
    if (a.triangles.size() != b.triangles.size()) {
        out << a.triangles.size() << " triangles against " << b.triangles.size();
        return out.str();
    }
    for (size_t t = 0; t < a.triangles.size(); ++t) {
        const zr::Triangle& x = a.triangles[t];
        const zr::Triangle& y = b.triangles[t];
        // Corner order matters: a triangle (0, 1, 2) differs from (1, 2, 0), though both cover the
        // same area.
        if (x.getMaterial() != y.getMaterial() || x.getVertexIndex(0) != y.getVertexIndex(0) ||
            x.getVertexIndex(1) != y.getVertexIndex(1) || x.getVertexIndex(2) != y.getVertexIndex(2)) {
            out << "triangle " << t << " differs";
            return out.str();
        }
    }
    if (!sameBits(a.bounds, b.bounds)) {
        return "the bounds differ";
    }
    // The size test comes first, so memcmp never reads past the shorter array.
    if (a.uvBounds.size() != b.uvBounds.size() ||
        std::memcmp(a.uvBounds.data(), b.uvBounds.data(), a.uvBounds.size() * sizeof(zr::UVBounds)) != 0) {
        return "the uv bounds differ";
    }
    return std::string();
}

} // namespace zrtest
