// Fixtures of the path tracer cache suites: a progress interface that can
// abort, a shading point without a scene, and a cache set up for merging.
#pragma once

#include "platform/renderio.h"
#include "ptcache/pathtracercache.h"
#include "ptcache/pathtracersample.h"
#include "scene/ray.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <atomic>
#include <memory>
#include <string>

namespace pttest {

using namespace zr;

class TestIO : public RenderIOInterface {
public:
    bool isAborted() override { return aborted.load(); }
    bool isFinished() override { return false; }
    void setProgressTitle(const std::string&) override {}
    void reserved1() override {}
    void startProgress() override { ++starts; }
    void endProgress() override { ++ends; }
    void setProgress(float) override {}
    void abort() override { aborted = true; }
    void setFinished() override {}
    void clearFinished() override {}
    void reserved2() override {}

    std::atomic<bool> aborted{false};
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
};

// A hit at p with shading normal n and a context over it, with no pass
// data: no visibility rays, no lights.
struct Spot {
    Spot(const Vec3<float>& p, const Vec3<float>& n)
    {
        hit.position = p;
        hit.normal = n;
        context.reset(new ShaderContext(&hit, &ray, nullptr));
    }
    ShadingIntersection hit;
    Ray ray;
    std::unique_ptr<ShaderContext> context;
};

inline Color lookup(PathTracerCache& cache, const Vec3<float>& p, const Vec3<float>& n,
    const PathTracerCache::SamplingOptions* options = nullptr)
{
    Spot spot(p, n);
    float r = -1.0f, g = -1.0f, b = -1.0f;
    cache.getIrradiance(*spot.context, options ? options : &cache.samplingOptions, r, g, b);
    return Color(r, g, b, 0.0f);
}

inline void deposit(PathTracerCache& cache, const Vec3<float>& p, const Vec3<float>& n, const Vec3<float>& e,
    uint32_t count = 1)
{
    const float position[3] = {p.x, p.y, p.z};
    const float normal[3] = {n.x, n.y, n.z};
    const float sum[3] = {e.x, e.y, e.z};
    cache.addSample(position, normal, sum, count);
}

inline BoundingBox box(float size)
{
    return BoundingBox(Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(size, size, size));
}

} // namespace pttest
