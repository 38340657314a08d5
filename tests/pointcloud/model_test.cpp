// Samples, factories and clouds: type ids, variables, block rules, bounds
// and the kinds' fields.
#include "platform/mutex.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

using namespace zr;

namespace {

// Ids 0 to 10 have names; anything outside gives an empty string. The negative cases matter
// because a check of the upper limit alone would let them index before the table.
TEST(PointSampleFactoryTest, TypeNamesCoverTheTableAndNothingElse)
{
    const char* const names[] = {"point", "motionVectorPoint", "irradiancePoint", "occlusionPoint",
                                 "photonPoint", "sssPoint", "wexelPoint", "floatArrayPoint",
                                 "rgbArrayPoint", "pathTracerPoint", "radiancePoint"};
    for (int id = 0; id <= 10; ++id) {
        EXPECT_EQ(PointSampleFactory::typeName(id), names[id]) << id;
    }
    EXPECT_EQ(PointSampleFactory::typeName(11), "");
    EXPECT_EQ(PointSampleFactory::typeName(-1), "");
    EXPECT_EQ(PointSampleFactory::typeName(INT32_MIN), "");
}

TEST(PointSampleFactoryTest, BaseFactoryHasOnlyThePosition)
{
    PointSampleFactory f;
    EXPECT_EQ(f.getTypeId(), 0);
    ASSERT_EQ(f.getVariables().size(), 1u);
    EXPECT_EQ(f.getVariables()[0].name, "position");
    // Type code 7 is a four byte type, so three of them make the point size of 12.
    EXPECT_EQ(f.getVariables()[0].dataType, 7);
    EXPECT_EQ(f.getVariables()[0].count, 3u);
    EXPECT_EQ(f.getPointSize(), 12u);
}

TEST(PointSampleFactoryTest, DataTypeSizes)
{
    const uint32_t expected[] = {1, 1, 2, 4, 4, 4, 4, 4, 8};
    for (int code = 0; code <= 8; ++code) {
        EXPECT_EQ(pointDataTypeSize(code), expected[code]) << code;
    }
    // An unknown code, too high or negative, has size 0 and does not read past the table.
    EXPECT_EQ(pointDataTypeSize(9), 0u);
    EXPECT_EQ(pointDataTypeSize(-1), 0u);
}

TEST(PointSampleFactoryTest, BaseSampleOpensSecondBlockAt2731AndClearStartsAfresh)
{
    PointSampleFactory f;
    // A new pool owns no block; the first one is opened by the first sample.
    EXPECT_EQ(f.getPool().getBlockCount(), 0u);
    // Blocks are 65536 bytes and a base sample takes 24, so 65536 / 24 = 2730 fit and the
    // remaining 16 bytes go unused.
    for (int i = 0; i < 2730; ++i) {
        f.createSample();
    }
    EXPECT_EQ(f.getPool().getBlockCount(), 1u);
    EXPECT_EQ(f.getPool().getRemaining(), 0u);
    PointSample* s = f.createSample();
    EXPECT_EQ(f.getPool().getBlockCount(), 2u);
    // The new block has already handed out one slot: 2730 - 1 = 2729.
    EXPECT_EQ(f.getPool().getRemaining(), 2729u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 16, 0u);
    // Clearing gives back every block, so s must not be used from here on. The factory itself
    // stays usable and opens a block again on demand.
    f.clear();
    EXPECT_EQ(f.getPool().getBlockCount(), 0u);
    EXPECT_EQ(f.getPool().getRemaining(), 0u);
    PointSample* t = f.createSample();
    EXPECT_EQ(f.getPool().getBlockCount(), 1u);
    // A sample created after clear starts at zero and shows nothing of earlier contents.
    EXPECT_EQ(t->position, Vec3<float>(0, 0, 0));
}

TEST(PointSampleFactoryTest, CopyOfBaseSampleCopiesPosition)
{
    PointSampleFactory f;
    PointSample* s = f.createSample();
    s->position = Vec3<float>(1, -2, 3);
    PointSample* c = f.copySample(*s);
    EXPECT_NE(c, s);
    EXPECT_EQ(c->position, s->position);
}

// Counts deletion, so that a test can see the cloud delete a lock it was
// handed.
class CountingLock : public ZRRWLock {
public:
    explicit CountingLock(int* deleted) : m_deleted(deleted) {}
    ~CountingLock() override { ++*m_deleted; }
    // The lock calls do nothing and the tries always succeed, which is enough for tests on a
    // single thread.
    bool tryLockShared() override { return true; }
    bool tryLockExclusive() override { return true; }
    void lockShared() override {}
    void lockExclusive() override {}
    void unlockShared() override {}
    void unlockExclusive() override {}

private:
    // Points at the test's own counter, which must outlive the lock because the destructor writes
    // to it.
    int* m_deleted;
};

TEST(PointCloudTest, EmptyBoundsThenOneSample)
{
    PointCloud cloud;
    // The literal is FLT_MAX. Starting the box inverted lets the first sample set both corners, as
    // the checks after addSample show.
    EXPECT_EQ(cloud.bounds.min, Vec3<float>(3.4028235e38f, 3.4028235e38f, 3.4028235e38f));
    EXPECT_EQ(cloud.bounds.max, Vec3<float>(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    // A cloud built without a box has no octree, so code that uses it has to test the pointer
    // first.
    EXPECT_EQ(cloud.octree, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(cloud.objectToWorld.m[i], Mtx4<float>::identity().m[i]);
    }
    PointSample* s = cloud.getFactory().createSample();
    s->position = Vec3<float>(1, 2, 3);
    cloud.addSample(s);
    EXPECT_EQ(cloud.bounds.min, Vec3<float>(1, 2, 3));
    EXPECT_EQ(cloud.bounds.max, Vec3<float>(1, 2, 3));
    ASSERT_EQ(cloud.samples.size(), 1u);
    // The list holds the very pointer that was added. The cloud makes no copy, which is why the
    // sample comes from its own factory.
    EXPECT_EQ(cloud.samples[0], s);
}

TEST(PointCloudTest, BoxKeepsItsBoundsUntilASampleLeavesIt)
{
    const BoundingBox box(Vec3<float>(-1, -1, -1), Vec3<float>(1, 1, 1));
    // Giving a box both creates the octree and sets the bounds; samples inside do not shrink the
    // bounds to fit.
    PointCloud cloud(box);
    ASSERT_NE(cloud.octree, nullptr);
    EXPECT_EQ(cloud.octree->maxDepth, 15u);
    EXPECT_EQ(cloud.octree->leafCapacity, 50u);
    PointSample* inside = cloud.getFactory().createSample();
    inside->position = Vec3<float>(0.5f, 0, 0);
    cloud.addSample(inside);
    EXPECT_EQ(cloud.bounds.min, box.min);
    EXPECT_EQ(cloud.bounds.max, box.max);
    PointSample* outside = cloud.getFactory().createSample();
    outside->position = Vec3<float>(0, 3, 0);
    cloud.addSample(outside);
    // Only y leaves the box, so only that one component of the maximum grows, from 1 to 3.
    EXPECT_EQ(cloud.bounds.max, Vec3<float>(1, 3, 1));
    EXPECT_EQ(cloud.bounds.min, box.min);
}

TEST(PointCloudTest, ClearKeepsAnEmptyOctreeThatIndexesLaterSamples)
{
    PointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(8, 8, 8)));
    // Sixty samples exceed the leaf capacity of 50, so the root is sure to split and clear has
    // child nodes to remove.
    for (int i = 0; i < 60; ++i) {
        PointSample* s = cloud.getFactory().createSample();
        s->position = Vec3<float>(float(i % 8), float(i / 8), 1);
        cloud.addSample(s);
    }
    ASSERT_TRUE(cloud.octree->root.children);
    PointOctree* octree = cloud.octree;
    cloud.clear();
    // The octree object survives clear with the same address; only its nodes and samples go. A
    // pointer to it kept elsewhere stays good.
    EXPECT_EQ(cloud.octree, octree);
    EXPECT_FALSE(cloud.octree->root.children);
    EXPECT_TRUE(cloud.octree->root.samples.empty());
    EXPECT_TRUE(cloud.samples.empty());
    // The bounds go back to the inverted empty box, not to the box the cloud was built with.
    EXPECT_EQ(cloud.bounds.min.x, FLT_MAX);
    // The samples' memory is released too. List and octree must be emptied along with it, as both
    // hold pointers into these blocks.
    EXPECT_EQ(cloud.getFactory().getPool().getBlockCount(), 0u);
    PointSample* s = cloud.getFactory().createSample();
    cloud.addSample(s);
    ASSERT_EQ(cloud.octree->root.samples.size(), 1u);
    EXPECT_EQ(cloud.octree->root.samples[0], s);
}

// Handing over a lock passes its ownership to the cloud, so it must come from new and the caller
// must not delete it.
TEST(PointCloudTest, DeletesTheLockItWasHanded)
{
    int deleted = 0;
    {
        PointCloud cloud(new CountingLock(&deleted));
        // The lock has to live as long as the cloud does, so nothing may be deleted before the
        // scope ends.
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
    {
        WexelPointCloud cloud(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)), new CountingLock(&deleted));
        cloud.addSample(Vec3<float>(0.5f, 0.5f, 0.5f), 3, Vec3<float>(0, 0, 1));
    }
    // One more than before: the constructor taking a box and a lock frees its lock exactly once
    // too, after samples were added under it.
    EXPECT_EQ(deleted, 2);
}

TEST(PointCloudHeaderTest, FilledFromBaseWexelAndEmptyClouds)
{
    PointCloud base;
    PointCloudHeader h;
    // A header starts out invalid and becomes valid by being filled, even from a cloud without
    // samples.
    EXPECT_FALSE(h.valid);
    EXPECT_TRUE(base.fillHeader(h));
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.version, 1u);
    EXPECT_STREQ(h.description, "ZR Point Cloud");
    EXPECT_STREQ(h.typeName, "point");
    EXPECT_EQ(h.typeId, 0u);
    EXPECT_EQ(h.pointSize, 12u);
    EXPECT_EQ(h.numVariables, 1u);
    ASSERT_EQ(h.variables.size(), 1u);
    EXPECT_STREQ(h.variables[0].name, "position");
    EXPECT_EQ(h.variables[0].size, 4u);
    EXPECT_EQ(h.variables[0].count, 3u);
    EXPECT_EQ(h.numPoints, 0u);
    // An empty cloud passes its inverted box to the header unchanged, so a reader of such a header
    // must expect minimum above maximum.
    EXPECT_EQ(h.bboxMin[1], 3.4028235e38f);
    EXPECT_EQ(h.bboxMax[2], -3.4028235e38f);

    WexelPointCloud wexel;
    wexel.addSample(Vec3<float>(1, 2, 3), 7, Vec3<float>(0, 1, 0));
    // Changes one element away from the identity, so that the check on the header proves the
    // matrix was copied and not left at its default.
    wexel.objectToWorld.m[12] = 5.0f;
    PointCloudHeader w;
    wexel.fillHeader(w);
    // Position 12, index 4 and normal 12 bytes make 28. This is the packed size in a file, not the
    // size of the object in memory.
    EXPECT_EQ(w.pointSize, 28u);
    EXPECT_EQ(w.typeId, 6u);
    EXPECT_STREQ(w.typeName, "wexelPoint");
    EXPECT_EQ(w.numPoints, 1u);
    EXPECT_EQ(w.objectToWorld.m[12], 5.0f);
    ASSERT_EQ(w.variables.size(), 3u);
    const char* names[] = {"position", "index", "normal"};
    const uint32_t counts[] = {3, 1, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(w.variables[i].name, names[i]);
        EXPECT_EQ(w.variables[i].size, 4u);
        EXPECT_EQ(w.variables[i].count, counts[i]);
    }
}

TEST(PointCloudHeaderTest, LongVariableNameFillsAll32Characters)
{
    PointCloud cloud;
    // A name of 40 characters, longer than the header's field of 32, with a one byte type and a
    // count of 2.
    cloud.getFactory().addVariableDefinition({std::string(40, 'v'), 1, 2});
    PointCloudHeader h;
    cloud.fillHeader(h);
    ASSERT_EQ(h.variables.size(), 2u);
    // The cut name fills the field with no closing zero, so it must be read with an explicit
    // length; string functions that look for the end would run on.
    EXPECT_EQ(std::string(h.variables[1].name, 32), std::string(32, 'v'));
    EXPECT_EQ(h.variables[1].size, 1u);
    // The position's 12 bytes plus 2 * 1 for the added variable.
    EXPECT_EQ(h.pointSize, 14u);
}

// The factories of every kind: id, name, variables and the point size a
// file gets.
TEST(SampleKindsTest, FactoriesDeclareTheirVariables)
{
    struct Row {
        const PointSampleFactory* factory;
        int32_t id;
        const char* name;
        size_t variables;
        uint64_t pointSize;
    };
    RadianceSampleFactory radiance;
    PhotonPointSampleFactory photon;
    WexelPointSampleFactory wexel;
    // Array kinds depend on the length given here. Both have 32 fixed bytes for position, index,
    // normal and size; three floats add 12 for 44, and three arrays of five floats add 60 for 92.
    FloatArrayPointSampleFactory floats(3);
    RGBArrayPointSampleFactory rgb(5);
    IrradianceSampleFactory irradiance;
    PathTracerSampleFactory pathTracer;
    const Row rows[] = {
        {&radiance, 10, "radiancePoint", 12, 248}, {&photon, 4, "photonPoint", 4, 48},
        {&wexel, 6, "wexelPoint", 3, 28},          {&floats, 7, "floatArrayPoint", 5, 44},
        {&rgb, 8, "rgbArrayPoint", 7, 92},         {&irradiance, 2, "irradiancePoint", 11, 89},
        {&pathTracer, 9, "pathTracerPoint", 4, 40},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.factory->getTypeId(), r.id) << r.name;
        // The factory's id has to lead back to the same name through the static table, since a
        // file header stores both.
        EXPECT_EQ(PointSampleFactory::typeName(r.factory->getTypeId()), r.name);
        EXPECT_EQ(r.factory->getVariables().size(), r.variables) << r.name;
        EXPECT_EQ(r.factory->getVariables().front().name, "position") << r.name;
        // The irradiance size of 89 is odd because its depth takes a single byte. File sizes are
        // packed sums over the variables, with no padding.
        EXPECT_EQ(r.factory->getPointSize(), r.pointSize) << r.name;
    }
    EXPECT_EQ(floats.getVariables()[4].name, "values");
    // The count declared for the values is the length passed to the constructor.
    EXPECT_EQ(floats.getVariables()[4].count, 3u);
    EXPECT_EQ(irradiance.getVariables().back().name, "occlusion");
    EXPECT_EQ(irradiance.getVariables()[9].name, "depth");
    EXPECT_EQ(irradiance.getVariables()[9].dataType, 1);
}

// Compares raw bytes, so padding has to be zero as well as the fields. It suits fixed samples
// only: one with arrays holds pointers and a size that are not zero.
template <class T>
bool allBytesZeroAfterHeader(const T& s)
{
    // The fields after the vtable pointer.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&s) + sizeof(void*);
    for (size_t i = 0; i < sizeof(T) - sizeof(void*); ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(SampleKindsTest, NewFixedSamplesAreZeroAndCopiesEqual)
{
    RadianceSampleFactory f;
    RadianceSample* s = static_cast<RadianceSample*>(f.createSample());
    EXPECT_TRUE(allBytesZeroAfterHeader(*s));
    s->position = Vec3<float>(1, 2, 3);
    s->normal = Vec3<float>(0, 0, 1);
    s->facenormal = Vec3<float>(0, 1, 0);
    s->radius = 0.25f;
    s->ugrad = Vec3<float>(1, 0, 0);
    s->vgrad = Vec3<float>(0, 1, 0);
    // Each array gets its own range, such as 10 to 18 for green and 20 to 28 for blue, so a copy
    // that swaps or skips an array cannot pass.
    for (int i = 0; i < 9; ++i) {
        s->rvalues[i] = float(i);
        s->gvalues[i] = float(i) + 10;
        s->bvalues[i] = float(i) + 20;
        s->ugradvalues[i] = float(i) + 30;
        s->vgradvalues[i] = float(i) + 40;
    }
    s->occlusion = 0.5f;
    RadianceSample* c = static_cast<RadianceSample*>(f.copySample(*s));
    // The comparison starts behind the vtable pointer and covers the rest of the object, so a
    // field added later is checked without a change here.
    EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(c) + sizeof(void*), reinterpret_cast<char*>(s) + sizeof(void*),
                          sizeof(RadianceSample) - sizeof(void*)),
              0);

    PhotonPointSampleFactory pf;
    EXPECT_TRUE(allBytesZeroAfterHeader(*static_cast<PhotonPointSample*>(pf.createSample())));
    WexelPointSampleFactory wf;
    EXPECT_TRUE(allBytesZeroAfterHeader(*static_cast<WexelPointSample*>(wf.createSample())));
    IrradianceSampleFactory irf;
    IrradianceSample* ir = static_cast<IrradianceSample*>(irf.createSample());
    // This kind is checked by field, through its one byte depth and its last variable.
    EXPECT_EQ(ir->depth, 0);
    EXPECT_EQ(ir->occlusion, 0.0f);
    // A negative depth shows that the byte is signed and that copying keeps its sign.
    ir->depth = -1;
    ir->animdist = 2.0f;
    IrradianceSample* irc = static_cast<IrradianceSample*>(irf.copySample(*ir));
    EXPECT_EQ(irc->depth, -1);
    EXPECT_EQ(irc->animdist, 2.0f);
}

// A fresh factory opens its second block exactly one sample after the
// first block's capacity.
template <class Factory>
void expectSecondBlockAt(Factory& f, uint64_t perBlock)
{
    // Fills the first block to its last slot. The factory must be new or just cleared, or the
    // count would start part way into a block.
    for (uint64_t i = 0; i < perBlock; ++i) {
        f.createSample();
    }
    EXPECT_EQ(f.getKindPool().getBlockCount(), 1u);
    f.createSample();
    EXPECT_EQ(f.getKindPool().getBlockCount(), 2u);
    // Clearing has to reset the position within the block as well; the sample after it must open
    // block one again.
    f.clear();
    EXPECT_EQ(f.getKindPool().getBlockCount(), 0u);
    f.createSample();
    EXPECT_EQ(f.getKindPool().getBlockCount(), 1u);
}

TEST(SampleKindsTest, BlockSizesOfTheFixedKinds)
{
    PathTracerSampleFactory pathTracer;
    // Slots of 56 bytes: 65536 / 56 gives 1170 whole samples.
    expectSecondBlockAt(pathTracer, 1170);
    IrradianceSampleFactory irradiance;
    // Slots of 104 bytes: 65536 / 104 gives 630 whole samples.
    expectSecondBlockAt(irradiance, 630);
    WexelPointSampleFactory wexel;
    expectSecondBlockAt(wexel, 65536 / sizeof(WexelPointSample));
    // The factory was cleared inside the helper. Its variables and id must survive that, since
    // clear drops samples and not the description of the kind.
    EXPECT_EQ(wexel.getVariables().size(), 3u);
    EXPECT_EQ(wexel.getTypeId(), 6);
    // A sample that outgrows its slot would overlap the next one, so growth must stop the build
    // here and prompt new block counts above.
    static_assert(sizeof(IrradianceSample) <= 104, "irradiance slot");
    static_assert(sizeof(PathTracerSample) <= 56, "path tracer slot");
}

TEST(SampleKindsTest, FloatArraySamplesTakeTheirValuesFromTheArena)
{
    FloatArrayPointSampleFactory f(5);
    FloatArrayPointSample* s = static_cast<FloatArrayPointSample*>(f.createSample());
    EXPECT_EQ(s->size, 5u);
    EXPECT_EQ(s->index, 0u);
    ASSERT_NE(s->values, nullptr);
    // The record (48 bytes) and then 24 bytes of values.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(s->values), reinterpret_cast<unsigned char*>(s) + 48);
    // Five floats need 20 bytes, which the arena rounds up to 24, a multiple of 8, so the next
    // record stays aligned.
    EXPECT_EQ(f.getArena().getUsed(), 48u + 24u);
    for (int i = 0; i < 5; ++i) {
        s->values[i] = float(i) * 1.5f;
    }
    s->index = 9;
    FloatArrayPointSample* c = static_cast<FloatArrayPointSample*>(f.copySample(*s));
    // The copy gets its own array. Sharing the pointer would let a change to one sample alter the
    // other.
    EXPECT_NE(c->values, s->values);
    EXPECT_EQ(c->index, 9u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c->values[i], s->values[i]);
    }

    FloatArrayPointSampleFactory none(0);
    FloatArrayPointSample* z = static_cast<FloatArrayPointSample*>(none.createSample());
    EXPECT_EQ(z->size, 0u);
    // With no values only the 48 byte record is taken, and copying such a sample has to work as
    // well.
    EXPECT_EQ(none.getArena().getUsed(), 48u);
    none.copySample(*z);

    // 16384 floats take 65536 bytes, exactly one block, so this is the largest array that still
    // goes into an ordinary block.
    FloatArrayPointSampleFactory full(16384);
    FloatArrayPointSample* a = static_cast<FloatArrayPointSample*>(full.createSample());
    FloatArrayPointSample* b = static_cast<FloatArrayPointSample*>(full.createSample());
    // Each array starts a fresh block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->values) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->values) % 16, 0u);
    EXPECT_EQ(full.getArena().getUsed(), 65536u);
    // Record, array, record, array: a record leaves too little room for the array and a full array
    // leaves none for the next record, so each of the four allocations opens a block.
    EXPECT_EQ(full.getArena().getBlockCount(), 4u);
}

TEST(SampleKindsTest, ArraysAboveTheBlockGetBlocksOfTheirOwn)
{
    // 20000 floats take 80000 bytes, more than a block of 65536.
    FloatArrayPointCloud cloud(20000);
    std::vector<float> values(20000);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = float(i);
    }
    // The cloud copies the values into the new sample, so the same vector can serve both calls.
    cloud.addSample(Vec3<float>(1, 1, 1), 4, Vec3<float>(0, 0, 1), values.data());
    cloud.addSample(Vec3<float>(2, 1, 1), 5, Vec3<float>(0, 0, 1), values.data());
    EXPECT_EQ(cloud.getValueCount(), 20000u);
    FloatArrayPointSample* s = static_cast<FloatArrayPointSample*>(cloud.samples[1]);
    EXPECT_EQ(s->values[19999], 19999.0f);
    // The two oversize arrays are not counted as blocks. Only the one block that holds both 48
    // byte records is.
    EXPECT_EQ(cloud.getKindFactory().getArena().getBlockCount(), 1u);
    FloatArrayPointSample* c = static_cast<FloatArrayPointSample*>(cloud.getFactory().copySample(*s));
    EXPECT_EQ(c->values[12345], 12345.0f);
    cloud.clear();
    EXPECT_TRUE(cloud.samples.empty());
}

TEST(SampleKindsTest, RGBArrayCopiesOwnTheirArrays)
{
    RGBArrayPointSampleFactory f(5);
    RGBArrayPointSample* s = static_cast<RGBArrayPointSample*>(f.createSample());
    EXPECT_EQ(s->size, 5u);
    // The three arrays hold 0 to 4, 5 to 9 and 10 to 14, so mixing them up in a copy would show.
    for (int i = 0; i < 5; ++i) {
        s->rvalues[i] = float(i);
        s->gvalues[i] = float(i) + 5;
        s->bvalues[i] = float(i) + 10;
    }
    RGBArrayPointSample* c = static_cast<RGBArrayPointSample*>(f.copySample(*s));
    EXPECT_NE(c->rvalues, s->rvalues);
    EXPECT_NE(c->gvalues, s->gvalues);
    EXPECT_NE(c->bvalues, s->bvalues);
    // Changes the source after copying: the copy must still read 0, which a shared array would
    // not.
    s->rvalues[0] = 100;
    EXPECT_EQ(c->rvalues[0], 0.0f);
    EXPECT_EQ(c->gvalues[4], 9.0f);
    EXPECT_EQ(c->bvalues[2], 12.0f);
    f.clear();
    EXPECT_EQ(f.getArena().getBlockCount(), 0u);
    f.createSample();
    EXPECT_EQ(f.getArena().getBlockCount(), 1u);
    EXPECT_EQ(f.getVariables().size(), 7u);
}

TEST(SampleKindsTest, KindCloudsReturnTheirEmbeddedFactory)
{
    PathTracerPointCloud pt(BoundingBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)));
    const PointCloud& asConst = pt;
    // Both forms of getFactory, const and not, must reach the same object. The id 9 then shows
    // that it is the kind's factory and not a base one, whose id would be 0.
    EXPECT_EQ(&pt.getFactory(), &asConst.getFactory());
    EXPECT_EQ(pt.getFactory().getTypeId(), 9);
    PhotonPointCloud photons;
    EXPECT_EQ(photons.getFactory().getTypeId(), 4);
    RGBArrayPointCloud rgb(2);
    EXPECT_EQ(rgb.getFactory().getTypeId(), 8);
}

} // namespace
