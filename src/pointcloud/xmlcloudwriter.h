// Writes a whole point cloud as an XML point cloud file: a "header" element
// and a "body" with one element per sample, floats with six significant
// digits, no face normals.
#pragma once

#include "pointcloud/pointcloudvisitor.h"
#include "platform/vec.h"

#include <functional>
#include <memory>
#include <string>

namespace zr {

class XMLWriter;

class PointCloudXMLWriter : public PointCloudFileVisitor {
public:
    // Creates the file, writes the declaration and opens the root element.
    // Here and in every write, memory that runs out throws std::bad_alloc
    // (the file goes with the writer).
    explicit PointCloudXMLWriter(const std::string& path);
    // Removes the file unless finish() put it in place.
    ~PointCloudXMLWriter() override;

    int32_t visitCloud(PointCloud& cloud) override;
    void visitRadianceSample(RadianceSample& sample) override;
    void visitRGBArraySample(RGBArrayPointSample& sample) override;
    void visitFloatArraySample(FloatArrayPointSample& sample) override;
    void visitWexelSample(WexelPointSample& sample) override;
    void visitMotionVectorSample(MotionVectorSample& sample) override;
    void visitPathTracerSample(PathTracerSample& sample) override;
    void visitPhotonSample(PhotonPointSample& sample) override;
    void visitIrradianceSample(IrradianceSample& sample) override;
    void visitPointSample(PointSample& sample) override;
    bool isValid() const override;
    void bodyTag(int32_t tag) override;
    void header(PointCloudHeader& header) override;
    void rewind() override {}

    // Closes the root element, then flushes and closes the file and puts it
    // under its name; false, after the XML writer's error line, when
    // anything failed (the file is then removed). Later calls return the
    // first result.
    bool finish();
    // A step of the file's commit, before its rename
    // (OutputFile::setBeforeRename).
    void setBeforeRename(std::function<bool(int descriptor)> check);

private:
    void writeValue(const char* name, float value);
    void writeValue(const char* name, uint32_t value);
    void writeValue(const char* name, int32_t value);
    void writeValue(const char* name, const char* text);
    // A 32-byte field that may lack its terminating zero.
    void writeValue(const char* name, const char (&field)[32]);
    void writeValue(const char* name, const std::string& text) { writeValue(name, text.c_str()); }
    void writeVec3(const char* name, const Vec3<float>& value);
    void writeRGB(const char* name, const Vec3<float>& value);
    void writeFloatArray(const char* name, const float* values, int64_t count);
    void startElement(const char* name);
    void endElement();

    std::unique_ptr<XMLWriter> xmlWriter;
    bool finished = false;
    bool finishResult = false;
};

} // namespace zr
