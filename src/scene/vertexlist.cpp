/*
 * Holds per-vertex attributes in separate arrays indexed by vertex, with one uv, tangent and
 * bitangent array for each uv set. build drops the old contents and allocates everything anew, or
 * leaves the list empty on failure. The lookups tolerate a set index that does not exist, but do
 * not check the vertex index.
 */
#include "scene/vertexlist.h"

#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"

#include <algorithm>
#include <new>

namespace zr {

namespace {

// getUV returns a reference, so its fallback needs storage that outlives the call.
const Vec2<float> ZERO_UV{0.0f, 0.0f};
// The fewest vertices of one part of a batch.
constexpr size_t PART_VERTICES = 65536;

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
template <class T, class A>
void release(std::vector<T, A>& v)
{
    std::vector<T, A>().swap(v);
}

// n copies of `value` in room of exactly n, on huge pages and first touched
// on the server's threads: page by page on one thread, the first touch is
// most of what filling a big list costs.
template <class T>
void fill(std::vector<T>& v, size_t n, const T& value, WorkServer* server, uint32_t threads)
{
    reserveHugePages(v, n);
    touchPages(server, threads, v.data(), v.capacity() * sizeof(T));
    v.assign(n, value);
}

// The same, written in parts on the server's threads.
template <class T>
void fill(UninitializedVector<T>& v, size_t n, const T& value, WorkServer* server, uint32_t threads)
{
    reserveHugePages(v, n);
    touchPages(server, threads, v.data(), v.capacity() * sizeof(T));
    // The size must be set before the batch runs: the parts write through iterators into disjoint
    // ranges and cannot grow the vector.
    v.resize(n);
    const size_t parts = server ? partCount(n, threads, PART_VERTICES) : 1;
    runBatch(server, parts, [&](size_t k) {
        std::fill(v.begin() + std::ptrdiff_t(partBegin(n, parts, k)), v.begin() + std::ptrdiff_t(partBegin(n, parts, k + 1)),
            value);
    });
}

} // namespace

// The result of build is dropped here; after a failed allocation the list is empty with a
// vertexCount of 0.
VertexList::VertexList(uint64_t count, uint32_t uvSetCount, uint64_t sourceVertexCount, bool withColors)
{
    build(count, uvSetCount, sourceVertexCount, withColors);
}

void VertexList::clear()
{
    release(positions);
    release(normals);
    release(uvSets);
    release(uvSetNames);
    release(tangentSets);
    release(bitangentSets);
    release(colors);
    release(sourceVertexMap);
    release(extraVectorSets);
}

bool VertexList::build(uint64_t count, uint32_t uvSetCount, uint64_t sourceVertexCount, bool withColors,
    WorkServer* server, uint32_t threads)
{
    clear();
    vertexCount = count;
    // An empty list gets no uv sets, whatever uvSetCount asks for.
    if (count == 0) {
        return true;
    }
    try {
        fill(positions, count, Vec3<float>(0.0f, 0.0f, 0.0f), server, threads);
        fill(normals, count, HalfVec3(), server, threads);
        if (withColors) {
            fill(colors, count, Color(), server, threads);
        }
        if (sourceVertexCount > 0) {
            fill(sourceVertexMap, sourceVertexCount, NO_VERTEX, server, threads);
        }
        // Each array is added empty and filled in place, so no filled array is copied into the
        // outer vector.
        for (uint32_t s = 0; s < uvSetCount; ++s) {
            uvSets.emplace_back();
            fill(uvSets.back(), count, Vec2<float>(), server, threads);
            tangentSets.emplace_back();
            fill(tangentSets.back(), count, HalfVec3(), server, threads);
            bitangentSets.emplace_back();
            fill(bitangentSets.back(), count, HalfVec3(), server, threads);
        }
    } catch (const std::exception&) {
        // Frees the arrays that were already filled, so a failure leaves no partly built list.
        clear();
        logMessage(LOG_ERROR, 0, "Out of memory: cannot hold %llu vertices", (unsigned long long)count);
        vertexCount = 0;
        return false;
    }
    return true;
}

// Asking for set 3 of a list with two sets logs a debug message and reads set 0; a list without
// sets yields (0,0).
const Vec2<float>& VertexList::getUV(uint64_t vertex, uint64_t set) const
{
    if (set < uvSets.size()) {
        return uvSets[set][vertex];
    }
    if (uvSets.empty()) {
        return ZERO_UV;
    }
    logMessage(LOG_DEBUG, 0, "Accessing uvset %d on vertexlist with only %d sets!", int(set), int(uvSets.size()));
    return uvSets[0][vertex];
}

// Unlike getUV, a missing set gives a zero vector instead of set 0. A message is logged only if
// the list has some tangent sets.
Vec3<float> VertexList::getTangent(uint64_t vertex, uint64_t set) const
{
    if (set < tangentSets.size()) {
        return widen(tangentSets[set][vertex]);
    }
    if (!tangentSets.empty()) {
        logMessage(LOG_DEBUG, 0, "Accessing tangentset %d on vertexlist with only %d sets!", int(set),
            int(tangentSets.size()));
    }
    return {0.0f, 0.0f, 0.0f};
}

Vec3<float> VertexList::getBitangent(uint64_t vertex, uint64_t set) const
{
    if (set < bitangentSets.size()) {
        return widen(bitangentSets[set][vertex]);
    }
    if (!bitangentSets.empty()) {
        logMessage(LOG_DEBUG, 0, "Accessing bitangentset %d on vertexlist with only %d sets!", int(set),
            int(bitangentSets.size()));
    }
    return {0.0f, 0.0f, 0.0f};
}

// The set is sized by the current vertexCount, so it belongs after build, which discards earlier
// extra sets. The first one added gets index 0.
uint32_t VertexList::addExtraVectorSet()
{
    extraVectorSets.emplace_back(vertexCount, Vec3<float>(0.0f, 0.0f, 0.0f));
    return uint32_t(extraVectorSets.size() - 1);
}

// The first match wins when two sets share a name.
uint32_t VertexList::findUVSet(const std::string& name) const
{
    for (size_t i = 0; i < uvSetNames.size(); ++i) {
        if (uvSetNames[i] == name) {
            return uint32_t(i);
        }
    }
    return NO_UV_SET;
}

void VertexList::setUVSetName(uint32_t set, const std::string& name)
{
    // Names are allocated on first use, one per uv set. A name for a set that does not exist is
    // ignored.
    uvSetNames.resize(uvSets.size());
    if (set < uvSetNames.size()) {
        uvSetNames[set] = name;
    }
}

} // namespace zr
