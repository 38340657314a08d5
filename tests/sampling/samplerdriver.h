// Drives an image sampler through the tile renderer's calling order with an
// analytic shader in place of tracing and shading.
#pragma once

#include "sampling/antialiasinterface.h"
#include "scene/ray.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace zrtest {

// Fills the sample's values (channelCount floats, zeroed), hit and ray.
using AnalyticShader =
    std::function<void(const zr::SampleRequest&, float* values, zr::ShadingIntersection& hit, zr::Ray& ray)>;

struct DriveResult {
    // nextPass calls until the tile was finished.
    int passes = 0;
    // Requests handed out by each getSamples.
    std::vector<size_t> requestsPerPass;
    std::vector<zr::SampleRequest> requests;
    float* values = nullptr;
    float* depth = nullptr;
    float* motion = nullptr;
};

inline zr::TileRect tileRect(int x0, int y0, int x1, int y1)
{
    return zr::TileRect{x0, y0, x1, y1, true};
}

// beginTile; getSamples, addSample per request and nextPass until the tile
// is finished (at most maxPasses); then resolveTile, depthBuffer and
// motionBuffer.
inline DriveResult driveTile(zr::AntialiasInterface& sampler, const zr::TileRect& tile, const AnalyticShader& shader,
    int maxPasses = 64)
{
    DriveResult result;
    sampler.beginTile(tile);
    std::vector<zr::SampleRequest> list;
    std::vector<float> values(std::max<size_t>(4, sampler.getChannelCount()));
    for (;;) {
        list.clear();
        sampler.getSamples(list);
        result.requestsPerPass.push_back(list.size());
        result.requests.insert(result.requests.end(), list.begin(), list.end());
        for (const zr::SampleRequest& request : list) {
            std::fill(values.begin(), values.end(), 0.0f);
            zr::ShadingIntersection hit;
            zr::Ray ray;
            shader(request, values.data(), hit, ray);
            sampler.addSample(values.data(), request, hit, ray);
        }
        ++result.passes;
        if (sampler.nextPass() || result.passes >= maxPasses) {
            break;
        }
    }
    result.values = sampler.resolveTile();
    result.depth = sampler.depthBuffer();
    result.motion = sampler.motionBuffer();
    return result;
}

// Every channel `value`; a surface hit at distance `t` (no hit when t < 0).
inline AnalyticShader constantShader(float value, float t = 1.0f)
{
    return [value, t](const zr::SampleRequest&, float* values, zr::ShadingIntersection& hit, zr::Ray&) {
        for (int c = 0; c < 4; ++c) {
            values[c] = value;
        }
        if (t >= 0.0f) {
            hit.flags = zr::ShadingIntersection::FLAG_SURFACE;
            hit.t = t;
        }
    };
}

// A surface of value 1 at distance 1 left of x = `surfaceEnd`; from there
// to `emptyEnd` a texel the target leaves empty (value 0, at distance 2);
// beyond it nothing.
inline AnalyticShader surfaceThenEmptyShader(float surfaceEnd, float emptyEnd)
{
    return [surfaceEnd, emptyEnd](const zr::SampleRequest& q, float* v, zr::ShadingIntersection& hit, zr::Ray&) {
        if (q.x < surfaceEnd) {
            v[0] = v[1] = v[2] = v[3] = 1.0f;
            hit.flags = zr::ShadingIntersection::FLAG_SURFACE;
            hit.t = 1.0f;
        } else if (q.x < emptyEnd) {
            hit.flags = zr::ShadingIntersection::FLAG_EMPTY_TEXEL;
            hit.t = 2.0f;
        }
    };
}

// 0 left of `edge`, 1 from it on, in every channel; every sample hits.
inline AnalyticShader stepShader(float edge)
{
    return [edge](const zr::SampleRequest& r, float* values, zr::ShadingIntersection& hit, zr::Ray&) {
        const float v = r.x < edge ? 0.0f : 1.0f;
        for (int c = 0; c < 4; ++c) {
            values[c] = v;
        }
        hit.flags = zr::ShadingIntersection::FLAG_SURFACE;
        hit.t = 2.0f;
    };
}

} // namespace zrtest
