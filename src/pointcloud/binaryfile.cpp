/*
 * Reads and writes binary point clouds through a 64 KiB buffer, with both directions built as
 * visitors that a sample calls back for its own kind. The reader checks the header and the claimed
 * amount of data first, then makes, fills and checks one sample at a time before adding it to the
 * cloud. The writer puts out the header and then the samples in cloud order. Fields carry no tags,
 * so a visit method of the reader and its twin in the writer must keep the same fields in the same
 * order. Both sides count the bytes they pass to compare them with the point size.
 */
#include "pointcloud/binaryfile.h"

#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/outputfile.h"
#include "pointcloud/arraysamples.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pathtracersample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointcloudheader.h"
#include "pointcloud/samplekinds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// Fields are copied to and from the buffer in host order, which must be the
// files' little-endian order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "point cloud files are little-endian");

namespace zr {

const char* const BINARY_POINT_CLOUD_DESCRIPTION = "ZR Point Cloud";

namespace {

constexpr size_t BUFFER_SIZE = 65536;
// Files with a higher version are refused by header(); lower ones are read with a warning.
constexpr uint32_t CURRENT_VERSION = 1;
// What precedes the variable records: 28 four-byte numbers make 112 bytes, which leaves 64 for the
// two texts. Change it together with the fields in header(), as the size checks count from it.
constexpr uint64_t FIXED_HEADER_BYTES = 176;
// A name and two four-byte numbers, so 32 bytes are the name's.
constexpr uint64_t VARIABLE_RECORD_BYTES = 40;
const char* const DESCRIPTION = BINARY_POINT_CLOUD_DESCRIPTION;

// Works in place, so the writer applies it to copies and not to the caller's values.
void swapFloats(float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        reverseBytes(reinterpret_cast<unsigned char*>(values + i), 4);
    }
}

} // namespace

// ---------------------------------------------------------------- reader

PointCloudBinaryReader::PointCloudBinaryReader(const std::string& path)
    : file(new FileResource(path, 0)), buffer(BUFFER_SIZE)
{
    if (file->stream.is_open()) {
        file->stream.seekg(0, std::ios_base::end);
        const std::streamoff length = file->stream.tellg();
        // A failed tellg() gives -1, which is taken as an empty file.
        fileLength = length > 0 ? uint64_t(length) : 0;
        // The error state has to be cleared first, or the seek back to the start would fail as
        // well.
        file->stream.clear();
        file->stream.seekg(0, std::ios_base::beg);
    }
}

PointCloudBinaryReader::~PointCloudBinaryReader() = default;

bool PointCloudBinaryReader::isValid() const
{
    return file && file->stream.is_open();
}

// Copies what the buffer holds and refills it as often as needed: with 40 bytes left, a request
// for 100 takes 40, refills and takes 60. The byte count grows by the full request even past the
// end of the file, so it measures the record layout and not the data found.
void PointCloudBinaryReader::read(void* destination, size_t bytes)
{
    byteCount += bytes;
    unsigned char* out = static_cast<unsigned char*>(destination);
    while (bytes > 0) {
        if (bufferPosition == bufferEnd) {
            bufferPosition = bufferEnd = 0;
            // The last, partly filled read sets the stream's fail state, yet its gcount() bytes
            // are still used. The refill after that finds the stream not good and gets nothing,
            // which marks the end.
            if (!ended && file->stream.good()) {
                file->stream.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
                bufferEnd = size_t(file->stream.gcount());
            }
            if (bufferEnd == 0) {
                // What the file does not hold reads as zero.
                ended = true;
                std::memset(out, 0, bytes);
                return;
            }
        }
        const size_t n = std::min(bytes, bufferEnd - bufferPosition);
        std::memcpy(out, buffer.data() + bufferPosition, n);
        bufferPosition += n;
        out += n;
        bytes -= n;
    }
}

void PointCloudBinaryReader::readU32(uint32_t& value)
{
    read(&value, 4);
    if (file->swapBytes) {
        reverseBytes(reinterpret_cast<unsigned char*>(&value), 4);
    }
}

void PointCloudBinaryReader::readF32(float& value)
{
    read(&value, 4);
    if (file->swapBytes) {
        swapFloats(&value, 1);
    }
}

void PointCloudBinaryReader::readVec3(Vec3<float>& value)
{
    // Going through an array fixes the order x, y, z without relying on how Vec3 is laid out.
    float v[3];
    readFloats(v, 3);
    value = Vec3<float>(v[0], v[1], v[2]);
}

void PointCloudBinaryReader::readFloats(float* values, size_t count)
{
    read(values, 4 * count);
    if (file->swapBytes) {
        swapFloats(values, count);
    }
}

// On entry `size` is the capacity of the sample's arrays, on success the number of floats to read
// into them. With a capacity of 8, a file size of 5 gives 5, while 9 is refused and the arrays
// stay unread.
bool PointCloudBinaryReader::readArraySize(uint32_t& size)
{
    const uint32_t capacity = size;
    uint32_t fileSize = 0;
    readU32(fileSize);
    // A size field cut off by the end of the file means nothing, so it is left to the end-of-file
    // error in visitCloud(). The minimum below still keeps it within the capacity.
    if (fileSize > capacity && !ended) {
        logMessage(LOG_ERROR, 6, "Array size %u in point cloud file %s exceeds the value count %u!", fileSize,
                   file->path.c_str(), capacity);
        oversize = true;
        failed = true;
        return false;
    }
    size = std::min(fileSize, capacity);
    return true;
}

// Resets what concerns one record; `ended` and `failed` stay set for the rest of the file.
void PointCloudBinaryReader::beginRecord()
{
    oversize = false;
    sampleComplete = false;
}

void PointCloudBinaryReader::endRecord()
{
    sampleComplete = !ended && !oversize;
}

void PointCloudBinaryReader::invalidHeader(PointCloudHeader& h, const char* reason)
{
    logInvalidHeader(file->path, reason);
    h.valid = false;
    failed = true;
}

// Takes the fields in the order the writer puts them out. Checks are placed so that a value is
// tested before later steps depend on it; a refusal sets `failed`.
void PointCloudBinaryReader::header(PointCloudHeader& h)
{
    // These defaults remain in place when the header is refused before the fields are read.
    h.valid = true;
    h.objectToWorld = Mtx4<float>::identity();
    h.numPoints = h.pointSize = h.numVariables = 0;
    for (int i = 0; i < 3; ++i) {
        h.bboxMin[i] = 1.17549435e-38f;
        h.bboxMax[i] = 3.40282347e+38f;
    }
    readU32(h.version);
    readText(h.description);
    // strnlen stays inside the field even if the file's text has no terminator.
    const size_t length = strnlen(h.description, sizeof(h.description));
    // Comparing the lengths first refuses a longer text that merely begins the same way, and gives
    // memcmp equal lengths to work on.
    if (h.version > CURRENT_VERSION || length != std::strlen(DESCRIPTION) ||
        std::memcmp(h.description, DESCRIPTION, length) != 0) {
        h.valid = false;
        failed = true;
        logMessage(LOG_ERROR, 6, "File %s is not a valid binary point cloud file!", file->path.c_str());
        return;
    }
    readText(h.typeName);
    readU32(h.typeId);
    readU32(h.compression);
    for (int i = 0; i < 3; ++i) {
        readF32(h.bboxMin[i]);
    }
    for (int i = 0; i < 3; ++i) {
        readF32(h.bboxMax[i]);
    }
    readFloats(h.objectToWorld.m, 16);
    readU32(h.numPoints);
    readU32(h.pointSize);
    readU32(h.numVariables);
    // Missing bytes read as zeros and could pass for real counts, so this comes before the counts
    // are used.
    if (ended) {
        invalidHeader(h, "file ends inside the header");
        return;
    }
    // Must come before the variable count sizes the vector below.
    if (!checkHeaderKind(h, file->path) || !checkVariableCount(h, file->path)) {
        failed = true;
        return;
    }
    h.variables.assign(h.numVariables, VariableRecord{});
    for (VariableRecord& v : h.variables) {
        readText(v.name);
        readU32(v.size);
        readU32(v.count);
    }
    // The file may also end among the variable records, after the first test passed.
    if (ended) {
        invalidHeader(h, "file ends inside the header");
        return;
    }
    const uint64_t headerBytes = FIXED_HEADER_BYTES + VARIABLE_RECORD_BYTES * uint64_t(h.numVariables);
    // Bytes left for samples: 5 variables make a header of 176 + 200 = 376 bytes, so a file of
    // 1376 leaves 1000. A shorter file gives 0 instead of wrapping around.
    const uint64_t after = fileLength > headerBytes ? fileLength - headerBytes : 0;
    if (!checkHeaderSizes(h, after, file->path)) {
        failed = true;
    }
}

// Returns 0 on success and failure alike; `failed` tells them apart. Samples added before an error
// stay in the cloud.
int32_t PointCloudBinaryReader::visitCloud(PointCloud& cloud)
{
    PointCloudHeader h;
    header(h);
    if (!h.valid) {
        logMessage(LOG_ERROR, 6, "File %s is not a valid binary point could file!", file->path.c_str());
        failed = true;
        return 0;
    }
    // Newer versions were refused in header(), so this is an older one.
    if (h.version != CURRENT_VERSION) {
        logMessage(LOG_WARNING, 6, "Point could file %s is from another version (version = %d | current version = %d)",
                   file->path.c_str(), int(h.version), int(CURRENT_VERSION));
        logMessage(LOG_WARNING, 6, "File might not be read correctly");
    }
    PointSampleFactory& factory = cloud.getFactory();
    // Only a warning: the records are read as the factory's kind, and the byte count check below
    // stops the loop if that kind's record has another length.
    if (h.typeId != uint32_t(factory.getTypeId())) {
        logMessage(LOG_WARNING, 6,
                   "Point samples in file %s is of a different type, sample data will not be read correctly",
                   file->path.c_str());
    }
    // Each sample is made before it is read: a count of records the file
    // does not hold (a sparse file's holes read as zeros) is refused before
    // the first.
    const uint64_t headerBytes = FIXED_HEADER_BYTES + VARIABLE_RECORD_BYTES * uint64_t(h.numVariables);
    // Widened to 64 bits so that the product of the two 32-bit numbers cannot wrap. 10 samples of
    // 24 bytes with 2 variables need 176 + 80 + 240 = 496 bytes.
    if (headerBytes + uint64_t(h.numPoints) * h.pointSize > file->heldBytes()) {
        logMessage(LOG_ERROR, 6, "Point cloud file %s claims %u samples, more than the file holds",
                   file->path.c_str(), h.numPoints);
        failed = true;
        return 0;
    }
    cloud.objectToWorld = h.objectToWorld;
    for (uint32_t i = 0; i < h.numPoints; ++i) {
        PointSample* sample = factory.createSample();
        const uint64_t before = byteCount;
        // Calls back the visit method for the sample's kind, which fills it from the buffer.
        sample->accept(*this);
        // readArraySize() has logged the error and set `failed`. The arrays were skipped, so the
        // length check below would only add a misleading message.
        if (oversize) {
            break;
        }
        const uint64_t recordBytes = byteCount - before;
        // A wexel sample reads 12 + 4 + 12 = 28 bytes, so a header that says 24 is refused at the
        // first sample, before the next one is read from the wrong place.
        if (recordBytes != h.pointSize) {
            logMessage(LOG_ERROR, 6, "Point data size mismatch. Point size in file is %u bytes, but %llu bytes where read.",
                       h.pointSize, static_cast<unsigned long long>(recordBytes));
            logMessage(LOG_ERROR, 6, "Failed to read binary point cloud file, since it contains data of a unsupported type.");
            logMessage(LOG_ERROR, 6,
                       "If this file was generated by an older version of the point cloud library, try re-saving it in "
                       "the XML point cloud format.");
            failed = true;
            break;
        }
        // A record cut short still has the right length, since zeros were counted too; only
        // `ended` reveals it. A file that stops exactly after its last sample does not set it.
        if (ended) {
            logMessage(LOG_ERROR, 6, "Unexpected end of file in %s!", file->path.c_str());
            failed = true;
            break;
        }
        cloud.addSample(sample);
    }
    return 0;
}

// A record is 248 bytes: five vectors (60), five arrays of nine floats (180) and two single floats
// (8).
void PointCloudBinaryReader::visitRadianceSample(RadianceSample& s)
{
    beginRecord();
    readVec3(s.position);
    readVec3(s.normal);
    readVec3(s.facenormal);
    readF32(s.radius);
    readVec3(s.ugrad);
    readVec3(s.vgrad);
    readFloats(s.rvalues, 9);
    readFloats(s.gvalues, 9);
    readFloats(s.bvalues, 9);
    readFloats(s.ugradvalues, 9);
    readFloats(s.vgradvalues, 9);
    readF32(s.occlusion);
    endRecord();
}

void PointCloudBinaryReader::visitRGBArraySample(RGBArrayPointSample& s)
{
    beginRecord();
    readVec3(s.position);
    readU32(s.index);
    readVec3(s.normal);
    // One size serves all three arrays. With 4 values the record is 12 + 4 + 12 + 4 + 3 * 16 = 80
    // bytes.
    if (readArraySize(s.size)) {
        readFloats(s.rvalues, s.size);
        readFloats(s.gvalues, s.size);
        readFloats(s.bvalues, s.size);
    }
    endRecord();
}

void PointCloudBinaryReader::visitFloatArraySample(FloatArrayPointSample& s)
{
    beginRecord();
    readVec3(s.position);
    readU32(s.index);
    readVec3(s.normal);
    if (readArraySize(s.size)) {
        readFloats(s.values, s.size);
    }
    endRecord();
}

void PointCloudBinaryReader::visitWexelSample(WexelPointSample& s)
{
    beginRecord();
    readVec3(s.position);
    readU32(s.index);
    readVec3(s.normal);
    endRecord();
}

void PointCloudBinaryReader::visitMotionVectorSample(MotionVectorSample& s)
{
    beginRecord();
    readVec3(s.position);
    // The format holds one vector per sample; the resize makes sure that element 0 exists and
    // drops further ones.
    s.motionVectors.resize(1, Vec3<float>(0.0f, 0.0f, 0.0f));
    readVec3(s.motionVectors[0]);
    endRecord();
}

void PointCloudBinaryReader::visitPathTracerSample(PathTracerSample& s)
{
    beginRecord();
    readVec3(s.position);
    readVec3(s.normal);
    readVec3(s.irradiance);
    // Read as unsigned and converted, the reverse of the writer's cast, so a negative count
    // survives the round trip.
    uint32_t count = 0;
    readU32(count);
    s.numSamples = int32_t(count);
    endRecord();
}

void PointCloudBinaryReader::visitPhotonSample(PhotonPointSample& s)
{
    beginRecord();
    readVec3(s.position);
    readVec3(s.normal);
    readVec3(s.incident);
    readVec3(s.flux);
    endRecord();
}

void PointCloudBinaryReader::visitIrradianceSample(IrradianceSample& s)
{
    beginRecord();
    readVec3(s.position);
    readVec3(s.normal);
    readVec3(s.facenormal);
    readVec3(s.irradiance);
    readVec3(s.rgrad);
    readVec3(s.tgrad);
    readF32(s.radius);
    readF32(s.time);
    readF32(s.animdist);
    // A single byte has no order to swap. It makes the record 89 bytes and leaves the next float
    // unaligned, which is harmless because fields are copied bytewise.
    read(&s.depth, 1);
    readF32(s.occlusion);
    endRecord();
}

void PointCloudBinaryReader::visitPointSample(PointSample& s)
{
    beginRecord();
    readVec3(s.position);
    endRecord();
}

// ---------------------------------------------------------------- writer

PointCloudBinaryWriter::PointCloudBinaryWriter(const std::string& path)
    : file(new FileResource(path, 1)), buffer(BUFFER_SIZE)
{
}

// Does not flush: bytes still in the buffer are lost unless close() was called first.
PointCloudBinaryWriter::~PointCloudBinaryWriter() = default;

bool PointCloudBinaryWriter::isValid() const
{
    return file && file->stream.is_open();
}

// Empties the buffer even when the stream has failed, so that write() finds room again and its
// loop ends. The loss shows up in the result of close().
void PointCloudBinaryWriter::flush()
{
    if (bufferUsed > 0) {
        if (file->stream.good()) {
            file->stream.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(bufferUsed));
            if (!file->stream.good()) {
                // errno is taken straight after the failed write, before another call can change
                // it. Later flushes skip a failed stream.
                file->stream.noteError(errno);
            }
        }
        bufferUsed = 0;
    }
}

void PointCloudBinaryWriter::write(const void* source, size_t bytes)
{
    byteCount += bytes;
    const unsigned char* in = static_cast<const unsigned char*>(source);
    while (bytes > 0) {
        // A full buffer is flushed when the next byte arrives, not when it fills: with 65530 bytes
        // used, a write of 10 copies 6, flushes and copies 4.
        if (bufferUsed == buffer.size()) {
            flush();
        }
        const size_t n = std::min(bytes, buffer.size() - bufferUsed);
        std::memcpy(buffer.data() + bufferUsed, in, n);
        bufferUsed += n;
        in += n;
        bytes -= n;
    }
}

void PointCloudBinaryWriter::writeU32(uint32_t value)
{
    if (file->swapBytes) {
        // Swaps the parameter, which is the method's own copy.
        reverseBytes(reinterpret_cast<unsigned char*>(&value), 4);
    }
    write(&value, 4);
}

void PointCloudBinaryWriter::writeF32(float value)
{
    if (file->swapBytes) {
        swapFloats(&value, 1);
    }
    write(&value, 4);
}

void PointCloudBinaryWriter::writeVec3(const Vec3<float>& value)
{
    const float v[3] = {value.x, value.y, value.z};
    writeFloats(v, 3);
}

void PointCloudBinaryWriter::writeFloats(const float* values, size_t count)
{
    if (!file->swapBytes) {
        write(values, 4 * count);
        return;
    }
    // The source is const and must stay unswapped, so the floats go one by one through writeF32(),
    // which swaps a copy.
    for (size_t i = 0; i < count; ++i) {
        writeF32(values[i]);
    }
}

void PointCloudBinaryWriter::rewind()
{
    // Without the flush, bytes meant for the old position would land at the start of the file. The
    // byte count is not reset, so visitCloud() works with differences.
    flush();
    file->seek(0, 0);
}

int PointCloudBinaryWriter::error() const
{
    return file ? file->stream.error() : 0;
}

void PointCloudBinaryWriter::setBeforeRename(std::function<bool(int descriptor)> check)
{
    // With no output file behind the stream, the check is dropped without notice.
    if (OutputFile* output = file ? file->stream.outputFile() : nullptr) {
        output->setBeforeRename(std::move(check));
    }
}

// Further calls do nothing and return the first result, so it can be called again to ask how
// closing went.
bool PointCloudBinaryWriter::close()
{
    if (closed) {
        return closeResult;
    }
    closed = true;
    if (!isValid()) {
        closeResult = false;
        return closeResult;
    }
    flush();
    // Read after the final flush, so that its failure counts, and before the file is closed. The
    // file is closed even if writing failed.
    const bool wroteAll = file->stream.good();
    const bool closedOk = file->close();
    closeResult = wroteAll && closedOk;
    return closeResult;
}

// The twin of the reader's header(); a change in order or width here must be made there and in the
// two header size constants.
void PointCloudBinaryWriter::header(PointCloudHeader& h)
{
    writeU32(h.version);
    writeText(h.description);
    writeText(h.typeName);
    writeU32(h.typeId);
    writeU32(h.compression);
    for (int i = 0; i < 3; ++i) {
        writeF32(h.bboxMin[i]);
    }
    for (int i = 0; i < 3; ++i) {
        writeF32(h.bboxMax[i]);
    }
    writeFloats(h.objectToWorld.m, 16);
    writeU32(h.numPoints);
    writeU32(h.pointSize);
    writeU32(h.numVariables);
    // Keeps the loop inside the vector when the count claims more records than it holds.
    const size_t records = std::min<size_t>(h.numVariables, h.variables.size());
    for (size_t i = 0; i < records; ++i) {
        writeText(h.variables[i].name);
        writeU32(h.variables[i].size);
        writeU32(h.variables[i].count);
    }
}

int32_t PointCloudBinaryWriter::visitCloud(PointCloud& cloud)
{
    PointCloudHeader h;
    cloud.fillHeader(h);
    header(h);
    // Marks where the samples begin, so the header's bytes stay out of the comparison below.
    const uint64_t afterHeader = byteCount;
    // Samples added meanwhile are written too.
    for (size_t i = 0; i < cloud.sampleCount(); ++i) {
        cloud.samples[i]->accept(*this);
    }
    // An array sample whose size was lowered from 4 to 3 writes fewer bytes than the factory's
    // point size and shows up here. The result is a warning, and the data stays as written.
    const uint64_t expected = cloud.getFactory().getPointSize() * uint64_t(cloud.sampleCount());
    const uint64_t written = byteCount - afterHeader;
    if (written != expected) {
        logMessage(LOG_WARNING, 6,
                   "Point cloud data size mismatch. Total point cloud data is %llu bytes, but %llu bytes where written to "
                   "file",
                   static_cast<unsigned long long>(expected), static_cast<unsigned long long>(written));
    }
    return 0;
}

void PointCloudBinaryWriter::visitRadianceSample(RadianceSample& s)
{
    writeVec3(s.position);
    writeVec3(s.normal);
    writeVec3(s.facenormal);
    writeF32(s.radius);
    writeVec3(s.ugrad);
    writeVec3(s.vgrad);
    writeFloats(s.rvalues, 9);
    writeFloats(s.gvalues, 9);
    writeFloats(s.bvalues, 9);
    writeFloats(s.ugradvalues, 9);
    writeFloats(s.vgradvalues, 9);
    writeF32(s.occlusion);
}

void PointCloudBinaryWriter::visitRGBArraySample(RGBArrayPointSample& s)
{
    writeVec3(s.position);
    writeU32(s.index);
    writeVec3(s.normal);
    // The size goes before the arrays because the reader needs it to know how many floats follow.
    writeU32(s.size);
    writeFloats(s.rvalues, s.size);
    writeFloats(s.gvalues, s.size);
    writeFloats(s.bvalues, s.size);
}

void PointCloudBinaryWriter::visitFloatArraySample(FloatArrayPointSample& s)
{
    writeVec3(s.position);
    writeU32(s.index);
    writeVec3(s.normal);
    writeU32(s.size);
    writeFloats(s.values, s.size);
}

void PointCloudBinaryWriter::visitWexelSample(WexelPointSample& s)
{
    writeVec3(s.position);
    writeU32(s.index);
    writeVec3(s.normal);
}

void PointCloudBinaryWriter::visitMotionVectorSample(MotionVectorSample& s)
{
    writeVec3(s.position);
    // An empty list still makes a whole record.
    writeVec3(s.motionVectors.empty() ? Vec3<float>(0.0f, 0.0f, 0.0f) : s.motionVectors[0]);
}

void PointCloudBinaryWriter::visitPathTracerSample(PathTracerSample& s)
{
    writeVec3(s.position);
    writeVec3(s.normal);
    writeVec3(s.irradiance);
    // The cast keeps the bits of the signed count, and the reader turns them back.
    writeU32(uint32_t(s.numSamples));
}

void PointCloudBinaryWriter::visitPhotonSample(PhotonPointSample& s)
{
    writeVec3(s.position);
    writeVec3(s.normal);
    writeVec3(s.incident);
    writeVec3(s.flux);
}

void PointCloudBinaryWriter::visitIrradianceSample(IrradianceSample& s)
{
    writeVec3(s.position);
    writeVec3(s.normal);
    writeVec3(s.facenormal);
    writeVec3(s.irradiance);
    writeVec3(s.rgrad);
    writeVec3(s.tgrad);
    writeF32(s.radius);
    writeF32(s.time);
    writeF32(s.animdist);
    // Written as one raw byte, just as the reader takes it; a wider type would shift the field
    // after it.
    write(&s.depth, 1);
    writeF32(s.occlusion);
}

// The plain kind stores nothing but its position, a record of 12 bytes.
void PointCloudBinaryWriter::visitPointSample(PointSample& s)
{
    writeVec3(s.position);
}

} // namespace zr
