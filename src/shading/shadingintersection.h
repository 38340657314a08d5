// The record of one shading point: what was hit, where, with which frame and
// texture coordinates. Plain data, copied whole.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "scene/motionblur.h"

#include <cstdint>
#include <cstring>

namespace zr {

class MaterialInterface;
class Instance;
class Primitive;
class Intersectable;
struct IntersectionExtraData;

struct ShadingIntersection {
    // Bits of `flags`.
    static constexpr uint8_t FLAG_FLIPPED = 2;
    static constexpr uint8_t FLAG_NEVER_FLIP = 4;
    static constexpr uint8_t FLAG_SURFACE = 8;
    // A stencil transfer found no source surface.
    static constexpr uint8_t FLAG_NO_SOURCE = 16;
    // The sample lies on a bake target but has no surface to shade (a
    // transfer found no source in Background mode): it shows the
    // background, and its texel counts as covered, so that no filter fills
    // it from its neighbours.
    static constexpr uint8_t FLAG_EMPTY_TEXEL = 32;
    // The render flags of a record that no instance filled yet.
    static constexpr uint32_t DEFAULT_RENDER_FLAGS = 0x4EDFF;

    // The reset state: every field zero, the default render flags.
    ShadingIntersection() { reset(); }

    // Stores every argument; flags = 8 for a surface, else 0. `color` is
    // left to the caller.
    ShadingIntersection(bool surface, float t_, const Vec3<float>& position_, const Vec3<float>& normal_,
        const Vec2<float>& uv_, const Vec3<float>& geometricNormal_, MaterialInterface* material_,
        const Primitive* primitive_, const Intersectable* intersectable_, const Instance* instance_,
        const Vec2<float>& uv2_, const uint32_t* renderFlags_, const Vec3<float>& tangentU_,
        const Vec3<float>& tangentV_, const Vec3<float>& altTangentU_, const Vec3<float>& altTangentV_,
        IntersectionExtraData* extraData_, float shadowOffset_, uint8_t opaque_)
        : material(material_), instance(instance_), primitive(primitive_), intersectable(intersectable_),
          extraData(extraData_), t(t_), position(position_), normal(normal_), geometricNormal(geometricNormal_),
          tangentU(tangentU_), tangentV(tangentV_), altTangentU(altTangentU_), altTangentV(altTangentV_),
          color(Color::BLACK), uv(uv_), uv2(uv2_), rasterPosition(0.0f, 0.0f), renderFlags(*renderFlags_),
          flags(surface ? FLAG_SURFACE : 0), shadowOffset(shadowOffset_), opaque(opaque_)
    {
    }

    void reset()
    {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        renderFlags = DEFAULT_RENDER_FLAGS;
    }

    void getTangentU(Vec3<float>& out) const { out = tangentU; }
    void getTangentV(Vec3<float>& out) const { out = tangentV; }
    void getAltTangents(Vec3<float>& outU, Vec3<float>& outV) const
    {
        outU = altTangentU;
        outV = altTangentV;
    }

    // Turns both normals towards a ray of direction d, unless flag 4 says
    // never to flip; a flip sets flag 2.
    void faceForward(const Vec3<float>& d)
    {
        if (flags & FLAG_NEVER_FLIP) {
            return;
        }
        if (d.x * geometricNormal.x + d.y * geometricNormal.y + d.z * geometricNormal.z > 0.0f) {
            normal = Vec3<float>(-normal.x, -normal.y, -normal.z);
            geometricNormal = Vec3<float>(-geometricNormal.x, -geometricNormal.y, -geometricNormal.z);
            flags |= FLAG_FLIPPED;
        }
    }

    bool isSurface() const { return (flags & FLAG_SURFACE) != 0; }
    // A surface, or a texel of a target left empty: what an image sampler
    // counts as covering its pixel, at depth t.
    bool coversTexel() const { return (flags & (FLAG_SURFACE | FLAG_EMPTY_TEXEL)) != 0; }
    bool isFlipped() const { return (flags & FLAG_FLIPPED) != 0; }

    // What the motion code reads of the record: instance, primitive,
    // position and the barycentric coordinates.
    MotionHit motionHit() const { return MotionHit{instance, primitive, position, uv2}; }

    // The instance's material override, else the primitive's material.
    MaterialInterface* material;
    const Instance* instance;
    const Primitive* primitive;
    const Intersectable* intersectable;
    // The hit's block on the thread's extra-data stack, or null.
    IntersectionExtraData* extraData;
    float t;
    Vec3<float> position;
    // Shading normal.
    Vec3<float> normal;
    Vec3<float> geometricNormal;
    // Interpolated vertex tangent and bitangent.
    Vec3<float> tangentU, tangentV;
    // Tangent and bitangent of uv set 0.
    Vec3<float> altTangentU, altTangentV;
    // Interpolated vertex colour.
    Color color;
    // Uv set 0.
    Vec2<float> uv;
    // Barycentric u and v of the hit.
    Vec2<float> uv2;
    // Set by the image sample generators.
    Vec2<float> rasterPosition;
    // Copy of the instance's render flag word.
    uint32_t renderFlags;
    uint8_t flags;
    // Extra start offset of shadow rays: how far the smoothed surface lies
    // from the flat triangle.
    float shadowOffset;
    // Copy of the surface shader's opaque flag.
    uint8_t opaque;
};

} // namespace zr
