// Builds a shading point from a ray hit: world position, normals, uv sets,
// tangent frames, vertex colour, material and the hit's extra-data block;
// then moves the ray's differentials onto the hit plane.
#pragma once

#include "intersect/intersection.h"
#include "passes/passthreaddata.h"
#include "platform/vecops.h"
#include "scene/extradata.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/meshificator.h"
#include "scene/motiontriangle.h"
#include "scene/pntriangle.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "scene/triangle.h"
#include "schema/rendersettings.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"
#include "tilerender/orthonormalbasis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zr {

// A visitor made on the stack for one hit. Every visit fills the point
// completely and returns true.
class IntersectionConverter final : public PrimitiveVisitor {
public:
    // Keeps references only, so all four arguments must outlive the converter. The visits write to
    // the caller's point and to the caller's ray, whose differentials they replace.
    IntersectionConverter(const Intersection& hit_, Ray& ray_, ShadingIntersection& point_,
        PassThreadData& threadData_)
        : hit(hit_), ray(ray_), point(point_), threadData(threadData_)
    {
    }

    // A point has no surface around it: its own normal serves as shading and geometric normal, the
    // tangents come from a basis built on that normal, and the uv and the uv tangents are zero.
    bool visitPoint(const Point& primitive) override
    {
        const Instance& instance = *hit.instance;
        const Vec3<float> position = instance.transformPoint(corner(primitive, 0));
        Vec3<float> n;
        primitive.getNormal(n);
        n = vecops::normalized(instance.transformNormal(n));
        Vec3<float> tu, tv;
        buildOrthonormalBasis(n, tu, tv);
        const Vec3<float> zero(0.0f, 0.0f, 0.0f);
        build(position, n, n, Vec2<float>(0.0f, 0.0f), tu, tv, zero, zero, allocateExtraData(), 0.0f);
        transferDifferentials();
        return true;
    }

    bool visitSegment(const LineSegment& segment) override
    {
        // hit.u is the parameter along the segment. The world tangent takes the place of both
        // normals and of the first tangent, and the uv carries the radius at the hit in u and a
        // fixed 1 in v. No extra-data block is allocated here.
        const Instance& instance = *hit.instance;
        const float s = hit.u;
        const Vec3<float> position = instance.transformPoint(segment.interpolateSegmentPosition(s));
        Vec3<float> tangent;
        segment.interpolateSegmentTangent(tangent, s);
        tangent = vecops::normalized(instance.transformNormal(tangent));
        const Vec3<float> zero(0.0f, 0.0f, 0.0f);
        build(position, tangent, tangent, Vec2<float>(segment.interpolateSegmentRadius(s), 1.0f), tangent, zero,
            zero, zero, nullptr, 0.0f);
        // The colour is set after build, because build assigns the whole point and would wipe it.
        point.color = segment.interpolateSegmentColor(s);
        point.faceForward(vecops::neg(ray.direction));
        transferDifferentials();
        return true;
    }

    bool visitMotionTriangle(const MotionTriangle& moving) override
    {
        const Triangle& triangle = *moving.triangle;
        const Instance& instance = *hit.instance;
        const Vec3<float> normal = instance.transformNormal(triangle.interpolateNormal(hit.u, hit.v));
        // The position is taken along the ray at the hit distance, not interpolated from the
        // triangle's corners. An origin at z = 5 with direction z = -1 and t = 2 gives z = 3.
        const Vec3<float> position = vecops::add(ray.origin, vecops::mul(ray.direction, hit.t));
        IntersectionExtraData* extra = allocateExtraData();
        // The limit of 4 counts set 0, so at most sets 1 to 3 are stored here.
        storeExtraUVSets(triangle, extra, 4);
        Vec3<float> tu, tv, au, av;
        tangentFrames(triangle, normal, tu, tv, au, av);
        const Vec3<float> geometric = vecops::normalized(instance.transformNormal(triangle.getGeometricNormal()));
        build(position, normal, geometric, triangle.interpolateUV(0, hit.u, hit.v), tu, tv, au, av, extra, 0.0f);
        point.color = Color::BLACK;
        point.faceForward(ray.direction);
        transferDifferentials();
        return true;
    }

    bool visitTriangle(const Triangle& triangle) override
    {
        const Instance& instance = *hit.instance;
        Vec3<float> normal, geometric, position;
        float displacement = 0.0f;
        // A hit that brings its own normal uses it for shading and geometry alike, and its
        // position is found along the ray. Otherwise normals and position are interpolated from
        // the triangle at (u, v) and taken to world space.
        if (hit.hasNormal) {
            normal = hit.normal;
            geometric = hit.normal;
            position = vecops::add(ray.origin, vecops::mul(ray.direction, hit.t));
        } else {
            normal = vecops::normalized(instance.transformNormal(triangle.interpolateNormal(hit.u, hit.v)));
            geometric = vecops::normalized(instance.transformNormal(triangle.getGeometricNormal()));
            const Vec3<float> local = triangle.interpolatePosition(hit.u, hit.v);
            position = instance.transformPoint(local);
            // The displacement stays 0 without this flag, and also for hits that bring their own
            // normal.
            if (instance.renderStats.mask & RF_SHADOW_BIAS) {
                displacement = smoothedOffset(triangle, instance, local, position, normal);
            }
        }
        IntersectionExtraData* extra = allocateExtraData();
        storeExtraUVSets(triangle, extra, 0);
        Vec3<float> tu, tv, au, av;
        tangentFrames(triangle, normal, tu, tv, au, av);
        build(position, normal, geometric, triangle.interpolateUV(0, hit.u, hit.v), tu, tv, au, av, extra,
            displacement);
        // These steps need the finished point: build would overwrite the colour, and the
        // differentials are moved with the normal as faceForward leaves it.
        point.faceForward(ray.direction);
        point.color = triangle.interpolateColor(hit.u, hit.v);
        transferDifferentials();
        return true;
    }

    const Intersection& hit;
    Ray& ray;
    ShadingIntersection& point;
    PassThreadData& threadData;

private:
    MaterialInterface* material() const
    {
        // A material on the instance overrides the one on the primitive. The result may be null.
        return hit.instance->material ? hit.instance->material : hit.primitive->getMaterial();
    }

    void build(const Vec3<float>& position, const Vec3<float>& normal, const Vec3<float>& geometric,
        const Vec2<float>& uv, const Vec3<float>& tu, const Vec3<float>& tv, const Vec3<float>& au,
        const Vec3<float>& av, IntersectionExtraData* extra, float displacement)
    {
        MaterialInterface* m = material();
        // Without a material or a surface shader the point counts as not opaque.
        const uint8_t opaque = (m && m->surfaceShader && m->surfaceShader->opaque) ? 1 : 0;
        const uint32_t renderFlags = hit.instance->renderStats.mask;
        point = ShadingIntersection(true, hit.t, position, normal, uv, geometric, m, hit.primitive, hit.intersectable,
            hit.instance, Vec2<float>(hit.u, hit.v), &renderFlags, tu, tv, au, av, extra, displacement, opaque);
    }

    IntersectionExtraData* allocateExtraData() const
    {
        // Null without a manager. storeExtraUVSets accepts that and stores nothing.
        return threadData.extraDataManager ? threadData.extraDataManager->allocate(hit.instance) : nullptr;
    }

    // Uv sets 1 onwards as two floats each at the front of the block; a
    // limit above 0 caps the set count.
    void storeExtraUVSets(const Triangle& triangle, IntersectionExtraData* extra, uint32_t limit) const
    {
        const Shape* shape = hit.instance->shape;
        if (!extra || !shape || !shape->vertexList) {
            return;
        }
        uint32_t sets = shape->vertexList->getUVSetCount();
        if (limit) {
            sets = std::min(sets, limit);
        }
        // A negative slot count is raised to 0 first; cast to unsigned as it is, it would become a
        // huge limit and the loop would write past the block.
        const uint32_t slots = uint32_t(std::max(extra->layout->getUVSlotCount(), 0));
        unsigned char* block = extra->getBlock();
        // Set k goes to slot k - 1, since set 0 travels in the point's own uv. With 4 sets, no
        // limit and 2 slots, sets 1 and 2 fill slots 0 and 1 and set 3 is dropped.
        for (uint32_t k = 1; k < sets && k - 1 < slots; ++k) {
            const Vec2<float> uv = triangle.interpolateUV(k, hit.u, hit.v);
            std::memcpy(block + (k - 1) * IntersectionExtraDataLayout::UV_SLOT_BYTES, &uv, sizeof(uv));
        }
    }

    void tangentFrames(const Triangle& triangle, const Vec3<float>& normal, Vec3<float>& tu, Vec3<float>& tv,
        Vec3<float>& au, Vec3<float>& av) const
    {
        const Instance& instance = *hit.instance;
        const RenderSettingsBase* settings = threadData.renderSettings;
        // Without render settings all three switches count as on.
        const bool flip = settings ? settings->tsOddUVFlipping.value : true;
        const bool orthogonalize = settings ? settings->tsIntersectionOrthogonalization.value : true;
        const bool normalize = settings ? settings->tsIntersectionNormalization.value : true;
        triangle.computeUVTangents(au, av, 0, flip);
        // The uv tangents are normalised here whatever the settings say, while the interpolated
        // pair tu and tv is left to repairTangentFrame, which gets the two switches.
        au = vecops::normalized(instance.transformVector(au));
        av = vecops::normalized(instance.transformVector(av));
        tu = instance.transformVector(triangle.interpolateTangent(0, hit.u, hit.v));
        tv = instance.transformVector(triangle.interpolateBitangent(0, hit.u, hit.v));
        // The repair works on a copy, so the caller's normal stays as it was.
        Vec3<float> n = normal;
        meshificator::repairTangentFrame(n, tu, tv, orthogonalize, normalize);
    }

    // How far the curved point-normal patch lies from the flat hit point.
    float smoothedOffset(const Triangle& triangle, const Instance& instance, const Vec3<float>& local,
        const Vec3<float>& position, const Vec3<float>& worldNormal) const
    {
        PNTriangle patch;
        patch.setup(corner(triangle, 0), corner(triangle, 1), corner(triangle, 2), triangle.getVertexNormal(0),
            triangle.getVertexNormal(1), triangle.getVertexNormal(2));
        const float barycentric[2] = {hit.u, hit.v};
        const float offset = patch.evaluateOffset(barycentric);
        const Vec3<float> smooth = instance.transformPoint(vecops::add(local, vecops::mul(worldNormal, offset)));
        // The length of a difference between two world positions, so the result is never negative
        // and does not tell to which side the patch lies.
        return std::sqrt(vecops::lengthSquared(vecops::sub(smooth, position)));
    }

    static Vec3<float> corner(const Primitive& primitive, int k)
    {
        const float* p = primitive.getVertexPosition(k);
        return Vec3<float>(p[0], p[1], p[2]);
    }

    void transferDifferentials()
    {
        // The transfer reads the ray's differential while it writes the new one, hence the
        // separate record. Each call moves the differential once more, so a visit makes it once,
        // as its last step.
        RayDifferential moved;
        ray.differential.transfer(moved, point.normal, ray.direction, hit.t);
        ray.differential = moved;
    }
};

} // namespace zr
