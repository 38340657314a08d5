// The shared work list of a point bake: bake threads take one point at a
// time from the points of the source instances, in order, and store the
// values they bake per instance and point.
#pragma once

#include "platform/vecops.h"
#include "pointcloud/arraysamples.h"
#include "scene/instance.h"
#include "scene/primitive.h"
#include "tilerender/bakeprogress.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace zr {

// One handed-out point, the instance it belongs to and its place: the
// instance's index in the source list and the point's within the instance.
struct BakeWorkItem {
    const Instance* instance = nullptr;
    const Point* point = nullptr;
    uint32_t source = 0;
    uint32_t index = 0;
};

// The baked values of one source instance: valueCount floats per point,
// those of point p (its vertex index) starting at p x valueCount.
struct BakeResult {
    const Instance* instance = nullptr;
    uint64_t pointCount = 0;
    uint64_t valueCount = 0;
    std::vector<float> values;
};

class BakeWorkQueue : public BakeProgress {
public:
    BakeWorkQueue() : resultLock(createMutex(true, true)) {}
    ~BakeWorkQueue() { delete resultLock; }

    // Sets the queue up over the caller's list, which must outlive it. With
    // `storeResults` every instance gets one zeroed result record (an
    // instance listed twice shares it).
    void init(const std::vector<const Instance*>& sources_, bool storeResults_, uint64_t valueCount)
    {
        {
            ScopedLock guard(lock);
            aborted = false;
            sources = &sources_;
            storeResults = storeResults_;
            total = 0;
            for (const Instance* instance : sources_) {
                total += int32_t(pointCount(instance));
            }
        }
        {
            ScopedLock guard(resultLock);
            results.clear();
            if (storeResults) {
                for (const Instance* instance : sources_) {
                    if (results.count(instance)) {
                        continue;
                    }
                    BakeResult& result = results[instance];
                    result.instance = instance;
                    result.pointCount = pointCount(instance);
                    result.valueCount = valueCount;
                    result.values.assign(result.pointCount * valueCount, 0.0f);
                }
            }
        }
        reset();
    }

    // Starts the cursor and the handed-out count again; the total stays.
    void reset()
    {
        ScopedLock guard(lock);
        currentSource = 0;
        currentPoint = 0;
        sourceCountCursor = sources ? int32_t(sources->size()) : 0;
        pointsInCurrentSource = sourceCountCursor > 0 ? int32_t(pointCount((*sources)[0])) : 0;
        handedOut = 0;
    }

    // The next point in source order and, within a source, in primitive
    // order; false when none is left or the queue was aborted (the threads
    // then stop after their current point).
    bool nextPoint(BakeWorkItem& item)
    {
        ScopedLock guard(lock);
        if (aborted) {
            return false;
        }
        while (currentSource < sourceCountCursor) {
            const Instance* instance = (*sources)[size_t(currentSource)];
            if (currentPoint < pointsInCurrentSource) {
                item.instance = instance;
                item.point = &instance->shape->points[size_t(currentPoint)];
                item.source = uint32_t(currentSource);
                item.index = uint32_t(currentPoint);
                ++currentPoint;
                countHandedOut();
                return true;
            }
            ++currentSource;
            currentPoint = 0;
            pointsInCurrentSource =
                currentSource < sourceCountCursor ? int32_t(pointCount((*sources)[size_t(currentSource)])) : 0;
        }
        return false;
    }

    // Copies min(valueCount, count) of `values` to the item's point. False,
    // storing nothing, when the item's instance has no record or its point
    // lies beyond the record.
    bool storeResult(const BakeWorkItem& item, const float* values, uint64_t count)
    {
        ScopedLock guard(resultLock);
        const auto found = results.find(item.instance);
        if (found == results.end()) {
            return false;
        }
        BakeResult& result = found->second;
        const uint64_t k = result.valueCount;
        if (k == 0) {
            return true;
        }
        const uint64_t point = item.point->getVertexIndex(0);
        if (point >= result.pointCount) {
            return false;
        }
        std::copy(values, values + std::min(k, count), result.values.begin() + ptrdiff_t(point * k));
        return true;
    }

    uint64_t sourceCount() const { return sources ? sources->size() : 0; }
    bool storesResults() const { return storeResults; }

    // The result record of `instance`, or null; read it once the threads
    // have been joined.
    const BakeResult* findResult(const Instance* instance) const
    {
        const auto found = results.find(instance);
        return found == results.end() ? nullptr : &found->second;
    }

    // One sample per stored point, record by record in key order: the
    // point's world position and normal (normalised unless zero), index 0
    // and the point's values. Always true.
    bool exportToPointCloud(FloatArrayPointCloud& cloud) const
    {
        for (const auto& entry : results) {
            const BakeResult& result = entry.second;
            const Instance& instance = *result.instance;
            for (uint64_t i = 0; i < result.pointCount; ++i) {
                const Point& point = instance.shape->points[size_t(i)];
                const float* p = point.getPosition();
                Vec3<float> n;
                point.getNormal(n);
                const Vec3<float> position = instance.transformPoint(Vec3<float>(p[0], p[1], p[2]));
                const Vec3<float> normal = vecops::normalized(instance.transformNormal(n));
                cloud.addSample(position, 0, normal, result.values.data() + i * result.valueCount);
            }
        }
        return true;
    }

private:
    static uint64_t pointCount(const Instance* instance)
    {
        return instance && instance->shape ? instance->shape->points.size() : 0;
    }

    ZRMutex* resultLock;
    const std::vector<const Instance*>* sources = nullptr;
    int32_t sourceCountCursor = 0;
    int32_t pointsInCurrentSource = 0;
    int32_t currentSource = 0;
    int32_t currentPoint = 0;
    bool storeResults = false;
    std::map<const Instance*, BakeResult> results;
};

} // namespace zr
