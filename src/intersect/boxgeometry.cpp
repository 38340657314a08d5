// Triangle-box overlap: the separating-axis test of Akenine-Möller, "Fast 3D
// Triangle-Box Overlap Testing" (2001).
#include "intersect/boxgeometry.h"

#include <cmath>
#include <emmintrin.h>

namespace zr {

namespace {

inline void sub(float* r, const float* a, const float* b)
{
    r[0] = a[0] - b[0];
    r[1] = a[1] - b[1];
    r[2] = a[2] - b[2];
}

inline void cross(float* r, const float* a, const float* b)
{
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
}

inline float dot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void minMax3(float a, float b, float c, float& lo, float& hi)
{
    lo = hi = a;
    if (b < lo) lo = b;
    if (b > hi) hi = b;
    if (c < lo) lo = c;
    if (c > hi) hi = c;
}

// Separated when both projections lie beyond the box radius on one side.
inline bool separated(float p0, float p1, float radius)
{
    const float lo = p0 < p1 ? p0 : p1;
    const float hi = p0 < p1 ? p1 : p0;
    return lo > radius || hi < -radius;
}

} // namespace

bool triangleBoxOverlap(const BoundingBox& box, const float* p0, const float* p1, const float* p2)
{
    const Vec3<float> c = box.getCenter();
    const Vec3<float> he = box.getHalfExtent();
    const float centre[3] = {c.x, c.y, c.z};
    const float h[3] = {he.x, he.y, he.z};
    float v0[3], v1[3], v2[3];
    sub(v0, p0, centre);
    sub(v1, p1, centre);
    sub(v2, p2, centre);

    // The box's own axes.
    for (int a = 0; a < 3; ++a) {
        float lo, hi;
        minMax3(v0[a], v1[a], v2[a], lo, hi);
        if (lo > h[a] || hi < -h[a]) {
            return false;
        }
    }

    // The triangle's plane.
    float e0[3], e1[3], e2[3];
    sub(e0, v1, v0);
    sub(e1, v2, v1);
    sub(e2, v0, v2);
    float n[3];
    cross(n, e0, e1);
    const float d = -dot(n, v0);
    float vmin[3], vmax[3];
    for (int a = 0; a < 3; ++a) {
        if (n[a] > 0.0f) {
            vmin[a] = -h[a];
            vmax[a] = h[a];
        } else {
            vmin[a] = h[a];
            vmax[a] = -h[a];
        }
    }
    if (dot(n, vmin) + d > 0.0f || dot(n, vmax) + d < 0.0f) {
        return false;
    }

    // The nine edge-axis cross products. For edge e and axis x the axis is
    // (0, -ez, ey); the two corners projected are those the edge does not
    // share plus one of its own (the third projects the same).
    const float* edges[3] = {e0, e1, e2};
    const float* verts[3] = {v0, v1, v2};
    // For edge k, the corner off the edge and one corner on it.
    const int off[3] = {2, 0, 1};
    const int on[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
        const float* e = edges[k];
        const float* a = verts[on[k]];
        const float* b = verts[off[k]];
        const float fx = std::fabs(e[0]), fy = std::fabs(e[1]), fz = std::fabs(e[2]);
        // Axis x cross edge: (0, -ez, ey).
        if (separated(e[2] * a[1] - e[1] * a[2], e[2] * b[1] - e[1] * b[2], fz * h[1] + fy * h[2])) {
            return false;
        }
        // Axis y: (ez, 0, -ex).
        if (separated(-e[2] * a[0] + e[0] * a[2], -e[2] * b[0] + e[0] * b[2], fz * h[0] + fx * h[2])) {
            return false;
        }
        // Axis z: (-ey, ex, 0).
        if (separated(e[1] * a[0] - e[0] * a[1], e[1] * b[0] - e[0] * b[1], fy * h[0] + fx * h[1])) {
            return false;
        }
    }
    return true;
}

namespace {

inline __m128 cross4(const __m128* a, const __m128* b, int axis)
{
    // The component `axis` of a x b, as cross() computes it.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    return _mm_sub_ps(_mm_mul_ps(a[i], b[j]), _mm_mul_ps(a[j], b[i]));
}

inline __m128 dot4(const __m128* a, const __m128* b)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a[0], b[0]), _mm_mul_ps(a[1], b[1])), _mm_mul_ps(a[2], b[2]));
}

// Lanes where separated() holds: min and max of finite values compare as
// the branches do (the sign of a zero never decides a comparison).
inline __m128 separated4(__m128 p0, __m128 p1, __m128 radius)
{
    const __m128 lo = _mm_min_ps(p0, p1), hi = _mm_max_ps(p0, p1);
    const __m128 negRadius = _mm_xor_ps(radius, _mm_set1_ps(-0.0f));
    return _mm_or_ps(_mm_cmpgt_ps(lo, radius), _mm_cmplt_ps(hi, negRadius));
}

inline __m128 abs4(__m128 v)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
}

inline __m128 neg4(__m128 v)
{
    return _mm_xor_ps(v, _mm_set1_ps(-0.0f));
}

} // namespace

int triangleBoxOverlap4(const float* p0, const float* p1, const float* p2, const float (*centre)[4],
    const float (*half)[4])
{
    __m128 c[3], h[3], v0[3], v1[3], v2[3];
    for (int a = 0; a < 3; ++a) {
        c[a] = _mm_loadu_ps(centre[a]);
        h[a] = _mm_loadu_ps(half[a]);
        v0[a] = _mm_sub_ps(_mm_set1_ps(p0[a]), c[a]);
        v1[a] = _mm_sub_ps(_mm_set1_ps(p1[a]), c[a]);
        v2[a] = _mm_sub_ps(_mm_set1_ps(p2[a]), c[a]);
    }
    // Every test that separates, or-ed; the scalar test stops at the first.
    __m128 apart = _mm_setzero_ps();
    for (int a = 0; a < 3; ++a) {
        const __m128 lo = _mm_min_ps(_mm_min_ps(v0[a], v1[a]), v2[a]);
        const __m128 hi = _mm_max_ps(_mm_max_ps(v0[a], v1[a]), v2[a]);
        apart = _mm_or_ps(apart, _mm_or_ps(_mm_cmpgt_ps(lo, h[a]), _mm_cmplt_ps(hi, neg4(h[a]))));
    }

    __m128 e0[3], e1[3], e2[3];
    for (int a = 0; a < 3; ++a) {
        e0[a] = _mm_sub_ps(v1[a], v0[a]);
        e1[a] = _mm_sub_ps(v2[a], v1[a]);
        e2[a] = _mm_sub_ps(v0[a], v2[a]);
    }
    __m128 n[3];
    for (int a = 0; a < 3; ++a) {
        n[a] = cross4(e0, e1, a);
    }
    const __m128 d = neg4(dot4(n, v0));
    __m128 vmin[3], vmax[3];
    for (int a = 0; a < 3; ++a) {
        const __m128 positive = _mm_cmpgt_ps(n[a], _mm_setzero_ps());
        const __m128 negH = neg4(h[a]);
        vmin[a] = _mm_or_ps(_mm_and_ps(positive, negH), _mm_andnot_ps(positive, h[a]));
        vmax[a] = _mm_or_ps(_mm_and_ps(positive, h[a]), _mm_andnot_ps(positive, negH));
    }
    apart = _mm_or_ps(apart, _mm_cmpgt_ps(_mm_add_ps(dot4(n, vmin), d), _mm_setzero_ps()));
    apart = _mm_or_ps(apart, _mm_cmplt_ps(_mm_add_ps(dot4(n, vmax), d), _mm_setzero_ps()));

    const __m128* edges[3] = {e0, e1, e2};
    const __m128* verts[3] = {v0, v1, v2};
    const int off[3] = {2, 0, 1};
    const int on[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
        const __m128* e = edges[k];
        const __m128* a = verts[on[k]];
        const __m128* b = verts[off[k]];
        const __m128 fx = abs4(e[0]), fy = abs4(e[1]), fz = abs4(e[2]);
        apart = _mm_or_ps(apart,
            separated4(_mm_sub_ps(_mm_mul_ps(e[2], a[1]), _mm_mul_ps(e[1], a[2])),
                _mm_sub_ps(_mm_mul_ps(e[2], b[1]), _mm_mul_ps(e[1], b[2])),
                _mm_add_ps(_mm_mul_ps(fz, h[1]), _mm_mul_ps(fy, h[2]))));
        apart = _mm_or_ps(apart,
            separated4(_mm_add_ps(_mm_mul_ps(neg4(e[2]), a[0]), _mm_mul_ps(e[0], a[2])),
                _mm_add_ps(_mm_mul_ps(neg4(e[2]), b[0]), _mm_mul_ps(e[0], b[2])),
                _mm_add_ps(_mm_mul_ps(fz, h[0]), _mm_mul_ps(fx, h[2]))));
        apart = _mm_or_ps(apart,
            separated4(_mm_sub_ps(_mm_mul_ps(e[1], a[0]), _mm_mul_ps(e[0], a[1])),
                _mm_sub_ps(_mm_mul_ps(e[1], b[0]), _mm_mul_ps(e[0], b[1])),
                _mm_add_ps(_mm_mul_ps(fy, h[0]), _mm_mul_ps(fx, h[1]))));
    }
    return ~_mm_movemask_ps(apart) & 0xF;
}

} // namespace zr
