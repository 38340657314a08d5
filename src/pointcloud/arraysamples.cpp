#include "pointcloud/arraysamples.h"

#include "platform/mutex.h"
#include "pointcloud/pointcloudvisitor.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zr {

namespace {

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

void ArrayPointSampleFactory::releaseLargeArrays()
{
    for (void* block : largeArrays) {
        std::free(block);
    }
    largeArrays.clear();
}

void* ArrayPointSampleFactory::takeRecord(size_t bytes)
{
    void* record = arena.allocate(roundTo8(bytes));
    std::memset(record, 0, bytes);
    return record;
}

float* ArrayPointSampleFactory::takeArray()
{
    const uint64_t bytes = roundTo8(4 * uint64_t(valueCount));
    if (bytes <= BLOCK_SIZE) {
        return reinterpret_cast<float*>(arena.allocate(bytes));
    }
    void* block = std::aligned_alloc(16, (bytes + 15) & ~uint64_t(15));
    if (!block) {
        throw std::bad_alloc();
    }
    try {
        largeArrays.push_back(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    return static_cast<float*>(block);
}

FloatArrayPointSampleFactory::FloatArrayPointSampleFactory(uint32_t count)
    : ArrayPointSampleFactory(POINT_SAMPLE_FLOAT_ARRAY, count)
{
    addVariableDefinition({"index", POINT_DATA_INT, 1});
    addVariableDefinition({"normal", POINT_DATA_FLOAT, 3});
    addVariableDefinition({"size", POINT_DATA_INT, 1});
    addVariableDefinition({"values", POINT_DATA_FLOAT, count});
}

PointSample* FloatArrayPointSampleFactory::createSample()
{
    ScopedLock lock(mutex);
    FloatArrayPointSample* s = new (takeRecord(sizeof(FloatArrayPointSample))) FloatArrayPointSample();
    s->values = takeArray();
    s->size = valueCount;
    return s;
}

PointSample* FloatArrayPointSampleFactory::copySample(const PointSample& source)
{
    const FloatArrayPointSample& from = static_cast<const FloatArrayPointSample&>(source);
    ScopedLock lock(mutex);
    FloatArrayPointSample* s = new (takeRecord(sizeof(FloatArrayPointSample))) FloatArrayPointSample();
    s->values = takeArray();
    s->size = valueCount;
    s->position = from.position;
    s->index = from.index;
    s->normal = from.normal;
    if (valueCount > 0) {
        std::memcpy(s->values, from.values, 4 * size_t(valueCount));
    }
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
    RGBArrayPointSample* s = new (takeRecord(sizeof(RGBArrayPointSample))) RGBArrayPointSample();
    s->rvalues = takeArray();
    s->gvalues = takeArray();
    s->bvalues = takeArray();
    s->size = valueCount;
    return s;
}

PointSample* RGBArrayPointSampleFactory::copySample(const PointSample& source)
{
    const RGBArrayPointSample& from = static_cast<const RGBArrayPointSample&>(source);
    ScopedLock lock(mutex);
    RGBArrayPointSample* s = new (takeRecord(sizeof(RGBArrayPointSample))) RGBArrayPointSample();
    s->rvalues = takeArray();
    s->gvalues = takeArray();
    s->bvalues = takeArray();
    s->size = valueCount;
    s->position = from.position;
    s->index = from.index;
    s->normal = from.normal;
    if (valueCount > 0) {
        const size_t bytes = 4 * size_t(valueCount);
        std::memcpy(s->rvalues, from.rvalues, bytes);
        std::memcpy(s->gvalues, from.gvalues, bytes);
        std::memcpy(s->bvalues, from.bvalues, bytes);
    }
    return s;
}

void FloatArrayPointCloud::addSample(const Vec3<float>& position, uint32_t index, const Vec3<float>& normal,
                                     const float* values)
{
    FloatArrayPointSample* s = static_cast<FloatArrayPointSample*>(kindFactory.createSample());
    s->position = position;
    s->index = index;
    s->normal = normal;
    if (s->size > 0) {
        std::memcpy(s->values, values, 4 * size_t(s->size));
    }
    PointCloud::addSample(s);
}

} // namespace zr
