// The binary point cloud file: a fixed header, the variable records, then
// one packed little-endian record per sample. Fields are packed one by one
// through a 64 KiB buffer.
#pragma once

#include "pointcloud/pointcloudvisitor.h"
#include "platform/vec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class FileResource;

// The description the binary header holds after its version.
extern const char* const BINARY_POINT_CLOUD_DESCRIPTION;

class PointCloudBinaryReader : public PointCloudFileVisitor {
public:
    // Opens the file; isValid tells whether that worked.
    explicit PointCloudBinaryReader(const std::string& path);
    ~PointCloudBinaryReader() override;

    // Reads the header, then appends every complete record as a sample of
    // the cloud's own kind.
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
    void bodyTag(int32_t) override {}
    // Reads and checks the header; the outcome is its valid flag.
    void header(PointCloudHeader& header) override;
    void rewind() override {}

    // Bytes the format prescribes for everything read so far.
    uint64_t getByteCount() const { return byteCount; }

private:
    void read(void* destination, size_t bytes);
    void readU32(uint32_t& value);
    void readF32(float& value);
    void readVec3(Vec3<float>& value);
    void readFloats(float* values, size_t count);
    void readText(char (&text)[32]) { read(text, 32); }
    // Reads an array size; false, after logging, when it exceeds the
    // arrays' capacity, which the record then does not read further.
    bool readArraySize(uint32_t& size);
    void beginRecord();
    void endRecord();
    void invalidHeader(PointCloudHeader& header, const char* reason);

    std::unique_ptr<FileResource> file;
    uint64_t fileLength = 0;
    uint64_t byteCount = 0;
    std::vector<unsigned char> buffer;
    size_t bufferPosition = 0;
    size_t bufferEnd = 0;
    bool ended = false;    // a read found the end of the file
    bool oversize = false; // the current record's array size was refused
};

class PointCloudBinaryWriter : public PointCloudFileVisitor {
public:
    // Creates the file under a temporary name beside `path`; isValid tells
    // whether that worked.
    explicit PointCloudBinaryWriter(const std::string& path);
    // Removes the file unless close() put it in place.
    ~PointCloudBinaryWriter() override;

    // Writes the header filled from the cloud, then every sample.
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
    void bodyTag(int32_t) override {}
    void header(PointCloudHeader& header) override;
    // Writes out what is buffered and moves to the start of the file.
    void rewind() override;

    // Writes out what is buffered, closes the file and puts it under its
    // name; false when any write, the flush, the close or the rename failed
    // (a full disk), and the file is then removed. Later calls return the
    // first result.
    bool close();
    // A step of the file's commit, before its rename
    // (OutputFile::setBeforeRename).
    void setBeforeRename(std::function<bool(int descriptor)> check);
    // The errno of the first call of the file that failed (the open, a
    // write, the flush, the close or the rename); 0 while none did.
    int error() const;

    uint64_t getByteCount() const { return byteCount; }

private:
    void write(const void* source, size_t bytes);
    void writeU32(uint32_t value);
    void writeF32(float value);
    void writeVec3(const Vec3<float>& value);
    void writeFloats(const float* values, size_t count);
    void writeText(const char (&text)[32]) { write(text, 32); }
    void flush();

    std::unique_ptr<FileResource> file;
    uint64_t byteCount = 0;
    std::vector<unsigned char> buffer;
    size_t bufferUsed = 0;
    bool closed = false;
    bool closeResult = false;
};

} // namespace zr
