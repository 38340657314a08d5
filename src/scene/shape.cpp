/*
 * Builds shapes from index lists and measures their extents. Both create functions take over the
 * vertex list at once, check the indices before making a primitive, and free the list when they
 * return null. The bounds are computed last, from the vertex list alone, so vertices that no
 * primitive uses count as well.
 */
#include "scene/shape.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "scene/materialinterface.h"

#include <algorithm>
#include <new>

namespace zr {

namespace {

bool specularMaterial(const MaterialInterface* material)
{
    return material && material->photonShader && material->photonShader->specular;
}

// Checks every index against the vertex count before any primitive is made.
bool indicesInRange(const std::string& name, const VertexList* list, const std::vector<uint32_t>& indices)
{
    // Without a vertex list the count is 0, so the first index fails, while an empty index list
    // still passes.
    const uint64_t count = list ? list->getVertexCount() : 0;
    for (uint32_t index : indices) {
        if (index >= count) {
            logMessage(LOG_ERROR, 6, "Mesh %s refers to vertex %u beyond its %llu vertices", name.c_str(), index,
                (unsigned long long)count);
            return false;
        }
    }
    return true;
}

} // namespace

void Shape::computeBounds()
{
    const uint32_t sets = vertexList ? vertexList->getUVSetCount() : 0;
    bounds = BoundingBox();
    // The extents start inverted so that the first vertex sets both ends; with no vertices they
    // stay inverted.
    uvBounds.assign(sets, UVBounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX});
    if (!vertexList) {
        return;
    }
    for (uint64_t v = 0; v < vertexList->getVertexCount(); ++v) {
        bounds.extend(vertexList->getPosition(v));
        for (uint32_t s = 0; s < sets; ++s) {
            const Vec2<float>& uv = vertexList->getUV(v, s);
            UVBounds& b = uvBounds[s];
            b.uMin = std::min(b.uMin, uv.x);
            b.vMin = std::min(b.vMin, uv.y);
            b.uMax = std::max(b.uMax, uv.x);
            b.vMax = std::max(b.vMax, uv.y);
        }
    }
}

void Shape::getUVBounds(uint32_t uvSet, Vec2<float>& min, Vec2<float>& max) const
{
    // Not range-checked: computeBounds must have run, and uvSet must be below the number of sets
    // it found.
    const UVBounds& b = uvBounds[uvSet];
    min = Vec2<float>(b.uMin, b.vMin);
    max = Vec2<float>(b.uMax, b.vMax);
}

bool Shape::anyTriangleFlag() const
{
    for (const Triangle& t : triangles) {
        if (specularMaterial(t.getMaterial())) {
            return true;
        }
    }
    for (const LineSegment& s : extraPrimitives) {
        if (specularMaterial(s.getMaterial())) {
            return true;
        }
    }
    return false;
}

Shape* createTriangleShape(const std::string& name, VertexList* vertexList, const std::vector<uint32_t>& indices,
    const std::vector<MaterialInterface*>& materials, WorkServer* server, uint32_t threads)
{
    const size_t count = indices.size() / 3;
    // Six indices need exactly two materials; seven indices fail whatever the materials.
    if (indices.size() % 3 != 0 || materials.size() != count) {
        logMessage(LOG_ERROR, 6, "Mesh %s has %zu indices for %zu materials", name.c_str(), indices.size(),
            materials.size());
        delete vertexList;
        return nullptr;
    }
    if (!indicesInRange(name, vertexList, indices)) {
        delete vertexList;
        return nullptr;
    }
    Shape* shape = nullptr;
    try {
        shape = new Shape(name, vertexList);
        // The shape owns the list from here on, and clearing the local pointer keeps the handler
        // below from deleting it twice. Had making the shape failed, shape would still be null and
        // the handler would free the list itself.
        vertexList = nullptr;
        reserveHugePages(shape->triangles, count);
        if (server) {
            // This has to happen while the vector is still empty, as filling it would touch the
            // pages on this thread first. The capacity is used so that the whole room is covered.
            touchPages(server, threads, shape->triangles.data(), shape->triangles.capacity() * sizeof(Triangle));
        }
        shape->triangles.reserve(count);
        for (size_t t = 0; t < count; ++t) {
            // Triangle 2, for example, takes indices 6, 7 and 8 and material 2.
            shape->triangles.emplace_back(indices[3 * t], indices[3 * t + 1], indices[3 * t + 2], materials[t], shape);
        }
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 0, "Out of memory: cannot hold the %zu triangles of mesh %s", count, name.c_str());
        delete shape;
        delete vertexList;
        return nullptr;
    }
    shape->computeBounds();
    return shape;
}

Shape* createPointShape(const std::string& name, VertexList* vertexList, const std::vector<uint32_t>& indices,
    MaterialInterface* material)
{
    if (!indicesInRange(name, vertexList, indices)) {
        delete vertexList;
        return nullptr;
    }
    Shape* shape = nullptr;
    try {
        shape = new Shape(name, vertexList);
        // Ownership passes to the shape as in createTriangleShape, so the handler frees the list
        // exactly once.
        vertexList = nullptr;
        shape->points.reserve(indices.size());
        for (uint32_t index : indices) {
            shape->points.emplace_back(index, material, shape);
        }
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 0, "Out of memory: cannot hold the %zu points of %s", indices.size(), name.c_str());
        delete shape;
        delete vertexList;
        return nullptr;
    }
    shape->computeBounds();
    return shape;
}

} // namespace zr
