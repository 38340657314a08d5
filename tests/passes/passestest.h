// What the pass tests share: the shading tests' scene and fakes, a white
// point light, frames of intersection extra data for a pass, and a wide
// output read back from a sample.
#pragma once

#include "shadingtest.h"

#include "shading/analyticlights.h"
#include "shading/attenuation.h"
#include "shading/renderpass.h"
#include "tilerender/outputmapper.h"

#include <xmmintrin.h>

#include <cstring>
#include <vector>

namespace passestest {

using namespace shadingtest;

// Flush denormal results and inputs to zero, as the program's main does;
// per thread.
inline void flushDenormals()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

// A point light with the inverse-square falloff, casting shadows.
inline SimplePointLight* squarePointLight(const std::string& name, const Vec3<float>& at, const Color& colour)
{
    Mtx4<float> m = Mtx4<float>::identity();
    m.m[12] = at.x;
    m.m[13] = at.y;
    m.m[14] = at.z;
    LightScales scales;
    scales.fill(1.0f);
    return new SimplePointLight(m, at, 3.4028235e38f, colour, true, new StandardAttenuation(2.0f), 0, 0, 0.0f, 1, 0,
        0.0f, {}, {}, scales, name);
}

// The floor of the pass tests: a 10 x 10 quad through the origin (or
// centred on x) facing +y, its fake shader of colour FLOOR_COLOUR, which the
// call returns.
constexpr Color FLOOR_COLOUR(0.25f, 0.5f, 0.75f, 1.0f);
inline FakeSurfaceShader* addFloor(TestScene& world, float x = 0.0f)
{
    MaterialInterface* material = world.material("floorShader", FLOOR_COLOUR);
    world.addQuad("floor", Vec3<float>(x - 5, 0, 5), Vec3<float>(10, 0, 0), Vec3<float>(0, 0, -10), material);
    return world.shaderOf(material);
}

// A per-thread extra-data stack and the layout of one pass's entries.
class PassFrames {
public:
    PassFrames(const RenderPass& pass, const IntersectionExtraDataRegistry& registry)
        : layout(0, 0, pass.extraDataNames, registry)
    {
    }
    // A fresh frame of the pass's entries, zero-filled.
    IntersectionExtraData* allocate()
    {
        IntersectionExtraData* frame = stack.allocate(&layout);
        if (frame) {
            std::memset(frame->getBlock(), 0, size_t(layout.getBlockSize()));
        }
        return frame;
    }

    IntersectionExtraDataLayout layout;
    IntersectionExtraDataStack stack;
};

// The floor at (1, 0, 0), hit straight from above by a ray of that type
// and depth, with a fresh frame when `frames` is given.
struct FloorSample {
    FloorSample(TestScene& world, PassFrames* frames, uint8_t rayType = RAY_PRIMARY, uint8_t depth = 0)
        : ray(makeRay(Vec3<float>(1, 1, 0), Vec3<float>(0, -1, 0), rayType))
    {
        ray.rayDepth = depth;
        EXPECT_TRUE(world.hitRecord(ray, hit));
        if (frames) {
            hit.extraData = frames->allocate();
        }
    }

    Ray ray;
    ShadingIntersection hit;
};

// The floats of a wide output entry.
inline std::vector<float> readFloats(const IntersectionExtraData* frame, int32_t index, uint32_t count)
{
    std::vector<float> values(count, 0.0f);
    const unsigned char* entry = frame->getEntry(index);
    if (entry) {
        std::memcpy(values.data(), entry, count * sizeof(float));
    }
    return values;
}

} // namespace passestest
