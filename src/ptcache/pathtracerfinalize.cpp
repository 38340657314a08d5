// The finalize step of the path tracer cache: the KD tree build, the
// optional prefiltering of every point on worker threads, and the saves the
// use-file mode asks for.
#include "ptcache/finalizecommand.h"

#include "intersect/intersection.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/renderio.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "pointcloud/pathtracersample.h"
#include "ptcache/pathtracerkdtree.h"
#include "scene/extradata.h"
#include "scene/ray.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "shading/gathereventhandler.h"
#include "shading/passthreaddata.h"
#include "shading/renderpass.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "tilerender/workerthreaddata.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace zr {

namespace {

// Shared by the thread that runs precalculateIrradiance and its workers. `done` counts points and
// `finished` counts threads, and both change only under `mutex`. `aborted` is atomic, so a worker
// can test it before each point without taking the lock.
struct PrefilterProgress {
    ZRMutex* mutex = nullptr;
    RenderIOInterface* io = nullptr;
    int32_t total = 0;
    int32_t done = 0;
    int32_t threadCount = 0;
    int32_t finished = 0;
    std::atomic<bool> aborted{false};
};

// Prefilters one contiguous range of the source cloud. Each thread has its own TLS data, pass data
// and copy of the sampling options, and gathers its new samples in a private list that is joined
// to the others after the threads have ended.
class PrefilterThread : public ZRThread {
public:
    PrefilterThread(PathTracerCache* cache_, PathTracerPointCloud* source_, PathTracerPointCloud* target_,
        PassThreadData& master, PrefilterProgress* progress_)
        : ZRThread(&tlsData), cache(cache_), source(source_), target(target_), progress(progress_),
          options(cache_->samplingOptions)
    {
        setupWorkerThreadData(tlsData);
        // Visibility rays allocate no extra data, so no registry is needed.
        extraDataManager = std::make_unique<IntersectionExtraDataManager>(nullptr,
            master.pass ? &master.pass->extraDataNames : nullptr);
        // A separate PassThreadData per worker keeps state such as the ray counter unshared while
        // the threads run. precalculateIrradiance merges the counters once they are joined. The
        // object is given the raw extraDataManager pointer, so that member is declared first and
        // destroyed last.
        threadData = std::make_unique<PassThreadData>(master.ads, master.pass, master.renderSettings,
            master.lightSet, master.giManager, master.camera, extraDataManager.get(), master.frameSettings,
            master.renderExtraData, false);
    }
    ~PrefilterThread() override
    {
        // The thread works on members of this object, so it must have ended before the TLS data is
        // released and the members are destroyed.
        join();
        releaseWorkerThreadData(tlsData);
    }

    // Set under the progress mutex once it is known which threads started.
    void setRange(uint64_t begin_, uint64_t end_)
    {
        begin = begin_;
        end = end_;
    }

    void run() override
    {
        uint64_t first, last;
        {
            // precalculateIrradiance holds this mutex from before the first start() until the last
            // setRange(), so a thread that starts early blocks here and can't read an unset range.
            ScopedLock lock(progress->mutex);
            first = begin;
            last = end;
        }
        PointSampleFactory& factory = target->getFactory();
        for (uint64_t k = first; k < last; ++k) {
            // Relaxed order is enough because the flag only asks the loop to stop and publishes no
            // other data. The thread still falls through to the `finished` increment below.
            if (progress->aborted.load(std::memory_order_relaxed)) {
                break;
            }
            const PathTracerSample& s = *static_cast<const PathTracerSample*>(source->samples[k]);
            ShadingIntersection hit;
            hit.position = s.position;
            hit.normal = s.normal;
            Ray ray;
            ShaderContext context(&hit, &ray, threadData.get());
            float E[3] = {0.0f, 0.0f, 0.0f};
            cache->getIrradiance(context, &options, E[0], E[1], E[2]);
            PathTracerSample* p = static_cast<PathTracerSample*>(factory.createSample());
            p->position = s.position;
            p->normal = s.normal;
            // The factor is 1 / pi, so an E of 3.1415927 is stored as about 1.0. With numSamples
            // set to 1 below, the stored value is already a finished result, not a sum over many
            // samples.
            p->irradiance = Vec3<float>(E[0] * 0.31830987f, E[1] * 0.31830987f, E[2] * 0.31830987f);
            p->numSamples = 1;
            // Results keep the order of the source range. The tree's index list relies on this,
            // since point k of the new cloud must stand for point k of the old one.
            results.push_back(p);
            ScopedLock lock(progress->mutex);
            ++progress->done;
        }
        ScopedLock lock(progress->mutex);
        ++progress->finished;
    }

    PassThreadData& getPassThreadData() { return *threadData; }
    const std::vector<PathTracerSample*>& getResults() const { return results; }

private:
    TLSData tlsData;
    PathTracerCache* cache;
    PathTracerPointCloud* source;
    PathTracerPointCloud* target;
    std::unique_ptr<IntersectionExtraDataManager> extraDataManager;
    std::unique_ptr<PassThreadData> threadData;
    PrefilterProgress* progress;
    PathTracerCache::SamplingOptions options;
    std::vector<PathTracerSample*> results;
    uint64_t begin = 0;
    uint64_t end = 0;
};

} // namespace

// Cuts n points into contiguous half-open ranges that cover them in thread order. All threads but
// the last get n / (threads - 1) points, and the last gets the remainder. Ten points on four
// threads give [0,3), [3,6), [6,9) and [9,10). Two points on four threads give a quotient of 0, so
// the last thread takes both.
void prefilterRange(uint64_t n, uint32_t threads, uint32_t i, uint64_t& begin, uint64_t& end)
{
    if (threads <= 1) {
        begin = 0;
        end = n;
        return;
    }
    const uint64_t c = n / (threads - 1);
    if (i + 1 < threads) {
        begin = std::min(uint64_t(i) * c, n);
        end = std::min(uint64_t(i + 1) * c, n);
    } else {
        begin = std::min(uint64_t(threads - 1) * c, n);
        end = n;
    }
}

// Only the pointers are stored, so the cache and the thread data must both outlive the command.
PathTracerCache::FinalizePathTracerCacheCommand::FinalizePathTracerCacheCommand(PathTracerCache* cache_,
    PassThreadData* threadData_)
    : CommandInterface("Finalize Path Tracer Cache", LOG_INFO, false), cache(cache_), threadData(threadData_)
{
}

bool PathTracerCache::FinalizePathTracerCacheCommand::execute(RenderIOInterface& io)
{
    logMessage(LOG_PROGRESS, 5, "Finalizing Path Tracer Cache...");
    return cache->finalize(*threadData, io);
}

CommandInterface* PathTracerCache::createFinalizeCommand(PassThreadData* threadData)
{
    return new FinalizePathTracerCacheCommand(this, threadData);
}

bool PathTracerCache::buildAndSave(PassThreadData& threadData, RenderIOInterface& io)
{
    return finalize(threadData, io);
}

// Builds the new tree before deleting the old one, so kdTree doesn't point at a deleted tree while
// the build runs. Without a point cloud the tree is built over an empty list.
void PathTracerCache::buildKdTree()
{
    logMessage(LOG_PROGRESS, 5, "Creating Path Tracer KdTree...");
    Timer timer;
    timer.start(true);
    static const std::vector<PointSample*> none;
    PathTracerKdTree* tree = new PathTracerKdTree(pointCloud ? pointCloud->samples : none);
    delete kdTree;
    kdTree = tree;
    timer.stop();
    logMessage(LOG_BENCH, 5, "Path Tracer KdTree build time: %s", timer.format().c_str());
}

// Runs once: a second call after success returns false. A failed precalculation also returns false
// but leaves `finalized` unset. The order is tree, then prefilter, because the prefilter's lookups
// need the tree.
bool PathTracerCache::finalize(PassThreadData& threadData, RenderIOInterface& io)
{
    if (finalized) {
        return false;
    }
    // In Reuse mode no tree is built here, so a precalculation in that mode works with the kdTree
    // that is already set.
    if (useFileMode != UseMapFileMode::Reuse) {
        buildKdTree();
    }
    // A file that cannot be written fails no step: the cache serves this
    // run from memory, and the run ends with the write failure.
    const bool saves = useFileMode == UseMapFileMode::ReuseAndAppend || useFileMode == UseMapFileMode::Overwrite;
    // In append mode the save comes before the prefilter, so the file receives the samples as they
    // were gathered. Without append mode the save waits until after it and writes the prefiltered
    // values if there are any.
    if (appendMode && saves) {
        noteCacheSave(gatherEvents, fileName, save(fileName));
    }
    if (precalcWanted) {
        logMessage(LOG_PROGRESS, 5, "Precalculating Path Tracer Irradiance...");
        Timer timer;
        timer.start(true);
        if (!precalculateIrradiance(threadData, io)) {
            return false;
        }
        timer.stop();
        logMessage(LOG_BENCH, 5, "Path Tracer Precalculate Irradiance time: %s", timer.format().c_str());
        // The new cloud has the same points in the same order, so the nodes and the index list
        // stay valid and only the packed copies of the samples need reloading.
        kdTree->refreshArrays(pointCloud->samples);
        precalculated = true;
    }
    if (!appendMode && saves) {
        noteCacheSave(gatherEvents, fileName, save(fileName));
    }
    finalized = true;
    return true;
}

bool PathTracerCache::precalculateIrradiance(PassThreadData& threadData, RenderIOInterface& io)
{
    uint32_t threads = threadData.frameSettings ? threadData.frameSettings->renderThreads.value : 1;
    if (threads < 1) {
        threads = 1;
    }
    std::unique_ptr<PathTracerPointCloud> target(new PathTracerPointCloud(pointCloud->bounds, createRWLock(false)));
    io.setProgressTitle("Precalculating Path Tracer Irradiance");
    io.startProgress();
    const uint64_t n = pointCloud->samples.size();
    PrefilterProgress progress;
    std::unique_ptr<ZRMutex> progressMutex(createMutex(true, true));
    progress.mutex = progressMutex.get();
    progress.io = &io;
    progress.total = int32_t(n);

    // Declared after the target cloud, the progress record and its mutex, so the workers are
    // destroyed, and thereby joined, before the things they use.
    std::vector<std::unique_ptr<PrefilterThread>> workers;
    for (uint32_t i = 0; i < threads; ++i) {
        workers.emplace_back(new PrefilterThread(this, pointCloud, target.get(), threadData, &progress));
    }
    // The points are cut among the threads that started, in their order, so
    // that the results join up as with that many threads; a started thread
    // waits for its range under the mutex.
    std::vector<PrefilterThread*> working;
    bool here = false;
    {
        ScopedLock lock(progress.mutex);
        for (auto& worker : workers) {
            if (worker->start()) {
                working.push_back(worker.get());
            }
        }
        noteStartedThreads(uint32_t(working.size()), threads);
        progress.threadCount = int32_t(std::max<size_t>(working.size(), 1));
        here = working.empty();
        // If no thread could start, the first worker object gets the whole range and runs on the
        // calling thread. threadCount was raised to 1 to match, so the polling loop below still
        // sees the work as finished.
        if (here) {
            working.push_back(workers.front().get());
        }
        for (uint32_t i = 0; i < working.size(); ++i) {
            uint64_t begin, end;
            prefilterRange(n, uint32_t(working.size()), i, begin, end);
            working[i]->setRange(begin, end);
        }
    }
    if (here) {
        working.front()->runHere();
    }
    bool result = true;
    // The abort is polled first, so an abort asked for before the threads
    // are done fails the step even when they finish before the first poll.
    for (;;) {
        if (io.isAborted()) {
            progress.aborted = true;
            result = false;
            break;
        }
        int32_t finished, done;
        {
            ScopedLock lock(progress.mutex);
            finished = progress.finished;
            done = progress.done;
        }
        if (finished == progress.threadCount) {
            break;
        }
        io.setProgress(progress.total ? float(done) / float(progress.total) : 0.0f);
        sleepSeconds(0.01f);
    }
    // The workers' result lists have no lock of their own, so they may be read only after this
    // join. It also ends the reads of the old cloud before that cloud is replaced.
    joinThreads(workers);
    for (PrefilterThread* worker : working) {
        if (result) {
            for (PathTracerSample* s : worker->getResults()) {
                target->addSample(s);
            }
        }
    }
    for (auto& worker : workers) {
        threadData.rayCounter.merge(worker->getPassThreadData().rayCounter);
    }
    // An aborted precalculation keeps the old cloud: the tree's order list
    // indexes it, and a partial cloud would hold E / pi where raw sums are
    // expected.
    if (result) {
        // Ownership of the new cloud passes to the cache here. On an abort the unique_ptr keeps it
        // and destroys it on return.
        replacePointCloud(target.release());
    }
    io.endProgress();
    return result;
}

} // namespace zr
