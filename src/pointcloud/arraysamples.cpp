/*
 * Makes and copies point samples whose float arrays have one length per factory. Records and
 * arrays are taken from the factory's storage while its mutex is held; an array too big for an
 * arena block gets a block of its own. The storage is given back for all samples together, by
 * clear() or the factory's destruction, so pointers to samples and their values end there. The
 * accept() methods pass a sample to the visitor call of its kind, which is how file readers and
 * writers reach the arrays.
 */
#include "pointcloud/arraysamples.h"

#include "platform/mutex.h"
#include "pointcloud/pointcloudvisitor.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zr {

namespace {

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
constexpr uint64_t roundTo8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

} // namespace

void FloatArrayPointSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitFloatArraySample(*this);
}

void RGBArrayPointSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitRGBArraySample(*this);
}

ArrayPointSampleFactory::ArrayPointSampleFactory(int32_t kindTypeId, uint32_t valueCount_)
    : arena(BLOCK_SIZE), mutex(createMutex(true, true)), valueCount(valueCount_)
{
    typeId = kindTypeId;
}

ArrayPointSampleFactory::~ArrayPointSampleFactory()
{
    delete mutex;
    releaseLargeArrays();
}

void ArrayPointSampleFactory::clear()
{
    ScopedLock lock(mutex);
    arena.reset();
    releaseLargeArrays();
}

// Takes no lock: clear() already holds the mutex, and the destructor has deleted it by the time it
// gets here.
void ArrayPointSampleFactory::releaseLargeArrays()
{
    for (void* block : largeArrays) {
        std::free(block);
    }
    largeArrays.clear();
}

void ArrayPointSampleFactory::copyValues(float* to, const float* from) const
{
    // With a count of 0 memcpy is not called, as it may not be given null pointers even for no
    // bytes.
    if (valueCount > 0) {
        std::memcpy(to, from, 4 * size_t(valueCount));
    }
}

// Zeroes the record before make() constructs the sample in it with placement new.
void* ArrayPointSampleFactory::takeRecord(size_t bytes)
{
    void* record = arena.allocate(roundTo8(bytes));
    std::memset(record, 0, bytes);
    return record;
}

float* ArrayPointSampleFactory::takeArray()
{
    // Widened to 64 bits before multiplying, so a large count cannot wrap. 5 values take 20 bytes,
    // rounded to 24; 16384 take exactly one arena block; 16385 come to 65544 bytes and get their
    // own.
    const uint64_t bytes = roundTo8(4 * uint64_t(valueCount));
    if (bytes <= BLOCK_SIZE) {
        return reinterpret_cast<float*>(arena.allocate(bytes));
    }
    return static_cast<float*>(allocateAlignedBlock(largeArrays, size_t(bytes)));
}

FloatArrayPointSampleFactory::FloatArrayPointSampleFactory(uint32_t count)
    : ArrayPointSampleFactory(POINT_SAMPLE_FLOAT_ARRAY, count)
{
    // The definitions follow the order in which the binary reader and writer handle the fields
    // after the position.
    addVariableDefinition({"index", POINT_DATA_INT, 1});
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"size", POINT_DATA_INT, 1});
    addVariableDefinition({"values", POINT_DATA_FLOAT, count});
}

PointSample* FloatArrayPointSampleFactory::createSample()
{
    ScopedLock lock(mutex);
    return make();
}

PointSample* FloatArrayPointSampleFactory::copySample(const PointSample& source)
{
    // The cast is unchecked, so the source must be of this kind.
    const FloatArrayPointSample& from = static_cast<const FloatArrayPointSample&>(source);
    ScopedLock lock(mutex);
    FloatArrayPointSample* s = make();
    copyPointFields(*s, from);
    copyValues(s->values, from.values);
    return s;
}

FloatArrayPointSample* FloatArrayPointSampleFactory::make()
{
    FloatArrayPointSample* s = new (takeRecord(sizeof(FloatArrayPointSample))) FloatArrayPointSample();
    s->values = takeArray();
    // The size starts as the full count, which the binary reader takes as the array's capacity.
    s->size = valueCount;
    return s;
}

RGBArrayPointSampleFactory::RGBArrayPointSampleFactory(uint32_t count)
    : ArrayPointSampleFactory(POINT_SAMPLE_RGB_ARRAY, count)
{
    addVariableDefinition({"index", POINT_DATA_INT, 1});
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"size", POINT_DATA_INT, 1});
    addVariableDefinition({"rvalues", POINT_DATA_FLOAT, count});
    addVariableDefinition({"gvalues", POINT_DATA_FLOAT, count});
    addVariableDefinition({"bvalues", POINT_DATA_FLOAT, count});
}

PointSample* RGBArrayPointSampleFactory::createSample()
{
    ScopedLock lock(mutex);
    return make();
}

PointSample* RGBArrayPointSampleFactory::copySample(const PointSample& source)
{
    const RGBArrayPointSample& from = static_cast<const RGBArrayPointSample&>(source);
    ScopedLock lock(mutex);
    // make() does not lock, so it can be called with the mutex already held.
    RGBArrayPointSample* s = make();
    copyPointFields(*s, from);
    copyValues(s->rvalues, from.rvalues);
    copyValues(s->gvalues, from.gvalues);
    copyValues(s->bvalues, from.bvalues);
    return s;
}

RGBArrayPointSample* RGBArrayPointSampleFactory::make()
{
    RGBArrayPointSample* s = new (takeRecord(sizeof(RGBArrayPointSample))) RGBArrayPointSample();
    s->rvalues = takeArray();
    s->gvalues = takeArray();
    s->bvalues = takeArray();
    s->size = valueCount;
    return s;
}

void FloatArrayPointCloud::addSample(const Vec3<float>& position, uint32_t index, const Vec3<float>& normal,
                                     const float* values)
{
    FloatArrayPointSample* s = static_cast<FloatArrayPointSample*>(kindFactory.createSample());
    s->position = position;
    s->index = index;
    s->normal = normal;
    // The sample is filled completely before it joins the cloud.
    if (s->size > 0) {
        std::memcpy(s->values, values, 4 * size_t(s->size));
    }
    PointCloud::addSample(s);
}

} // namespace zr
