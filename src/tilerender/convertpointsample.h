// Turns one handed-out point of a point bake into the shading record and
// the ray that a bake thread evaluates: the ray comes down onto the point
// along its normal from twice the render bias above it.
#pragma once

#include "intersect/intersection.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/intersectionconverter.h"
#include "shading/orthonormalbasis.h"
#include "shading/passthreaddata.h"
#include "shading/shadingintersection.h"
#include "tilerender/bakeworkqueue.h"
#include "tilerender/samplegenerator.h"

#include <cmath>

namespace zr {

// `hit` and `ray` are overwritten; the record's extra-data block comes from
// the thread's extra-data manager, in its current frame. The ray's
// footprint is a thousandth of the instance's world box diagonal.
inline void convertPointSample(PassThreadData& threadData, const Instance& instance, const Point& point,
    ShadingIntersection& hit, Ray& ray)
{
    Intersection intersection;
    preparePrimarySample(ray, hit, intersection);
    intersection.primitive = &point;
    intersection.instance = &instance;
    intersection.t = 1.0f;
    intersection.u = 0.0f;
    intersection.v = 0.0f;
    IntersectionConverter converter(intersection, ray, hit, threadData);
    point.accept(converter);

    const float bias = threadData.renderSettings ? threadData.renderSettings->bias.value : 0.0f;
    const Vec3<float> down = vecops::neg(hit.normal);
    ray.origin = vecops::add(hit.position, vecops::mul(hit.normal, 2.0f * surfaceOffset(hit.position, bias)));
    ray.direction = down;
    const float d = 0.001f * std::sqrt(vecops::lengthSquared(vecops::sub(instance.worldBox.max, instance.worldBox.min)));
    Vec3<float> t1, t2;
    buildOrthonormalBasis(down, t1, t2);
    ray.differential.dPdx = vecops::mul(t1, d);
    ray.differential.dPdy = vecops::mul(t2, d);
}

} // namespace zr
