/*
 * Collects triangles into parallel lists and turns them into a Shape. Corner k of triangle t sits
 * at entry 3t + k of each per-corner list in use, and its material at entry t, so the lists have
 * to grow and shrink together. A triangle passes keepsTriangle, gets its room from openSlots and
 * is written by fillSlot; appendTriangle runs these three for one triangle, while a threaded
 * caller may run them itself and merge the bounds with extendBounds. shareWork belongs before
 * reserve, whose page touching already uses the server. build comes last: it welds through
 * finalize, regroups the indices with orderTriangles and hands both to createTriangleShape.
 */
#include "scene/meshificator.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/shape.h"
#include "scene/trianglesubdivider.h"
#include "scene/vertexlist.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <new>
#include <utility>

namespace zr {

using namespace vecops;

namespace {

// Also logged when the corners would no longer fit 32-bit numbering, since that case is raised as
// std::bad_alloc too.
const char* const OUT_OF_MEMORY = "Out of memory: Too many triangles. Lower the tessellation settings!";

// The fewest triangles of one part of a batch.
constexpr size_t PART_TRIANGLES = 16384;

// Reserves like std::vector::reserve (throwing when memory runs out) and
// asks for huge pages over the room: first touching fresh memory page by
// page is most of what filling a big mesh's corner lists costs.
template <class T, class A>
void reserveFresh(std::vector<T, A>& v, size_t n)
{
    // The reserve comes first because it may move the vector to a new block, and the advice has to
    // reach that block. It covers the capacity, which may exceed n.
    v.reserve(n);
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

// The room past the vector's end, touched ahead of the appends that fill it.
template <class T, class A>
void touchRoom(WorkServer* server, uint32_t threads, std::vector<T, A>& v)
{
    // Starts at size(), so stored elements are left alone; a full or unallocated vector gives a
    // range of zero bytes.
    touchPages(server, threads, v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

} // namespace

// With a uvSetCount of 0 cornerUVs has no lists, and the loops over the sets do nothing. The
// tolerance is kept squared: 0.01 is stored as 0.0001.
meshificator::meshificator(bool withColors, bool keepSourceIndices_, bool flipNegativeUVArea_,
    bool orthogonalizeFrames_, bool normalizeFrames_, uint32_t uvSetCount_, float weldTolerance,
    const Transform* transform_, DisplacementShaderInterface* displacement_)
    : cornerUVs(uvSetCount_), transform(transform_), displacement(displacement_),
      weldToleranceSquared(weldTolerance * weldTolerance), uvSetCount(uvSetCount_), hasColors(withColors),
      keepSourceIndices(keepSourceIndices_), flipNegativeUVArea(flipNegativeUVArea_),
      orthogonalizeFrames(orthogonalizeFrames_), normalizeFrames(normalizeFrames_)
{
}

// The transform, shader, server and materials are plain pointers that are not deleted here; their
// owners must keep them alive while the builder uses them.
meshificator::~meshificator() = default;

void meshificator::shareWork(WorkServer* server_, uint32_t threads_)
{
    server = server_;
    // A null server or a count of 0 gives one thread, so threads is at least 1.
    threads = server_ && threads_ ? threads_ : 1;
}

// The count is the total for the mesh, not an addition to what is stored, as with
// std::vector::reserve. The tangent lists get no room here; they take theirs from the capacity of
// corners when the first frame arrives.
bool meshificator::reserve(uint64_t triangleCount)
{
    // Catches std::exception, not just std::bad_alloc, because a vector's reserve throws
    // std::length_error for a size beyond its maximum.
    try {
        const uint64_t cornerTotal = triangleCount * 3;
        // The largest count accepted is 1431655765, which gives 4294967295 corners. For a huge
        // count the 64-bit product above may wrap, but this test rejects the count before the
        // product is used.
        if (triangleCount > uint64_t(UINT32_MAX) / 3) {
            throw std::bad_alloc(); // corners are numbered in 32 bits
        }
        reserveFresh(corners, size_t(cornerTotal));
        for (auto& set : cornerUVs) {
            reserveFresh(set, size_t(cornerTotal));
        }
        if (hasColors) {
            reserveFresh(cornerColors, size_t(cornerTotal));
        }
        if (keepSourceIndices) {
            reserveFresh(cornerSourceIndices, size_t(cornerTotal));
        }
        reserveFresh(triangleMaterials, size_t(triangleCount));
        // Filled one corner at a time below; faulted in here on all threads.
        touchRoom(server, threads, corners);
        for (auto& set : cornerUVs) {
            touchRoom(server, threads, set);
        }
        // Without colours or source indices the list was not reserved above, so there is no room
        // to touch.
        touchRoom(server, threads, cornerColors);
        touchRoom(server, threads, cornerSourceIndices);
        touchRoom(server, threads, triangleMaterials);
    } catch (const std::exception&) {
        // Give back what this call could not complete; what is stored stays.
        corners.shrink_to_fit();
        for (auto& set : cornerUVs) {
            set.shrink_to_fit();
        }
        cornerColors.shrink_to_fit();
        cornerSourceIndices.shrink_to_fit();
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
        return false;
    }
    return true;
}

bool meshificator::subdividing() const
{
    return displacement && displacement->mode == 1;
}

// Each size is the smaller of the current and the wanted one, so a list can only shrink. If
// growing from 30 to 33 corners failed halfway, the grown lists return to 30, those still at 30
// stay, and an unused colour list stays empty instead of gaining 30 entries.
void meshificator::rollBack(size_t cornerTotal, size_t triangleTotal)
{
    corners.resize(std::min(corners.size(), cornerTotal));
    for (auto& set : cornerUVs) {
        set.resize(std::min(set.size(), cornerTotal));
    }
    cornerColors.resize(std::min(cornerColors.size(), cornerTotal));
    cornerSourceIndices.resize(std::min(cornerSourceIndices.size(), cornerTotal));
    cornerTangents.resize(std::min(cornerTangents.size(), cornerTotal));
    cornerBitangents.resize(std::min(cornerBitangents.size(), cornerTotal));
    triangleMaterials.resize(std::min(triangleMaterials.size(), triangleTotal));
    cornerCount = uint32_t(corners.size());
}

// The cross product of two edges is as long as twice the area and points by the winding. Corners
// (0,0,0), (2,0,0), (0,2,0) give (0,0,4), length 4, and the face (0,0,1). When the result is
// false, face holds the undivided product and must not be used as a normal.
bool meshificator::keepsTriangle(const Vec3<float> positions[3], Vec3<float>& face, DeferredLog* log)
{
    face = cross(sub(positions[1], positions[0]), sub(positions[2], positions[0]));
    const float length = std::sqrt(dot(face, face));
    if (length <= 0.0f) { // a NaN length goes on to the next test
        logOrNote(log, LOG_DEBUG, 6, "Empty triangle found, skipping it");
        return false;
    }
    if (!std::isfinite(length)) {
        logOrNote(log, LOG_WARNING, 6, "Degenerated triangle found, skipping it");
        return false;
    }
    face = mul(face, 1.0f / length);
    return true;
}

// With 30 corners stored and 2 triangles asked for, the lists grow to 36 and slot 10 is returned.
// If a resize throws, the lists grown before it stay longer; appendTriangle answers that with
// rollBack.
size_t meshificator::openSlots(size_t triangles, bool withTangents)
{
    // Dividing the remaining room avoids the overflow that multiplying triangles by 3 could cause.
    if (triangles > (UINT32_MAX - cornerCount) / 3) {
        throw std::bad_alloc();
    }
    const size_t slot = corners.size() / 3;
    const size_t cornerTotal = corners.size() + 3 * triangles;
    corners.resize(cornerTotal);
    for (auto& set : cornerUVs) {
        set.resize(cornerTotal);
    }
    if (hasColors) {
        cornerColors.resize(cornerTotal);
    }
    if (keepSourceIndices) {
        cornerSourceIndices.resize(cornerTotal);
    }
    triangleMaterials.resize(slot + triangles);
    if (withTangents) {
        // The first frames reserve as much as corners holds, so the tangent lists need not
        // reallocate before corners does.
        if (cornerTangents.empty()) {
            reserveFresh(cornerTangents, corners.capacity());
            reserveFresh(cornerBitangents, corners.capacity());
            touchRoom(server, threads, cornerTangents);
            touchRoom(server, threads, cornerBitangents);
        }
        cornerTangents.resize(cornerTotal);
        cornerBitangents.resize(cornerTotal);
    }
    // Set last, so the count moves only after every list has grown.
    cornerCount = uint32_t(cornerTotal);
    return slot;
}

// Writes by index and never grows a list, so openSlots must have made the slot beforehand. Threads
// filling different slots each need their own partBounds, because extending it is not
// synchronised.
void meshificator::fillSlot(size_t slot, const Vec3<float> positions[3], const Vec3<float> normals[3],
    const Vec3<float>& face, const Vec3<float>* tangents, const Vec3<float>* bitangents, const Vec2<float>* uvs,
    const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material, BoundingBox& partBounds,
    DeferredLog* log)
{
    for (int k = 0; k < 3; ++k) {
        const size_t at = 3 * slot + size_t(k);
        Vec3<float> n = normals[k];
        const float nn = dot(n, n);
        // The limit is on the squared length, so normals shorter than 0.1 are replaced: (0.05,0,0)
        // gives 0.0025 and becomes the face normal, while (0.2,0,0) gives 0.04 and is stored
        // without being normalised. A NaN fails the first comparison and is caught by the second.
        if (nn < 0.01f || !std::isfinite(nn)) {
            logOrNote(log, LOG_WARNING, 6, "Degenerated normal found, setting it to the face normal");
            n = face;
        }
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            // Corner 2 of set 1 is read from uvs[5]. With no uv sets uvs is not read and may be
            // null.
            Vec2<float> uv = uvs[s * 3 + k];
            // Each component is repaired on its own: (NaN, 0.5) becomes (0, 0.5).
            if (!std::isfinite(uv.x)) {
                logOrNote(log, LOG_WARNING, 3, "Invalid UV added to meshificator, setting it to 0");
                uv.x = 0.0f;
            }
            if (!std::isfinite(uv.y)) {
                logOrNote(log, LOG_WARNING, 3, "Invalid UV added to meshificator, setting it to 0");
                uv.y = 0.0f;
            }
            cornerUVs[s][at] = uv;
        }
        // Both indices start as the corner's place in the lists, so a corner that is moved can
        // still find its uvs, colour and source index.
        corners[at] = MeshCorner{positions[k], uint32_t(at), n, uint32_t(at), -1};
        partBounds.extend(positions[k]);
        // Finalisation reads one entry per corner, so a triangle given
        // without colours or source indices still fills its slots.
        if (hasColors) {
            cornerColors[at] = colors ? colors[k] : Color(0.0f, 0.0f, 0.0f, 0.0f);
        }
        if (keepSourceIndices) {
            cornerSourceIndices[at] = sourceIndices ? sourceIndices[k] : VertexList::NO_VERTEX;
        }
        // bitangents is read whenever tangents is given, so the two must come together.
        if (tangents) {
            cornerTangents[at] = tangents[k];
            cornerBitangents[at] = bitangents[k];
        }
    }
    triangleMaterials[slot] = material;
}

// Changes the shared bounds without a lock, so the parts are merged by one thread once they are
// filled.
void meshificator::extendBounds(const BoundingBox& part)
{
    // Kept corners are finite, so a part with any has min <= max; extending
    // by its two corners then keeps, per axis, the first of equal values
    // (a -0 before a +0) as extending corner by corner does.
    if (part.min.x <= part.max.x) {
        bounds.extend(part);
    }
}

bool meshificator::appendTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3],
    const Vec2<float>* uvs, const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material)
{
    Vec3<float> face;
    if (!keepsTriangle(positions, face, nullptr)) {
        return false;
    }
    // openSlots makes the same test for one triangle, so a std::bad_alloc caught below means that
    // memory itself ran out.
    if (cornerCount > UINT32_MAX - 3) {
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
        return false;
    }
    const size_t cornersBefore = corners.size();
    const size_t trianglesBefore = triangleMaterials.size();
    try {
        // No tangent room is asked for, because addTriangleWithTangents appends the frames itself
        // once the triangle is kept.
        const size_t slot = openSlots(1, false);
        fillSlot(slot, positions, normals, face, nullptr, nullptr, uvs, colors, sourceIndices, material, bounds,
            nullptr);
    } catch (const std::bad_alloc&) {
        rollBack(cornersBefore, trianglesBefore);
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
        return false;
    }
    return true;
}

void meshificator::addTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
    const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material)
{
    if (subdividing()) {
        addSubdivided(positions, normals, uvs, colors, sourceIndices, material);
        return;
    }
    // The result is dropped: a skipped triangle shows only in the log.
    appendTriangle(positions, normals, uvs, colors, sourceIndices, material);
}

void meshificator::addTriangleWithTangents(const Vec3<float> positions[3], const Vec3<float> normals[3],
    const Vec3<float> tangents[3], const Vec3<float> bitangents[3], const Vec2<float>* uvs, const Color* colors,
    const uint32_t* sourceIndices, MaterialInterface* material)
{
    if (subdividing()) {
        return;
    }
    // Taken before the append, so that a failure to store the frame also removes the triangle just
    // added.
    const size_t cornersBefore = corners.size();
    const size_t trianglesBefore = triangleMaterials.size();
    if (!appendTriangle(positions, normals, uvs, colors, sourceIndices, material)) {
        return;
    }
    try {
        if (cornerTangents.empty()) {
            reserveFresh(cornerTangents, corners.capacity());
            reserveFresh(cornerBitangents, corners.capacity());
        }
        // The entries are appended, not indexed, so they line up with their corners only while
        // every earlier triangle brought a frame too.
        for (int k = 0; k < 3; ++k) {
            cornerTangents.push_back(tangents[k]);
            cornerBitangents.push_back(bitangents[k]);
        }
    } catch (const std::bad_alloc&) {
        rollBack(cornersBefore, trianglesBefore);
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
    }
}

// Subdivides one triangle and sends each leaf through appendTriangle, so leaves get the same
// checks and repairs as whole triangles. appendTriangle handles its own memory failures; if the
// subdivision runs out of memory, no leaf has been added yet.
void meshificator::addSubdivided(const Vec3<float> positions[3], const Vec3<float> normals[3],
    const Vec2<float>* uvs, const Color* colors, const uint32_t* sourceIndices, MaterialInterface* material)
{
    SubdivisionInput input;
    for (int k = 0; k < 3; ++k) {
        input.positions[k] = positions[k];
        input.normals[k] = normals[k];
        input.uvs[k] = uvSetCount > 0 ? uvs[k] : Vec2<float>(0.0f, 0.0f);
    }
    try {
        TriangleSubdivider subdivider(*displacement);
        // The leaves are plain pointers that nothing here deletes; they are read while the
        // subdivider is still in scope.
        std::vector<const SubdivisionNode*> leaves;
        subdivider.subdivide(input, leaves, true, transform);
        // Room for at least one set keeps the writes to leafUVs[0] to leafUVs[2] in range when the
        // mesh has no uv sets.
        std::vector<Vec2<float>> leafUVs(std::max<uint32_t>(uvSetCount, 1) * 3, Vec2<float>(0.0f, 0.0f));
        for (const SubdivisionNode* leaf : leaves) {
            // The leaves carry the uvs of set 0 only; the other sets get the
            // interpolated uvs of nothing, (0, 0).
            for (int k = 0; k < 3; ++k) {
                leafUVs[k] = leaf->uvs[k];
            }
            // Every leaf takes the source triangle's three colours and source indices as they are,
            // corner by corner.
            appendTriangle(leaf->positions, leaf->normals, leafUVs.data(), colors, sourceIndices, material);
        }
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
    }
}

// Sorts pairs of smallest vertex and triangle number, then gathers by them. Triangles (5,7,9),
// (2,8,5), (2,3,4) give the pairs (2,1), (2,2), (5,0), so the indices become 2 8 5, 2 3 4, 5 7 9.
// The corners inside a triangle keep their order and thus the winding. The outputs must not be the
// input vectors, because they are cleared before the inputs are read again.
void meshificator::orderTriangles(const std::vector<uint32_t>& cornerVertices,
    const std::vector<MaterialInterface*>& materials, std::vector<uint32_t>& indices,
    std::vector<MaterialInterface*>& orderedMaterials, WorkServer* server, uint32_t threads)
{
    if (!server) {
        threads = 1;
    }
    // Triangles that share vertices stay close in memory once the vertices
    // themselves follow the Hilbert curve.
    const size_t triangleCount = std::min(cornerVertices.size() / 3, materials.size());
    // Corners or materials beyond the shorter list are ignored: 10 corners with 4 materials make 3
    // triangles.
    const size_t parts = partCount(triangleCount, threads, PART_TRIANGLES);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    reserveHugePages(order, triangleCount);
    touchRoom(server, threads, order);
    order.resize(triangleCount);
    // Each part writes only its own range of order, so the threads need no lock.
    runBatch(server, parts, [&](size_t k) {
        for (size_t t = partBegin(triangleCount, parts, k), end = partBegin(triangleCount, parts, k + 1); t < end;
             ++t) {
            const uint32_t* v = &cornerVertices[3 * t];
            order[t] = {std::min(v[0], std::min(v[1], v[2])), uint32_t(t)};
        }
    });
    // No two entries are alike: the order is std::sort's on any number of
    // threads.
    std::vector<std::pair<uint32_t, uint32_t>> scratch;
    if (parts > 1) {
        reserveHugePages(scratch, triangleCount);
    }
    parallelSort(server, threads, order, std::less<std::pair<uint32_t, uint32_t>>(), PART_TRIANGLES, scratch);
    indices.clear();
    orderedMaterials.clear();
    reserveFresh(indices, 3 * triangleCount);
    reserveFresh(orderedMaterials, triangleCount);
    touchRoom(server, threads, indices);
    touchRoom(server, threads, orderedMaterials);
    indices.resize(3 * triangleCount);
    orderedMaterials.resize(triangleCount);
    runBatch(server, parts, [&](size_t k) {
        for (size_t t = partBegin(triangleCount, parts, k), end = partBegin(triangleCount, parts, k + 1); t < end;
             ++t) {
            const uint32_t* v = &cornerVertices[3 * size_t(order[t].second)];
            std::copy(v, v + 3, indices.begin() + std::ptrdiff_t(3 * t));
            orderedMaterials[t] = materials[order[t].second];
        }
    });
}

// The vertex list belongs to this method until createTriangleShape returns, and the earlier exits
// delete it. If createTriangleShape throws std::bad_alloc it must not have deleted the list, or
// the handler would delete it twice. uvSetNames is emptied on each return, so callers must not
// count on the names afterwards.
Shape* meshificator::build(const std::string& name, std::vector<std::string>& uvSetNames, uint32_t sourceVertexCount)
{
    VertexList* list = new (std::nothrow) VertexList();
    if (!list) {
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
        uvSetNames.clear();
        return nullptr;
    }
    std::vector<uint32_t> cornerVertices;
    if (!finalize(*list, cornerVertices, sourceVertexCount, name) || list->getVertexCount() == 0) {
        delete list;
        uvSetNames.clear();
        return nullptr;
    }
    // With 3 names and 2 sets the third name is ignored; with fewer names than sets the remaining
    // sets are not named here.
    for (uint32_t i = 0; i < uvSetNames.size() && i < uvSetCount; ++i) {
        list->setUVSetName(i, uvSetNames[i]);
    }
    Shape* shape = nullptr;
    try {
        std::vector<uint32_t> indices;
        std::vector<MaterialInterface*> materials;
        // finalize gives the indices in the order the corners were added, which is why entries 3t
        // to 3t + 2 still match triangleMaterials[t] here.
        orderTriangles(cornerVertices, triangleMaterials, indices, materials, server, threads);
        shape = createTriangleShape(name, list, indices, materials, server, threads);
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 0, "%s", OUT_OF_MEMORY);
        delete list;
        shape = nullptr;
    }
    uvSetNames.clear();
    return shape;
}

} // namespace zr
