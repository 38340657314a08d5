#include "app/boundaryonlymerge.h"

#include "app/pointcloudmerge.h"
#include "app/runinputs.h"
#include "gi/maplightrecord.h"
#include "platform/cputopology.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "platform/workserver.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudfile.h"

#include <memory>

namespace zr {

namespace {

// found[t][i]: copies, made by cloud i's factory, that worker t found for
// cloud i.
using FoundPoints = std::vector<std::vector<std::vector<PointSample*>>>;

class PointCloudBuildOctreeWork : public Work {
public:
    explicit PointCloudBuildOctreeWork(PointCloud* cloud_) : cloud(cloud_) {}
    bool execute() override
    {
        cloud->rebuildOctree();
        return true;
    }

private:
    PointCloud* cloud;
};

class PointCloudFindBoundaryWork : public Work {
public:
    PointCloudFindBoundaryWork(PointCloud* a, PointCloud* b, FoundPoints* found_, size_t i, size_t j, float r)
        : cloudA(a), cloudB(b), found(found_), indexA(i), indexB(j), radius(r)
    {
    }
    bool execute(std::atomic<bool>&, int workerIndex) override
    {
        std::vector<std::vector<PointSample*>>& mine = (*found)[size_t(workerIndex)];
        cloudA->findBoundarySamples(*cloudB, mine[indexA], mine[indexB], radius);
        return true;
    }

private:
    PointCloud* cloudA;
    PointCloud* cloudB;
    FoundPoints* found;
    size_t indexA;
    size_t indexB;
    float radius;
};

} // namespace

uint32_t runBoundaryOnlyMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, float radius)
{
    Timer timer;
    timer.start(true);
    if (inputs.empty()) {
        logMessage(LOG_ERROR, 6, "No input point cloud files given!");
        return 0x20000005;
    }
    // An output may replace its own input (without -o and -od that is the
    // merge), never another input or another output: checked before any
    // is read.
    std::vector<std::string> fileNames;
    std::vector<RunOutput> outputs;
    RunInputs read;
    for (const std::string& input : inputs) {
        // Read by the merge that replaces it: its own input.
        const std::string owner = "the boundary merge of " + input;
        read.add(input, owner);
        fileNames.push_back(outputName.empty() ? outputDirectory + input : outputDirectory + outputName + "_" + input);
        outputs.push_back({fileNames.back(), owner, input});
    }
    if (const OutputsCheck check = read.allowsOutputs(outputs); !check) {
        return check.code(0x2000000C);
    }
    const size_t count = inputs.size();
    const uint32_t threads = detectCoreCount() < 1 ? 1 : detectCoreCount();
    logMessage(LOG_INFO, 6, "Merging boundary points from %d point clouds", int(count));
    logMessage(LOG_INFO, 6, "-boundary radius: %f", double(radius));
    logMessage(LOG_INFO, 6, "-threads: %d", int(threads));

    std::vector<std::unique_ptr<PointCloud>> clouds;
    for (const std::string& input : inputs) {
        std::unique_ptr<PointCloud> cloud(createPointCloudFromFile(input));
        if (!cloud) {
            return 0x20000000;
        }
        // Another kind would be copied by the wrong factory: refused before
        // any work, so nothing is written.
        if (!clouds.empty() && !sameSampleKind(*clouds.front(), *cloud)) {
            logMessage(LOG_ERROR, 6, "Point cloud %s has incompatible type (%s)!", input.c_str(),
                PointSampleFactory::typeName(cloud->getFactory().getTypeId()).c_str());
            return 0x2000000b;
        }
        clouds.push_back(std::move(cloud));
    }

    FoundPoints found(threads, std::vector<std::vector<PointSample*>>(count));
    {
        WorkServer server(threads, false);
        for (auto& cloud : clouds) {
            server.addWork(new PointCloudBuildOctreeWork(cloud.get()));
        }
        server.start();
        logMessage(LOG_PROGRESS, 6, "Preprocessing Point Clouds");
        server.waitWithProgress(0.05f, 0.1f);

        for (size_t i = 0; i < count; ++i) {
            for (size_t j = i + 1; j < count; ++j) {
                server.addWork(
                    new PointCloudFindBoundaryWork(clouds[i].get(), clouds[j].get(), &found, i, j, radius));
            }
        }
        server.start();
        logMessage(LOG_PROGRESS, 6, "Finding boundary points");
        server.waitWithProgress(0.05f, 0.1f);
    }
    // 64-bit: the sum of many large clouds passes what 32 bits count.
    uint64_t total = 0;
    for (auto& cloud : clouds) {
        total += cloud->sampleCount();
    }

    // Each output holds points of every input: the light their records
    // share, read before any output replaces its input.
    const std::string record = mergedMapLightRecord(inputs);
    bool allWritten = true;
    for (size_t i = 0; i < count; ++i) {
        PointCloud& cloud = *clouds[i];
        cloud.dropOctree();
        const uint64_t own = cloud.sampleCount();
        uint64_t extra = 0;
        for (uint32_t t = 0; t < threads; ++t) {
            for (PointSample* sample : found[t][i]) {
                cloud.addSample(sample);
                ++extra;
            }
        }
        // A lone input has no other points: its share is 0, not 0 / 0.
        const uint64_t others = total - own;
        const double share = others > 0 ? double(extra) * 100.0 / double(others) : 0.0;
        logMessage(LOG_INFO, 6, "Point cloud '%s' got %llu extra points (%.2f%s)", inputs[i].c_str(),
            static_cast<unsigned long long>(extra), share, "%");
        // Whole under a temporary name first, as every output: the input
        // is replaced only by a good write.
        if (!saveWithLightRecord(fileNames[i], cloud, keptLightRecord(record, fileNames[i]))) {
            allWritten = false;
        }
        clouds[i].reset();
    }
    timer.stop();
    logMessage(LOG_BENCH, 6, "Total time: %s", timer.format().c_str());
    return allWritten ? 0 : 0x2000000C;
}

} // namespace zr
