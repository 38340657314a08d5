/*
 * Checks how pools and stores keep records for ray tests: capacity fixed at construction, stable
 * links between records, and the order in which an instance's geometry becomes records. A store
 * gets its counts first, is then filled through addInstance or the single add calls, and is read
 * through its public pools. Pointers into those pools act as links, both as keys of the secondary
 * map and from motion records to their triangle, so many checks compare addresses rather than
 * contents.
 */
#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersecttest.h"
#include "scene/motionblur.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zr;
using namespace intersecttest;

TEST(BlockPoolTest, RecordSizesAndBlockCounts)
{
    // The 4 MiB blocks hold these many records.
    EXPECT_EQ(BlockPool<IntersectTriangle>::PER_BLOCK, 65536);
    // Integer division drops the remainder: 4194304 / 224 bytes is 18724.57, so 18724 records fit.
    // Resizing a record changes its number here.
    EXPECT_EQ(BlockPool<IntersectSSETriangle>::PER_BLOCK, 18724);
    EXPECT_EQ(BlockPool<IntersectMotionTriangle>::PER_BLOCK, 43690);
    EXPECT_EQ(BlockPool<IntersectCylinder>::PER_BLOCK, 58254);
    EXPECT_EQ(BlockPool<IntersectDisplaceTriangle>::PER_BLOCK, 43690);
    EXPECT_EQ(BlockPool<IntersectInstanceGrid>::PER_BLOCK, 174762);

    // Two full blocks plus five records, 37453 in all, need a third block. The count is read
    // before the first add, so capacity alone decides it.
    const int32_t n = 2 * 18724 + 5;
    BlockPool<IntersectSSETriangle> pool(n);
    EXPECT_EQ(pool.getBlockCount(), 3);
    IntersectSSETriangle record;
    for (int32_t i = 0; i < n; ++i) {
        record.count = i % 4 + 1;
        IntersectSSETriangle* added = pool.add(record);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added, &pool[i]);
        // Aligned SSE loads fault off a 16-byte boundary, so the alignment has to hold in later
        // blocks too.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(added) % 16, 0u);
    }
    // Index 18724 is the first slot of the second block; its count is 0 + 1 = 1.
    EXPECT_EQ(pool[18724].count, 18724 % 4 + 1);
    EXPECT_EQ(pool.getLast(), &pool[n - 1]);
    pool.clear();
    EXPECT_EQ(pool.size(), 0);
    EXPECT_EQ(pool.getBlockCount(), 0);
    BlockPool<IntersectTriangle> none(0);
    EXPECT_EQ(none.getBlockCount(), 0);
}

TEST(StoreTest, SecondaryMapAndOrderOfElements)
{
    flushDenormals();
    const Instance inst("i", Mtx4<float>::identity(), nullptr, nullptr, RenderStats(ALL_VISIBLE));
    IntersectableStore* shapeStore = new IntersectableStore(0, 1, 0, 0, 0, 0, false);
    shapeStore->addTriangle(IntersectTriangle(Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0),
        nullptr, &inst));
    const Grid shared(shapeStore, 1.0f, 25, 0, 4, true);
    IntersectableStore store(0, 0, 0, 0, 0, 1, true);
    store.addInstanceGrid(IntersectInstanceGrid(&shared, &inst));
    // The key is the address of the stored copy, not of the temporary passed in, so it can only be
    // fetched after the add.
    const IntersectInstanceGrid* primary = store.instanceGrids.getLast();
    store.addSecondaryInstanceGrid(IntersectInstanceGrid(&shared, &inst), primary);
    // Past the secondary pool's capacity the element is refused and the
    // map keeps the first copy.
    store.addSecondaryInstanceGrid(IntersectInstanceGrid(&shared, &inst), primary);
    EXPECT_EQ(store.secondaryOf.size(), 1u);
    EXPECT_EQ(store.secondaryOf[primary], &store.secondaryInstanceGrids[0]);
    // With room for two, the second add under the same key lands at index 1 and the map entry
    // moves to it.
    IntersectableStore roomy(0, 0, 0, 0, 0, 2, true);
    roomy.addInstanceGrid(IntersectInstanceGrid(&shared, &inst));
    const IntersectInstanceGrid* key = roomy.instanceGrids.getLast();
    roomy.addSecondaryInstanceGrid(IntersectInstanceGrid(&shared, &inst), key);
    roomy.addSecondaryInstanceGrid(IntersectInstanceGrid(&shared, &inst), key);
    EXPECT_EQ(roomy.secondaryOf.size(), 1u);
    EXPECT_EQ(roomy.secondaryOf[key], &roomy.secondaryInstanceGrids[1]);

    // Without buildSecondary the secondary pools hold no blocks.
    IntersectableStore plain(0, 4, 0, 2, 3, 1, false);
    EXPECT_EQ(plain.secondaryTriangles.getBlockCount(), 0);
    EXPECT_EQ(plain.secondaryInstanceGrids.getBlockCount(), 0);
    EXPECT_EQ(plain.triangles.getBlockCount(), 1);
}

TEST(StoreTest, TrianglesThenCylindersInStoreSpace)
{
    flushDenormals();
    std::unique_ptr<Shape> shape(makeShape("mixed", {Tri{Vec3<float>(0, 0, 0), Vec3<float>(1, 0, 0),
                                                         Vec3<float>(0, 1, 0)},
                                                     Tri{Vec3<float>(0, 0, 1), Vec3<float>(1, 0, 1),
                                                         Vec3<float>(0, 1, 1)}}));
    // Points 0 and 4 are (0, 0, 0) in the first triangle and (1, 0, 1) in the second, hence the
    // axis checked below.
    shape->extraPrimitives.emplace_back(0, 4, 0.1f, 0.2f, nullptr, shape.get());
    shape->points.emplace_back(0, nullptr, shape.get());
    const Instance inst("i", translation(10, 0, 0), shape.get(), nullptr, RenderStats(ALL_VISIBLE));
    IntersectableStore store(0, 2, 0, 1, 0, 0, false);
    store.addInstance(inst, inst.matrix);
    ASSERT_EQ(store.triangles.size(), 2);
    ASSERT_EQ(store.cylinders.size(), 1);
    EXPECT_EQ(store.triangles[0].triangle, &shape->triangles[0]);
    EXPECT_EQ(store.triangles[1].triangle, &shape->triangles[1]);
    EXPECT_FLOAT_EQ(store.triangles[1].p0[0], 10.0f);
    EXPECT_FLOAT_EQ(store.triangles[1].p0[2], 1.0f);
    EXPECT_FLOAT_EQ(store.cylinders[0].p0.x, 10.0f);
    EXPECT_FLOAT_EQ(store.cylinders[0].axis.x, 1.0f);
    EXPECT_FLOAT_EQ(store.cylinders[0].axis.z, 1.0f);
    EXPECT_EQ(store.getPrimaryCount(), 3);
    // The cylinder end at x = 10 is padded by the larger radius, which reaches further left than
    // the triangles do.
    EXPECT_FLOAT_EQ(store.primaryBounds.min.x, 10.0f - std::max(store.cylinders[0].r0, store.cylinders[0].r1));

    // With motion blur on, N segments per moving triangle, stored triangle
    // by triangle; segments stay cylinders.
    MotionBlurHandler& motion = MotionBlurHandler::global();
    const bool enabled = motion.enabled;
    const int32_t samples = motion.sampleCount;
    motion.enabled = true;
    motion.sampleCount = 3;
    Instance moving("m", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(ALL_VISIBLE | 0x8));
    moving.samples = {translation(0, 0, 1), translation(0, 0, 2), translation(0, 0, 3)};
    IntersectableStore blurred(2, 0, 6, 1, 0, 0, false);
    blurred.addInstance(moving, moving.matrix);
    // Restored before the assertions: a failing ASSERT returns at once and would leave the global
    // settings changed for later tests.
    motion.enabled = enabled;
    motion.sampleCount = samples;
    ASSERT_EQ(blurred.motionTriangles.size(), 2);
    ASSERT_EQ(blurred.motionIntersectables.size(), 6);
    // Index = triangle * 3 + segment, so 2 is the last segment of triangle 0 and 3 the first of
    // triangle 1.
    EXPECT_EQ(blurred.motionIntersectables[2].motionTriangle, &blurred.motionTriangles[0]);
    EXPECT_EQ(blurred.motionIntersectables[3].motionTriangle, &blurred.motionTriangles[1]);
    EXPECT_EQ(blurred.motionIntersectables[3].segment, 0);
    EXPECT_EQ(blurred.cylinders.size(), 1);
}
