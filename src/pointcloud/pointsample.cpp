/*
 * Carves samples one after another out of large blocks and describes what each kind stores. A
 * factory takes a slot from its pool and constructs the sample in place; clearing frees whole
 * blocks without running sample destructors, and every pointer handed out before then dangles.
 */
#include "pointcloud/pointsample.h"

#include "pointcloud/pointcloudvisitor.h"

#include <cstdlib>
#include <new>

namespace zr {

void PointSample::accept(PointCloudVisitor& visitor)
{
    visitor.visitPointSample(*this);
}

uint32_t pointDataTypeSize(int32_t code)
{
    static const uint32_t sizes[9] = {1, 1, 2, 4, 4, 4, 4, 4, 8};
    return code >= 0 && code <= 8 ? sizes[code] : 0;
}

void* PointSamplePool::take(size_t stride, uint64_t perBlock)
{
    // The count is in slots of the stride that opened the block, so one pool must keep to one
    // stride.
    if (remaining == 0) {
        next = static_cast<unsigned char*>(allocateAlignedBlock(blocks, size_t(perBlock) * stride));
        remaining = perBlock;
    }
    --remaining;
    void* slot = next;
    next += stride;
    return slot;
}

void PointSamplePool::clear()
{
    for (void* block : blocks) {
        std::free(block);
    }
    blocks.clear();
    // Makes the next take open a new block instead of handing out freed memory.
    remaining = 0;
    next = nullptr;
}

PointSampleFactory::PointSampleFactory() : typeId(POINT_SAMPLE_BASE)
{
    // Later definitions are appended, so the position stays first in a record.
    variables.push_back({"position", POINT_DATA_FLOAT, 3});
}

PointSampleFactory::~PointSampleFactory() = default;

PointSample* PointSampleFactory::copySample(const PointSample& source)
{
    return new (pool.take(sizeof(PointSample), samplesPerBlock(sizeof(PointSample)))) PointSample(source);
}

PointSample* PointSampleFactory::createSample()
{
    return new (pool.take(sizeof(PointSample), samplesPerBlock(sizeof(PointSample)))) PointSample();
}

void PointSampleFactory::clear()
{
    pool.clear();
}

std::string PointSampleFactory::typeName(int32_t id)
{
    // The index is the type id, so the order must follow PointSampleTypeId.
    static const char* const names[] = {"point", "motionVectorPoint", "irradiancePoint", "occlusionPoint",
                                        "photonPoint", "sssPoint", "wexelPoint", "floatArrayPoint",
                                        "rgbArrayPoint", "pathTracerPoint", "radiancePoint"};
    if (id < 0 || id >= int32_t(sizeof(names) / sizeof(names[0]))) {
        return std::string();
    }
    return names[id];
}

void PointSampleFactory::addVariableDefinition(const VariableDefinition& definition)
{
    variables.push_back(definition);
}

uint64_t PointSampleFactory::getPointSize() const
{
    uint64_t size = 0;
    for (const VariableDefinition& v : variables) {
        // The position alone gives 4 * 3 = 12 bytes; an unknown data type code adds nothing.
        size += uint64_t(pointDataTypeSize(v.dataType)) * v.count;
    }
    return size;
}

} // namespace zr
