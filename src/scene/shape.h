// A mesh: its vertex list, its primitives, its bounds and named metadata.
#pragma once

#include "config/typebase.h"
#include "scene/boundingbox.h"
#include "scene/extradata.h"
#include "scene/namedobjects.h"
#include "scene/triangle.h"
#include "scene/vertexlist.h"

#include <string>
#include <vector>

namespace zr {

class WorkServer;

struct UVBounds {
    float uMin, vMin, uMax, vMax;
};

// Primitives point back to their shape, so a shape is never copied or moved
// once its primitives exist.
class Shape {
public:
    // Owns `vertexList` (may be null). Construction and destruction are
    // inline: the platform layer makes shapes without linking the scene
    // library.
    Shape(const std::string& name_, VertexList* list)
        : vertexList(list), name(name_), extraData(extraUVSlots(list), extraUVSlots(list))
    {
    }
    Shape() : Shape(std::string(), nullptr) {}
    ~Shape()
    {
        metaData.destroy();
        delete vertexList;
    }
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    const std::string& getName() const { return name; }

    // Recomputes the position box and every uv set's extent.
    void computeBounds();
    // The extent of an existing uv set.
    void getUVBounds(uint32_t uvSet, Vec2<float>& min, Vec2<float>& max) const;
    // The vertex list carries per-vertex motion offsets.
    bool hasVertexMotion() const { return vertexList && vertexList->getExtraVectorSetCount() > 0; }
    bool hasMotionOffsets() const { return hasVertexMotion(); }
    // Some primitive's material has a specular photon shader.
    bool anyTriangleFlag() const;

    // The metadata object stored under `key`, or null; the shape owns them.
    ZRCTypeBase* getMetaData(const std::string& key) const { return metaData.find(key); }
    void setMetaData(const std::string& key, ZRCTypeBase* object) { metaData.replace(key, object); }

    std::vector<Triangle> triangles;
    std::vector<LineSegment> extraPrimitives;
    std::vector<Point> points;
    // Owned.
    VertexList* vertexList = nullptr;
    BoundingBox bounds;
    // Added to the box of every instance of the shape.
    float boundsMargin = 0.0f;
    std::vector<UVBounds> uvBounds;
    std::string name;
    // One uv slot and one record slot per uv set after the first.
    IntersectionExtraDataLayout extraData;
    uint32_t reserved = 0;
    NamedObjectMap<ZRCTypeBase> metaData;

private:
    static int extraUVSlots(const VertexList* list)
    {
        const int count = list ? int(list->getUVSetCount()) : 0;
        return count > 1 ? count - 1 : 0;
    }
};

// A shape owning `vertexList`, with one triangle per three indices and the
// matching material; null (with an error logged) when an index is beyond
// the vertex list, the counts do not match or memory runs out. With a
// server (the caller's own) the triangles' room is first touched on
// `threads` threads.
Shape* createTriangleShape(const std::string& name, VertexList* vertexList, const std::vector<uint32_t>& indices,
    const std::vector<MaterialInterface*>& materials, WorkServer* server = nullptr, uint32_t threads = 1);
// A shape owning `vertexList`, with one point per index; null as above.
Shape* createPointShape(const std::string& name, VertexList* vertexList, const std::vector<uint32_t>& indices,
    MaterialInterface* material);

} // namespace zr
