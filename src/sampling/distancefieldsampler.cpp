/*
 * Classifies the points of the refined grid and turns their class changes into distances. Samples
 * mark points as hit and as inside or outside; resolveTile then walks the points, sets each pixel
 * to 0 or 1 and, where adjacent points change class, pulls the values of surrounding pixels
 * towards 0.5. A pixel's value doubles as the record of its nearest crossing so far, and coverage
 * as the record of which pixels are classified, so both must be fresh from beginTile. depthBuffer
 * finishes the coverage and belongs after resolveTile.
 */
#include "sampling/distancefieldsampler.h"

#include "platform/log.h"
#include "sampling/contrast.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zr {

namespace {

float dot(const Vec3<float>& a, const Vec3<float>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

DistanceFieldSampler::DistanceFieldSampler(uint64_t channelCount_, bool depthChannel_, bool motionChannel_,
    const AASettingsBase& settings, uint32_t searchRange, float maxDistance_)
    : GridSampler(channelCount_, depthChannel_, motionChannel_, settings), cosThreshold(0.707f),
      maxDistance(maxDistance_)
{
    const uint32_t range = limitSearchRange(searchRange);
    // A limited range of 8 gives rings up to 4 pixels away. With gridScale 4 the margin is then
    // ceil(3.5 * 4) = 14 points, so crossings just outside the tile are found too and can reach
    // its pixels.
    ringRadius = int32_t(range / 2);
    // At least 0: with no search ring the grid still covers the tile.
    const int64_t margin = int64_t(std::ceil((float(ringRadius) - 0.5f) * float(gridScale)));
    filterRadiusX = filterRadiusY = std::max<int64_t>(margin, 0);

    logMessage(LOG_DEBUG, 6, "Distance Field Sampler initialize");
    logMessage(LOG_DEBUG, 6, "Min Step      : %d", minStep);
    logMessage(LOG_DEBUG, 6, "Max Step      : %d", maxStep);
    logMessage(LOG_DEBUG, 6, "Min Samples   : %d", minSamplesShown());
    logMessage(LOG_DEBUG, 6, "Max Samples   : %d", gridScale * gridScale);
    logMessage(LOG_DEBUG, 6, "Time Samples  : %d", timeSamples);
    logMessage(LOG_DEBUG, 6, "Lens Samples  : %d", lensSamplesU * lensSamplesV);
    logMessage(LOG_DEBUG, 6, "Contrast      : %f", double(contrast));
    logMessage(LOG_DEBUG, 6, "Filter Size   : %d", int32_t(range));
}

bool DistanceFieldSampler::beginTile(const TileRect& tile)
{
    beginGrid(tile);
    const size_t pixels = size_t(tileWidth * tileHeight);
    colour.assign(pixels * channelCount, 0.0f);
    // FLT_MAX marks a pixel as not yet classified; preparePixel tests for it.
    coverage.assign(pixels, FLT_MAX);
    return true;
}

void DistanceFieldSampler::resetPoint(DistanceFieldPoint& p)
{
    p.position = Vec3<float>(0.0f, 0.0f, 0.0f);
    p.normal = Vec3<float>(0.0f, 0.0f, 0.0f);
    p.inside = false;
}

bool DistanceFieldSampler::differs(const DistanceFieldPoint& p, const DistanceFieldPoint& q) const
{
    // The compared values are 0 or 1, so the threshold is absolute: points differ only when their
    // classes do and contrast is below 1. A point that missed counts as outside.
    const float a = p.inside ? 1.0f : 0.0f;
    const float b = q.inside ? 1.0f : 0.0f;
    return contrastExceeds(&a, &b, 1, contrast);
}

void DistanceFieldSampler::interpolate(DistanceFieldPoint& p, DistanceFieldPoint* const c[4], const float w[4])
{
    float inside = 0.0f;
    Vec3<float> position(0.0f, 0.0f, 0.0f);
    Vec3<float> normal(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) {
        inside += w[k] * (c[k]->inside ? 1.0f : 0.0f);
        position.x += w[k] * c[k]->position.x;
        position.y += w[k] * c[k]->position.y;
        position.z += w[k] * c[k]->position.z;
        normal.x += w[k] * c[k]->normal.x;
        normal.y += w[k] * c[k]->normal.y;
        normal.z += w[k] * c[k]->normal.z;
    }
    // The weights sum to 1, so this is a majority vote; a tie, such as halfway between an inside
    // and an outside corner, falls outside.
    p.inside = inside > 0.5f;
    p.position = position;
    p.normal = normal;
}

void DistanceFieldSampler::addSample(const float* values, const SampleRequest& request,
    const ShadingIntersection& hit, const Ray&)
{
    // A miss changes nothing: the point keeps what an earlier sample gave it, or its reset state
    // without GRID_HIT. Among several hits the last one wins.
    if (!hit.isSurface()) {
        return;
    }
    DistanceFieldPoint& p = *points[request.gridIndex];
    p.inside = values[0] > 0.5f;
    p.position = hit.position;
    p.normal = hit.normal;
    p.flags |= GRID_HIT;
}

void DistanceFieldSampler::setValue(int64_t px, int64_t py, float v)
{
    float* out = colour.data() + size_t(py * tileWidth + px) * channelCount;
    // Channel 3 is left alone, since preparePixel uses it to mark pixels with a hit.
    const uint64_t n = std::min<uint64_t>(channelCount, 3);
    for (uint64_t c = 0; c < n; ++c) {
        out[c] = v;
    }
}

void DistanceFieldSampler::preparePixel(int64_t px, int64_t py)
{
    // Classifying a pixel again would overwrite the distance updatePixel has stored since.
    if (!insideTile(px, py) || coverageOf(px, py) != FLT_MAX) {
        return;
    }
    const int64_t G = gridScale;
    const int64_t cx = filterRadiusX + px * G;
    const int64_t cy = filterRadiusY + py * G;
    int64_t balance = 0;
    int64_t hits = 0;
    int64_t inside = 0;
    for (int64_t gy = cy; gy < cy + G; ++gy) {
        for (int64_t gx = cx; gx < cx + G; ++gx) {
            const DistanceFieldPoint& p = *point(gx, gy);
            if (p.flags & GRID_HIT) {
                ++balance;
                ++hits;
                inside += p.inside ? 1 : 0;
            } else {
                --balance;
            }
        }
    }
    if (hits > 0) {
        setValue(px, py, double(inside) / double(hits) > 0.5 ? 1.0f : 0.0f);
        if (channelCount > 3) {
            colour[size_t(py * tileWidth + px) * channelCount + 3] = 1.0f;
        }
    }
    // Of 16 points, 9 hits and 7 misses give a balance of 2 and count as covered; 8 and 8 give 0
    // and do not. Uncovered pixels keep the 0 or 1 set above, because spread passes over them.
    coverageOf(px, py) = balance > 0 ? 1.0f : -1.0f;
}

bool DistanceFieldSampler::updatePixel(int64_t px, int64_t py, const Vec3<float>& m, const Vec3<float>& n)
{
    const int64_t G = gridScale;
    const DistanceFieldPoint& r = *point(filterRadiusX + px * G + G / 2, filterRadiusY + py * G + G / 2);
    const float v = firstValue(px, py);
    // The middle point stands for the whole pixel, so it must be a hit of the pixel's own class.
    // For unit normals the threshold keeps out surfaces turned more than about 45 degrees from the
    // crossing.
    if (!(r.flags & GRID_HIT) || r.inside != (v > 0.5f) || dot(n, r.normal) < cosThreshold) {
        return false;
    }
    const Vec3<float> e(r.position.x - m.x, r.position.y - m.y, r.position.z - m.z);
    const float d = std::sqrt(dot(e, e)) / maxDistance;
    // Twice the offset from 0.5 is the distance already stored, 1 for a freshly classified pixel.
    // With maxDistance 2, a crossing 0.5 away gives d = 0.25 and stores 0.625 inside or 0.375
    // outside; a later one must then come below 0.25. The negated test also rejects a NaN
    // distance.
    if (!(d < std::fabs((v - 0.5f) * 2.0f))) {
        return false;
    }
    setValue(px, py, r.inside ? 0.5f + 0.5f * d : 0.5f - 0.5f * d);
    return true;
}

void DistanceFieldSampler::spread(const Vec3<float>& m, const Vec3<float>& n, int64_t gx, int64_t gy)
{
    const int64_t G = gridScale;
    const int64_t px = (gx - filterRadiusX) / G;
    const int64_t py = (gy - filterRadiusY) / G;
    preparePixel(px, py);
    if (insideTile(px, py) && coverageOf(px, py) >= 0.0f) {
        const DistanceFieldPoint& r = *point(filterRadiusX + px * G + G / 2, filterRadiusY + py * G + G / 2);
        // When the middle point missed or disagrees with the majority, the pixel is put on the
        // boundary itself. The stored distance is then 0, which no later crossing can undercut.
        if (!(r.flags & GRID_HIT) || r.inside != (firstValue(px, py) > 0.5f)) {
            setValue(px, py, 0.5f);
        } else {
            updatePixel(px, py, m, n);
        }
    }
    const auto visit = [&](int64_t qx, int64_t qy) {
        preparePixel(qx, qy);
        return insideTile(qx, qy) && coverageOf(qx, qy) >= 0.0f && updatePixel(qx, qy, m, n);
    };
    // How far the ring must grow before it can reach the tile.
    const auto reach = [](int64_t p, int64_t count) -> int64_t {
        if (p < 0) {
            return -p;
        }
        return p > count - 1 ? p - count + 1 : 1;
    };
    // A square ring touches the tile once it reaches it on both axes, hence the larger value. With
    // 8 columns, px = 9 needs k = 2 and px = -3 needs k = 3.
    const int64_t e = std::max(reach(px, tileWidth), reach(py, tileHeight));
    for (int64_t k = 1; k <= ringRadius; ++k) {
        bool updated = false;
        for (int64_t qy = py - k; qy <= py + k; ++qy) {
            // The call must stand before the ||, or the first update would skip the remaining
            // pixels of the ring.
            updated = visit(px - k, qy) || updated;
        }
        for (int64_t qy = py - k; qy <= py + k; ++qy) {
            updated = visit(px + k, qy) || updated;
        }
        for (int64_t qx = px - k + 1; qx <= px + k - 1; ++qx) {
            updated = visit(qx, py + k) || updated;
        }
        for (int64_t qx = px - k + 1; qx <= px + k - 1; ++qx) {
            updated = visit(qx, py - k) || updated;
        }
        // A ring that brought no pixel nearer ends the search, but rings smaller than e lie wholly
        // outside the tile and say nothing about it.
        if (!updated && k >= e) {
            break;
        }
    }
}

float* DistanceFieldSampler::resolveTile()
{
    if (diagnose) {
        densityImage(colour.data());
        logMessage(LOG_VERBOSE, 6, "Average samples per pixel: %f",
            double(samplesTaken) / double(tileWidth * tileHeight));
        return colour.data();
    }
    const int64_t G = gridScale;
    for (int64_t gy = 0; gy < gridHeight; ++gy) {
        for (int64_t gx = 0; gx < gridWidth; ++gx) {
            // Done at the first point of each pixel's block, so pixels far from any crossing get
            // their class and coverage too.
            if ((gx - filterRadiusX) % G == 0 && (gy - filterRadiusY) % G == 0) {
                preparePixel((gx - filterRadiusX) / G, (gy - filterRadiusY) / G);
            }
            const DistanceFieldPoint& p = *point(gx, gy);
            if (!(p.flags & GRID_HIT)) {
                continue;
            }
            const DistanceFieldPoint* neighbours[2] = {
                gx + 1 < gridWidth ? point(gx + 1, gy) : nullptr,
                gy + 1 < gridHeight ? point(gx, gy + 1) : nullptr,
            };
            // Looking only towards larger x and y tests each adjacent pair once.
            for (const DistanceFieldPoint* q : neighbours) {
                if (!q || !(q->flags & GRID_HIT) || q->inside == p.inside || dot(p.normal, q->normal) < cosThreshold) {
                    continue;
                }
                const Vec3<float> m(p.position.x + 0.5f * (q->position.x - p.position.x),
                    p.position.y + 0.5f * (q->position.y - p.position.y),
                    p.position.z + 0.5f * (q->position.z - p.position.z));
                Vec3<float> n(p.normal.x + q->normal.x, p.normal.y + q->normal.y, p.normal.z + q->normal.z);
                n.normalize();
                spread(m, n, gx, gy);
            }
        }
    }
    return colour.data();
}

float* DistanceFieldSampler::depthBuffer()
{
    if (!depthChannel) {
        return nullptr;
    }
    // After a diagnose resolve no pixel has been classified, so all of them become -1 here.
    for (float& c : coverage) {
        if (c == FLT_MAX) {
            c = -1.0f;
        }
    }
    return coverage.data();
}

} // namespace zr
