/*
 * Checks ray id assignment, the visibility mask per ray type, flag propagation to ancestor rays,
 * the aligned SIMD copy of a ray and the transfer of ray differentials onto a plane. Ids are drawn
 * from the TLSData of the running thread, so the id tests create rays inside a BodyThread and
 * compare the captured values after join(). The differential tests use axis-aligned or nearly
 * aligned vectors, so that each expected step can be worked out by hand.
 */
#include "scene/ray.h"

#include "platform/thread.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

using zr::Ray;
using zr::RayDifferential;
using zr::Vec3;

// Runs `body` on a thread that carries `data` (which may be null).
class BodyThread : public zr::ZRThread {
public:
    BodyThread(zr::TLSData* data, std::function<void()> body)
        : ZRThread(data)
        , m_body(std::move(body))
    {
    }
    // Joining has to happen here and not be left to a base destructor: m_body is destroyed right
    // after this body ends, and run() may still be using it.
    ~BodyThread() override { join(); }
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

TEST(AssignRayIdTest, ConsecutiveIdsPerThreadAndWrapAround)
{
    zr::TLSData data;
    data.nextRayId = 41;
    uint32_t first = 0, second = 0, wrappedA = 0, wrappedB = 0;
    zr::TLSData* returned = nullptr;
    {
        // Everything is captured by reference, so the captured locals must outlive the thread; the
        // enclosing block and the explicit join() see to that before the values are read.
        BodyThread t(&data, [&] {
            Ray a; // a new ray draws its id
            Ray b;
            first = a.id;
            second = b.id;
            // Draws another id for b, which is why b's first id was saved before this call.
            returned = zr::assignRayId(b);
            // The next ray takes the largest 32-bit value, and the counter then wraps to 0 for the
            // ray after it.
            data.nextRayId = 0xFFFFFFFFu;
            Ray c;
            Ray d;
            wrappedA = c.id;
            wrappedB = d.id;
        });
        t.start();
        t.join();
    }
    EXPECT_EQ(first, 41u);
    EXPECT_EQ(second, 42u);
    EXPECT_EQ(returned, &data);
    EXPECT_EQ(wrappedA, 0xFFFFFFFFu);
    EXPECT_EQ(wrappedB, 0u);
}

TEST(AssignRayIdTest, ThreadWithoutDataGetsIdZeroAndNull)
{
    zr::TLSData marker;
    // Both results start with values that differ from the expected ones (a non-null pointer and
    // 99), so the test fails if the body does not run.
    zr::TLSData* returned = &marker;
    uint32_t id = 99;
    {
        BodyThread t(nullptr, [&] {
            Ray r;
            // Overwrites the id from construction, so that a final 0 proves assignRayId() writes
            // it even without thread data.
            r.id = 7;
            returned = zr::assignRayId(r);
            id = r.id;
        });
        t.start();
        t.join();
    }
    EXPECT_EQ(returned, nullptr);
    EXPECT_EQ(id, 0u);
}

TEST(RayRecord, VisibilityTableByType)
{
    // Entries are indexed by ray type. They are bit sets and need not be distinct: types 1 and 6
    // share 0x20, type 7 has no bits, and 0xC00 combines 0x400 and 0x800.
    const uint32_t expected[11] = {0x1, 0x20, 0x40, 0x2, 0xC00, 0x80, 0x20, 0, 0x4000, 0x10000, 0x20000};
    for (int type = 0; type < 11; ++type) {
        EXPECT_EQ(zr::rayTypeRenderFlags[type], expected[type]) << type;
        EXPECT_EQ(zr::rayTypeMask(uint8_t(type)), expected[type]) << type;
    }
    // Types beyond the table see nothing instead of reading past it.
    EXPECT_EQ(zr::rayTypeMask(11), 0u);
    EXPECT_EQ(zr::rayTypeMask(255), 0u);
    // Photons see instances that only cast or only receive GI.
    EXPECT_NE(zr::rayTypeMask(zr::RAY_PHOTON) & 0x400, 0u);
    EXPECT_NE(zr::rayTypeMask(zr::RAY_PHOTON) & 0x800, 0u);
}

TEST(RayRecord, MotionFlagReachesEveryAncestorAndKeepsOtherBits)
{
    Ray grandParent, parent, child;
    grandParent.flags = 1; // a medium mark of another subsystem
    parent.parent = &grandParent;
    child.parent = &parent;
    // The flag is OR-ed in along the parent chain: the child and parent go from 0 to 2, and the
    // grandparent from 1 to 1 | 2 = 3.
    zr::propagateRayFlag(&child, zr::RAY_FLAG_MOTION);
    EXPECT_EQ(child.flags, 2);
    EXPECT_EQ(parent.flags, 2);
    EXPECT_EQ(grandParent.flags, 3);
}

TEST(RayTest, NewRayDefaults)
{
    Ray r;
    EXPECT_EQ(r.parent, nullptr);
    EXPECT_EQ(r.origin, Vec3<float>(0, 0, 0));
    EXPECT_EQ(r.time, 0.0f);
    EXPECT_EQ(r.weight1, zr::Color::WHITE);
    EXPECT_EQ(r.weight2, zr::Color::WHITE);
    EXPECT_EQ(r.weight, 1.0f);
    EXPECT_EQ(r.environmentShader, nullptr);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.getSimdData(), nullptr);
    EXPECT_EQ(r.sampleIndex, 0u);
}

TEST(RayTest, PrepareSimdAlignsAndReplicatesOriginAndDirection)
{
    // The 16 spare bytes leave room for the largest shift, 15, so the shifted pointer still has
    // SIMD_BUFFER_BYTES behind it.
    alignas(16) unsigned char buffer[Ray::SIMD_BUFFER_BYTES + 16];
    Ray r;
    r.origin = Vec3<float>(1, 2, 3);
    r.direction = Vec3<float>(-4, 5, -6);
    for (size_t shift : { 0u, 1u, 8u, 15u }) {
        r.prepareSimd(buffer + shift);
        const zr::RaySimdBlock* block = r.getSimdData();
        // Rounds the shift up to a multiple of 16: 0 stays 0, while 1, 8 and 15 all become 16. The
        // buffer itself is aligned, so this is the block's offset from its start.
        const size_t expected = (shift + 15) / 16 * 16;
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(block), buffer + expected) << shift;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(block->dirX[i], -4.0f);
            EXPECT_EQ(block->dirY[i], 5.0f);
            EXPECT_EQ(block->dirZ[i], -6.0f);
            EXPECT_EQ(block->orgX[i], 1.0f);
            EXPECT_EQ(block->orgY[i], 2.0f);
            EXPECT_EQ(block->orgZ[i], 3.0f);
        }
    }
    // A null buffer detaches the ray from the block set by the last loop pass.
    r.prepareSimd(nullptr);
    EXPECT_EQ(r.getSimdData(), nullptr);
}

RayDifferential makeDifferential()
{
    RayDifferential d;
    d.dPdx = Vec3<float>(1, 0, 0.5f);
    d.dPdy = Vec3<float>(0, 1, -0.25f);
    d.dDdx = Vec3<float>(0.1f, 0, 0);
    d.dDdy = Vec3<float>(0, 0.2f, 0.05f);
    return d;
}

TEST(RayDifferentialTest, TransferMovesOriginDerivativesOntoThePlane)
{
    const RayDifferential d = makeDifferential();
    const Vec3<float> normal(0, 0, 2); // not unit length
    const Vec3<float> dir(0, 0, -1);
    RayDifferential out;
    RayDifferential& ret = d.transfer(out, normal, dir, 3.0f);
    EXPECT_EQ(&ret, &out);
    // Q = P + t D, then onto z = 0 along dir.
    const float expected[2][3] = { { 1.3f, 0, 0 }, { 0, 1.6f, 0 } };
    const Vec3<float>* got[2] = { &out.dPdx, &out.dPdy };
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(got[i]->x, expected[i][0], 1e-6f);
        EXPECT_NEAR(got[i]->y, expected[i][1], 1e-6f);
        EXPECT_NEAR(got[i]->z, expected[i][2], 1e-6f);
        EXPECT_NEAR(got[i]->x * normal.x + got[i]->y * normal.y + got[i]->z * normal.z, 0.0f, 1e-6f);
    }
    EXPECT_EQ(out.dDdx, d.dDdx);
    EXPECT_EQ(out.dDdy, d.dDdy);

    // Transferring in place gives the same result.
    RayDifferential self = d;
    // Input and output are the same object here, so transfer() must not read a derivative that it
    // has already overwritten.
    self.transfer(self, normal, dir, 3.0f);
    EXPECT_EQ(self.dPdx, out.dPdx);
    EXPECT_EQ(self.dPdy, out.dPdy);
}

TEST(RayDifferentialTest, StepIsClampedAboveOnly)
{
    RayDifferential d;
    d.dPdx = Vec3<float>(0, 0, -1);
    d.dPdy = Vec3<float>(0, 0, 1);
    d.dDdx = Vec3<float>(0, 0, 0);
    d.dDdy = Vec3<float>(0, 0, 0);
    // Direction parallel to the plane z = 0: dPdx gives a step of +inf,
    // which becomes 1e7; dPdy gives -inf, which passes.
    const Vec3<float> normal(0, 0, 1);
    const Vec3<float> dir(1, 0, 0);
    RayDifferential out;
    d.transfer(out, normal, dir, 0.0f);
    EXPECT_EQ(out.dPdx.x, 1e7f);
    // The clamped step is finite, so 1e7 * dir.z adds 0 and z keeps its value; an infinite step
    // times 0 would give NaN.
    EXPECT_EQ(out.dPdx.z, -1.0f);
    EXPECT_EQ(out.dPdy.x, -std::numeric_limits<float>::infinity());

    // A finite step above 1e7 is clamped, a large negative one is not.
    const Vec3<float> slanted(1e-9f, 0, 1);
    d.transfer(out, slanted, Vec3<float>(1, 0, 0), 0.0f);
    EXPECT_EQ(out.dPdx.x, 1e7f);
    EXPECT_FLOAT_EQ(out.dPdy.x, -1e9f);
}

} // namespace
