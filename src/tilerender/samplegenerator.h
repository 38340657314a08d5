// The interface through which the tile renderer turns one image sample into
// a primary ray and a shading point, and the preparation every caller does
// before asking a generator.
#pragma once

#include "intersect/intersection.h"
#include "sampling/antialiasinterface.h"
#include "scene/ray.h"
#include "shading/shadingintersection.h"

namespace zr {

class PassThreadData;

// One kind per image target: camera images, baked textures, surface
// transfers. A generator is built before the render threads start and is
// then shared by all of them without a lock, so `generate` changes only the
// records it is handed and the thread's own `threadData`.
class SampleGenerator {
public:
    SampleGenerator() = default;
    virtual ~SampleGenerator() = default;
    SampleGenerator(const SampleGenerator&) = delete;
    SampleGenerator& operator=(const SampleGenerator&) = delete;

    // Fills `ray` for the sample and traces it with the thread's ray
    // counter; on a hit fills `hit` and the shading point `point`. The
    // records come in as preparePrimarySample leaves them; a point left
    // without its surface flag is shaded as background.
    virtual bool generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point, Intersection& hit,
        PassThreadData& threadData) = 0;
};

// Puts the three records of one sample into the state every generator
// expects: a primary ray with a fresh id from the calling thread, an empty
// shading point and a miss.
inline void preparePrimarySample(Ray& ray, ShadingIntersection& point, Intersection& hit)
{
    ray.parent = nullptr;
    ray.origin = Vec3<float>(0.0f, 0.0f, 0.0f);
    ray.direction = Vec3<float>(0.0f, 0.0f, 0.0f);
    ray.time = 0.0f;
    ray.rayDepth = 0;
    ray.giDepth = 0;
    ray.reflectionDepth = 0;
    ray.refractionDepth = 0;
    ray.transparencyDepth = 0;
    assignRayId(ray);
    ray.weight1 = Color::WHITE;
    ray.weight2 = Color::WHITE;
    ray.weight = 1.0f;
    ray.environmentShader = nullptr;
    ray.differential = RayDifferential{};
    ray.flags = 0;
    ray.type = RAY_PRIMARY;
    ray.simdData = nullptr;
    ray.seedWord = 0;
    ray.sampleIndex = 0;
    point.reset();
    hit.clear();
}

} // namespace zr
