#include "app/boundarymerge.h"

#include "app/pointcloudmerge.h"
#include "app/rioimpl.h"
#include "app/runinputs.h"
#include "gi/cacheclouds.h"
#include "gi/maplightrecord.h"
#include "platform/benchmark.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/outputfile.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "platform/workserver.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"

#include <memory>
#include <set>

namespace zr {

namespace {

constexpr size_t MAX_BATCH_SIZE = 400;
// An open output holds two descriptors, its file's and its stream's, and
// one for its folder, which the outputs in one folder share.
constexpr uint64_t DESCRIPTORS_PER_OUTPUT = 2;
constexpr uint64_t DESCRIPTORS_PER_FOLDER = 1;
// What a batch opens besides its outputs, at most at once: the cloud being
// read and its folder while it is opened (a library reading an XML cloud
// may hold one more), and a folder an output is created through.
constexpr uint64_t DESCRIPTORS_BESIDE_OUTPUTS = 4;
constexpr uint64_t GROUP_POINTS = 500000;

const Benchmark loadInputsBench("loadInputsWhileMergingBench");
const Benchmark mergePointBench("mergePointBench");
const Benchmark flushingOutputsBench("flushingOutputsBench");

// A batch cloud's point: where it is and which batch cloud it came from.
class SlimmedPointSample : public PointSample {
public:
    int32_t cloudIndex = 0;
};

// 65,536-byte blocks of 2,048 samples, served under a mutex.
class SlimmedPointSampleFactory : public FixedKindFactory<SlimmedPointSample, 32> {
public:
    SlimmedPointSampleFactory() : FixedKindFactory(POINT_SAMPLE_BASE) {}
};
static_assert(SlimmedPointSampleFactory::PER_BLOCK == 2048, "slimmed blocks hold 2048 samples");

using SlimmedPointCloud = KindPointCloud<SlimmedPointSampleFactory>;

// One bit per (sample, batch cloud) pair of a group cloud: bit s x N + o is
// set when sample s lies near batch cloud o. 64-bit indices: s x N passes
// 2^31 near 5.4 million points at N = 400.
using MarkBits = std::vector<uint64_t>;

inline bool testBit(const MarkBits& bits, uint64_t index)
{
    return (bits[index >> 6] >> (index & 63)) & 1u;
}

// Marks, for the sample at `p`, every batch cloud with a point strictly
// within the radius, the node holding `p` first; true once all N are
// marked, which ends the search. The radius is squared in double
// precision: in single precision one below about 1e-19 squares to 0 and
// takes no point, not even a coincident one.
class ScatterSearch {
public:
    ScatterSearch(const Vec3<float>& p_, float radius_, uint64_t n_, MarkBits& bits_, uint64_t base_)
        : p(p_), radius(radius_), radius2(double(radius_) * double(radius_)), n(n_), bits(bits_), base(base_)
    {
    }

    bool visit(const PointOctree::Node& node)
    {
        if (!node.children) {
            for (const PointSample* sample : node.samples) {
                const float dx = p.x - sample->position.x;
                const float dy = p.y - sample->position.y;
                const float dz = p.z - sample->position.z;
                if (radius2 > double(dx * dx + dy * dy + dz * dz)) {
                    const uint64_t index =
                        base + uint64_t(static_cast<const SlimmedPointSample*>(sample)->cloudIndex);
                    uint64_t& word = bits[index >> 6];
                    const uint64_t bit = uint64_t(1) << (index & 63);
                    if (!(word & bit)) {
                        word |= bit;
                        if (++marked == n) {
                            return true;
                        }
                    }
                }
            }
            return false;
        }
        const int first = PointOctree::childIndex(node, p);
        if (visit(node.children[first])) {
            return true;
        }
        for (int k = 1; k < 8; ++k) {
            const PointOctree::Node& child = node.children[(first + k) & 7];
            const float reach = child.halfSize + radius;
            if (p.x < child.centre[0] - reach || p.x > child.centre[0] + reach || p.y < child.centre[1] - reach ||
                p.y > child.centre[1] + reach || p.z < child.centre[2] - reach || p.z > child.centre[2] + reach) {
                continue;
            }
            if (visit(child)) {
                return true;
            }
        }
        return false;
    }

private:
    Vec3<float> p;
    float radius;
    double radius2;
    uint64_t n;
    MarkBits& bits;
    uint64_t base;
    uint64_t marked = 0;
};

class WorkScatterPoints : public Work {
public:
    WorkScatterPoints(PointCloud* cloud_, std::vector<MarkBits>* marks_, uint64_t outputCount_, uint64_t first_,
        uint64_t count_, float radius_, size_t markBase_, SlimmedPointCloud* slimmed_)
        : cloud(cloud_), marks(marks_), outputCount(outputCount_), first(first_), count(count_), radius(radius_),
          markBase(markBase_), slimmed(slimmed_)
    {
    }

    bool execute(std::atomic<bool>&, int workerIndex) override
    {
        MarkBits& bits = (*marks)[markBase + size_t(workerIndex)];
        // Nothing changes the slimmed cloud while items run: one shared
        // hold per item keeps the lock out of the per-point loop.
        slimmed->lock->lockShared();
        if (slimmed->octree) {
            for (uint64_t s = first; s < first + count; ++s) {
                ScatterSearch search(cloud->samples[s]->position, radius, outputCount, bits, s * outputCount);
                search.visit(slimmed->octree->root);
            }
        }
        slimmed->lock->unlockShared();
        return true;
    }

private:
    PointCloud* cloud;
    std::vector<MarkBits>* marks;
    uint64_t outputCount;
    uint64_t first;
    uint64_t count;
    float radius;
    size_t markBase;
    SlimmedPointCloud* slimmed;
};

std::string outputFileName(const std::string& directory, const std::string& name, const std::string& input)
{
    return name.empty() ? directory + input : directory + name + "_" + input;
}

// The inputs, in order, cut into batches whose outputs fit the descriptors
// `left` free when held open at once: each output its own descriptors and
// its folder's, counted once for the outputs of a batch in one folder (the
// folder the output resolves to, whatever its path's spelling). At most
// MAX_BATCH_SIZE to a batch, at least 1 (whose open fails when even that
// does not fit).
std::vector<std::vector<std::string>> batchesFor(const std::vector<std::string>& inputs,
    const std::string& directory, const std::string& name, uint64_t left)
{
    const uint64_t room = left > DESCRIPTORS_BESIDE_OUTPUTS ? left - DESCRIPTORS_BESIDE_OUTPUTS : 0;
    std::vector<std::vector<std::string>> batches;
    std::set<FileIdentity> folders;
    uint64_t held = 0;
    for (const std::string& input : inputs) {
        const OutputTarget target = resolveOutputTarget(outputFileName(directory, name, input));
        const bool shared = target.folderExists && folders.count(target.folderIdentity) != 0;
        uint64_t cost = DESCRIPTORS_PER_OUTPUT + (shared ? 0 : DESCRIPTORS_PER_FOLDER);
        if (batches.empty() || batches.back().size() == MAX_BATCH_SIZE || held + cost > room) {
            batches.emplace_back();
            folders.clear();
            held = 0;
            cost = DESCRIPTORS_PER_OUTPUT + DESCRIPTORS_PER_FOLDER;
        }
        if (target.folderExists) {
            folders.insert(target.folderIdentity);
        }
        batches.back().push_back(input);
        held += cost;
    }
    return batches;
}

// The run's check of the outputs: none may be an input (of the merge or of
// the run), another output or the log; each is written by the merge of its
// input. Logged when one is refused.
OutputsCheck allowsOutputs(const std::vector<std::string>& inputs, const std::string& directory,
    const std::string& name, const RunInputs& runInputs)
{
    RunInputs read = runInputs;
    read.add(inputs);
    std::vector<RunOutput> outputs;
    for (const std::string& input : inputs) {
        outputs.push_back({outputFileName(directory, name, input), "the boundary merge of " + input});
    }
    return read.allowsOutputs(outputs);
}

} // namespace

PointCloud* createPointCloudForHeader(const PointCloudHeader& header, const BoundingBox& bounds, bool threaded)
{
    switch (header.typeId) {
    case POINT_SAMPLE_IRRADIANCE: return new IrradianceCacheOld();
    case POINT_SAMPLE_RADIANCE: return new RadianceCache(bounds);
    case POINT_SAMPLE_PATH_TRACER: return new PathTracerPointCloud(bounds, createRWLock(threaded));
    case POINT_SAMPLE_PHOTON: return new PhotonPointCloud();
    default: return nullptr;
    }
}

uint32_t runBoundaryMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, float radius, const RunInputs& runInputs)
{
    // Without -o and -od every output would replace its input, which the
    // merge reads again for every batch.
    if (outputName.empty() && outputDirectory.empty()) {
        logMessage(LOG_ERROR, 6,
            "You must specify an output prefix using -o or an output directory using -od. Can not have same input "
            "filename as output filename!");
        return 0x20000002;
    }
    if (const OutputsCheck check = allowsOutputs(inputs, outputDirectory, outputName, runInputs); !check) {
        return check.code(0x20000000);
    }
    Timer timer;
    timer.start(true);
    // A batch holds its outputs open until it ends: as many as the limit on
    // open files leaves room for.
    if (inputs.empty()) {
        return mergeBoundaryBatch(inputs, {}, outputDirectory, outputName, radius);
    }
    // Each output holds points of every input: the light their records
    // share.
    const std::string record = mergedMapLightRecord(inputs);
    for (const std::vector<std::string>& batch :
        batchesFor(inputs, outputDirectory, outputName, descriptorsLeft())) {
        const uint32_t result = mergeBoundaryBatch(inputs, batch, outputDirectory, outputName, radius, record);
        if (result != 0) {
            return result;
        }
    }
    timer.stop();
    logMessage(LOG_BENCH, 6, "Total time: %s", timer.format().c_str());
    printBenchmarks();
    return 0;
}

uint32_t mergeBoundaryBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& batch,
    const std::string& outputDirectory, const std::string& outputName, float radius, const std::string& record)
{
    RioImpl reporter(0.1f);
    if (inputs.empty()) {
        logMessage(LOG_ERROR, 6, "No input point cloud files given!");
        return 0x20000005;
    }
    const uint32_t threads = detectCoreCount() < 1 ? 1 : detectCoreCount();
    const uint64_t n = batch.size();
    logMessage(LOG_INFO, 6, "Merging boundary points from %d point clouds, saving to %d clouds", int(inputs.size()),
        int(n));
    logMessage(LOG_INFO, 6, "-boundary radius: %f", double(radius));
    logMessage(LOG_INFO, 6, "-threads: %d", int(threads));

    SlimmedPointCloud slimmed(nullptr);
    std::unique_ptr<PointCloud> templateCloud;
    // Each output's record, made whole as its output is; declared first, so
    // released after the outputs, whose writers hold calls into them.
    std::vector<std::unique_ptr<MapRecordBinding>> records;
    std::vector<std::unique_ptr<PointCloudOutputStream>> outputs;
    PointSample* scratch = nullptr;
    int32_t kind = -1;
    reporter.setProgressTitle("Loading points from output clouds");
    for (uint64_t o = 0; o < n; ++o) {
        PointCloudInputStream reader(batch[o]);
        const PointCloudHeader& header = reader.getHeader();
        if (!header.valid) {
            logMessage(LOG_ERROR, 6, "Could not load point cloud %s", batch[o].c_str());
            return 0x20000000;
        }
        if (o == 0) {
            templateCloud.reset(createPointCloudForHeader(header, BoundingBox::empty(), false));
            if (!templateCloud) {
                logMessage(LOG_ERROR, 6, "Point cloud %s has unsupported type!", batch[o].c_str());
                return 0x2000000b;
            }
            kind = int32_t(header.typeId);
            scratch = templateCloud->getFactory().createSample();
        } else if (int32_t(header.typeId) != kind) {
            logMessage(LOG_ERROR, 6, "Point cloud %s has incompatible type!", batch[o].c_str());
            return 0x20000000;
        }
        PointSampleFactory& factory = slimmed.getFactory();
        while (reader.readSample(*scratch)) {
            auto* point = static_cast<SlimmedPointSample*>(factory.createSample());
            point->position = scratch->position;
            point->cloudIndex = int32_t(o);
            slimmed.addSample(point);
        }
        const std::string fileName = outputFileName(outputDirectory, outputName, batch[o]);
        outputs.emplace_back(new PointCloudOutputStream(fileName, *templateCloud));
        if (!outputs.back()->isOpen()) {
            logMessage(LOG_ERROR, 6, "Could not open %s for writing", fileName.c_str());
            return 0x20000000;
        }
        records.push_back(std::make_unique<MapRecordBinding>(fileName, keptLightRecord(record, fileName)));
        outputs.back()->setBeforeRename(records.back()->beforeRename());
        reporter.setProgress(float(o + 1) / float(n));
    }
    reporter.endProgress();
    logMessage(LOG_PROGRESS, 6, "Building octree for output points.");
    slimmed.rebuildOctree();

    reporter.setProgressTitle("Processing points from all input clouds");
    std::vector<std::unique_ptr<PointCloud>> group;
    std::vector<MarkBits> marks;
    std::unique_ptr<WorkServer> server(new WorkServer(threads, false));
    size_t next = 0;
    while (true) {
        group.clear();
        marks.clear();
        uint64_t total = 0;
        loadInputsBench.start();
        while (next < inputs.size() && total <= GROUP_POINTS) {
            const std::string& input = inputs[next++];
            std::unique_ptr<PointCloud> cloud(createPointCloudFromFile(input));
            if (!cloud) {
                loadInputsBench.stop();
                logMessage(LOG_ERROR, 6, "Unable to load point cloud %s", input.c_str());
                return 2;
            }
            const int32_t typeId = cloud->getFactory().getTypeId();
            if (typeId != kind) {
                loadInputsBench.stop();
                logMessage(LOG_ERROR, 6, "Point cloud %s has incompatible type (%s)!", input.c_str(),
                    PointSampleFactory::typeName(typeId).c_str());
                return 0x2000000b;
            }
            const uint64_t count = cloud->sampleCount();
            if (count == 0) {
                continue;
            }
            for (uint32_t t = 0; t < threads; ++t) {
                marks.emplace_back((count * n + 63) / 64, 0);
            }
            total += count;
            group.push_back(std::move(cloud));
        }
        loadInputsBench.stop();
        if (total == 0) {
            break;
        }

        const uint64_t chunk = (total / threads) / 2 + 1;
        for (size_t c = 0; c < group.size(); ++c) {
            const uint64_t count = group[c]->sampleCount();
            for (uint64_t first = 0; first < count;) {
                const uint64_t remaining = count - first;
                const uint64_t piece = remaining - chunk >= chunk && remaining >= chunk ? chunk : remaining;
                server->addWork(new WorkScatterPoints(group[c].get(), &marks, n, first, piece, radius,
                    c * threads, &slimmed));
                first += piece;
            }
        }
        mergePointBench.start();
        server->start();
        server->waitUntilDone();
        mergePointBench.stop();

        flushingOutputsBench.start();
        // The threads' marks of a cloud joined once, rather than T tests
        // per bit and output.
        for (size_t c = 0; c < group.size(); ++c) {
            MarkBits& joined = marks[c * threads];
            for (uint32_t t = 1; t < threads; ++t) {
                const MarkBits& other = marks[c * threads + t];
                for (size_t w = 0; w < joined.size(); ++w) {
                    joined[w] |= other[w];
                }
            }
        }
        for (uint64_t o = 0; o < n; ++o) {
            for (size_t c = 0; c < group.size(); ++c) {
                const MarkBits& joined = marks[c * threads];
                const std::vector<PointSample*>& samples = group[c]->samples;
                for (uint64_t s = 0; s < samples.size(); ++s) {
                    if (testBit(joined, s * n + o)) {
                        outputs[o]->writeSample(*samples[s]);
                    }
                }
            }
        }
        flushingOutputsBench.stop();
        reporter.setProgress(float(next) / float(inputs.size()));
    }
    reporter.endProgress();
    // The workers end before any output is put in place: the batch fails
    // whole or not at all.
    server.reset();
    // Only a batch that ran to its end puts its outputs in place; the early
    // returns above drop them, and earlier files of their names stay.
    // An output that cannot be finished is lost: the batch fails, as when
    // the output cannot be opened, though the others are kept.
    bool allFinished = true;
    for (size_t o = 0; o < outputs.size(); ++o) {
        allFinished = outputs[o]->finish() && records[o]->commit() && allFinished;
    }
    return allFinished ? 0 : 0x20000000;
}

} // namespace zr
