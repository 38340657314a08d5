#include "app/pointcloudmerge.h"

#include "gi/cacheclouds.h"
#include "gi/maplightrecord.h"
#include "platform/log.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"

#include <cstring>
#include <memory>

namespace zr {

namespace {

// Plain points made under a mutex, so that boundary workers can copy into
// one cloud at once (the base factory serves one thread at a time).
class PlainPointSampleFactory : public FixedKindFactory<PointSample> {
public:
    PlainPointSampleFactory() : FixedKindFactory(POINT_SAMPLE_BASE) {}
};

using PlainPointCloud = KindPointCloud<PlainPointSampleFactory>;

// The component count of the header's variable called exactly `name`; 4
// when there is none.
uint32_t arrayValueCount(const PointCloudHeader& header, const char* name)
{
    for (const VariableRecord& variable : header.variables) {
        const size_t length = strnlen(variable.name, sizeof(variable.name));
        if (std::string(variable.name, length) == name) {
            return variable.count;
        }
    }
    return 4;
}

uint32_t valueCountOf(const PointCloud& cloud)
{
    const auto* arrays = dynamic_cast<const ArrayPointSampleFactory*>(&cloud.getFactory());
    return arrays ? arrays->getValueCount() : 0;
}

// An empty cloud of the header's kind, or null after the kind's message.
PointCloud* createEmptyCloud(const PointCloudHeader& header, const std::string& fileName)
{
    switch (header.typeId) {
    case POINT_SAMPLE_BASE: return new PlainPointCloud(nullptr);
    case POINT_SAMPLE_IRRADIANCE: return new IrradianceCacheOld();
    case POINT_SAMPLE_PHOTON: return new PhotonPointCloud();
    case POINT_SAMPLE_WEXEL: return new WexelPointCloud();
    case POINT_SAMPLE_FLOAT_ARRAY: return new FloatArrayPointCloud(arrayValueCount(header, "values"));
    case POINT_SAMPLE_RGB_ARRAY: return new RGBArrayPointCloud(arrayValueCount(header, "rvalues"));
    case POINT_SAMPLE_RADIANCE: return new RadianceCache();
    case POINT_SAMPLE_PATH_TRACER:
        logMessage(LOG_ERROR, 6, "Use the -pmpt command to merge Path Tracer cache files");
        return nullptr;
    default:
        logMessage(LOG_ERROR, 6, "Unsupported point sample type found in file %s", fileName.c_str());
        return nullptr;
    }
}

} // namespace

PointCloud* createPointCloudFromFile(const std::string& fileName)
{
    PointCloudHeader header;
    if (!readPointCloudHeader(fileName, header)) {
        return nullptr;
    }
    std::unique_ptr<PointCloud> cloud(createEmptyCloud(header, fileName));
    if (!cloud || !loadPointCloud(fileName, *cloud)) {
        return nullptr;
    }
    cloud->padBounds();
    return cloud.release();
}

bool sameSampleKind(const PointCloud& a, const PointCloud& b)
{
    return a.getFactory().getTypeId() == b.getFactory().getTypeId() && valueCountOf(a) == valueCountOf(b);
}

uint32_t runPointCloudMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, const RunInputs& runInputs)
{
    if (inputs.empty()) {
        logMessage(LOG_ERROR, 6, "No input point cloud files given!");
        return 0x20000005;
    }
    // The failing step lies library layers below, where errno tells
    // nothing reliable: every load or write failure is a plain failure.
    constexpr uint32_t FAILED = 0x20000000;
    if (const OutputsCheck check = runInputs.allowsOutputs({outputDirectory + outputName}, "merged point cloud");
        !check) {
        return check.code(FAILED);
    }
    std::unique_ptr<PointCloud> result(createPointCloudFromFile(inputs[0]));
    if (!result) {
        logMessage(LOG_ERROR, 6, "Unable to load point cloud file %s", inputs[0].c_str());
        return FAILED;
    }
    // The merge holds the light of the files merged into it.
    std::vector<std::string> merged = {inputs[0]};
    for (size_t i = 1; i < inputs.size(); ++i) {
        std::unique_ptr<PointCloud> cloud(createPointCloudFromFile(inputs[i]));
        if (!cloud) {
            logMessage(LOG_ERROR, 6, "Unable to load point cloud file %s", inputs[i].c_str());
            return FAILED;
        }
        if (!sameSampleKind(*result, *cloud)) {
            // Array clouds of other value counts count as another kind: the
            // result's factory would copy past their arrays.
            logMessage(LOG_ERROR, 6, "Point cloud types mismatch in files %s %s", inputs[0].c_str(),
                inputs[i].c_str());
            logMessage(LOG_ERROR, 6, "File %s will be ignored", inputs[i].c_str());
            continue;
        }
        result->copySamplesFrom(*cloud);
        merged.push_back(inputs[i]);
    }
    const std::string output = outputDirectory + outputName;
    return saveWithLightRecord(output, *result, keptLightRecord(mergedMapLightRecord(merged), output)) ? 0 : FAILED;
}

} // namespace zr
