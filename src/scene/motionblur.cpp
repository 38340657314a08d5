/*
 * Places triangle corners at shutter samples and uses them in two ways: to move a hit to another
 * time and to turn the hit's motion over the shutter into screen offsets. Both entry points,
 * extractMotionVector and interpolate, send a visitor through the primitive's accept; the visit
 * method stores its answer in the visitor and returns whether it is valid. Triangle corners come
 * from interpolateMotionTriangle in both cases. The handler's sampleCount, sampleSpacing, camera,
 * projection and scales are read here but not set, so they must be filled beforehand.
 */
#include "scene/motionblur.h"

#include "scene/instance.h"
#include "scene/motiontriangle.h"
#include "scene/shape.h"
#include "platform/vecops.h"

#include <algorithm>

namespace zr {

using namespace vecops;

// Material, indices and shape are copied into the base so that the inherited corner accessors read
// the same vertices as the wrapped triangle. Both pointers are only stored, so the triangle must
// be non-null and outlive this object; the instance may be null.
MotionTriangle::MotionTriangle(const Triangle* triangle_, const Instance* instance_)
    : Primitive(triangle_->getMaterial(), triangle_->getVertexIndex(0), triangle_->getVertexIndex(1),
          triangle_->getVertexIndex(2), triangle_->getShape()),
      triangle(triangle_), instance(instance_)
{
}

int MotionTriangle::getUVSetCount() const
{
    const Shape* s = instance ? instance->shape : nullptr;
    return s && s->vertexList ? int(s->vertexList->getUVSetCount()) : 0;
}

namespace {

// Sample s of a transform (s >= 1), or its matrix when it has too few: the
// state promises N samples but nothing checks it.
const Mtx4<float>& sampleMatrix(const Transform& t, int32_t s)
{
    // The empty test must come first, because size() - 1 would wrap around on an empty list.
    if (s <= 0 || t.samples.empty()) {
        return t.matrix;
    }
    // Sample s sits at index s - 1, and a larger s takes the last one: with 3 samples, s = 5 reads
    // index 2.
    return t.samples[std::min<size_t>(size_t(s - 1), t.samples.size() - 1)];
}

Vec3<float> blendCorners(const Vec3<float> corners[3], const Vec2<float>& barycentric)
{
    return blend(corners[0], corners[1], corners[2], barycentric.x, barycentric.y);
}

} // namespace

MotionBlurHandler& MotionBlurHandler::global()
{
    static MotionBlurHandler handler;
    return handler;
}

bool MotionBlurHandler::isMotionBlurred(const Instance& instance) const
{
    // Without bit 0x8 the instance counts as still, whatever samples it, its shape or the camera
    // has.
    if (!(instance.renderStats.mask & 0x8)) {
        return false;
    }
    if (!instance.samples.empty()) {
        return true;
    }
    if (instance.shape && instance.shape->hasVertexMotion()) {
        return true;
    }
    if (!camera) {
        return false;
    }
    return !camera->samples.empty();
}

Vec3<float> MotionBlurHandler::cameraCorrected(const Vec3<float>& p, int32_t sample) const
{
    if (!camera || camera->samples.empty()) {
        return p;
    }
    // The camera's samples map world to camera space, like inverseMatrix, so the difference is the
    // point's shift in camera space. Callers pass a sample of at least 1, since 0 would select
    // camera->matrix, which maps the other way.
    const Vec3<float> moved = sub(applyPoint(sampleMatrix(*camera, sample), p), applyPoint(camera->inverseMatrix, p));
    // The shift is a direction, so it is turned back to world space without translation; an
    // unmoved camera gives zero and returns p.
    return add(p, applyVector(camera->matrix, moved));
}

void MotionBlurHandler::interpolateMotionTriangle(const Triangle& triangle, const Instance& instance, int32_t sample,
    Vec3<float> out[3]) const
{
    const Shape* shape = triangle.getShape();
    const bool vertexMotion = shape && shape->hasVertexMotion();
    for (int k = 0; k < 3; ++k) {
        const float* p = triangle.getVertexPosition(k);
        Vec3<float> corner(p[0], p[1], p[2]);
        // Sample 0 is the rest pose: base matrix, no vertex offset and no camera correction.
        if (sample <= 0) {
            out[k] = applyPoint(instance.matrix, corner);
            continue;
        }
        // Offset set s - 1 belongs to sample s and is added in object space, before the transform.
        // A sample past the last set keeps the base corner.
        if (vertexMotion && uint32_t(sample - 1) < shape->vertexList->getExtraVectorSetCount()) {
            corner = add(corner, triangle.getVertexExtraVector(k, uint32_t(sample - 1)));
        }
        out[k] = cameraCorrected(applyPoint(sampleMatrix(instance, sample), corner), sample);
    }
}

bool MotionBlurHandler::MotionVectorExtractor::visitPoint(const Point&)
{
    motion = Vec3<float>(0.0f, 0.0f, 0.0f);
    return true;
}

bool MotionBlurHandler::MotionVectorExtractor::measure(const Triangle& triangle)
{
    if (!hit.instance) {
        return false;
    }
    Vec3<float> start[3], end[3];
    handler.interpolateMotionTriangle(triangle, *hit.instance, 0, start);
    // With a sampleCount of 0 this equals the start, so the motion comes out zero.
    handler.interpolateMotionTriangle(triangle, *hit.instance, handler.sampleCount, end);
    // Using the same barycentrics at both ends follows one surface point rather than one place in
    // space.
    motion = sub(blendCorners(end, hit.barycentric), blendCorners(start, hit.barycentric));
    return true;
}

bool MotionBlurHandler::MotionVectorExtractor::visitTriangle(const Triangle& triangle)
{
    return measure(triangle);
}

bool MotionBlurHandler::MotionVectorExtractor::visitMotionTriangle(const MotionTriangle& triangle)
{
    return measure(*triangle.triangle);
}

bool MotionBlurHandler::MotionVectorExtractor::visitSegment(const LineSegment&)
{
    const int32_t n = handler.sampleCount;
    Vec3<float> moved = hit.position;
    if (hit.instance && !hit.instance->samples.empty() && n > 0) {
        // The world hit goes back to object space and out again through the last sample, so only
        // the instance's transform moves it; vertex motion is not applied to segments.
        moved = applyPoint(sampleMatrix(*hit.instance, n), applyPoint(hit.instance->inverseMatrix, hit.position));
    }
    if (n > 0) {
        moved = handler.cameraCorrected(moved, n);
    }
    motion = sub(moved, hit.position);
    return true;
}

MotionBlurHandler::MotionVector MotionBlurHandler::extractMotionVector(const MotionHit& hit) const
{
    MotionVector result = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!hit.instance || !hit.primitive || !(hit.instance->renderStats.mask & 0x8)) {
        return result;
    }
    const bool moves = !hit.instance->samples.empty()
        || (hit.instance->shape && hit.instance->shape->hasVertexMotion()) || (camera && !camera->samples.empty());
    if (!moves) {
        return result;
    }
    MotionVectorExtractor extractor(*this, hit);
    if (!hit.primitive->accept(extractor)) {
        return result;
    }
    const Vec3<float>& m = extractor.motion;
    // Written as a negated comparison so that a NaN motion also returns zeros, as a zero motion
    // does.
    if (!(m.x * m.x + m.y * m.y + m.z * m.z > 0.0f) || !camera) {
        return result;
    }
    const Vec3<float> c = applyPoint(camera->inverseMatrix, hit.position);
    const Vec3<float> mc = applyVector(camera->inverseMatrix, m);
    // a lies one full shutter motion behind the hit and b one ahead, both in camera space.
    const Vec3<float> a = sub(c, mc);
    const Vec3<float> b = add(c, mc);
    const float* P = projection.m;
    // The matrix is read by columns, so row 0 is elements 0, 4, 8 and 12. The divisor is the
    // camera-space z itself, not a projected w.
    const auto screenX = [P](const Vec3<float>& q) { return (P[0] * q.x + P[4] * q.y + P[8] * q.z + P[12]) / q.z; };
    const auto screenY = [P](const Vec3<float>& q) { return (P[1] * q.x + P[5] * q.y + P[9] * q.z + P[13]) / q.z; };
    const float sx = pixelScaleX, sy = pixelScaleY;
    // With an identity projection, unit scales, c = (0, 0, 2) and mc = (1, 0, 0), the result is
    // -0.5, 0, 0.5, 0.
    result[0] = screenX(a) / sx - screenX(c) / sx;
    result[1] = screenY(a) / sy - screenY(c) / sy;
    result[2] = screenX(b) / sx - screenX(c) / sx;
    result[3] = screenY(b) / sy - screenY(c) / sy;
    return result;
}

Vec3<float> MotionHitInterpolator::interpolate(const MotionBlurHandler& handler, const MotionHit& hit, float time)
{
    MotionHitInterpolator visitor(handler, hit, time);
    // A missing primitive or a visit that returns false leaves the hit where it was.
    if (hit.primitive && hit.primitive->accept(visitor)) {
        return visitor.result;
    }
    return hit.position;
}

// The interval comes from n and the fraction from spacing, so they agree only when spacing is 1 /
// n. For n = 4, spacing 0.25 and time 0.6, the interval is 2 and the fraction 0.4; time 1 gives
// interval 3 and fraction 1.
void MotionHitInterpolator::timeInterval(int32_t n, float spacing, float time, int32_t& interval, float& fraction)
{
    const float scaled = float(n) * time;
    // Truncated, at most n - 1; a NaN or negative time takes interval 0.
    interval = scaled >= float(n - 1) ? n - 1 : (scaled > 0.0f ? int32_t(scaled) : 0);
    const float i = float(interval);
    fraction = (time - i * spacing) / ((i + 1.0f) * spacing - i * spacing);
}

bool MotionHitInterpolator::visitPoint(const Point&)
{
    result = hit.position;
    return true;
}

bool MotionHitInterpolator::visitSegment(const LineSegment&)
{
    result = hit.position;
    return true;
}

bool MotionHitInterpolator::visitTriangle(const Triangle&)
{
    // The result starts at zero, so even a primitive that stays put must copy the hit position
    // before returning true.
    result = hit.position;
    return true;
}

bool MotionHitInterpolator::visitMotionTriangle(const MotionTriangle& moving)
{
    const int32_t n = handler.sampleCount;
    const Instance* instance = moving.instance;
    if (n < 1 || !instance) {
        return false; // no shutter to move along
    }
    int32_t i;
    float f;
    timeInterval(n, handler.sampleSpacing, time, i, f);
    Vec3<float> a[3], b[3], corners[3];
    handler.interpolateMotionTriangle(*moving.triangle, *instance, i, a);
    // timeInterval gives at most n - 1, so i + 1 never passes sample n.
    handler.interpolateMotionTriangle(*moving.triangle, *instance, i + 1, b);
    for (int k = 0; k < 3; ++k) {
        // Corners move in straight lines between samples, so a rotation is followed only as
        // closely as the samples allow.
        corners[k] = add(mul(a[k], 1.0f - f), mul(b[k], f));
    }
    result = blendCorners(corners, hit.barycentric);
    return true;
}

} // namespace zr
