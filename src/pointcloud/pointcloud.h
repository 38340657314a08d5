// A collection of point samples of one kind: the sample list in insertion
// order, the bounds of their positions, an object-to-world matrix, an
// optional octree, a reader-writer lock and the factory that owns the
// samples.
#pragma once

#include "platform/mtx4.h"
#include "pointcloud/pointoctree.h"
#include "pointcloud/pointsample.h"
#include "scene/boundingbox.h"

#include <vector>

namespace zr {

class PointCloudHeader;
class ZRRWLock;

class PointCloud {
public:
    static constexpr uint64_t OCTREE_MAX_DEPTH = 15;
    static constexpr uint64_t OCTREE_LEAF_CAPACITY = 50;

    // An empty cloud without an octree. A cloud given no lock makes its own
    // threaded one; a lock handed in is owned too.
    explicit PointCloud(ZRRWLock* lock = nullptr);
    // The bounds start as `bounds`, indexed by an octree over that box.
    explicit PointCloud(const BoundingBox& bounds, ZRRWLock* lock = nullptr);
    virtual ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // The factory that makes the cloud's samples: a kind's cloud returns its
    // kind's factory.
    virtual const PointSampleFactory& getFactory() const { return factory; }
    virtual PointSampleFactory& getFactory() { return factory; }

    // Appends a sample made by this cloud's factory, grows the bounds and
    // indexes it, under the exclusive lock.
    void addSample(PointSample* sample);

    // The number of samples, read under the shared lock.
    size_t sampleCount() const;

    // Empties the octree, frees every sample and resets the bounds; takes no
    // lock.
    void clear();

    // Fills the header for a file of this cloud; returns true.
    bool fillHeader(PointCloudHeader& header) const;

    // Replaces the octree by one over the padded bounds holding every
    // sample; the bounds stay as they are.
    void rebuildOctree();
    void dropOctree();
    // Widens the bounds in place, without the lock.
    void padBounds();

    // Appends copies of `source`'s samples made by this cloud's factory. A
    // cloud with an octree rebuilds it over its own bounds, which it pads.
    void copySamplesFrom(const PointCloud& source);

    // Appends to `mine` copies (by this cloud's factory) of `other`'s samples
    // within `radius` of one of this cloud's samples, and to `theirs` copies
    // (by `other`'s factory) of this cloud's samples with such a neighbour;
    // each sample once.
    void findBoundarySamples(PointCloud& other, std::vector<PointSample*>& mine,
                             std::vector<PointSample*>& theirs, float radius);

    std::vector<PointSample*> samples;
    Mtx4<float> objectToWorld;
    BoundingBox bounds;
    PointOctree* octree;
    ZRRWLock* lock;

private:
    void appendAndGrow(PointSample* sample);
    void buildOctreeOverBounds(const BoundingBox& box);

    PointSampleFactory factory;
};

// A cloud of one kind: the factory of that kind after the cloud part, made
// with the kind's own parameters.
template <class Factory>
class KindPointCloud : public PointCloud {
public:
    template <class... FactoryArgs>
    explicit KindPointCloud(ZRRWLock* lock, FactoryArgs... args) : PointCloud(lock), kindFactory(args...)
    {
    }
    template <class... FactoryArgs>
    KindPointCloud(const BoundingBox& bounds, ZRRWLock* lock, FactoryArgs... args)
        : PointCloud(bounds, lock), kindFactory(args...)
    {
    }

    const PointSampleFactory& getFactory() const override { return kindFactory; }
    PointSampleFactory& getFactory() override { return kindFactory; }
    Factory& getKindFactory() { return kindFactory; }
    const Factory& getKindFactory() const { return kindFactory; }

protected:
    Factory kindFactory;
};

} // namespace zr
