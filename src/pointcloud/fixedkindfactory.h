// The factory pattern shared by the sample kinds of fixed records: a pool of
// their own, served under a mutex of their own so that many threads can make
// samples of one factory at once.
#pragma once

#include "platform/mutex.h"
#include "pointcloud/pointsample.h"

#include <new>

namespace zr {

// `Stride` is the slot size of a pool block; kinds that keep a block layout
// of their own give it explicitly, the others use the record size.
template <class Sample, size_t Stride = sizeof(Sample)>
class FixedKindFactory : public PointSampleFactory {
    static_assert(sizeof(Sample) <= Stride, "a sample must fit its slot");
    static_assert(Stride % alignof(Sample) == 0, "slots must keep samples aligned");

public:
    static constexpr uint64_t PER_BLOCK = samplesPerBlock(Stride);

    explicit FixedKindFactory(int32_t kindTypeId) : mutex(createMutex(true, true))
    {
        typeId = kindTypeId;
    }

    ~FixedKindFactory() override { delete mutex; }

    PointSample* copySample(const PointSample& source) override
    {
        ScopedLock lock(mutex);
        return new (kindPool.take(Stride, PER_BLOCK)) Sample(static_cast<const Sample&>(source));
    }

    PointSample* createSample() override
    {
        ScopedLock lock(mutex);
        return new (kindPool.take(Stride, PER_BLOCK)) Sample();
    }

    void clear() override
    {
        ScopedLock lock(mutex);
        kindPool.clear();
    }

    const PointSamplePool& getKindPool() const { return kindPool; }

private:
    PointSamplePool kindPool;
    ZRMutex* mutex;
};

} // namespace zr
