// The sample kinds that carry a fixed number of float values per factory
// (float arrays and RGB arrays): records and value arrays carved together
// from a 64 KiB block arena.
#pragma once

#include "platform/alignedblockpool.h"
#include "pointcloud/pointcloud.h"

#include <vector>

namespace zr {

class ZRMutex;

class FloatArrayPointSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    uint32_t index = 0;
    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    uint32_t size = 0;        // floats in values; never above the factory's count
    float* values = nullptr;  // owned by the factory
};

class RGBArrayPointSample : public PointSample {
public:
    void accept(PointCloudVisitor& visitor) override;

    uint32_t index = 0;
    Vec3<float> normal{0.0f, 0.0f, 0.0f};
    uint32_t size = 0; // floats in each array
    float* rvalues = nullptr;
    float* gvalues = nullptr;
    float* bvalues = nullptr;
};

// The storage both array kinds share: the arena, its mutex and the value
// count. An array of more than 16384 values does not fit an arena block and
// gets a block of its own.
class ArrayPointSampleFactory : public PointSampleFactory {
public:
    static constexpr uint64_t BLOCK_SIZE = 65536;

    ~ArrayPointSampleFactory() override;
    void clear() override;

    uint32_t getValueCount() const { return valueCount; }
    const AlignedBlockPool& getArena() const { return arena; }

protected:
    ArrayPointSampleFactory(int32_t kindTypeId, uint32_t valueCount);

    // Under the mutex: a cleared record of `bytes` and value arrays of the
    // value count (contents not cleared).
    void* takeRecord(size_t bytes);
    float* takeArray();
    // Copies the value count's floats.
    void copyValues(float* to, const float* from) const;
    // Position, index and normal: what the two kinds share.
    template <class Sample>
    static void copyPointFields(Sample& to, const Sample& from)
    {
        to.position = from.position;
        to.index = from.index;
        to.normal = from.normal;
    }

    AlignedBlockPool arena;
    ZRMutex* mutex;
    uint32_t valueCount;

private:
    void releaseLargeArrays();

    std::vector<void*> largeArrays;
};

class FloatArrayPointSampleFactory : public ArrayPointSampleFactory {
public:
    explicit FloatArrayPointSampleFactory(uint32_t valueCount);

    // Copies the value count's floats from the source, whose arrays must
    // hold that many.
    PointSample* copySample(const PointSample& source) override;
    PointSample* createSample() override;

private:
    // Under the mutex: a new sample with its array.
    FloatArrayPointSample* make();
};

class RGBArrayPointSampleFactory : public ArrayPointSampleFactory {
public:
    explicit RGBArrayPointSampleFactory(uint32_t valueCount);

    PointSample* copySample(const PointSample& source) override;
    PointSample* createSample() override;

private:
    RGBArrayPointSample* make();
};

class FloatArrayPointCloud : public KindPointCloud<FloatArrayPointSampleFactory> {
public:
    explicit FloatArrayPointCloud(uint32_t valueCount, ZRRWLock* lock = nullptr)
        : KindPointCloud(lock, valueCount)
    {
    }

    using PointCloud::addSample;
    // Makes a sample with the kind's factory, copies the value count's
    // floats from `values` and adds it.
    void addSample(const Vec3<float>& position, uint32_t index, const Vec3<float>& normal, const float* values);

    uint32_t getValueCount() const { return kindFactory.getValueCount(); }
};

class RGBArrayPointCloud : public KindPointCloud<RGBArrayPointSampleFactory> {
public:
    explicit RGBArrayPointCloud(uint32_t valueCount, ZRRWLock* lock = nullptr) : KindPointCloud(lock, valueCount)
    {
    }
};

} // namespace zr
