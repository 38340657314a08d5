// Motion blur: the process-wide state, corner placement of moving triangles
// at time samples, moving a hit to another time, and screen-space motion
// vectors.
#pragma once

#include "platform/mtx4.h"
#include "platform/vec.h"
#include "scene/primitive.h"

#include <array>
#include <cstdint>

namespace zr {

class Instance;
class Transform;

// What the motion code reads of a shading record.
struct MotionHit {
    const Instance* instance;
    const Primitive* primitive;
    // World-space hit position.
    Vec3<float> position;
    // Barycentric u and v: corner 0 weighs 1 - u - v, corner 1 u, corner 2 v.
    Vec2<float> barycentric;
};

// Sample 0 of every transform is its matrix, samples 1 to N its `samples`.
// Nothing in the system fills the state yet: at its zero defaults no
// instance is motion-blurred and every motion vector is zero.
class MotionBlurHandler {
public:
    // Backward x, y, then forward x, y, in screen units over the scales.
    using MotionVector = std::array<float, 4>;

    // The process-wide state.
    static MotionBlurHandler& global();

    bool isMotionBlurred(const Instance& instance) const;
    // World positions of the triangle's corners under the instance at time
    // sample s (0 to N).
    void interpolateMotionTriangle(const Triangle& triangle, const Instance& instance, int32_t sample,
        Vec3<float> out[3]) const;
    MotionVector extractMotionVector(const MotionHit& hit) const;

    // Measures how far a hit point moves over the whole shutter.
    class MotionVectorExtractor final : public PrimitiveVisitor {
    public:
        MotionVectorExtractor(const MotionBlurHandler& handler_, const MotionHit& hit_) : handler(handler_), hit(hit_) {}
        bool visitPoint(const Point& point) override;
        bool visitSegment(const LineSegment& segment) override;
        bool visitMotionTriangle(const MotionTriangle& triangle) override;
        bool visitTriangle(const Triangle& triangle) override;

        const MotionBlurHandler& handler;
        const MotionHit& hit;
        Vec3<float> motion{0.0f, 0.0f, 0.0f};

    private:
        bool measure(const Triangle& triangle);
    };

    bool enabled = false;
    const Transform* camera = nullptr;
    int32_t sampleCount = 0;
    float sampleSpacing = 0.0f;
    // Camera space to screen; only rows 0 and 1 are read.
    Mtx4<float> projection = Mtx4<float>::identity();
    float pixelScaleX = 1.0f;
    float pixelScaleY = 1.0f;

private:
    friend class MotionHitInterpolator;
    // p + R (S p - Minv p): camera motion at sample s folded into the point.
    Vec3<float> cameraCorrected(const Vec3<float>& p, int32_t sample) const;
};

// Moves a hit point to a time inside the shutter; only moving triangles
// move.
class MotionHitInterpolator final : public PrimitiveVisitor {
public:
    MotionHitInterpolator(const MotionBlurHandler& handler_, const MotionHit& hit_, float time_)
        : handler(handler_), hit(hit_), time(time_)
    {
    }

    // The hit's position at `time`.
    static Vec3<float> interpolate(const MotionBlurHandler& handler, const MotionHit& hit, float time);
    // The interval of N that `time` falls in, and the fraction through it.
    static void timeInterval(int32_t n, float spacing, float time, int32_t& interval, float& fraction);

    bool visitPoint(const Point& point) override;
    bool visitSegment(const LineSegment& segment) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

    const MotionBlurHandler& handler;
    const MotionHit& hit;
    float time;
    Vec3<float> result{0.0f, 0.0f, 0.0f};
};

} // namespace zr
