// The vertex storage of one shape: positions, compact normals, uv sets with
// their compact tangent frames, optional colours, the map from source-mesh
// vertices to kept vertices, and extra per-vertex vector sets.
#pragma once

#include "platform/color.h"
#include "platform/half.h"
#include "platform/hugepages.h"
#include "platform/uninitializedallocator.h"
#include "platform/vec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class WorkServer;

// Three half floats: six bytes instead of twelve.
struct HalfVec3 {
    half x, y, z;
};

class VertexList {
public:
    static constexpr uint32_t NO_VERTEX = 0xFFFFFFFFu;
    static constexpr uint32_t NO_UV_SET = 0xFFFFFFFFu;

    // An empty list (inline, like the uv set count: the platform layer reads
    // vertex lists without linking the scene library).
    VertexList() = default;
    explicit VertexList(uint64_t vertexCount, uint32_t uvSetCount = 0, uint64_t sourceVertexCount = 0,
        bool withColors = false);
    ~VertexList() = default;
    VertexList(const VertexList&) = delete;
    VertexList& operator=(const VertexList&) = delete;

    // Releases everything and allocates for the given counts; with 0
    // vertices nothing is allocated and no uv set is made. False, with the
    // list cleared to 0 vertices and an error logged, when memory runs out.
    // With a work server, the fresh arrays are first touched on its threads.
    bool build(uint64_t vertexCount, uint32_t uvSetCount, uint64_t sourceVertexCount, bool withColors,
        WorkServer* server = nullptr, uint32_t threads = 1);
    // Releases every array and empties the set lists; the count stays.
    void clear();

    uint64_t getVertexCount() const { return vertexCount; }
    // The number of uv sets; 0 when the list has none.
    uint32_t getUVSetCount() const { return uint32_t(uvSets.size()); }

    // No range checks on the vertex index.
    const Vec3<float>& getPosition(uint64_t vertex) const { return positions[vertex]; }
    Vec3<float> getNormal(uint64_t vertex) const { return widen(normals[vertex]); }
    Color getColor(uint64_t vertex) const { return colors.empty() ? Color::BLACK : colors[vertex]; }
    // A set beyond the sets answers from set 0 (with a debug message); a
    // list without sets answers a shared (0, 0).
    const Vec2<float>& getUV(uint64_t vertex, uint64_t set) const;
    // (0, 0, 0) for a set that does not exist.
    Vec3<float> getTangent(uint64_t vertex, uint64_t set) const;
    Vec3<float> getBitangent(uint64_t vertex, uint64_t set) const;
    // No range check on either index; see Shape::hasVertexMotion.
    const Vec3<float>& getExtraVector(uint64_t vertex, uint64_t set) const { return extraVectorSets[set][vertex]; }
    uint32_t getExtraVectorSetCount() const { return uint32_t(extraVectorSets.size()); }
    // Appends a set of per-vertex vectors (all zero) and returns its index.
    uint32_t addExtraVectorSet();
    Vec3<float>& extraVector(uint64_t vertex, uint64_t set) { return extraVectorSets[set][vertex]; }

    const std::vector<std::string>& getUVSetNames() const { return uvSetNames; }
    // Index of the first set of that exact name, or NO_UV_SET.
    uint32_t findUVSet(const std::string& name) const;
    // Entry s: the vertex that source vertex s became, NO_VERTEX when none.
    // Null when the list keeps no map.
    const std::vector<uint32_t>* getSourceVertexMap() const
    {
        return sourceVertexMap.empty() ? nullptr : &sourceVertexMap;
    }

    void setVertex(uint64_t vertex, const Vec3<float>& position, const Vec3<float>& normal)
    {
        positions[vertex] = position;
        normals[vertex] = narrow(normal);
    }
    void setUVFrame(uint64_t vertex, uint64_t set, const Vec2<float>& uv, const Vec3<float>& tangent,
        const Vec3<float>& bitangent)
    {
        uvSets[set][vertex] = uv;
        tangentSets[set][vertex] = narrow(tangent);
        bitangentSets[set][vertex] = narrow(bitangent);
    }
    void setColor(uint64_t vertex, const Color& color) { colors[vertex] = color; }
    // Ignored when the list keeps no map or the entry is beyond it.
    void setSourceVertex(uint64_t sourceVertex, uint32_t vertex)
    {
        if (sourceVertex < sourceVertexMap.size()) {
            sourceVertexMap[sourceVertex] = vertex;
        }
    }
    // Resizes the names to the set count, then names set `set`.
    void setUVSetName(uint32_t set, const std::string& name);

    // The uv set used when no named set applies.
    uint32_t defaultUVSet = 0;

    // One pair of floats per vertex in each set; with tangentSets and
    // bitangentSets it always has the uv set count of entries once built.
    std::vector<std::vector<Vec2<float>>> uvSets;

private:
    static HalfVec3 narrow(const Vec3<float>& v) { return {half(v.x), half(v.y), half(v.z)}; }
    static Vec3<float> widen(const HalfVec3& h) { return {float(h.x), float(h.y), float(h.z)}; }

    // Filled in parts on a work server's threads when built with one.
    UninitializedVector<Vec3<float>> positions;
    UninitializedVector<HalfVec3> normals;
    std::vector<std::string> uvSetNames;
    std::vector<UninitializedVector<HalfVec3>> tangentSets;
    std::vector<UninitializedVector<HalfVec3>> bitangentSets;
    UninitializedVector<Color> colors;
    std::vector<uint32_t> sourceVertexMap;
    std::vector<std::vector<Vec3<float>>> extraVectorSets;
    uint64_t vertexCount = 0;
};

} // namespace zr
