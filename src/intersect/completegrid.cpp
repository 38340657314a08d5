/*
 * Builds the grids that rays are traced against and answers the ray queries. The constructor
 * filters the scene's instances, counts the users of each shape and calls insertShapes(), which
 * either copies an instance's primitives into the root's store or refers to a grid shared by the
 * users of its shape. Store capacities come from a counting pass made before the filling, so both
 * passes must sort an instance the same way. Queries go to root or to secondary, which are one and
 * the same grid unless a secondary was asked for and some instance is displaced.
 */
#include "intersect/completegrid.h"

#include "intersect/grid.h"
#include "intersect/intersectablestore.h"
#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/parallelbatch.h"
#include "platform/raycounter.h"
#include "platform/renderio.h"
#include "platform/timer.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/motionblur.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "schema/adssettings.h"

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace zr {

namespace {

// Only mode 0 counts as displaced here; an instance whose displacement has another mode is handled
// like one without any.
bool isDisplaced(const Instance& instance)
{
    const DisplacementShaderInterface* d = instance.getDisplacement();
    return d && d->mode == 0;
}

bool isMotionBlurred(const Instance& instance)
{
    const MotionBlurHandler& motion = MotionBlurHandler::global();
    return motion.enabled && motion.isMotionBlurred(instance);
}

// Element counts of the intersectables an instance's shape becomes when
// copied.
struct ShapeCounts {
    // The sums are 64-bit because many copies of a large shape can pass the 32-bit range;
    // capacity() clamps them when the pools are sized.
    int64_t triangles = 0;
    int64_t motionTriangles = 0;
    int64_t displaced = 0;
    int64_t segments = 0;

    // Puts all triangles of the instance into exactly one class. Displacement is asked first, so
    // an instance that is both displaced and motion blurred counts as displaced only. Segments are
    // counted whatever the class.
    void add(const Instance& instance)
    {
        const Shape* shape = instance.shape;
        if (!shape) {
            return;
        }
        const int64_t n = int64_t(shape->triangles.size());
        if (isDisplaced(instance)) {
            displaced += n;
        } else if (isMotionBlurred(instance)) {
            motionTriangles += n;
        } else {
            triangles += n;
        }
        segments += int64_t(shape->extraPrimitives.size());
    }
};

// The fewest triangles of one part of the store's filling.
constexpr size_t PART_TRIANGLES = 16384;

// Pool capacities are 32-bit; a pool refuses what lies beyond.
int32_t capacity(int64_t n)
{
    // A plain cast of 3000000000 would give a negative capacity; clamped, it becomes 2147483647.
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

} // namespace

// Does the whole build, so the object can be queried as soon as it is constructed. The settings
// are kept by pointer and read again during the build. A null includeNames admits every name,
// while an empty set admits none; a name in both sets is excluded.
CompleteGrid::CompleteGrid(const Scene& scene, const ADSSettingsBase& settings_, RenderIOInterface* io,
    uint8_t wantSecondary_, const std::set<std::string>* includeNames, const std::set<std::string>* excludeNames,
    uint32_t threads)
    : settings(&settings_), wantSecondary(wantSecondary_)
{
    if (const ServedModels::Model* finest = scene.servedModels().finest()) {
        servedScale = finest->lengthScale;
    }
    float density = settings->gridDensity.value;
    // At 0 no voxel would be laid out and every ray would miss.
    if (!(density > 0.0f) || !std::isfinite(density)) {
        // The negated comparison also catches NaN, which compares false with everything;
        // isfinite() catches infinity.
        logMessage(LOG_WARNING, 6, "gridDensity %g is not a usable density, using 1.0", double(density));
        density = 1.0f;
    }
    params.density = density;
    params.threshold = settings->gridThreshold.value;
    params.maxDepth = uint8_t(settings->gridMaxDepth.value & 0xFF);
    params.useSSE = settings->useSSE.value;
    params.threads = threads ? threads : 1;

    std::vector<const Instance*> kept;
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i) {
        const Instance* instance = scene.getInstance(i);
        const std::string& name = instance->getName();
        if (excludeNames && excludeNames->count(name)) {
            continue;
        }
        if (includeNames && !includeNames->count(name)) {
            continue;
        }
        kept.push_back(instance);
    }
    // Only kept instances are counted, and all of them before insertShapes() runs, because
    // instanced() needs the totals. A shape with three instances, two of them excluded, has a
    // count of 1 and is copied under AutoDetect.
    for (const Instance* instance : kept) {
        ++instanceCount[instance->shape];
    }
    insertShapes(kept, io);
}

// secondary may be the root itself and must then be deleted only once. Separate secondary grids go
// before the grids they were created from, and the root goes before the shape grids its instance
// entries point to.
CompleteGrid::~CompleteGrid()
{
    if (secondary != root) {
        delete secondary;
    }
    for (auto& entry : shapeBaseGrids) {
        delete entry.second;
    }
    delete root;
    for (auto& entry : shapeGrids) {
        delete entry.second;
    }
    instanceCount.clear();
    shapeGrids.clear();
    shapeBaseGrids.clear();
}

// Decides whether an instance refers to a shared shape grid (true) or is copied into the root's
// store (false). insertShapes() asks several times for the same instance and relies on equal
// answers; warn changes only the logging.
bool CompleteGrid::instanced(const Instance& instance, bool warn) const
{
    if (!instance.shape) {
        return false;
    }
    bool want = false;
    switch (settings->useInstancing.getValue()) {
    case InstancingType::Always:
        want = true;
        break;
    case InstancingType::AutoDetect: {
        const auto it = instanceCount.find(instance.shape);
        // With a threshold of 1000, a shape of 2000 triangles used five times is instanced. Used
        // once, or with 999 triangles, it is copied.
        want = it != instanceCount.end() && it->second > 1 &&
               uint64_t(instance.shape->triangles.size()) >= uint64_t(settings->instancingThreshold.value);
        break;
    }
    default:
        break;
    }
    if (!want) {
        return false;
    }
    if (isDisplaced(instance)) {
        if (warn) {
            logMessage(LOG_WARNING, 6,
                "Instancing and Render Time Displacement Mapping is not compatible, the shape will be copied (%s)",
                instance.getName().c_str());
        }
        return false;
    }
    if (isMotionBlurred(instance)) {
        if (warn) {
            logMessage(LOG_WARNING, 6, "Instancing and 3D Motion Blur is not compatible, the shape will be copied (%s)",
                instance.getName().c_str());
        }
        return false;
    }
    return true;
}

// Counts what the store must hold, fills it, then builds the root and, if wanted, the secondary
// grid. Shape grids are built along the way, when the first instance using one is inserted.
void CompleteGrid::insertShapes(const std::vector<const Instance*>& instances, RenderIOInterface* io)
{
    Timer timer;
    timer.start(true);

    ShapeCounts counts;
    int64_t grids = 0;
    int64_t displacedInstances = 0;
    for (const Instance* instance : instances) {
        if (instanced(*instance, true)) {
            // Counted per instance, not per shape: ten instances of one shape need ten entries in
            // the store but share one shape grid.
            ++grids;
        } else {
            counts.add(*instance);
        }
        if (isDisplaced(*instance)) {
            ++displacedInstances;
        }
    }
    // Without displaced instances no separate secondary is built. This has to be settled before
    // the store and the shape grids are made, as both depend on wantSecondary.
    if (displacedInstances == 0) {
        wantSecondary = 0;
    }
    const int32_t sampleCount = MotionBlurHandler::global().sampleCount > 0 ? MotionBlurHandler::global().sampleCount : 0;
    // The third capacity holds one element per motion triangle and sample: 1000 triangles with 4
    // samples need 4000. A negative sample count was raised to 0 above.
    IntersectableStore* store = new IntersectableStore(capacity(counts.motionTriangles), capacity(counts.triangles),
        capacity(counts.motionTriangles * sampleCount), capacity(counts.segments), capacity(counts.displaced),
        capacity(grids), wantSecondary != 0);

    if (io) {
        io->startProgress();
        io->setProgressTitle("Inserting Shapes into ADS");
    }
    // The plain instances' triangles are made on the threads, in parts,
    // into the slots that adding them one by one gives them; the bounds of
    // each part are taken in below in the instances' order, so that the
    // store is the same for any number of threads.
    struct Part {
        size_t instance;
        size_t begin;
        size_t end;
        // The slot of the instance's first triangle, the same in all parts of that instance; begin
        // and end select the part's own range.
        int32_t firstSlot;
        BoundingBox box;
    };
    const size_t n = instances.size();
    std::vector<uint8_t> placed(n, 0);
    std::vector<Part> parts;
    // Past the pool's capacity the triangles go one by one, so that the
    // pool refuses the same ones.
    const int32_t first = counts.triangles <= INT32_MAX ? store->triangles.claim(int32_t(counts.triangles)) : -1;
    // All plain triangles are claimed at once, and slots are dealt out in instance order:
    // instances of 100 and 50 triangles start at slots 0 and 100. If the claim fails, placed stays
    // 0 throughout and the last loop adds these instances through addInstance().
    if (first >= 0) {
        int32_t slot = first;
        for (size_t i = 0; i < n; ++i) {
            const Instance& instance = *instances[i];
            // Must pick exactly the instances that ShapeCounts counted under triangles. Otherwise
            // the claimed slots and the constructed elements would not match.
            if (!instance.shape || instanced(instance, false) || isDisplaced(instance) ||
                isMotionBlurred(instance)) {
                continue;
            }
            placed[i] = 1;
            const size_t count = instance.shape->triangles.size();
            const size_t pieces = partCount(count, params.threads, PART_TRIANGLES);
            for (size_t k = 0; k < pieces; ++k) {
                // Each part ends where the next begins, so no triangle is skipped or placed twice.
                parts.push_back(Part{i, partBegin(count, pieces, k), partBegin(count, pieces, k + 1), slot, {}});
            }
            slot += int32_t(count);
        }
    }
    // One set of threads for the whole build, started when a step first
    // needs it.
    BatchServer workers(nullptr, params.threads);
    // The threads are asked for from 2 * 16384 = 32768 plain triangles on. Each part has its own
    // slots and its own box, so the parts need no lock between them.
    runBatch(workers.get(counts.triangles >= int64_t(2 * PART_TRIANGLES)), parts.size(), [&](size_t k) {
        Part& part = parts[k];
        const Instance& instance = *instances[part.instance];
        store->placeTriangles(instance, instance.matrix, part.firstSlot, part.begin, part.end, part.box);
    });
    size_t nextPart = 0;
    for (size_t i = 0; i < n; ++i) {
        if (io) {
            io->setProgress(float(i) / float(n));
        }
        const Instance& instance = *instances[i];
        if (placed[i]) {
            // Parts were appended in instance order, so one cursor moving forward finds the parts
            // of each instance.
            for (; nextPart < parts.size() && parts[nextPart].instance == i; ++nextPart) {
                store->extendBounds(parts[nextPart].box);
            }
            // The parts made only triangles, so the instance's segments are still to be added.
            store->addSegments(instance, instance.matrix);
        } else if (instanced(instance, true)) {
            Grid* base = nullptr;
            Grid* grid = shapeGrid(instance, base, workers);
            store->addInstanceGrid(IntersectInstanceGrid(grid, &instance));
            if (base) {
                // getLast() is the entry added just above, which ties the secondary entry to its
                // primary one; nothing may be added to instanceGrids in between.
                store->addSecondaryInstanceGrid(IntersectInstanceGrid(base, &instance), store->instanceGrids.getLast());
            }
        } else {
            // Takes displaced and motion-blurred instances, those without a shape, and the plain
            // ones when the claim failed.
            store->addInstance(instance, instance.matrix);
        }
    }
    if (io) {
        io->endProgress();
        io->startProgress();
        io->setProgressTitle("Building ADS structure");
        io->setProgress(0.0f);
    }

    root = new Grid(
        store, params.density, params.threshold, 0, params.maxDepth, params.useSSE, params.threads, &workers);
    root->build(&workers);
    if (params.useSSE) {
        root->finalize(&workers);
    }
    if (wantSecondary) {
        // The secondary is derived from the root after the root is built, then goes through the
        // same build and, with SSE, finalize steps.
        secondary = root->createSecondary(&workers);
        secondary->build(&workers);
        if (params.useSSE) {
            secondary->finalize(&workers);
        }
    } else {
        // Pointing at the root lets intersectSecondary() work without a null check. The destructor
        // and memorySize() compare the two pointers so as not to handle one grid twice.
        secondary = root;
    }
    if (io) {
        io->setProgress(1.0f);
        io->endProgress();
    }

    timer.stop();
    logMessage(LOG_BENCH, 0, "Building ADS: %s", timer.format().c_str());
    logMessage(LOG_INFO, 0, "Built CompleteGrid with %d primitives", int(getPrimitiveCount()));
    logMessage(LOG_VERBOSE, 0, "Number of shape grids      : %d", int(shapeGrids.size()));
    logMessage(LOG_VERBOSE, 0, "Number of shape base grids : %d", int(shapeBaseGrids.size()));
    root->printStatistics(&workers);
}

// Returns the grid shared by all instances of a shape, building it on the first request and
// finding it in shapeGrids afterwards. baseGrid receives the matching secondary grid, or null when
// the shape has none.
Grid* CompleteGrid::shapeGrid(const Instance& instance, Grid*& baseGrid, BatchServer& workers)
{
    const Shape* shape = instance.shape;
    const auto found = shapeGrids.find(shape);
    if (found != shapeGrids.end()) {
        const auto base = shapeBaseGrids.find(shape);
        baseGrid = base != shapeBaseGrids.end() ? base->second : nullptr;
        return found->second;
    }
    ShapeCounts counts;
    counts.add(instance);
    const int32_t sampleCount = MotionBlurHandler::global().sampleCount > 0 ? MotionBlurHandler::global().sampleCount : 0;
    // The capacity of 0 is for instance grids: a shape grid holds only the shape's own primitives.
    IntersectableStore* store = new IntersectableStore(capacity(counts.motionTriangles), capacity(counts.triangles),
        capacity(counts.motionTriangles * sampleCount), capacity(counts.segments), capacity(counts.displaced), 0,
        wantSecondary != 0);
    // The identity matrix keeps the primitives free of this instance's placement, since other
    // instances will use the same grid. Each user's instance is passed along in its
    // IntersectInstanceGrid.
    store->addInstance(instance, Mtx4<float>::identity());
    const bool hasDisplaced = store->displacedTriangles.size() > 0;
    Grid* grid = new Grid(
        store, params.density, params.threshold, 0, params.maxDepth, params.useSSE, params.threads, &workers);
    grid->build(&workers);
    if (params.useSSE) {
        grid->finalize(&workers);
    }
    shapeGrids[shape] = grid;
    baseGrid = nullptr;
    if (wantSecondary && hasDisplaced) {
        baseGrid = grid->createSecondary(&workers);
        baseGrid->build(&workers);
        if (params.useSSE) {
            baseGrid->finalize(&workers);
        }
        shapeBaseGrids[shape] = baseGrid;
    }
    return grid;
}

// Counts each shape grid once, however many instances use it, and leaves secondary grids out. If
// the root reports 1000 and a shape grid used by ten instances reports 5000, the result is 6000.
uint32_t CompleteGrid::getPrimitiveCount() const
{
    uint32_t count = root ? root->getPrimitiveCount() : 0;
    for (const auto& entry : shapeGrids) {
        count += entry.second->getPrimitiveCount();
    }
    return count;
}

uint32_t CompleteGrid::memorySize() const
{
    uint32_t size = sizeof(CompleteGrid) + (root ? root->memorySize() : 0);
    if (secondary && secondary != root) {
        size += secondary->memorySize();
    }
    for (const auto& entry : shapeGrids) {
        size += entry.second->memorySize();
    }
    for (const auto& entry : shapeBaseGrids) {
        size += entry.second->memorySize();
    }
    return size;
}

// Lends the ray an aligned block on this stack frame for the duration of one query. The previous
// pointer is put back afterwards, so a ray that already carried a block from an outer query keeps
// it.
bool CompleteGrid::query(Grid* grid, Ray& ray, Intersection& hit, float maxT, RayCounter& counter)
{
    alignas(16) float block[24];
    RaySimdBlock* outer = ray.simdData;
    ray.prepareSimd(block);
    const bool found = grid->intersect(ray, &counter, hit, maxT, nullptr);
    // The block dies with this frame.
    ray.simdData = outer;
    return found;
}

bool CompleteGrid::intersect(Ray& ray, Intersection& hit, float maxT, RayCounter& counter)
{
    // The counter has a slot per type up to 11; anything above is not
    // counted (and sees nothing).
    if (ray.type < RayCounter::RAY_TYPES) {
        counter.countRay(ray.type);
    }
    // Environment rays are counted but never traced: they report a miss with hit.t at -1.
    if (ray.type == RAY_ENVIRONMENT) {
        hit.t = -1.0f;
        return false;
    }
    return query(root, ray, hit, maxT, counter);
}

bool CompleteGrid::intersectUnbounded(Ray& ray, Intersection& hit, RayCounter& counter)
{
    return intersect(ray, hit, FLT_MAX, counter);
}

// Traces against the secondary grid, counting the ray in the same counter as intersect(). There is
// no early return for environment rays here.
bool CompleteGrid::intersectSecondary(Ray& ray, Intersection& hit, float maxT, RayCounter& counter)
{
    if (ray.type < RayCounter::RAY_TYPES) {
        counter.countRay(ray.type);
    }
    return query(secondary, ray, hit, maxT, counter);
}

BoundingBox& CompleteGrid::getBounds(BoundingBox& box)
{
    return root->getBounds(box);
}

bool CompleteGrid::isUsable() const
{
    // Shape grids and nested grids that fail leave only their own
    // primitives unseen.
    return !root->hasBrokenLayout();
}

// Returns a finished structure that the caller owns and must delete.
ADSInterface* createCompleteGrid(const Scene& scene, const ADSSettingsBase& settings, RenderIOInterface* io,
    uint8_t wantSecondary, const std::set<std::string>* includeNames, const std::set<std::string>* excludeNames,
    uint32_t threads)
{
    return new CompleteGrid(scene, settings, io, wantSecondary, includeNames, excludeNames, threads);
}

} // namespace zr
