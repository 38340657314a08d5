// The mesh builder: collects raw triangles as corners, checking and
// repairing them, then welds the corners into shared vertices along a 3-D
// Hilbert curve, builds tangent frames and makes the shape.
#pragma once

#include "platform/color.h"
#include "platform/hugepages.h"
#include "platform/uninitializedallocator.h"
#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class DeferredLog;
class DisplacementShaderInterface;
class MaterialInterface;
class Shape;
class Transform;
class VertexList;
class WorkServer;

// One collected triangle corner.
struct MeshCorner {
    Vec3<float> position;
    // The corner's entry in the per-corner uv, colour, tangent and
    // source-index lists.
    uint32_t uvIndex;
    Vec3<float> normal;
    // The corner's number in the order added.
    uint32_t cornerNumber;
    // Position along the Hilbert curve; -1 until computed.
    int32_t hilbertKey;
};

// The tangent and bitangent of one triangle from its positions and the uvs
// of one set (see computeTangentsFromUVs).
void computeTriangleTangents(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
    const Vec2<float>& uv0, const Vec2<float>& uv1, const Vec2<float>& uv2, Vec3<float>& tangent,
    Vec3<float>& bitangent, bool flipNegativeUVArea);

// The corners welded into vertices, before they go into a vertex list.
struct WeldedMesh {
    // One entry per corner, in the order the corners were added.
    std::vector<uint32_t> vertexOfCorner;
    UninitializedVector<uint32_t> sourceMap;
    UninitializedVector<Vec3<float>> positions;
    UninitializedVector<Vec3<float>> normals;
    UninitializedVector<Color> colors;
    std::vector<UninitializedVector<Vec2<float>>> uvs;
    std::vector<UninitializedVector<Vec3<float>>> tangents;
    std::vector<UninitializedVector<Vec3<float>>> bitangents;
    // Vertex v's corners are the sorted corners vertexStarts[v] to
    // vertexStarts[v + 1] - 1.
    UninitializedVector<uint32_t> vertexStarts;
    bool hasColors = false;
    bool hasInputFrames = false;
};

class meshificator {
public:
    // With a displacement shader of mode 1 every triangle is subdivided and
    // displaced (in the transform's world space when one is given) before
    // it is added. Both pointers may be null.
    meshificator(bool withColors, bool keepSourceIndices, bool flipNegativeUVArea, bool orthogonalizeFrames,
        bool normalizeFrames, uint32_t uvSetCount, float weldTolerance, const Transform* transform,
        DisplacementShaderInterface* displacement);
    ~meshificator();
    meshificator(const meshificator&) = delete;
    meshificator& operator=(const meshificator&) = delete;

    // Runs the per-corner and per-vertex work of reserve() and finalize()
    // (the first touch of the corner lists, the curve keys, the vertices'
    // frames) as batches of `server`, which the calling thread owns, on
    // `threads` threads; null for the calling thread alone. The mesh is the
    // same either way.
    void shareWork(WorkServer* server, uint32_t threads);

    // Room for three corners per triangle in every per-corner list; false,
    // with an error logged, when memory runs out.
    bool reserve(uint64_t triangleCount);

    // uvs: uvSetCount x 3, set-major (set s, corner k at s * 3 + k).
    // colours and sourceIndices: three each, or null.
    void addTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
        const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material);
    // The same with per-corner tangent frames, stored unchanged; dropped
    // while subdividing.
    void addTriangleWithTangents(const Vec3<float> positions[3], const Vec3<float> normals[3],
        const Vec3<float> tangents[3], const Vec3<float> bitangents[3], const Vec2<float>* uvs, const Color* colors,
        const uint32_t* sourceIndices, MaterialInterface* material);
    // The checks and appends; true when the triangle was kept.
    bool appendTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
        const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material);

    // Whether appendTriangle keeps a triangle with these corners (a face of
    // finite, non-zero area): its unit face normal in `face`, else the
    // message of the skipped triangle noted in `log` (at once without one).
    static bool keepsTriangle(const Vec3<float> positions[3], Vec3<float>& face, DeferredLog* log);
    // Adding triangles in parts on several threads, each at the slot a
    // serial run of appendTriangle would give it (not while subdividing).
    // openSlots grows every per-corner list (and with `withTangents` the
    // tangent lists) by `triangles` triangles of undefined corners and
    // returns the first new slot; std::bad_alloc when memory runs out or the
    // corners would no longer be numbered in 32 bits.
    size_t openSlots(size_t triangles, bool withTangents);
    // Stores a triangle that keepsTriangle kept, with the `face` it gave, in
    // `slot`, as appendTriangle does, but grows `partBounds` instead of the
    // bounds and notes its messages in `log` (null: logs them at once).
    // `tangents` and `bitangents` (three each) go to the tangent lists, if
    // given. Threads may fill distinct slots at once.
    void fillSlot(size_t slot, const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec3<float>& face,
        const Vec3<float>* tangents, const Vec3<float>* bitangents, const Vec2<float>* uvs, const Color* colors,
        const uint32_t* sourceIndices, MaterialInterface* material, BoundingBox& partBounds, DeferredLog* log);
    // Grows the bounds by a part's; the parts in slot order give the bounds
    // that appending every triangle would have. An empty part is skipped.
    void extendBounds(const BoundingBox& part);

    // A new shape owned by the caller, or null when no vertex remains (or
    // memory ran out). Empties uvSetNames.
    Shape* build(const std::string& name, std::vector<std::string>& uvSetNames, uint32_t sourceVertexCount);

    // Welds the corners into `vertexList` (created empty by the caller) and
    // appends one vertex index per corner, in the order added. `name` only
    // labels messages. False when memory runs out.
    bool finalize(VertexList& vertexList, std::vector<uint32_t>& cornerVertices, uint32_t sourceVertexCount,
        const std::string& name = std::string());

    // Regroups welded corner indices by triangle, ordered by each triangle's
    // smallest vertex index (ties in the order added), with the matching
    // materials.
    // With a server (the caller's own) the work is shared out over
    // `threads` threads, with the same result.
    static void orderTriangles(const std::vector<uint32_t>& cornerVertices,
        const std::vector<MaterialInterface*>& materials, std::vector<uint32_t>& indices,
        std::vector<MaterialInterface*>& orderedMaterials, WorkServer* server = nullptr, uint32_t threads = 1);

    // The three phases of finalize: enlarge the bounds and sort the corners
    // along the Hilbert curve; walk them into vertices; compute the frames
    // (unless the corners came with their own).
    void sortCorners();
    void weldSortedCorners(WeldedMesh& mesh, uint32_t sourceVertexCount, const std::string& name) const;
    void buildTangentFrames(WeldedMesh& mesh) const;

    // Adds every triangle's angle-weighted uv frame into the mesh's per-set
    // frames, each vertex's terms in the order of its corners as added.
    void accumulateTangentFrames(WeldedMesh& mesh) const;
    // Rebuilds invalid vectors from the normal, optionally orthogonalises
    // and normalises the frame; normalises the normal in place.
    static void repairTangentFrame(Vec3<float>& normal, Vec3<float>& tangent, Vec3<float>& bitangent,
        bool orthogonalize, bool normalize);

    // The per-corner lists grow without zeroing what the corners then fill.
    UninitializedVector<MeshCorner> corners;
    UninitializedVector<Vec3<float>> cornerTangents;
    UninitializedVector<Vec3<float>> cornerBitangents;
    std::vector<UninitializedVector<Vec2<float>>> cornerUVs;
    UninitializedVector<Color> cornerColors;
    UninitializedVector<uint32_t> cornerSourceIndices;
    std::vector<MaterialInterface*> triangleMaterials;
    const Transform* transform;
    DisplacementShaderInterface* displacement;
    uint32_t cornerCount = 0;
    float weldToleranceSquared;
    BoundingBox bounds;
    uint32_t uvSetCount;
    bool hasColors;
    bool keepSourceIndices;
    bool flipNegativeUVArea;
    bool orthogonalizeFrames;
    bool normalizeFrames;

private:
    WorkServer* server = nullptr;
    uint32_t threads = 1;

    bool subdividing() const;
    // weldSortedCorners and accumulateTangentFrames on the calling thread
    // alone, in the order of the corners.
    void weldInOrder(WeldedMesh& mesh, uint32_t sourceVertexCount, const std::string& name, bool withColors,
        bool withSources) const;
    void sumFramesInOrder(WeldedMesh& mesh) const;
    // Whether sorted corner c begins a vertex of its own after the vertex
    // that `first` began.
    bool startsNewVertex(const MeshCorner& c, const MeshCorner& first, bool withColors) const;
    void addSubdivided(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
        const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material);
    // Shrinks every per-corner list back to `cornerTotal` corners.
    void rollBack(size_t cornerTotal, size_t triangleTotal);
};

} // namespace zr
