/*
 * Keeps a cloud's sample list, bounds and optional octree in step under one reader-writer lock.
 * New samples enter through addSample, or in bulk through copySamplesFrom, which rebuilds an
 * existing tree afterwards. The list and the octree hold bare pointers to samples whose memory
 * belongs to the factory that getFactory() returns, so clearing that factory ends them all. The
 * private helpers, clear and padBounds take no lock themselves.
 */
#include "pointcloud/pointcloud.h"

#include "platform/mutex.h"
#include "pointcloud/pointcloudheader.h"

#include <cstring>

namespace zr {

namespace {

// The widening of bounds before an octree is built over them.
constexpr float PAD_MIN_SIZE = 0.0015f;
constexpr float PAD_FACTOR = 1.001f;

// Holds a reader-writer lock shared or exclusive for a scope.
class SharedHold {
public:
    explicit SharedHold(ZRRWLock* lock) : m_lock(lock) { m_lock->lockShared(); }
    ~SharedHold() { m_lock->unlockShared(); }
    // A copy would release the same hold a second time when it is destroyed.
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

private:
    ZRRWLock* m_lock;
};

class ExclusiveHold {
public:
    explicit ExclusiveHold(ZRRWLock* lock) : m_lock(lock) { m_lock->lockExclusive(); }
    ~ExclusiveHold() { m_lock->unlockExclusive(); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
    ZRRWLock* m_lock;
};

} // namespace

PointCloud::PointCloud(ZRRWLock* lock_)
    : objectToWorld(Mtx4<float>::identity()), octree(nullptr), lock(lock_ ? lock_ : createRWLock(true))
{
}

PointCloud::PointCloud(const BoundingBox& bounds_, ZRRWLock* lock_)
    : objectToWorld(Mtx4<float>::identity()), bounds(bounds_), octree(nullptr),
      lock(lock_ ? lock_ : createRWLock(true))
{
    octree = new PointOctree(bounds, OCTREE_MAX_DEPTH, OCTREE_LEAF_CAPACITY);
}

PointCloud::~PointCloud()
{
    // A derived cloud's own factory is already destroyed here, and the virtual getFactory() call
    // inside clear() resolves to PointCloud's own factory.
    clear();
    delete octree;
    // Deleted even when it was handed in, so one lock must not be given to two clouds.
    delete lock;
}

void PointCloud::appendAndGrow(PointSample* sample)
{
    samples.push_back(sample);
    bounds.extend(sample->position);
}

void PointCloud::addSample(PointSample* sample)
{
    ExclusiveHold hold(lock);
    appendAndGrow(sample);
    if (octree) {
        octree->insert(octree->root, sample, 0);
    }
}

size_t PointCloud::sampleCount() const
{
    SharedHold hold(lock);
    return samples.size();
}

void PointCloud::clear()
{
    // The tree is emptied first, while the samples it points to still exist; the list's pointers
    // dangle from the factory's clear until the list is emptied too.
    if (octree) {
        octree->clear();
    }
    getFactory().clear();
    samples.clear();
    bounds = BoundingBox::empty();
}

bool PointCloud::fillHeader(PointCloudHeader& header) const
{
    const PointSampleFactory& f = getFactory();
    header.version = 1;
    setHeaderText(header.description, "ZR Point Cloud");
    setHeaderText(header.typeName, PointSampleFactory::typeName(f.getTypeId()).c_str());
    header.typeId = uint32_t(f.getTypeId());
    header.compression = 0;
    {
        // One hold covers both reads, so the bounds and the count describe the same moment.
        SharedHold hold(lock);
        setHeaderBounds(header, bounds);
        header.numPoints = uint32_t(samples.size());
    }
    header.objectToWorld = objectToWorld;
    header.pointSize = uint32_t(f.getPointSize());
    const std::vector<VariableDefinition>& variables = f.getVariables();
    header.numVariables = uint32_t(variables.size());
    header.variables.resize(variables.size());
    for (size_t i = 0; i < variables.size(); ++i) {
        VariableRecord& record = header.variables[i];
        setHeaderText(record.name, variables[i].name.c_str());
        record.size = pointDataTypeSize(variables[i].dataType);
        record.count = uint32_t(variables[i].count);
    }
    header.valid = true;
    return true;
}

void PointCloud::buildOctreeOverBounds(const BoundingBox& box)
{
    delete octree;
    // Should the allocation below throw, the destructor then finds null and does not delete the
    // old tree again.
    octree = nullptr;
    octree = new PointOctree(box, OCTREE_MAX_DEPTH, OCTREE_LEAF_CAPACITY);
    for (PointSample* s : samples) {
        octree->insert(octree->root, s, 0);
    }
}

void PointCloud::rebuildOctree()
{
    // Exclusive because findBoundarySamples may be walking this tree from another thread under the
    // shared lock.
    ExclusiveHold hold(lock);
    BoundingBox padded = bounds;
    padded.enlarge(PAD_MIN_SIZE, PAD_FACTOR);
    buildOctreeOverBounds(padded);
}

void PointCloud::dropOctree()
{
    ExclusiveHold hold(lock);
    delete octree;
    octree = nullptr;
}

void PointCloud::padBounds()
{
    bounds.enlarge(PAD_MIN_SIZE, PAD_FACTOR);
}

void PointCloud::copySamplesFrom(const PointCloud& source)
{
    PointSampleFactory& f = getFactory();
    if (!octree) {
        // The source must be another cloud, since appending to the list being iterated would
        // invalidate the loop.
        for (PointSample* s : source.samples) {
            addSample(f.copySample(*s));
        }
        return;
    }
    for (PointSample* s : source.samples) {
        appendAndGrow(f.copySample(*s));
    }
    padBounds();
    // Runs after all the copies are appended, so the box takes in their positions; earlier samples
    // are inserted anew as well.
    buildOctreeOverBounds(bounds);
}

void PointCloud::findBoundarySamples(PointCloud& other, std::vector<PointSample*>& mine,
                                     std::vector<PointSample*>& theirs, float radius)
{
    BoundarySearch search;
    for (PointSample* s : samples) {
        search.query = s;
        search.found = false;
        // Taken anew for each query, so a writer waiting on the other cloud can get in between two
        // of them.
        SharedHold hold(other.lock);
        if (other.octree) {
            other.octree->collectInRadius(other.octree->root, s->position, radius, search);
        } else {
            // Without an index every sample of the other cloud is a
            // candidate, under the same strict distance test.
            PointOctree::collectFromSamples(other.samples, s->position, radius, search);
        }
    }
    PointSampleFactory& myFactory = getFactory();
    // These pointers still lead to the other cloud's samples although its lock is released, so it
    // must not be cleared before the copies are made. If two samples here lie near the same single
    // sample there, `mine` gains one copy and `theirs` two.
    for (PointSample* s : search.neighbours) {
        mine.push_back(myFactory.copySample(*s));
    }
    PointSampleFactory& otherFactory = other.getFactory();
    for (PointSample* s : search.queries) {
        theirs.push_back(otherFactory.copySample(*s));
    }
}

} // namespace zr
