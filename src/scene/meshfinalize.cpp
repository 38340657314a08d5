// Welding of collected corners into shared vertices along a 3-D Hilbert
// curve, and the angle-weighted uv tangent frames of the welded mesh.
#include "scene/meshificator.h"

#include "platform/hilbert.h"
#include "platform/hugepages.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "scene/triangle.h"
#include "platform/vecops.h"
#include "scene/vertexlist.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

namespace zr {

using namespace vecops;

// The one-thread and the threaded summation both get their triangle frames through this call, so
// that they add up identical terms.
void computeTriangleTangents(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
    const Vec2<float>& uv0, const Vec2<float>& uv1, const Vec2<float>& uv2, Vec3<float>& tangent,
    Vec3<float>& bitangent, bool flipNegativeUVArea)
{
    computeTangentsFromUVs(p0, p1, p2, uv0, uv1, uv2, tangent, bitangent, flipNegativeUVArea);
}

namespace {

// Ten bits an axis make a grid of 1024 cells a side and keys of 30 bits, which fit an int32_t
// without reaching its sign.
constexpr uint32_t KEY_BITS = 10;

// A triangle's corner weights, its angles over pi; a degenerate angle
// counts as 0, with a warning (logged at once without a deferred log).
void cornerWeights(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2, float weights[3],
    DeferredLog* log)
{
    const Vec3<float> a = normalized(sub(p2, p1));
    const Vec3<float> b = normalized(sub(p0, p2));
    const Vec3<float> c = normalized(sub(p1, p0));
    const auto angle = [](float cosine) {
        // Rounding can leave the dot product of two unit vectors slightly beyond 1 in size, where
        // acos has no value; the clamp keeps it in range.
        return std::acos(std::max(-1.0f, std::min(1.0f, cosine)));
    };
    // The three edges run round the triangle head to tail, so at each corner one of them points in
    // and the other out; the minus sign turns the first round to get the inner angle. In an
    // equilateral triangle dot(b, c) is -0.5, acos(0.5) is a third of pi and the weight is 1/3.
    float angles[3] = {angle(-dot(b, c)), angle(-dot(c, a)), angle(-dot(b, a))};
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(angles[k])) {
            logOrNote(log, LOG_WARNING, 6, "Calculated degenerated angle, setting it to 0");
            angles[k] = 0.0f;
        }
        weights[k] = float(double(angles[k]) / 3.141592653589793);
    }
}
// The fewest corners or vertices of one part of a batch.
constexpr size_t PART_CORNERS = 16384;
// From this many corners on they are sorted by their keys first.
constexpr size_t RADIX_CORNERS = 4096;

// Scales each coordinate to a grid cell and turns the three cells into one place on the curve.
// Points in the same cell share a key, so equal keys don't mean equal positions: CornerLess has to
// order them further.
int32_t hilbertKeyOf(const Vec3<float>& p, const BoundingBox& box)
{
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    const float v[3] = {p.x, p.y, p.z};
    uint32_t q[3];
    for (int axis = 0; axis < 3; ++axis) {
        // In a box from 0 to 10 the coordinate 2.5 gives f = 256, cell 256 of 0 to 1023. A
        // coordinate on the upper face gives 1024 and is clamped to 1023. A NaN fails the test f
        // >= 0 below and goes to cell 0, since converting it to an integer would be undefined.
        const float f = ((v[axis] - lo[axis]) / (hi[axis] - lo[axis])) * float(1u << KEY_BITS);
        // Positions lie strictly inside the enlarged box; clamp anyway so a
        // stray value can never leave the curve's grid.
        q[axis] = f >= 0.0f ? uint32_t(std::min(f, float((1u << KEY_BITS) - 1))) : 0u;
    }
    return int32_t(hilbertIndex(3, KEY_BITS, q));
}

// Orders corners along the curve, then by every attribute, so that corners
// that may weld are neighbours.
struct CornerLess {
    const std::vector<UninitializedVector<Vec2<float>>>* uvs;
    const UninitializedVector<Color>* colors; // null without colours

    // Uvs and colours are looked up through uvIndex here, while welding copies them through
    // cornerNumber, so both must name the same entry for a corner.
    bool operator()(const MeshCorner& a, const MeshCorner& b) const
    {
        if (a.hilbertKey != b.hilbertKey) {
            return a.hilbertKey < b.hilbertKey;
        }
        // The comparisons are exact, not within the weld tolerance: "nearly equal" isn't
        // transitive, and std::sort needs an order that is. Tolerance comes in only later, in
        // startsNewVertex.
        if (a.position.x != b.position.x) return a.position.x < b.position.x;
        if (a.position.y != b.position.y) return a.position.y < b.position.y;
        if (a.position.z != b.position.z) return a.position.z < b.position.z;
        for (const auto& set : *uvs) {
            const Vec2<float>& ua = set[a.uvIndex];
            const Vec2<float>& ub = set[b.uvIndex];
            if (ua.x != ub.x) return ua.x < ub.x;
            if (ua.y != ub.y) return ua.y < ub.y;
        }
        if (colors) {
            // Colours come unchecked from mesh files: NaN sorts last, so the
            // order stays strict even then.
            const Color& ca = (*colors)[a.uvIndex];
            const Color& cb = (*colors)[b.uvIndex];
            const float x[4] = {ca.r, ca.g, ca.b, ca.a};
            const float y[4] = {cb.r, cb.g, cb.b, cb.a};
            for (int i = 0; i < 4; ++i) {
                const bool xNaN = std::isnan(x[i]), yNaN = std::isnan(y[i]);
                if (xNaN || yNaN) {
                    if (xNaN != yNaN) {
                        return yNaN;
                    }
                } else if (x[i] != y[i]) {
                    return x[i] < y[i];
                }
            }
        }
        if (a.normal.x != b.normal.x) return a.normal.x < b.normal.x;
        if (a.normal.y != b.normal.y) return a.normal.y < b.normal.y;
        if (a.normal.z != b.normal.z) return a.normal.z < b.normal.z;
        // Last the order added: corners alike in everything above keep it,
        // so that the order is total and any sort, on any number of threads,
        // gives the same one.
        return a.cornerNumber < b.cornerNumber;
    }
};

bool colorChannelDiffers(float a, float b)
{
    // The tolerance is absolute up to a size of 1 and relative above it. 0.5 and 0.50002 differ,
    // being 2e-5 apart with 1e-5 allowed; 200 and 200.001 don't, as about 2e-3 is allowed there.
    // If either value is NaN the last comparison is false, and the channel counts as equal.
    const float m = std::max(std::fabs(a), std::fabs(b));
    const float tolerance = m > 1.0f ? m * 1e-5f : 1e-5f;
    return std::fabs(a - b) > tolerance;
}

bool colorDiffers(const Color& a, const Color& b)
{
    return colorChannelDiffers(a.r, b.r) || colorChannelDiffers(a.g, b.g) || colorChannelDiffers(a.b, b.b)
        || colorChannelDiffers(a.a, b.a);
}

// Applies fn to each per-vertex array of a welded mesh: positions, normals,
// colours when it has them, and per UV set the uvs and, with frames from
// the file, the tangents and bitangents.
template <class Fn>
void forVertexArrays(WeldedMesh& mesh, bool withColors, uint32_t uvSetCount, const Fn& fn)
{
    fn(mesh.positions);
    fn(mesh.normals);
    if (withColors) {
        fn(mesh.colors);
    }
    // The lists of tangents and bitangents get their entry per UV set even when no frames came in,
    // because buildTangentFrames indexes them by set later.
    mesh.uvs.resize(uvSetCount);
    mesh.tangents.resize(uvSetCount);
    mesh.bitangents.resize(uvSetCount);
    for (uint32_t s = 0; s < uvSetCount; ++s) {
        fn(mesh.uvs[s]);
        if (mesh.hasInputFrames) {
            fn(mesh.tangents[s]);
            fn(mesh.bitangents[s]);
        }
    }
}

} // namespace

// Puts the corners into the order that welding walks, in place. Keys are measured against the
// bounds, so these are enlarged before any key is computed. Small meshes are sorted directly;
// larger ones go through a sort of packed keys that ends in the same order.
void meshificator::sortCorners()
{
    bounds.enlarge(0.01f, 1.002f);
    const size_t n = corners.size();
    const size_t parts = partCount(n, threads, PART_CORNERS);
    // Colours take part only if there is one for each corner. weldSortedCorners makes the same
    // test, and the two must agree: if welding looked at colours that the sort had ignored,
    // corners of equal colour might not be neighbours and would stay apart.
    const bool withColors = hasColors && cornerColors.size() == corners.size();
    const CornerLess less{&cornerUVs, withColors ? &cornerColors : nullptr};
    if (n < RADIX_CORNERS) {
        for (MeshCorner& c : corners) {
            c.hilbertKey = hilbertKeyOf(c.position, bounds);
        }
        std::sort(corners.begin(), corners.end(), less);
        return;
    }
    // The order is total, so any way of sorting gives std::sort's: the
    // keys with the corners' places sorted first, the corners moved once
    // into that order, then the runs of equal keys sorted by the rest.
    std::unique_ptr<uint64_t[]> order = freshArray<uint64_t>(server, threads, n);
    // Each entry holds the key in its high word and the corner's present place in its low word:
    // key 5 at place 7 becomes 0x8000000500000007. Places must therefore fit in 32 bits, as the
    // corner numbers do.
    runBatch(server, parts, [&](size_t k) {
        for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
            const int32_t key = hilbertKeyOf(corners[i].position, bounds);
            corners[i].hilbertKey = key;
            // Biased so that unsigned order is the keys' signed one.
            order[i] = (uint64_t(uint32_t(key) ^ 0x80000000u) << 32) | uint64_t(i);
        }
    });
    {
        // The scratch array lives in this block only, so that its eight bytes a corner are
        // released before the second copy of the corners is allocated.
        std::unique_ptr<uint64_t[]> scratch = freshArray<uint64_t>(server, threads, n);
        sortByHighWord(server, threads, order, scratch, n);
    }
    UninitializedVector<MeshCorner> sorted;
    reserveHugePages(sorted, n);
    touchPages(server, threads, sorted.data(), n * sizeof(MeshCorner));
    sorted.resize(n);
    runBatch(server, parts, [&](size_t k) {
        for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
            // The cast drops the key and leaves the low word, the place the corner had before
            // sorting.
            sorted[i] = corners[uint32_t(order[i])];
        }
    });
    order.reset();
    // Each part takes the runs that begin in it, its bounds moved on to
    // where runs begin, so that no run is sorted by two parts.
    std::vector<size_t> from(parts + 1, n);
    for (size_t k = 0; k < parts; ++k) {
        // Starting no earlier than the part before keeps the bounds ascending when one run covers
        // several parts; the parts inside it are then empty. With keys 3 3 5 5 5 8 and a part due
        // to begin at place 3, the bound moves over the 5s to place 5, so the part before sorts
        // all three of them. The last entry stays n and closes the last part.
        size_t i = std::max(partBegin(n, parts, k), k ? from[k - 1] : 0);
        while (i > 0 && i < n && sorted[i].hilbertKey == sorted[i - 1].hilbertKey) {
            ++i;
        }
        from[k] = i;
    }
    runBatch(server, parts, [&](size_t k) {
        for (size_t i = from[k], end = from[k + 1]; i < end;) {
            size_t j = i + 1;
            while (j < end && sorted[j].hilbertKey == sorted[i].hilbertKey) {
                ++j;
            }
            if (j - i > 1) {
                // The keys are equal throughout the run, so the comparison is decided by position,
                // uvs, colour, normal and finally corner number.
                std::sort(sorted.begin() + std::ptrdiff_t(i), sorted.begin() + std::ptrdiff_t(j), less);
            }
            i = j;
        }
    });
    corners.swap(sorted);
}

// Tells whether corner c is too far from the vertex's first corner in any uv set, colour, position
// or normal. Measuring from the first corner and not from the previous one keeps a chain of tiny
// steps from stretching a vertex without limit. Tangents from the file aren't compared: the first
// corner's frame stands for the whole vertex.
bool meshificator::startsNewVertex(const MeshCorner& c, const MeshCorner& first, bool withColors) const
{
    const uint32_t n = c.cornerNumber;
    for (uint32_t s = 0; s < uvSetCount; ++s) {
        const Vec2<float> d = sub(cornerUVs[s][n], cornerUVs[s][first.uvIndex]);
        // The limit is a squared distance, so uvs weld when they are less than 1e-7 apart: an
        // offset of 2e-7 gives 4e-14 and begins a new vertex, one of 5e-8 gives 2.5e-15 and
        // doesn't.
        if (d.x * d.x + d.y * d.y >= 1e-14f) {
            return true;
        }
    }
    if (withColors && colorDiffers(cornerColors[n], cornerColors[first.uvIndex])) {
        return true;
    }
    // Both distances are held against the squared tolerance, which saves the roots. Because of the
    // >=, a tolerance of 0 separates even identical corners.
    return lengthSquared(sub(c.position, first.position)) >= weldToleranceSquared
        || lengthSquared(sub(c.normal, first.normal)) >= weldToleranceSquared;
}

// Welds in a single walk on the calling thread. The threaded path in weldSortedCorners must fill
// every array with the same values, so a change to the rules here has to be made there as well.
void meshificator::weldInOrder(WeldedMesh& mesh, uint32_t sourceVertexCount, const std::string& name,
    bool withColors, bool withSources) const
{
    const size_t n = corners.size();
    reserveHugePages(mesh.vertexOfCorner, n);
    touchPages(server, threads, mesh.vertexOfCorner.data(), n * sizeof(uint32_t));
    mesh.vertexOfCorner.resize(n);
    // At most a vertex per corner: room for all of them, so that the
    // vertices never move while they are welded.
    reserveHugePages(mesh.vertexStarts, n + 1);
    forVertexArrays(mesh, withColors, uvSetCount, [n](auto& v) { reserveHugePages(v, n); });
    // Source vertices that no corner refers to keep this mark.
    mesh.sourceMap.assign(sourceVertexCount, VertexList::NO_VERTEX);
    bool sourceBeyond = false;
    const MeshCorner* first = nullptr;
    for (size_t i = 0; i < n; ++i) {
        const MeshCorner& c = corners[i];
        const uint32_t number = c.cornerNumber;
        // A new vertex takes all its attributes from the corner that begins it; the corners welded
        // to it later add only their number to the maps.
        if (first == nullptr || startsNewVertex(c, *first, withColors)) {
            first = &c;
            mesh.vertexStarts.push_back(uint32_t(i));
            mesh.positions.push_back(c.position);
            mesh.normals.push_back(c.normal);
            if (withColors) {
                mesh.colors.push_back(cornerColors[number]);
            }
            for (uint32_t s = 0; s < uvSetCount; ++s) {
                mesh.uvs[s].push_back(cornerUVs[s][number]);
                if (mesh.hasInputFrames) {
                    mesh.tangents[s].push_back(cornerTangents[number]);
                    mesh.bitangents[s].push_back(cornerBitangents[number]);
                }
            }
        }
        // The vertex begun last is the current one. If the sorted corners have the numbers 4, 0
        // and 2 and the first two weld, corners 4 and 0 map to vertex 0 and corner 2 to vertex 1,
        // with vertexStarts ending up as 0, 2, 3.
        const uint32_t vertex = uint32_t(mesh.positions.size() - 1);
        mesh.vertexOfCorner[number] = vertex;
        if (withSources) {
            const uint32_t source = cornerSourceIndices[number];
            if (source < sourceVertexCount) {
                mesh.sourceMap[source] = vertex; // a later corner of the walk wins
            } else if (source != VertexList::NO_VERTEX) {
                sourceBeyond = true;
            }
        }
    }
    // The closing entry lets the corners of vertex v be read as the places from vertexStarts[v] up
    // to vertexStarts[v + 1], for the last vertex too.
    mesh.vertexStarts.push_back(uint32_t(n));
    if (sourceBeyond) {
        logMessage(LOG_WARNING, 6, "Mesh %s has source indices beyond its %u source vertices, they are ignored",
            name.c_str(), sourceVertexCount);
    }
}

// Needs the corners as sortCorners left them, and discards whatever the mesh held. With several
// parts it first settles which corners begin a vertex, then counts those to give each part its
// range of vertex numbers, and only then writes the arrays, so that the parts never write to the
// same vertex.
void meshificator::weldSortedCorners(WeldedMesh& mesh, uint32_t sourceVertexCount, const std::string& name) const
{
    const bool withColors = hasColors && cornerColors.size() == corners.size();
    const bool withSources = keepSourceIndices && cornerSourceIndices.size() == corners.size();
    const size_t n = corners.size();
    mesh = WeldedMesh();
    mesh.hasColors = withColors;
    // Frames from the file are used only if both tangents and bitangents have one entry per
    // corner; otherwise buildTangentFrames computes them from the uvs.
    mesh.hasInputFrames = n != 0 && cornerTangents.size() == n && cornerBitangents.size() == n;

    // Each corner is compared with the first corner of the vertex being
    // built, only along the sorted order.
    const size_t parts = partCount(n, threads, PART_CORNERS);
    if (parts <= 1) {
        weldInOrder(mesh, sourceVertexCount, name, withColors, withSources);
        return;
    }
    // In parts: each part first walks its corners as if its first corner
    // began a vertex ...
    std::unique_ptr<uint8_t[]> starts = freshArray<uint8_t>(server, threads, n);
    // For each part, the place of the last corner in it that begins a vertex; the part after it
    // continues from there.
    std::vector<size_t> lastStart(parts);
    runBatch(server, parts, [&](size_t k) {
        size_t first = partBegin(n, parts, k);
        for (size_t i = first, end = partBegin(n, parts, k + 1); i < end; ++i) {
            // i equals first only at the part's first corner, since first stays behind i from then
            // on.
            const bool begins = i == first || startsNewVertex(corners[i], corners[first], withColors);
            starts[i] = begins ? 1 : 0;
            if (begins) {
                first = i;
            }
        }
        lastStart[k] = first;
    });
    // ... then, part after part, the walk is redone from the vertex the part
    // before really ended in, up to the first corner where both walks begin
    // a vertex: from there on they agree.
    for (size_t k = 1; k < parts; ++k) {
        // Parts go in ascending order because each needs the final result of the one before. Take
        // points on a line at 0, 0.6, 1.2 and, in the next part, 1.8, 2.4, 3.0, with a vertex
        // reaching less than 1. Alone, the second part begins vertices at 1.8 and 3.0. Redone from
        // 1.2, it begins one at 2.4 only, as a single walk would.
        size_t first = lastStart[k - 1];
        size_t i = partBegin(n, parts, k);
        const size_t end = partBegin(n, parts, k + 1);
        for (; i < end; ++i) {
            const bool begins = startsNewVertex(corners[i], corners[first], withColors);
            if (begins && starts[i]) {
                break;
            }
            starts[i] = begins ? 1 : 0;
            if (begins) {
                first = i;
            }
        }
        // If the walks never met, the last start found here replaces the part's own guess, and it
        // may even lie in an earlier part. After a break the guess already holds, because both
        // walks agree from that corner on.
        if (i == end) {
            lastStart[k] = first;
        }
    }
    // Each part stores its count one slot further on, so that the running sum turns counts into
    // first numbers: counts of 3, 2 and 4 become 0, 3, 5 and 9, the last being the total.
    std::vector<uint32_t> firstVertex(parts + 1, 0);
    runBatch(server, parts, [&](size_t k) {
        uint32_t count = 0;
        for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
            count += starts[i];
        }
        firstVertex[k + 1] = count;
    });
    for (size_t k = 0; k < parts; ++k) {
        firstVertex[k + 1] += firstVertex[k];
    }
    const size_t vertexCount = firstVertex[parts];

    // The pages are touched by the threads between reserving and resizing, and the pointer is
    // taken only after the reserve, which may have moved the array.
    const auto sized = [&](auto& v, size_t count) {
        reserveHugePages(v, count);
        touchPages(server, threads, v.data(), v.capacity() * sizeof(v[0]));
        v.resize(count);
    };
    sized(mesh.vertexOfCorner, n);
    sized(mesh.vertexStarts, vertexCount + 1);
    forVertexArrays(mesh, withColors, uvSetCount, [&](auto& v) { sized(v, vertexCount); });
    // The walk position after the last corner of each source vertex, 0 for
    // none: a later corner of the walk wins.
    std::unique_ptr<std::atomic<uint32_t>[]> lastOfSource;
    if (withSources) {
        // The array is set to 0 before the corners are walked, because the maximum taken below
        // compares against what is already there.
        lastOfSource.reset(new std::atomic<uint32_t>[sourceVertexCount]);
        const size_t sourceParts = partCount(sourceVertexCount, threads, PART_CORNERS);
        runBatch(server, sourceParts, [&](size_t k) {
            for (size_t s = partBegin(sourceVertexCount, sourceParts, k),
                        end = partBegin(sourceVertexCount, sourceParts, k + 1);
                 s < end; ++s) {
                lastOfSource[s].store(0, std::memory_order_relaxed);
            }
        });
    }
    std::vector<char> sourceBeyond(parts, 0);
    runBatch(server, parts, [&](size_t k) {
        uint32_t next = firstVertex[k];
        // A part's first corners may belong to the last vertex of the part
        // before; the first part's first corner begins a vertex.
        uint32_t vertex = next - 1;
        for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
            const MeshCorner& c = corners[i];
            const uint32_t number = c.cornerNumber;
            // Vertex numbers are handed out from the part's own range, in the order of the walk,
            // which gives the numbering of a single walk.
            if (starts[i]) {
                vertex = next++;
                mesh.vertexStarts[vertex] = uint32_t(i);
                mesh.positions[vertex] = c.position;
                mesh.normals[vertex] = c.normal;
                if (withColors) {
                    mesh.colors[vertex] = cornerColors[number];
                }
                for (uint32_t s = 0; s < uvSetCount; ++s) {
                    mesh.uvs[s][vertex] = cornerUVs[s][number];
                    if (mesh.hasInputFrames) {
                        mesh.tangents[s][vertex] = cornerTangents[number];
                        mesh.bitangents[s][vertex] = cornerBitangents[number];
                    }
                }
            }
            mesh.vertexOfCorner[number] = vertex;
            if (withSources) {
                const uint32_t source = cornerSourceIndices[number];
                if (source < sourceVertexCount) {
                    std::atomic<uint32_t>& last = lastOfSource[source];
                    const uint32_t after = uint32_t(i + 1);
                    uint32_t seen = last.load(std::memory_order_relaxed);
                    // Keeps the largest place on record. A failed exchange reloads seen, and the
                    // loop ends once the entry is no smaller. If corners at places 10 and 40 share
                    // a source vertex, 41 remains whichever thread comes first. Relaxed order is
                    // enough, as no other data is published through the entry.
                    while (seen < after && !last.compare_exchange_weak(seen, after, std::memory_order_relaxed)) {
                    }
                } else if (source != VertexList::NO_VERTEX) {
                    // Each part sets its own byte. The elements are char and not bool because a
                    // vector of bool packs its flags into shared words, which threads can't write
                    // independently.
                    sourceBeyond[k] = 1;
                }
            }
        }
    });
    mesh.vertexStarts[vertexCount] = uint32_t(n);
    if (!withSources) {
        mesh.sourceMap.assign(sourceVertexCount, VertexList::NO_VERTEX);
    } else {
        // This has to follow the batch above: only then are the places final and vertexOfCorner
        // filled. Place after - 1 leads to a corner, and that corner's number to its vertex.
        sized(mesh.sourceMap, sourceVertexCount);
        const size_t sourceParts = partCount(sourceVertexCount, threads, PART_CORNERS);
        runBatch(server, sourceParts, [&](size_t k) {
            for (size_t s = partBegin(sourceVertexCount, sourceParts, k),
                        end = partBegin(sourceVertexCount, sourceParts, k + 1);
                 s < end; ++s) {
                const uint32_t after = lastOfSource[s].load(std::memory_order_relaxed);
                mesh.sourceMap[s] =
                    after ? mesh.vertexOfCorner[corners[after - 1].cornerNumber] : VertexList::NO_VERTEX;
            }
        });
    }
    // The parts only raise flags, so the mesh is reported once however many corners or parts were
    // concerned.
    if (std::find(sourceBeyond.begin(), sourceBeyond.end(), 1) != sourceBeyond.end()) {
        logMessage(LOG_WARNING, 6, "Mesh %s has source indices beyond its %u source vertices, they are ignored",
            name.c_str(), sourceVertexCount);
    }
}

// Leaves frames from the file as they are; otherwise fills every set with weighted sums. These
// sums are neither of unit length nor perpendicular to the normal until finalize passes them
// through repairTangentFrame.
void meshificator::buildTangentFrames(WeldedMesh& mesh) const
{
    if (mesh.hasInputFrames) {
        return;
    }
    const size_t vertexCount = mesh.positions.size();
    for (uint32_t s = 0; s < uvSetCount; ++s) {
        // The arrays get their full size here because the threaded summation writes its results by
        // vertex index.
        for (UninitializedVector<Vec3<float>>* frames : {&mesh.tangents[s], &mesh.bitangents[s]}) {
            reserveHugePages(*frames, vertexCount);
            touchPages(server, threads, frames->data(), frames->capacity() * sizeof(Vec3<float>));
            frames->resize(vertexCount); // every frame is written next
        }
    }
    accumulateTangentFrames(mesh);
}

// Turns the collected corners into the finished vertex list: sort, weld, frames, then copy, each
// step relying on the one before. cornerVertices gains one vertex number per corner, in the order
// the corners were added. Returns false if the list can't be built or memory runs out. The sort
// changes this object's corners and bounds even when a later step fails.
bool meshificator::finalize(VertexList& vertexList, std::vector<uint32_t>& cornerVertices,
    uint32_t sourceVertexCount, const std::string& name)
{
    try {
        sortCorners();
        WeldedMesh mesh;
        weldSortedCorners(mesh, sourceVertexCount, name);
        buildTangentFrames(mesh);

        const size_t vertexCount = mesh.positions.size();
        // The list gets its final size before the batch starts, since the threads then fill its
        // entries by index.
        if (!vertexList.build(vertexCount, uvSetCount, mesh.sourceMap.size(), mesh.hasColors, server, threads)) {
            return false;
        }
        // Every vertex writes only its own entries.
        const size_t parts = partCount(vertexCount, threads, PART_CORNERS);
        runBatch(server, parts, [&](size_t k) {
            for (size_t v = partBegin(vertexCount, parts, k), end = partBegin(vertexCount, parts, k + 1); v < end;
                 ++v) {
                if (mesh.hasColors) {
                    vertexList.setColor(v, mesh.colors[v]);
                }
                for (uint32_t s = 0; s < uvSetCount; ++s) {
                    // Tangent and bitangent are copies, so the repair changes what is stored in
                    // the list and not the mesh; the normal is passed to it by reference.
                    Vec3<float> t = mesh.tangents[s][v];
                    Vec3<float> b = mesh.bitangents[s][v];
                    if (!mesh.hasInputFrames) {
                        // May normalise the normal, which the later sets and
                        // the vertex then keep.
                        repairTangentFrame(mesh.normals[v], t, b, orthogonalizeFrames, normalizeFrames);
                    }
                    vertexList.setUVFrame(v, s, mesh.uvs[s][v], t, b);
                }
                // This must come after the loop over the sets, which may have normalised the
                // normal. Without uv sets, or with frames from the file, the welded normal is
                // stored unchanged.
                vertexList.setVertex(v, mesh.positions[v], mesh.normals[v]);
            }
        });
        for (size_t s = 0; s < mesh.sourceMap.size(); ++s) {
            vertexList.setSourceVertex(s, mesh.sourceMap[s]);
        }
        // An empty target takes over the array without a copy. Otherwise the numbers are appended
        // as they are, counted from 0 for this mesh, with no offset added.
        if (cornerVertices.empty()) {
            cornerVertices.swap(mesh.vertexOfCorner);
        } else {
            cornerVertices.insert(cornerVertices.end(), mesh.vertexOfCorner.begin(), mesh.vertexOfCorner.end());
        }
    } catch (const std::bad_alloc&) {
        // Empties the list, so that a caller isn't left with a partly filled one.
        vertexList.build(0, 0, 0, false);
        logMessage(LOG_ERROR, 0, "Out of memory: Too many triangles. Lower the tessellation settings!");
        return false;
    }
    return true;
}

// Adds triangle after triangle on the calling thread. The threaded path reproduces this order of
// additions, so the two must be changed together.
void meshificator::sumFramesInOrder(WeldedMesh& mesh) const
{
    const size_t vertexCount = mesh.positions.size();
    for (uint32_t s = 0; s < mesh.uvs.size(); ++s) {
        mesh.tangents[s].assign(vertexCount, Vec3<float>(0.0f, 0.0f, 0.0f));
        mesh.bitangents[s].assign(vertexCount, Vec3<float>(0.0f, 0.0f, 0.0f));
    }
    // Three consecutive corner numbers make a triangle, which is why vertexOfCorner is indexed by
    // the order of adding and not by the sorted one.
    const size_t triangleCount = mesh.vertexOfCorner.size() / 3;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* i = &mesh.vertexOfCorner[3 * t];
        const Vec3<float>& p0 = mesh.positions[i[0]];
        const Vec3<float>& p1 = mesh.positions[i[1]];
        const Vec3<float>& p2 = mesh.positions[i[2]];
        float weights[3];
        cornerWeights(p0, p1, p2, weights, nullptr);
        for (size_t s = 0; s < mesh.uvs.size(); ++s) {
            Vec3<float> tangent, bitangent;
            computeTriangleTangents(p0, p1, p2, mesh.uvs[s][i[0]], mesh.uvs[s][i[1]], mesh.uvs[s][i[2]], tangent,
                bitangent, flipNegativeUVArea);
            // One term that isn't finite would spoil the sums of all three vertices for good. Only
            // this uv set is skipped; the triangle still counts in the others.
            if (!isFinite(tangent) || !isFinite(bitangent)) {
                logMessage(LOG_WARNING, 6, "Computed degenerated tangent or bitangent, skipping them");
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                // Weighting by angle makes the sum independent of how a flat face is cut up: a
                // square's corner split into two angles of 45 degrees counts 0.25 + 0.25, as much
                // as the undivided 90 degrees.
                mesh.tangents[s][i[k]] = add(mesh.tangents[s][i[k]], mul(tangent, weights[k]));
                mesh.bitangents[s][i[k]] = add(mesh.bitangents[s][i[k]], mul(bitangent, weights[k]));
            }
        }
    }
}

// Splits the work in two batches so that no vertex is written by two threads: triangles first
// store their terms, then each vertex collects its own. It reads the sorted corners together with
// vertexStarts, so the corners mustn't change after welding.
void meshificator::accumulateTangentFrames(WeldedMesh& mesh) const
{
    const std::vector<uint32_t>& vertexOfCorner = mesh.vertexOfCorner;
    const UninitializedVector<Vec3<float>>& positions = mesh.positions;
    const size_t sets = mesh.uvs.size();
    const size_t triangleCount = vertexOfCorner.size() / 3;
    // A triangle has three corners, so a third of the corner limit gives parts of about the same
    // work.
    const size_t parts = partCount(triangleCount, threads, PART_CORNERS / 3);
    if (parts <= 1) {
        sumFramesInOrder(mesh);
        return;
    }
    // First each triangle's corner weights and per-set frames, in parts ...
    std::unique_ptr<float[]> weights = freshArray<float>(server, threads, 3 * triangleCount);
    // Tangent and bitangent lie side by side, set after set within a triangle: with 2 sets,
    // triangle 5 and set 1 use entries 22 and 23.
    std::unique_ptr<Vec3<float>[]> frames = freshArray<Vec3<float>>(server, threads, 2 * sets * triangleCount);
    std::vector<DeferredLog> logs(parts);
    runBatch(server, parts, [&](size_t part) {
        DeferredLog& log = logs[part];
        for (size_t t = partBegin(triangleCount, parts, part), end = partBegin(triangleCount, parts, part + 1);
             t < end; ++t) {
            const uint32_t i[3] = {vertexOfCorner[3 * t], vertexOfCorner[3 * t + 1], vertexOfCorner[3 * t + 2]};
            cornerWeights(positions[i[0]], positions[i[1]], positions[i[2]], &weights[3 * t], &log);
            for (size_t s = 0; s < sets; ++s) {
                Vec3<float>& tangent = frames[2 * (sets * t + s)];
                Vec3<float>& bitangent = frames[2 * (sets * t + s) + 1];
                computeTriangleTangents(positions[i[0]], positions[i[1]], positions[i[2]], mesh.uvs[s][i[0]],
                    mesh.uvs[s][i[1]], mesh.uvs[s][i[2]], tangent, bitangent, flipNegativeUVArea);
                if (!isFinite(tangent) || !isFinite(bitangent)) {
                    // The bad values stay in the array; the summation below tests for them again
                    // and leaves them out.
                    log.note(LOG_WARNING, 6, "Computed degenerated tangent or bitangent, skipping them");
                }
            }
        }
    });
    // Flushing part by part brings the warnings out in the order of the triangles, however the
    // threads ran.
    for (DeferredLog& log : logs) {
        log.flush();
    }
    // ... then each vertex sums its terms on one thread, in the order of its
    // corners as added: the order in which adding triangle after triangle
    // would have summed them.
    const size_t vertexCount = positions.size();
    const size_t vertexParts = partCount(vertexCount, threads, PART_CORNERS);
    runBatch(server, vertexParts, [&](size_t part) {
        std::vector<uint32_t> numbers;
        for (size_t v = partBegin(vertexCount, vertexParts, part), end = partBegin(vertexCount, vertexParts, part + 1);
             v < end; ++v) {
            numbers.clear();
            for (uint32_t i = mesh.vertexStarts[v]; i < mesh.vertexStarts[v + 1]; ++i) {
                numbers.push_back(corners[i].cornerNumber);
            }
            // Within a vertex the corners lie in sorted order, by attributes before number. Float
            // addition depends on its order, so they are put back into the order of adding to get
            // bit for bit the sum of the one-thread path.
            std::sort(numbers.begin(), numbers.end());
            for (size_t s = 0; s < sets; ++s) {
                Vec3<float> tangentSum(0.0f, 0.0f, 0.0f);
                Vec3<float> bitangentSum(0.0f, 0.0f, 0.0f);
                for (uint32_t number : numbers) {
                    // Corner 17 belongs to triangle 5 and is its third corner, and weights[17] is
                    // its weight, as each triangle stored three in a row. This needs a corner
                    // count that is a multiple of three.
                    const size_t t = number / 3;
                    const Vec3<float>& tangent = frames[2 * (sets * t + s)];
                    const Vec3<float>& bitangent = frames[2 * (sets * t + s) + 1];
                    if (!isFinite(tangent) || !isFinite(bitangent)) {
                        continue;
                    }
                    const float weight = weights[number];
                    tangentSum = add(tangentSum, mul(tangent, weight));
                    bitangentSum = add(bitangentSum, mul(bitangent, weight));
                }
                mesh.tangents[s][v] = tangentSum;
                mesh.bitangents[s][v] = bitangentSum;
            }
        }
    });
}

// Replaces a tangent or bitangent that isn't finite, then makes the frame perpendicular and of
// unit length as the flags ask. The vectors are changed in place, the normal included.
void meshificator::repairTangentFrame(Vec3<float>& normal, Vec3<float>& tangent, Vec3<float>& bitangent,
    bool orthogonalize, bool normalize)
{
    // Both tests are made before anything is replaced, since each repair depends on whether the
    // other vector came in valid.
    const bool tangentValid = isFinite(tangent);
    const bool bitangentValid = isFinite(bitangent);
    if (!tangentValid) {
        logMessage(LOG_WARNING, 6, "Degenerated tangent found, repairing it");
        if (bitangentValid) {
            // The two cross products fit together: with normal (0, 0, 1), bitangent (0, 1, 0)
            // gives tangent (1, 0, 0), and that tangent gives the same bitangent back.
            tangent = cross(bitangent, normal);
        } else {
            // With both lost, any direction perpendicular to the normal will do. Choosing by the
            // larger of x and y keeps the result from being zero unless the normal is: (1, 0, 0)
            // gives (0, 0, -1), and (0, 0, 1) gives (0, 1, 0).
            tangent = std::fabs(normal.x) > std::fabs(normal.y) ? Vec3<float>(normal.z, 0.0f, -normal.x)
                                                                : Vec3<float>(0.0f, normal.z, -normal.y);
            tangent = normalized(tangent);
        }
    }
    if (!bitangentValid) {
        logMessage(LOG_WARNING, 6, "Degenerated bitangent found, repairing it");
        bitangent = cross(normal, tangent);
    }
    if (orthogonalize) {
        const Vec3<float> n = normalized(normal);
        // The tangent loses only its part along the normal, while the bitangent loses its parts
        // along both, so the tangent's direction has priority. No cross product is used here, so a
        // mirrored uv layout keeps its handedness.
        tangent = sub(tangent, mul(n, dot(n, tangent)));
        const Vec3<float> t = normalized(tangent);
        const Vec3<float> b = sub(bitangent, mul(n, dot(n, bitangent)));
        bitangent = sub(b, mul(t, dot(t, b)));
    }
    // This happens whatever the flags say; normalize governs only the tangent and bitangent, which
    // otherwise keep their lengths.
    normal = normalized(normal);
    if (normalize) {
        tangent = normalized(tangent);
        bitangent = normalized(bitangent);
    }
}

} // namespace zr
