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
#include <cmath>
#include <new>

namespace zr {

using namespace vecops;

void computeTriangleTangents(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2,
    const Vec2<float>& uv0, const Vec2<float>& uv1, const Vec2<float>& uv2, Vec3<float>& tangent,
    Vec3<float>& bitangent, bool flipNegativeUVArea)
{
    computeTangentsFromUVs(p0, p1, p2, uv0, uv1, uv2, tangent, bitangent, flipNegativeUVArea);
}

namespace {

constexpr uint32_t KEY_BITS = 10;
// The fewest corners or vertices of one part of a batch.
constexpr size_t PART_CORNERS = 16384;

int32_t hilbertKeyOf(const Vec3<float>& p, const BoundingBox& box)
{
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    const float v[3] = {p.x, p.y, p.z};
    uint32_t q[3];
    for (int axis = 0; axis < 3; ++axis) {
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
    const std::vector<std::vector<Vec2<float>>>* uvs;
    const std::vector<Color>* colors; // null without colours

    bool operator()(const MeshCorner& a, const MeshCorner& b) const
    {
        if (a.hilbertKey != b.hilbertKey) {
            return a.hilbertKey < b.hilbertKey;
        }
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
    const float m = std::max(std::fabs(a), std::fabs(b));
    const float tolerance = m > 1.0f ? m * 1e-5f : 1e-5f;
    return std::fabs(a - b) > tolerance;
}

bool colorDiffers(const Color& a, const Color& b)
{
    return colorChannelDiffers(a.r, b.r) || colorChannelDiffers(a.g, b.g) || colorChannelDiffers(a.b, b.b)
        || colorChannelDiffers(a.a, b.a);
}

} // namespace

void meshificator::sortCorners()
{
    bounds.enlarge(0.01f, 1.002f);
    const size_t n = corners.size();
    const size_t parts = partCount(n, threads, PART_CORNERS);
    runBatch(server, parts, [&](size_t k) {
        for (size_t i = partBegin(n, parts, k), end = partBegin(n, parts, k + 1); i < end; ++i) {
            corners[i].hilbertKey = hilbertKeyOf(corners[i].position, bounds);
        }
    });
    const bool withColors = hasColors && cornerColors.size() == corners.size();
    const CornerLess less{&cornerUVs, withColors ? &cornerColors : nullptr};
    // The order is total: the same on any number of threads.
    std::vector<MeshCorner> scratch;
    if (parts > 1) {
        reserveHugePages(scratch, n);
    }
    parallelSort(server, threads, corners, less, PART_CORNERS, scratch);
}

void meshificator::weldSortedCorners(WeldedMesh& mesh, uint32_t sourceVertexCount, const std::string& name) const
{
    const bool withColors = hasColors && cornerColors.size() == corners.size();
    const bool withSources = keepSourceIndices && cornerSourceIndices.size() == corners.size();
    mesh = WeldedMesh();
    mesh.hasColors = withColors;
    mesh.hasInputFrames = !corners.empty() && cornerTangents.size() == corners.size()
        && cornerBitangents.size() == corners.size();
    reserveHugePages(mesh.vertexOfCorner, corners.size());
    touchPages(server, threads, mesh.vertexOfCorner.data(), corners.size() * sizeof(uint32_t));
    mesh.vertexOfCorner.resize(corners.size());
    // At most a vertex per corner: room for all of them, so that the
    // vertices never move while they are welded.
    reserveHugePages(mesh.positions, corners.size());
    reserveHugePages(mesh.normals, corners.size());
    if (withColors) {
        reserveHugePages(mesh.colors, corners.size());
    }
    mesh.sourceMap.assign(sourceVertexCount, VertexList::NO_VERTEX);
    mesh.uvs.resize(uvSetCount);
    mesh.tangents.resize(uvSetCount);
    mesh.bitangents.resize(uvSetCount);
    for (uint32_t s = 0; s < uvSetCount; ++s) {
        reserveHugePages(mesh.uvs[s], corners.size());
        if (mesh.hasInputFrames) {
            reserveHugePages(mesh.tangents[s], corners.size());
            reserveHugePages(mesh.bitangents[s], corners.size());
        }
    }
    bool sourceBeyond = false;

    // Each corner is compared with the first corner of the vertex being
    // built, only along the sorted order.
    const MeshCorner* first = nullptr;
    for (const MeshCorner& c : corners) {
        const uint32_t n = c.cornerNumber;
        bool starts = first == nullptr;
        if (!starts) {
            for (uint32_t s = 0; s < uvSetCount && !starts; ++s) {
                const Vec2<float> d = sub(cornerUVs[s][n], cornerUVs[s][first->uvIndex]);
                starts = d.x * d.x + d.y * d.y >= 1e-14f;
            }
            if (!starts && withColors) {
                starts = colorDiffers(cornerColors[n], cornerColors[first->uvIndex]);
            }
            if (!starts) {
                starts = lengthSquared(sub(c.position, first->position)) >= weldToleranceSquared
                    || lengthSquared(sub(c.normal, first->normal)) >= weldToleranceSquared;
            }
        }
        if (starts) {
            first = &c;
            mesh.positions.push_back(c.position);
            mesh.normals.push_back(c.normal);
            if (withColors) {
                mesh.colors.push_back(cornerColors[n]);
            }
            for (uint32_t s = 0; s < uvSetCount; ++s) {
                mesh.uvs[s].push_back(cornerUVs[s][n]);
                if (mesh.hasInputFrames) {
                    mesh.tangents[s].push_back(cornerTangents[n]);
                    mesh.bitangents[s].push_back(cornerBitangents[n]);
                }
            }
        }
        const uint32_t vertex = uint32_t(mesh.positions.size() - 1);
        mesh.vertexOfCorner[n] = vertex;
        if (withSources) {
            const uint32_t source = cornerSourceIndices[n];
            if (source < sourceVertexCount) {
                mesh.sourceMap[source] = vertex; // a later corner of the walk wins
            } else if (source != VertexList::NO_VERTEX) {
                sourceBeyond = true;
            }
        }
    }
    if (sourceBeyond) {
        logMessage(LOG_WARNING, 6, "Mesh %s has source indices beyond its %u source vertices, they are ignored",
            name.c_str(), sourceVertexCount);
    }
}

void meshificator::buildTangentFrames(WeldedMesh& mesh) const
{
    if (mesh.hasInputFrames) {
        return;
    }
    const size_t vertexCount = mesh.positions.size();
    for (uint32_t s = 0; s < uvSetCount; ++s) {
        for (std::vector<Vec3<float>>* frames : {&mesh.tangents[s], &mesh.bitangents[s]}) {
            reserveHugePages(*frames, vertexCount);
            touchPages(server, threads, frames->data(), frames->capacity() * sizeof(Vec3<float>));
            frames->assign(vertexCount, Vec3<float>(0.0f, 0.0f, 0.0f));
        }
    }
    accumulateTangentFrames(mesh.tangents, mesh.bitangents, mesh.vertexOfCorner, mesh.positions, mesh.uvs);
}

bool meshificator::finalize(VertexList& vertexList, std::vector<uint32_t>& cornerVertices,
    uint32_t sourceVertexCount, const std::string& name)
{
    try {
        sortCorners();
        WeldedMesh mesh;
        weldSortedCorners(mesh, sourceVertexCount, name);
        buildTangentFrames(mesh);

        const size_t vertexCount = mesh.positions.size();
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
                    Vec3<float> t = mesh.tangents[s][v];
                    Vec3<float> b = mesh.bitangents[s][v];
                    if (!mesh.hasInputFrames) {
                        // May normalise the normal, which the later sets and
                        // the vertex then keep.
                        repairTangentFrame(mesh.normals[v], t, b, orthogonalizeFrames, normalizeFrames);
                    }
                    vertexList.setUVFrame(v, s, mesh.uvs[s][v], t, b);
                }
                vertexList.setVertex(v, mesh.positions[v], mesh.normals[v]);
            }
        });
        for (size_t s = 0; s < mesh.sourceMap.size(); ++s) {
            vertexList.setSourceVertex(s, mesh.sourceMap[s]);
        }
        if (cornerVertices.empty()) {
            cornerVertices.swap(mesh.vertexOfCorner);
        } else {
            cornerVertices.insert(cornerVertices.end(), mesh.vertexOfCorner.begin(), mesh.vertexOfCorner.end());
        }
    } catch (const std::bad_alloc&) {
        vertexList.build(0, 0, 0, false);
        logMessage(LOG_ERROR, 0, "Out of memory: Too many triangles. Lower the tessellation settings!");
        return false;
    }
    return true;
}

void meshificator::accumulateTangentFrames(std::vector<std::vector<Vec3<float>>>& tangentSets,
    std::vector<std::vector<Vec3<float>>>& bitangentSets, const std::vector<uint32_t>& vertexOfCorner,
    const std::vector<Vec3<float>>& positions, const std::vector<std::vector<Vec2<float>>>& uvSets) const
{
    const size_t triangleCount = vertexOfCorner.size() / 3;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t i[3] = {vertexOfCorner[3 * t], vertexOfCorner[3 * t + 1], vertexOfCorner[3 * t + 2]};
        const Vec3<float>& p0 = positions[i[0]];
        const Vec3<float>& p1 = positions[i[1]];
        const Vec3<float>& p2 = positions[i[2]];
        const Vec3<float> a = normalized(sub(p2, p1));
        const Vec3<float> b = normalized(sub(p0, p2));
        const Vec3<float> c = normalized(sub(p1, p0));
        const auto angle = [](float cosine) {
            return std::acos(std::max(-1.0f, std::min(1.0f, cosine)));
        };
        float angles[3] = {angle(-dot(b, c)), angle(-dot(c, a)), angle(-dot(b, a))};
        float weights[3];
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(angles[k])) {
                logMessage(LOG_WARNING, 6, "Calculated degenerated angle, setting it to 0");
                angles[k] = 0.0f;
            }
            weights[k] = float(double(angles[k]) / 3.141592653589793);
        }
        for (size_t s = 0; s < uvSets.size(); ++s) {
            Vec3<float> tangent, bitangent;
            computeTriangleTangents(p0, p1, p2, uvSets[s][i[0]], uvSets[s][i[1]], uvSets[s][i[2]], tangent, bitangent,
                flipNegativeUVArea);
            if (!isFinite(tangent) || !isFinite(bitangent)) {
                logMessage(LOG_WARNING, 6, "Computed degenerated tangent or bitangent, skipping them");
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                tangentSets[s][i[k]] = add(tangentSets[s][i[k]], mul(tangent, weights[k]));
                bitangentSets[s][i[k]] = add(bitangentSets[s][i[k]], mul(bitangent, weights[k]));
            }
        }
    }
}

void meshificator::repairTangentFrame(Vec3<float>& normal, Vec3<float>& tangent, Vec3<float>& bitangent,
    bool orthogonalize, bool normalize)
{
    const bool tangentValid = isFinite(tangent);
    const bool bitangentValid = isFinite(bitangent);
    if (!tangentValid) {
        logMessage(LOG_WARNING, 6, "Degenerated tangent found, repairing it");
        if (bitangentValid) {
            tangent = cross(bitangent, normal);
        } else {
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
        tangent = sub(tangent, mul(n, dot(n, tangent)));
        const Vec3<float> t = normalized(tangent);
        const Vec3<float> b = sub(bitangent, mul(n, dot(n, bitangent)));
        bitangent = sub(b, mul(t, dot(t, b)));
    }
    normal = normalized(normal);
    if (normalize) {
        tangent = normalized(tangent);
        bitangent = normalized(bitangent);
    }
}

} // namespace zr
