/*
 * Finds the triangle that covers a given place in a bake's uv layout. The build classifies the
 * triangles of the entries in parallel parts, works out from the counts where each kept one
 * belongs, and places them in a tree that is then subdivided. Lookups scale a point into the
 * build's uv range and try the caller's cached element, then the tree, then an optional box around
 * the point. The tree's elements point into the entries' instances, shapes and transforms, so
 * these must stay in place while lookups run.
 */
#include "tilerender/meshsearch.h"

#include "platform/benchmark.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/uninitializedallocator.h"
#include "platform/workserver.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/shape.h"
#include "scene/triangle.h"
#include "scene/uvtransform.h"
#include "shading/passthreaddata.h"
#include "tilerender/uvtests2d.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace zr {

namespace {

const Benchmark meshSearchCreation("Mesh Search Creation");

constexpr float OUTSIDE_EPSILON = 1e-5f;

// The fewest triangles of one part of the collection.
constexpr size_t PART_MINIMUM = 16384;

// 1 left, 2 right, 4 below, 8 above the rectangle (minimum, size), with a
// small tolerance.
uint32_t outsideCode(const Vec2<float>& p, const float rect[4])
{
    // For the rectangle (0, 0, 1, 1) the point (1.2, -0.3) gives 2 + 4 = 6. A NaN coordinate fails
    // both comparisons and sets no bit, so this test alone does not reject it.
    uint32_t code = 0;
    if (p.x < rect[0] - OUTSIDE_EPSILON) {
        code |= 1;
    } else if (p.x > rect[0] + OUTSIDE_EPSILON + rect[2]) {
        code |= 2;
    }
    if (p.y < rect[1] - OUTSIDE_EPSILON) {
        code |= 4;
    } else if (p.y > rect[1] + OUTSIDE_EPSILON + rect[3]) {
        code |= 8;
    }
    return code;
}

// Bits, because the flags of many triangles are combined with OR, first per part and then per
// entry.
constexpr uint32_t INSIDE = 1;
constexpr uint32_t FULLY_OUTSIDE = 2;
constexpr uint32_t PARTLY_OUTSIDE = 8;

// Collects the entries that share a shape name: the instance name and both flags come from the
// first one reported, the count covers them all.
struct ShapeRangeReport {
    std::string instanceName;
    bool fullyOutside = false;
    bool partiallyOutside = false;
    uint32_t count = 0;
};

const DisplacementShaderInterface* renderTimeDisplacement(const Instance& instance, const Triangle& triangle)
{
    // The instance's material goes before the triangle's. The result is null without a material,
    // without a displacement shader, or when the shader's mode is 1.
    const MaterialInterface* material = instance.material ? instance.material : triangle.getMaterial();
    if (!material || !material->displacementShader || material->displacementShader->mode == 1) {
        return nullptr;
    }
    return material->displacementShader;
}

void logReports(const std::map<std::string, ShapeRangeReport>& reports)
{
    for (const auto& named : reports) {
        const ShapeRangeReport& report = named.second;
        const char* message;
        if (report.fullyOutside && report.partiallyOutside) {
            message = "contains both triangles that are partially and fully outside the range in UV-space. The "
                      "partially overlapping triangles might cause problems if they overlap neighbour instances in "
                      "the atlas.";
        } else if (report.fullyOutside) {
            message = "contains triangles that are fully outside the range in UV-space. They have been removed from "
                      "the atlas.";
        } else {
            // A report exists only if one of the two flags was set, so this branch means partly
            // outside and nothing else.
            message = "contains triangles that are partially outside the range in UV-space. They might cause "
                      "problems if they overlap neighbor instances in the atlas.";
        }
        if (report.count == 1) {
            logMessage(LOG_WARNING, 6, "Shape %s (used by atlased instance %s) %s.", named.first.c_str(),
                report.instanceName.c_str(), message);
        } else {
            // The named instance is left out of the number: a count of 3 prints "and 2 more".
            logMessage(LOG_WARNING, 6, "Shape %s (used by atlased instance %s and %d more) %s", named.first.c_str(),
                report.instanceName.c_str(), int(report.count - 1), message);
        }
    }
}

} // namespace

// Rectangles that only touch still give a valid result of zero size. Disjoint ones are marked
// invalid and collapse onto the larger minimum: u ranges 0 to 1 and 2 to 3 give uMin = uMax = 2.
// The size is therefore not negative, which build relies on, as it does not look at `valid`.
UVRange intersectRects(const UVRange& a, const UVRange& b)
{
    UVRange r;
    r.uMin = std::max(a.uMin, b.uMin);
    r.vMin = std::max(a.vMin, b.vMin);
    r.uMax = std::min(a.uMax, b.uMax);
    r.vMax = std::min(a.vMax, b.vMax);
    r.valid = r.uMin <= r.uMax && r.vMin <= r.vMax;
    r.uMax = std::max(r.uMax, r.uMin);
    r.vMax = std::max(r.vMax, r.vMin);
    return r;
}

// Tests the corners as they are placed in the layout; with a null transform the raw uvs are
// tested.
bool MeshSearch::overlapsRegion(const Triangle& triangle, uint32_t uvSet, const UVTransform* transform) const
{
    Vec2<float> c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = triangle.getVertexUV(k, uvSet);
        if (transform) {
            c[k] = transform->applyToPoint(c[k]);
        }
    }
    return cornersOverlapRegion(c);
}

bool MeshSearch::hasUsableUVs(const Vec2<float> raw[3], const Vec2<float> transformed[3])
{
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(raw[k].x) || !std::isfinite(raw[k].y) || !std::isfinite(transformed[k].x)
            || !std::isfinite(transformed[k].y))
            return false;
    }
    // The areas are checked for being finite as well, since large finite coordinates can overflow
    // in the product. The corners (0, 0), (1, 0), (0, 1) pass on their own but fail once a
    // transform scales u by 0.
    const float area = cross2D(sub2D(raw[1], raw[0]), sub2D(raw[2], raw[0]));
    const float placed = cross2D(sub2D(transformed[1], transformed[0]), sub2D(transformed[2], transformed[0]));
    // A zero UV scale leaves no area once applied, whatever the raw uvs span.
    return area != 0.0f && placed != 0.0f && std::isfinite(area) && std::isfinite(placed);
}

bool MeshSearch::cornersOverlapRegion(const Vec2<float> corners[3]) const
{
    // Rejects a triangle only if all corners lie beyond the same side, so some that miss the
    // region are kept. With the region (0, 0, 1, 1), the corners (-1, 0.5), (0.5, 2) and (-1, 2)
    // have codes 1, 8 and 9; their AND is 0 and the triangle passes, although it runs past the
    // upper left corner.
    uint32_t all = ~0u;
    for (int k = 0; k < 3; ++k) {
        all &= outsideCode(corners[k], region);
    }
    return all == 0;
}

void MeshSearch::build(const std::vector<BakeInstanceEntry>& entries, uint32_t windingOrder, const UVRange& uvRange,
    const UVRange& regionUVRange, uint32_t threads)
{
    meshSearchCreation.start();
    range[0] = uvRange.uMin;
    range[1] = uvRange.vMin;
    range[2] = uvRange.uMax - uvRange.uMin;
    range[3] = uvRange.vMax - uvRange.vMin;

    const float w = regionUVRange.uMax - regionUVRange.uMin;
    const float h = regionUVRange.vMax - regionUVRange.vMin;
    // The region grows on every side by half its longer edge and is then cut to the range. For u
    // 0.25 to 0.5 and v 0 to 0.5 the margin is 0.25, giving u 0 to 0.75 and v -0.25 to 0.75; a
    // range of 0 to 1 cuts v to 0 to 0.75.
    const float margin = 0.5f * (h > w ? h : w);
    UVRange grown;
    grown.uMin = regionUVRange.uMin - margin;
    grown.vMin = regionUVRange.vMin - margin;
    grown.uMax = regionUVRange.uMax + margin;
    grown.vMax = regionUVRange.vMax + margin;
    const UVRange clipped = intersectRects(grown, uvRange);
    region[0] = clipped.uMin;
    region[1] = clipped.vMin;
    region[2] = clipped.uMax - clipped.uMin;
    region[3] = clipped.vMax - clipped.vMin;

    tree.reset(new MeshSearchTree());
    tree->setRoot(Vec2<float>(uvRange.uMin, uvRange.vMin), Vec2<float>(uvRange.uMax, uvRange.vMax));

    // The triangles are classified in parts, on the threads, then placed
    // in parts at the slots that inserting them one by one, entry by
    // entry, would give them: the same elements in the same order for any
    // number of threads.
    struct Part {
        // A part covers the triangles from begin up to, but not including, end of a single entry.
        size_t entry;
        size_t begin;
        size_t end;
        // Which triangles go in: 0 for none, 1 + kind for the others.
        uint8_t* codes;
        // The classification fills the flags and the kept counts; the slots are known only after
        // the counts of all earlier parts are summed.
        uint32_t flags;
        size_t kept[2];
        size_t slot;
        size_t kindSlot[2];
    };
    std::vector<Part> parts;
    size_t triangleCount = 0;
    for (size_t e = 0; e < entries.size(); ++e) {
        const BakeInstanceEntry& entry = entries[e];
        // Such an entry gets no parts, so it adds neither triangles nor a report.
        if (!entry.uvTransform || !entry.instance || !entry.instance->shape) {
            continue;
        }
        const size_t n = entry.instance->shape->triangles.size();
        const size_t count = partCount(n, threads, PART_MINIMUM);
        for (size_t k = 0; k < count; ++k) {
            parts.push_back(Part{e, partBegin(n, count, k), partBegin(n, count, k + 1), nullptr, 0, {0, 0}, 0, {0, 0}});
        }
        triangleCount += n;
    }
    // Every code is written by the classification, on the threads.
    UninitializedVector<uint8_t> codes(triangleCount);
    // Each part owns a separate stretch of the codes, so the threads write them without a lock.
    size_t offset = 0;
    for (Part& part : parts) {
        part.codes = codes.data() + offset;
        offset += part.end - part.begin;
    }

    std::unique_ptr<WorkServer> server;
    // Workers are started only for more than one thread and at least 32768 triangles, two parts of
    // the minimum size. Otherwise the pointer handed on is null.
    if (threads > 1 && triangleCount >= 2 * PART_MINIMUM) {
        server.reset(new WorkServer(threads, false));
    }
    // Both passes compute the corners through this one function, so the placed corners are the
    // ones that were classified.
    const auto corners = [&](const BakeInstanceEntry& entry, const Triangle& triangle, Vec2<float> raw[3],
                             Vec2<float> transformed[3]) {
        for (int k = 0; k < 3; ++k) {
            raw[k] = triangle.getVertexUV(k, entry.uvSetIndex);
            transformed[k] = entry.uvTransform->applyToPoint(raw[k]);
        }
    };
    runBatch(server.get(), parts.size(), [&](size_t p) {
        Part& part = parts[p];
        const BakeInstanceEntry& entry = entries[part.entry];
        const std::vector<Triangle>& triangles = entry.instance->shape->triangles;
        for (size_t t = part.begin; t < part.end; ++t) {
            const Triangle& triangle = triangles[t];
            Vec2<float> raw[3];
            Vec2<float> transformed[3];
            corners(entry, triangle, raw, transformed);
            uint32_t any = 0;
            uint32_t all = ~0u;
            for (int k = 0; k < 3; ++k) {
                const uint32_t code = outsideCode(raw[k], range);
                any |= code;
                all &= code;
            }
            // The range test uses the raw uvs and serves the log alone. In a range of 0 to 1,
            // corners at u 1.2, 1.3 and 1.5 share the right side and count as fully outside; with
            // one of them at 0.5 and v inside, the triangle is partly outside.
            part.flags |= any == 0 ? INSIDE : (all != 0 ? FULLY_OUTSIDE : PARTLY_OUTSIDE);
            uint8_t code = 0;
            if (cornersOverlapRegion(transformed) && hasUsableUVs(raw, transformed)) {
                // The area is known to be non-zero here, so the sign is definite. Kind 0 has the
                // requested winding, kind 1 the other: corners (0, 0), (1, 0), (0, 1) have winding
                // 1, which with a windingOrder of 1 gives kind 0 and code 1.
                const uint32_t winding = cross2D(sub2D(raw[1], raw[0]), sub2D(raw[2], raw[0])) > 0.0f ? 1 : 0;
                const uint32_t kind = winding != windingOrder ? 1 : 0;
                ++part.kept[kind];
                code = uint8_t(1 + kind);
            }
            part.codes[t - part.begin] = code;
        }
    });

    // Running sums in part order. If the first part keeps 3 and 1 of the two kinds and the second
    // 2 and 4, the second starts at slot 4 and at kind slots 3 and 1, and the totals are 5 and 5.
    size_t kept[2] = {0, 0};
    for (Part& part : parts) {
        part.slot = kept[0] + kept[1];
        for (int kind = 0; kind < 2; ++kind) {
            part.kindSlot[kind] = kept[kind];
            kept[kind] += part.kept[kind];
        }
    }
    tree->prepare(kept[0], kept[1], server.get(), threads);
    runBatch(server.get(), parts.size(), [&](size_t p) {
        const Part& part = parts[p];
        const BakeInstanceEntry& entry = entries[part.entry];
        const Instance& instance = *entry.instance;
        const std::vector<Triangle>& triangles = instance.shape->triangles;
        size_t slot = part.slot;
        // Local counters that start at the part's own first slots. The ranges of different parts
        // do not overlap, so parts can be placed at the same time and in any order.
        size_t kindSlot[2] = {part.kindSlot[0], part.kindSlot[1]};
        for (size_t t = part.begin; t < part.end; ++t) {
            const uint8_t code = part.codes[t - part.begin];
            if (code == 0) {
                continue;
            }
            const Triangle& triangle = triangles[t];
            Vec2<float> raw[3];
            Vec2<float> transformed[3];
            corners(entry, triangle, raw, transformed);
            MeshSearchElement element;
            element.instance = &instance;
            element.displacement = renderTimeDisplacement(instance, triangle);
            element.uvSetIndex = entry.uvSetIndex;
            element.tangentSetIndex = entry.tangentSetIndex;
            // Stored as false; lookup sets it on the caller's copy when only the box found the
            // triangle.
            element.foundByTexelBox = false;
            element.uvTransform = entry.uvTransform;
            element.triangle = &triangle;
            const uint32_t kind = code - 1u;
            tree->place(slot++, kind, kindSlot[kind]++, element, transformed);
        }
    });

    std::map<std::string, ShapeRangeReport> reports;
    for (size_t p = 0; p < parts.size();) {
        const size_t e = parts[p].entry;
        uint32_t flags = 0;
        // The parts of an entry follow one another, so this loop gathers all of them and leaves p
        // at the next entry.
        for (; p < parts.size() && parts[p].entry == e; ++p) {
            flags |= parts[p].flags;
        }
        if (flags & (FULLY_OUTSIDE | PARTLY_OUTSIDE)) {
            const Instance& instance = *entries[e].instance;
            ShapeRangeReport& report = reports[instance.shape->getName()];
            if (report.count == 0) {
                report.instanceName = instance.getName();
                report.partiallyOutside = (flags & PARTLY_OUTSIDE) != 0;
                report.fullyOutside = (flags & FULLY_OUTSIDE) != 0;
            }
            ++report.count;
        }
    }
    // The same workers subdivide the tree.
    tree->finish(threads, server.get());
    // The workers may end only now, as finish still uses them.
    server.reset();
    logReports(reports);
    logMessage(LOG_DEBUG, 6, "--- Mesh search details ---");
    tree->printStatistics(LOG_DEBUG);
    meshSearchCreation.stop();
}

// False before the first build or when nothing is found. Besides `out` it writes only to the
// cache, so threads that look up at the same time each need a cache of their own.
bool MeshSearch::lookup(const Vec2<float>& point, MeshSearchElement& out, MeshSearchCache& cache,
    const Vec2<float>* boxMin, const Vec2<float>* boxMax) const
{
    if (!tree) {
        return false;
    }
    // The point is relative to the build's uv range: with u running from 1 to 3, x = 0.25 becomes
    // 1 + 0.25 x 2 = 1.5.
    const Vec2<float> p(point.x * range[2] + range[0], point.y * range[3] + range[1]);
    if (cache.valid) {
        Vec2<float> c[3];
        transformedCornerUVs(cache.element, c);
        // Neighbouring samples often hit the same triangle, which spares the tree search. Where
        // triangles overlap, the cached one wins as long as it covers the point.
        if (pointInTriangle2D(p, c[0], c[1], c[2])) {
            out = cache.element;
            return true;
        }
        cache.valid = false;
    }
    if (tree->findPoint(tree->getRoot(), p, out)) {
        cache.element = out;
        cache.valid = true;
        return true;
    }
    if (!boxMin || !boxMax) {
        return false;
    }
    const Vec2<float> bmin(boxMin->x * range[2] + range[0], boxMin->y * range[3] + range[1]);
    const Vec2<float> bmax(boxMax->x * range[2] + range[0], boxMax->y * range[3] + range[1]);
    // A box hit is not cached: its triangle does not have to cover the point, and the next lookup
    // should start with the tree again.
    if (tree->findBox(tree->getRoot(), bmin, bmax, out)) {
        out.foundByTexelBox = true;
        return true;
    }
    return false;
}

void clearMeshSearchCache(PassThreadData& threadData)
{
    // Thread data without a scratch has nothing to clear.
    if (threadData.scratch) {
        threadData.scratch->clear();
    }
}

} // namespace zr
