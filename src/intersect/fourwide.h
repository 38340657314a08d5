// The four-wide triangle test shared by the four-wide records and the
// grid's groups of plain triangles. Private to the intersection library:
// it is compiled with contraction off, so every caller rounds alike.
#pragma once

#include "intersect/intersectable.h"
#include "intersect/intersecttriangle.h"

#include <algorithm>
#include <cfloat>
#include <xmmintrin.h>

namespace zr {

class Triangle;

// The four-wide test of Möller and Trumbore on four triangles given as
// corner and edge vectors: u, v and t per lane, t zero where u, v fail.
struct FourWideHits {
    // Lanes whose t lies above the near limit and below maxT, as bits.
    int candidates(float maxT, float near = FOUR_WIDE_NEAR) const
    {
        return _mm_movemask_ps(_mm_and_ps(
            _mm_cmpgt_ps(t, _mm_set1_ps(near)), _mm_cmplt_ps(t, _mm_set1_ps(std::min(maxT, FLT_MAX)))));
    }
    // The nearest lane below `count` that the ray sees and does not cull,
    // in lane order with ties to the lower lane; false when none is closer
    // than maxT (and farther than `near`). `triangles` and `instances` give
    // each lane's triangle and stored instance.
    bool nearest(const Ray& ray, int count, const Triangle* const* triangles, const Instance* const* instances,
        const Instance* instanceArg, float maxT, int& lane, const Instance*& instance,
        float near = FOUR_WIDE_NEAR) const;
    // Writes the lane's hit.
    void fill(Intersection& hit, int lane, const Triangle* triangle, const Instance* instance,
        const Intersectable* intersectable) const;

    __m128 u, v, t;
};

inline FourWideHits testFourWide(const RaySimdBlock& b, __m128 p0x, __m128 p0y, __m128 p0z, __m128 e1x, __m128 e1y,
    __m128 e1z, __m128 e2x, __m128 e2y, __m128 e2z)
{
    const __m128 dx = _mm_load_ps(b.dirX), dy = _mm_load_ps(b.dirY), dz = _mm_load_ps(b.dirZ);
    // P = D x e2
    const __m128 px = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
    const __m128 py = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
    const __m128 pz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
    const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)), _mm_mul_ps(e1z, pz));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 tx = _mm_sub_ps(_mm_load_ps(b.orgX), p0x);
    const __m128 ty = _mm_sub_ps(_mm_load_ps(b.orgY), p0y);
    const __m128 tz = _mm_sub_ps(_mm_load_ps(b.orgZ), p0z);
    FourWideHits r;
    r.u = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, px), _mm_mul_ps(ty, py)), _mm_mul_ps(tz, pz)), inv);
    // Q = T x e1
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(ty, e1z), _mm_mul_ps(tz, e1y));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(tz, e1x), _mm_mul_ps(tx, e1z));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(tx, e1y), _mm_mul_ps(ty, e1x));
    r.v = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz)), inv);
    const __m128 t =
        _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)), inv);
    const __m128 zero = _mm_setzero_ps();
    // 1 + 2^-22: two units in the last place above 1.
    const __m128 mask = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(r.u, zero), _mm_cmpge_ps(r.v, zero)),
        _mm_cmple_ps(_mm_add_ps(r.u, r.v), _mm_set1_ps(1.0000002384185791f)));
    r.t = _mm_and_ps(mask, t);
    return r;
}

} // namespace zr
