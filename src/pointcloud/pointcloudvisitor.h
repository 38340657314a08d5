// The interface through which the point cloud file readers and writers see
// clouds and samples: one operation per sample kind, reached through each
// sample's accept.
#pragma once

#include <cstdint>

namespace zr {

class PointCloud;
class PointCloudHeader;
class PointSample;
class RadianceSample;
class RGBArrayPointSample;
class FloatArrayPointSample;
class WexelPointSample;
class MotionVectorSample;
class PathTracerSample;
class PhotonPointSample;
class IrradianceSample;

class PointCloudVisitor {
public:
    virtual ~PointCloudVisitor() = default;
    // Readers read every sample of the file into the cloud; writers write
    // the header and every sample. Returns 0.
    virtual int32_t visitCloud(PointCloud& cloud) = 0;
    // Readers fill the sample from the file, writers write it.
    virtual void visitRadianceSample(RadianceSample& sample) = 0;
    virtual void visitRGBArraySample(RGBArrayPointSample& sample) = 0;
    virtual void visitFloatArraySample(FloatArrayPointSample& sample) = 0;
    virtual void visitWexelSample(WexelPointSample& sample) = 0;
    virtual void visitMotionVectorSample(MotionVectorSample& sample) = 0;
    virtual void visitPathTracerSample(PathTracerSample& sample) = 0;
    virtual void visitPhotonSample(PhotonPointSample& sample) = 0;
    virtual void visitIrradianceSample(IrradianceSample& sample) = 0;
    virtual void visitPointSample(PointSample& sample) = 0;
};

class PointCloudFileVisitor : public PointCloudVisitor {
public:
    // The file is open.
    virtual bool isValid() const = 0;
    // The XML writer opens "body" for 0 and closes the innermost element
    // otherwise; the others do nothing.
    virtual void bodyTag(int32_t tag) = 0;
    // Readers read the header into `header`, writers write it.
    virtual void header(PointCloudHeader& header) = 0;
    // The binary writer returns to the start of the file; the others do
    // nothing.
    virtual void rewind() = 0;

    // True once the visitor logged an error about its file's content.
    bool hasFailed() const { return failed; }
    // Whether the last sample a reader visited was found and read whole.
    bool lastSampleComplete() const { return sampleComplete; }

protected:
    bool failed = false;
    bool sampleComplete = false;
};

} // namespace zr
