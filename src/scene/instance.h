// One placement of a shape in the world: its transform, an optional override
// material, its render flags, its world box, its index in the scene and the
// named records attached to it.
#pragma once

#include "config/typebase.h"
#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/namedobjects.h"
#include "scene/shape.h"
#include "scene/transform.h"

#include <cstdint>
#include <string>

namespace zr {

class DisplacementShaderInterface;
class MaterialInterface;

// Render-flag bits of an instance, one per attribute of the scene files'
// "RenderStats" element.
enum RenderFlag : uint32_t {
    RF_PRIMARY_VISIBILITY = 0x1,
    RF_CAST_SHADOWS = 0x2,
    RF_RECEIVE_SHADOWS = 0x4,
    RF_MOTION_BLUR = 0x8,
    RF_SMOOTH_SHADING = 0x10,
    RF_VISIBLE_IN_REFLECTIONS = 0x20,
    RF_VISIBLE_IN_REFRACTIONS = 0x40,
    RF_VISIBLE_IN_FG = 0x80,
    RF_DOUBLE_SIDED = 0x100,
    RF_OPPOSITE = 0x200,
    RF_CAST_GI = 0x400,
    RF_RECEIVE_GI = 0x800,
    RF_STATIC_GI = 0x1000,
    RF_SMOOTH_GI = 0x2000,
    RF_CAST_OCCLUSION = 0x4000,
    RF_RECEIVE_OCCLUSION = 0x8000,
    RF_ENVELOP = 0x10000,
    RF_IS_IMAGE_PLANE = 0x20000,
    RF_SELF_OCCLUSION = 0x40000,
    RF_SHADOW_BIAS = 0x80000,
};

class Instance : public Transform {
public:
    static constexpr uint32_t NO_INDEX = 0x7FFFFFFFu;

    // Computes the world box from the shape's bounds (shape may be null).
    // Construction and destruction are inline: the platform layer makes
    // instances without linking the scene library.
    Instance(const std::string& name, const Mtx4<float>& objectToWorld, Shape* shape, MaterialInterface* material,
        const RenderStats& renderStats);
    Instance() : Instance(std::string(), Mtx4<float>::identity(), nullptr, nullptr, RenderStats()) {}
    ~Instance() override { namedObjects.destroy(); }

    void setIndex(uint32_t i) { index = i; }
    uint32_t getIndex() const { return index; }
    // The displacement shader of the override material, else of the first
    // triangle's material; null for an empty shape or no material.
    DisplacementShaderInterface* getDisplacement() const;
    // The named record, or null.
    ZRCTypeBase* findNamedObject(const std::string& key) const { return namedObjects.find(key); }

    uint32_t index = NO_INDEX;
    // The placed mesh, not owned.
    Shape* shape = nullptr;
    // Overrides every triangle's material when set; not owned.
    MaterialInterface* material = nullptr;
    BoundingBox worldBox;
    RenderStats renderStats;
    // Owned records attached by name ("VertexBakeSamplingOptions").
    NamedObjectMap<ZRCTypeBase> namedObjects;
    // Set for objects that move between bakes; gathers mark hits on them.
    bool dynamic = false;
};

inline Instance::Instance(const std::string& name_, const Mtx4<float>& objectToWorld, Shape* shape_,
    MaterialInterface* material_, const RenderStats& flags)
    : Transform(name_, objectToWorld), shape(shape_), material(material_), renderStats(flags)
{
    if (!shape) {
        return;
    }
    // The box of the eight transformed corners of the shape's box; motion
    // samples do not enlarge it.
    const BoundingBox& b = shape->bounds;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3<float> p((corner & 1) ? b.max.x : b.min.x, (corner & 2) ? b.max.y : b.min.y,
            (corner & 4) ? b.max.z : b.min.z);
        worldBox.extend(applyPoint(matrix, p));
    }
    const float margin = shape->boundsMargin;
    worldBox.min = Vec3<float>(worldBox.min.x - margin, worldBox.min.y - margin, worldBox.min.z - margin);
    worldBox.max = Vec3<float>(worldBox.max.x + margin, worldBox.max.y + margin, worldBox.max.z + margin);
}

} // namespace zr
