// Reads an XML point cloud file, parsed whole, by walking a cursor forward
// through it. Lenient: elements are searched for, children may come in any
// order, unknown nodes are skipped, and a value that is missing or does not
// convert leaves its field as it was.
#pragma once

#include "pointcloud/pointcloudvisitor.h"
#include "platform/vec.h"

#include <memory>
#include <optional>
#include <string>

namespace zr {

class xmlsource;
struct VariableRecord;

class PointCloudXMLReader : public PointCloudFileVisitor {
public:
    // Parses the file; isValid tells whether that worked. `headerOnly`
    // parses it only up to the end of its "header" element (valid once
    // that much parses, whatever follows), for header() alone.
    explicit PointCloudXMLReader(const std::string& path, bool headerOnly = false);
    ~PointCloudXMLReader() override;

    // Reads the header, then one sample per body element named after the
    // header's type.
    int32_t visitCloud(PointCloud& cloud) override;
    // Each fills its sample from the next element of its kind; read one
    // after another, they take successive elements.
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
    void bodyTag(int32_t) override {}
    // Fills the header from the "header" element; invalid when there is
    // none or it is empty.
    void header(PointCloudHeader& header) override;
    void rewind() override {}

private:
    bool findElement(const std::string& name);
    // The element's text: the content of its first child node; nothing when
    // its entities cannot be read (the document was checked for that when
    // it was loaded).
    std::optional<std::string> text() const;
    void readInt(int32_t& value);
    void readFloat(float& value);
    void readUnsigned(uint32_t& value);
    void readText(char (&field)[32]);
    void readVec3(Vec3<float>& value, const char* names);
    void readFloatArray(float* values, int64_t count);
    void readVariableDefinition(VariableRecord& record);
    // Moves to the sample element of a kind; false when there is none.
    bool enterSample(int32_t typeId);
    void leaveSample();
    // Calls `read(name)` with the cursor on each child node of the current
    // element, then returns to the element.
    template <class Read>
    void forEachChild(Read read);
    // Reads position, normal, index and, given `arraySize`, the array size,
    // kept within the arrays' capacity (the size the sample has) with one
    // warning per file.
    template <class Sample>
    void readIndexedPoint(Sample& sample, uint32_t* arraySize);

    std::unique_ptr<xmlsource> source;
    std::string fileName;
    bool headerOnly = false;
    bool readingCloud = false; // visitCloud places the cursor on each sample
    bool refused = false;      // the document uses an entity it may not
    bool afterSample = false;  // a sample was read; the next starts behind it
    bool warnedArraySize = false;
};

} // namespace zr
