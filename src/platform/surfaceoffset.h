// How far a ray's origin is moved off a surface. A point on a surface is
// known only to about a float spacing of its largest coordinate (the
// rounding of its interpolation or of the ray that found it, then of the
// move itself), so a distance in world units alone, such as the render bias,
// stops moving an origin off its surface once that spacing exceeds it: far
// from the world's origin the ray starts on or behind its own surface and
// hits it. In the manner of error-bound ray offsets, the least distance is
// bounded by the point's own coordinates: one float spacing of the largest.
// Near the origin that is far below every distance in use (1.2e-7 at a
// coordinate of 1), and the distances the callers ask for come back
// unchanged, bit for bit.
//
// One spacing, not more: in the example room at x = 1e6 (spacing 0.0625) a
// second one already moved the boxes' contact shadows and the gathers of
// faces 0.23 from a wall by more than 3 % of a face's light, while one
// leaves no ray on its own surface (a point's error and the move's rounding
// stay within it along the ray, which offsetRayOrigin keeps).
#pragma once

#include "platform/vec.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zr {

// The least distance a ray's origin is moved off a surface at `p`: the
// float spacing of its largest coordinate (0 at the origin).
inline float surfaceOffsetFloor(const Vec3<float>& p)
{
    const float m = std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
    // The power of two at or below m, times the epsilon: m's spacing.
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof(bits));
    bits &= 0x7f800000u;
    float power;
    std::memcpy(&power, &bits, sizeof(power));
    return FLT_EPSILON * power;
}

// The distance a ray's origin is moved off a surface at `p`: `offset`, the
// caller's own, raised to the least distance there where that is larger.
inline float surfaceOffset(const Vec3<float>& p, float offset)
{
    const float least = surfaceOffsetFloor(p);
    return offset >= least ? offset : least;
}

// The origin of a ray along the unit `direction` from a surface at `p`,
// moved `offset` along the unit `away` (the surface's normal on the side the
// ray leaves, or against the ray that found `p`). Where the least distance
// off the surface is larger, the origin moves along the ray itself far
// enough to leave the surface by that distance: the ray keeps its line, so
// no shadow or gather shifts sideways with the larger distance. A ray
// nearly in the surface's plane, or one that goes back into the surface (a
// shadow ray towards a light behind it), is moved along `away` instead:
// moved along its own line it would start behind the surface and pass it.
// `least` is surfaceOffsetFloor(p), for callers that need it too.
inline Vec3<float> offsetRayOrigin(
    const Vec3<float>& p, const Vec3<float>& away, const Vec3<float>& direction, float offset, float least)
{
    if (offset >= least) {
        return Vec3<float>(p.x + away.x * offset, p.y + away.y * offset, p.z + away.z * offset);
    }
    const float c = away.x * direction.x + away.y * direction.y + away.z * direction.z;
    const Vec3<float>& along = c > 0.25f ? direction : away;
    const float s = c > 0.25f ? least / c : least;
    Vec3<float> o(p.x + along.x * s, p.y + along.y * s, p.z + along.z * s);
    // The rounding of the move can take back up to half a spacing in each
    // coordinate; where it took back any of the distance, move twice as far.
    const float h = (o.x - p.x) * away.x + (o.y - p.y) * away.y + (o.z - p.z) * away.z;
    if (std::fabs(h) < least) {
        o = Vec3<float>(p.x + along.x * (2.0f * s), p.y + along.y * (2.0f * s), p.z + along.z * (2.0f * s));
    }
    return o;
}

// The same, working out the least distance.
inline Vec3<float> offsetRayOrigin(
    const Vec3<float>& p, const Vec3<float>& away, const Vec3<float>& direction, float offset)
{
    return offsetRayOrigin(p, away, direction, offset, surfaceOffsetFloor(p));
}

// A ray's start off a surface, and how far along the unit direction it lies
// from the surface point: the projection of its move onto the ray, which a
// length counted from the surface point loses when counted from the start.
// `floored` is set where the least distance took over from the caller's
// offset (far from the origin) and the start moved along the ray itself.
struct RayStart {
    Vec3<float> origin;
    float along;
    bool floored;
};

// offsetRayOrigin's start, with how far along the ray it lies.
inline RayStart offsetRayStart(
    const Vec3<float>& p, const Vec3<float>& away, const Vec3<float>& direction, float offset)
{
    const float least = surfaceOffsetFloor(p);
    RayStart s;
    s.origin = offsetRayOrigin(p, away, direction, offset, least);
    s.along = (s.origin.x - p.x) * direction.x + (s.origin.y - p.y) * direction.y + (s.origin.z - p.z) * direction.z;
    s.floored = !(offset >= least);
    return s;
}

// A ray's segment: where it starts, its unit direction and how far it
// reaches from there.
struct RaySegment {
    Vec3<float> origin;
    Vec3<float> direction;
    float length;
};

// The segment from a surface at `p` to `target`, which lies along the unit
// `direction` from p: it starts where offsetRayOrigin moves it and is aimed
// from there at the target, ending just short of it, however far and which
// way the start was moved. A length kept from p would reach past the
// target by as much as the start moved along the ray (up to 8 float
// spacings far from the origin, past a lamp just under a ceiling); a
// direction kept from p would pass beside the target by as much as the
// start moved off p's line: the offset times the sine between the surface's
// normal and the ray near the origin (a lamp 0.0025 under a ceiling, seen
// from a floor at 60 degrees with an offset of 0.005, was shadowed by the
// ceiling), up to half a spacing in each coordinate far from it. The end
// stops short by a few roundings of the length, so that their own rounding
// never carries it past. A length of 0 says that the start was moved up to
// or past the target: nothing lies between.
inline RaySegment segmentTo(const Vec3<float>& p, const Vec3<float>& away, const Vec3<float>& target,
    const Vec3<float>& direction, float offset)
{
    RaySegment s;
    s.origin = offsetRayOrigin(p, away, direction, offset);
    s.direction = direction;
    s.length = 0.0f;
    const Vec3<float> d(target.x - s.origin.x, target.y - s.origin.y, target.z - s.origin.z);
    const float foot = d.x * direction.x + d.y * direction.y + d.z * direction.z;
    if (!(foot > 0.0f)) {
        return s;
    }
    const float L = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float k = 1.0f / L;
    s.direction = Vec3<float>(d.x * k, d.y * k, d.z * k);
    s.length = L - 4.0f * FLT_EPSILON * L;
    return s;
}

// The point `p`, found by blending a triangle's corners, put back onto the
// triangle's plane through `corner` with the unit `normal`. Far out the
// blend misses the plane by up to a few float spacings, more than a ray's
// least distance off it; measured from a corner, the point comes back to
// within half a spacing.
inline Vec3<float> ontoPlane(const Vec3<float>& p, const Vec3<float>& corner, const Vec3<float>& normal)
{
    const float d = (p.x - corner.x) * normal.x + (p.y - corner.y) * normal.y + (p.z - corner.z) * normal.z;
    return Vec3<float>(p.x - normal.x * d, p.y - normal.y * d, p.z - normal.z * d);
}

// The distance along a ray at which it starts again past a surface it met
// at distance `t`, at the point `p`: `step` (t and the caller's margin), or
// t and the least distance off the surface at `p` where that is farther.
inline float stepPastSurface(const Vec3<float>& p, float t, float step)
{
    const float least = t + surfaceOffsetFloor(p);
    return step >= least ? step : least;
}

// The same for a ray from `origin` along the unit `direction`.
inline float stepPastSurface(const Vec3<float>& origin, const Vec3<float>& direction, float t, float step)
{
    const Vec3<float> p(origin.x + direction.x * t, origin.y + direction.y * t, origin.z + direction.z * t);
    return stepPastSurface(p, t, step);
}

} // namespace zr
