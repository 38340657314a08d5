/*
 * Reads and writes temporary mesh files through a buffered file object and a reader chosen by
 * version. For loading, open comes first, then openTempMesh checks tag and version, binds a reader
 * and has it check the header; the body is then taken in file order, singly or in bulk. Reader and
 * file share one read position, so calls out of order would misread what follows. Refusals pass
 * through refuseFile, which logs and stores the reason, while short body reads and failed writes
 * set a sticky failure flag that close reports.
 */
#include "sceneio/tempmesh.h"

#include "platform/filesystem.h"
#include "platform/log.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace zr {
namespace qtm {

const char* const TAG = "QTM";

namespace {

// Fields are copied as they lie in the file, which is little-endian.
[[maybe_unused]] bool hostIsLittleEndian()
{
    // The value 1 has its low byte first on a little-endian host, so the first byte in memory is 1
    // there and 0 on a big-endian one.
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Reads of at least this size bypass the block once it is drained; smaller ones are served from
// it.
constexpr size_t BLOCK_SIZE = size_t(1) << 20;
constexpr size_t FIRST_BLOCK_SIZE = size_t(64) << 10;
constexpr size_t MAX_STRING = 2048; // including the NUL
constexpr uint64_t COUNT_LIMIT = uint64_t(1) << 31;
// The least an entry can take in the file: an empty name is its NUL alone, a group is that NUL
// plus a 4-byte count, and a triangle is three 4-byte indices.
constexpr uint64_t MIN_NAME_BYTES = 1;
constexpr uint64_t MIN_GROUP_BYTES = 5;
constexpr uint64_t TRIANGLE_BYTES = 12;

const char* const ENDS_IN_HEADER = "file ends inside the header";

bool readU32(TempMeshFile& file, uint32_t& out)
{
    return file.read(&out, 4);
}

// Bytes up to the NUL, which is consumed but not kept.
bool readString(const QuarnTempMeshBase& mesh, TempMeshFile& file, std::string& out)
{
    out.clear();
    // The NUL must be among the first 2048 bytes, so the longest accepted string has 2047
    // characters. The bound also stops a file without NULs from growing the string on and on.
    for (size_t i = 0; i < MAX_STRING; ++i) {
        char c;
        if (!file.read(&c, 1))
            return mesh.reject("%s", ENDS_IN_HEADER);
        if (c == '\0')
            return true;
        out.push_back(c);
    }
    return mesh.reject("string longer than %zu bytes", MAX_STRING - 1);
}

// A count read from the header, checked against what its entries need at
// least of the rest of the file.
bool checkCount(const QuarnTempMeshBase& mesh, TempMeshFile& file, const char* what, uint32_t count,
    uint64_t minBytesEach)
{
    // Dividing the remaining bytes avoids the overflow that multiplying the count could cause.
    // With 100 bytes left and 12 per triangle, 8 passes and 9 is refused. The test is a lower
    // bound, since later header fields also lie in those bytes.
    if (minBytesEach && count > file.remaining() / minBytesEach)
        return mesh.reject("%s %u does not fit the file size", what, count);
    if (count >= COUNT_LIMIT)
        return mesh.reject("%s %u is not below 2147483648", what, count);
    return true;
}

// Logs "Invalid temporary mesh file <path>: <reason>" and keeps the reason
// in the file.
void refuseFile(TempMeshFile* file, const char* format, va_list args)
{
    char reason[512];
    // Cuts a reason longer than 511 characters, so a long tag or name cannot overrun the buffer.
    std::vsnprintf(reason, sizeof(reason), format, args);
    logMessage(LOG_ERROR, 6, "Invalid temporary mesh file %s: %s", file ? file->path.c_str() : "", reason);
    if (file)
        file->failureReason = reason;
}

// The same for the tag and version, read before there is a reader.
bool refuseFile(TempMeshFile& file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns false every time, so that a caller can log and fail in one return statement.
bool refuseFile(TempMeshFile& file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    refuseFile(&file, format, args);
    va_end(args);
    return false;
}

// The four tag bytes as text: a NUL in the last place, where the tag has
// its own, is left out; other bytes outside printable ASCII are written
// as \xNN.
std::string printableTag(const char tag[4])
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        if (i == 3 && c == 0)
            break;
        // Quotes and backslashes are escaped too, because the message puts the tag in quotes and
        // uses the backslash for escapes. The bytes Q, T, X, 0x0A come out as QTX\x0A.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text.push_back(char(c));
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// The text should hold no NUL of its own and at most 2047 characters: readString stops at the
// first NUL and refuses longer strings.
void writeString(TempMeshFile& file, const std::string& text)
{
    file.write(text.c_str(), text.size() + 1);
}

void writeU32(TempMeshFile& file, uint32_t value)
{
    file.write(&value, 4);
}

} // namespace

// The result of close is dropped here, so a writer that needs to know whether its data arrived
// must call close itself beforehand.
TempMeshFile::~TempMeshFile()
{
    delete mesh;
    mesh = nullptr;
    close();
}

bool TempMeshFile::open(const std::string& path_, bool write_)
{
    assert(hostIsLittleEndian());
    close();
    path = path_;
    failureReason.clear();
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    file = FileSystemUtilities::instance()->openFile(path, write_, true);
    if (!file) {
        failureReason = errno != 0 ? describeOpenFailure(path, errno) : "the file cannot be opened";
        return false;
    }
    block.clear();
    blockPosition = blockEnd = 0;
    fileSize = consumed = 0;
    failure = false;
    // The size is measured once, and remaining() counts down from it. It stays 0 for a file opened
    // for writing or one that cannot be measured, so reads of one byte or more are refused there.
    if (!write_ && std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        fileSize = size > 0 ? uint64_t(size) : 0;
        std::fseek(file, 0, SEEK_SET);
    }
    return true;
}

bool TempMeshFile::close()
{
    if (!file)
        return !failure;
    // Buffered writes may fail as late as fclose, so its result counts along with the flag. The
    // flag outlives the close, and a repeated call still reports an earlier failed write.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed && !failure;
}

size_t TempMeshFile::copyOut(char* target, size_t bytes)
{
    // Capping at what is left keeps `consumed` from passing `fileSize`, which would wrap the
    // unsigned remaining().
    size_t left = std::min<uint64_t>(bytes, remaining());
    size_t copied = 0;
    while (left > 0) {
        // The block must be drained first, or bytes would be delivered out of order. A 3 MB
        // request with 10 bytes still in the block copies those 10, then reads the rest directly
        // into the target.
        if (blockPosition == blockEnd && left >= BLOCK_SIZE) {
            // A long run skips the block: one copy instead of two.
            const size_t n = std::fread(target, 1, left, file);
            copied += n;
            consumed += n;
            if (n < left)
                break; // the file shrank since it was opened
            return copied;
        }
        if (blockPosition == blockEnd) {
            // The first fill is small: a header is read from it alone, and
            // the long runs of a body bypass the block.
            const size_t want = size_t(std::min<uint64_t>(block.empty() ? FIRST_BLOCK_SIZE : BLOCK_SIZE, fileSize));
            if (block.size() < want)
                block.resize(want);
            blockPosition = 0;
            blockEnd = std::fread(block.data(), 1, block.size(), file);
            if (blockEnd == 0)
                break; // the file shrank since it was opened
        }
        const size_t n = std::min(left, blockEnd - blockPosition);
        std::memcpy(target, block.data() + blockPosition, n);
        blockPosition += n;
        target += n;
        left -= n;
        copied += n;
        consumed += n;
    }
    return copied;
}

bool TempMeshFile::read(void* out, size_t bytes)
{
    // Checked before copying, so a request past the known end consumes nothing and later reads
    // still start at the same place.
    if (!file || bytes > remaining()) {
        failure = true;
        return false;
    }
    if (copyOut(static_cast<char*>(out), bytes) != bytes) {
        failure = true;
        return false;
    }
    return true;
}

size_t TempMeshFile::readRecords(void* out, size_t recordBytes, size_t count)
{
    if (!file) {
        failure = true;
        return 0;
    }
    // Whole records are taken even when fewer fit than asked. With 100 bytes left, 48-byte records
    // and a count of 5, two are copied, 4 bytes stay unread and the failure flag is set.
    // `recordBytes` must not be 0, as it divides.
    const size_t fitting = size_t(std::min<uint64_t>(count, remaining() / recordBytes));
    const size_t whole = copyOut(static_cast<char*>(out), fitting * recordBytes) / recordBytes;
    if (whole < count)
        failure = true;
    return whole;
}

void TempMeshFile::write(const void* data, size_t bytes)
{
    if (!file || std::fwrite(data, 1, bytes, file) != bytes)
        failure = true;
}

// The 32-bit sum cannot wrap after a successful readHeader, since checkBodySize has held the total
// below 2^31.
uint32_t QuarnTempMeshBase::getTriangleCount() const
{
    uint32_t total = 0;
    for (const TempMeshGroup& group : groups)
        total += group.triangleCount;
    return total;
}

// Twelve floats are 48 bytes, sixteen with colour are 64, and each UV set adds two floats. Two UV
// sets without colours make 48 + 16 = 64 bytes.
uint64_t QuarnTempMeshBase::vertexRecordSize() const
{
    return (hasVertexColors() ? 64u : 48u) + 8u * uint64_t(uvSetNames.size());
}

bool QuarnTempMeshBase::reject(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    refuseFile(source, format, args);
    va_end(args);
    return false;
}

// Stops after the bounds and leaves the body check to the callers, because version 2 has a colour
// flag next that changes the vertex record size.
bool QuarnTempMeshBase::readCommonHeader()
{
    TempMeshFile& file = *source;
    if (!readString(*this, file, name))
        return false;
    uint32_t count = 0;
    if (!readU32(file, vertexCount) || !readU32(file, count))
        return reject("%s", ENDS_IN_HEADER);
    if (!checkCount(*this, file, "uv set count", count, MIN_NAME_BYTES))
        return false;
    // The lists grow with what is read, never to what a count claims.
    uvSetNames.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string setName;
        if (!readString(*this, file, setName))
            return false;
        uvSetNames.push_back(std::move(setName));
    }
    if (!readU32(file, count))
        return reject("%s", ENDS_IN_HEADER);
    if (!checkCount(*this, file, "group count", count, MIN_GROUP_BYTES))
        return false;
    groups.clear();
    for (uint32_t i = 0; i < count; ++i) {
        TempMeshGroup group;
        if (!readString(*this, file, group.materialName))
            return false;
        if (!readU32(file, group.triangleCount))
            return reject("%s", ENDS_IN_HEADER);
        // Tests this group alone against the rest of the file; the groups' sum is tested in
        // checkBodySize.
        if (!checkCount(*this, file, "triangle count", group.triangleCount, TRIANGLE_BYTES))
            return false;
        groups.push_back(std::move(group));
    }
    if (!file.read(boundsMin, sizeof(boundsMin)) || !file.read(boundsMax, sizeof(boundsMax)))
        return reject("%s", ENDS_IN_HEADER);
    // NaN and infinity are refused here, before the box reaches a caller.
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(boundsMin[i]) || !std::isfinite(boundsMax[i]))
            return reject("bounds are not finite");
    }
    return true;
}

bool QuarnTempMeshBase::checkBodySize()
{
    const uint64_t available = source->remaining();
    const uint64_t recordSize = vertexRecordSize();
    // This must pass before the subtraction below, which would otherwise wrap. With 156 bytes left
    // and 48-byte records, 3 vertices fit and leave 12 bytes, room for one triangle. Bytes beyond
    // the announced body are accepted.
    if (vertexCount > available / recordSize)
        return reject("vertex count %u does not fit the file size", vertexCount);
    if (vertexCount >= COUNT_LIMIT)
        return reject("vertex count %u is not below 2147483648", vertexCount);
    // Summed in 64 bits because groups that each pass their own check could together wrap 32 bits.
    uint64_t triangles = 0;
    for (const TempMeshGroup& group : groups)
        triangles += group.triangleCount;
    if (triangles > (available - vertexCount * recordSize) / TRIANGLE_BYTES)
        return reject("triangle count %llu does not fit the file size", (unsigned long long)triangles);
    if (triangles >= COUNT_LIMIT)
        return reject("triangle count %llu is not below 2147483648", (unsigned long long)triangles);
    return true;
}

bool QuarnTempMeshBase::readHeader()
{
    return readCommonHeader() && checkBodySize();
}

void QuarnTempMeshBase::readVertex(float out[16])
{
    source->read(out, 12 * sizeof(float));
}

void QuarnTempMeshBase::readUV(float out[2])
{
    source->read(out, 2 * sizeof(float));
}

void QuarnTempMeshBase::readTriangle(uint32_t out[3])
{
    source->read(out, 3 * sizeof(uint32_t));
}

// Records are packed at vertexRecordSize() bytes, not at the 16 floats readVertex uses, so `out`
// needs `count` times that size and the caller steps by it.
uint32_t QuarnTempMeshBase::readVertexRecords(float* out, uint32_t count)
{
    return uint32_t(source->readRecords(out, size_t(vertexRecordSize()), count));
}

uint32_t QuarnTempMeshBase::readTriangles(uint32_t* out, uint32_t count)
{
    return uint32_t(source->readRecords(out, 3 * sizeof(uint32_t), count));
}

// Names, counts, groups and bounds must be final before this call, as nothing goes back to patch
// them. Write errors collect in the file's failure flag.
void QuarnTempMeshBase::writeHeader()
{
    TempMeshFile& file = *source;
    writeString(file, TAG);
    writeU32(file, getVersion());
    writeString(file, name);
    writeU32(file, vertexCount);
    writeU32(file, uint32_t(uvSetNames.size()));
    for (const std::string& setName : uvSetNames)
        writeString(file, setName);
    writeU32(file, uint32_t(groups.size()));
    for (const TempMeshGroup& group : groups) {
        writeString(file, group.materialName);
        writeU32(file, group.triangleCount);
    }
    file.write(boundsMin, sizeof(boundsMin));
    file.write(boundsMax, sizeof(boundsMax));
}

void QuarnTempMeshBase::writeVertex(const float vertex[16])
{
    source->write(vertex, 12 * sizeof(float));
}

void QuarnTempMeshBase::writeUV(const float uv[2])
{
    source->write(uv, 2 * sizeof(float));
}

void QuarnTempMeshBase::writeTriangle(const uint32_t triangle[3])
{
    source->write(triangle, 3 * sizeof(uint32_t));
}

// The flag follows the bounds and must be stored before checkBodySize, which gets the record size
// through hasVertexColors.
bool QuarnTempMeshV2::readHeader()
{
    if (!readCommonHeader())
        return false;
    uint32_t flag = 0;
    if (!readU32(*source, flag))
        return reject("%s", ENDS_IN_HEADER);
    vertexColors = flag != 0;
    return checkBodySize();
}

void QuarnTempMeshV2::readVertex(float out[16])
{
    source->read(out, (vertexColors ? 16 : 12) * sizeof(float));
}

// setVertexColors must come before this, and the setting must then stay, since it decides both the
// flag and how many floats writeVertex puts out.
void QuarnTempMeshV2::writeHeader()
{
    QuarnTempMeshBase::writeHeader();
    writeU32(*source, vertexColors ? 1u : 0u);
}

void QuarnTempMeshV2::writeVertex(const float vertex[16])
{
    source->write(vertex, (vertexColors ? 16 : 12) * sizeof(float));
}

std::string loadFailureText(const TempMeshFile& file)
{
    return "Cannot load " + file.path + ": " + file.failureReason;
}

// Expects a file just opened for reading, with the position at its start.
bool openTempMesh(TempMeshFile& meshFile)
{
    char tag[4];
    uint32_t version = 0;
    if (!meshFile.read(tag, sizeof(tag)))
        return refuseFile(meshFile, "%s", ENDS_IN_HEADER);
    // Compares four bytes, so the NUL after the three letters must match as well.
    if (std::memcmp(tag, TAG, sizeof(tag)) != 0)
        return refuseFile(meshFile, "tag \"%s\" found where \"%s\" is expected", printableTag(tag).c_str(), TAG);
    if (!readU32(meshFile, version))
        return refuseFile(meshFile, "%s", ENDS_IN_HEADER);
    QuarnTempMeshBase* reader = nullptr;
    if (version == 1)
        reader = new QuarnTempMeshV1;
    else if (version == 2)
        reader = new QuarnTempMeshV2;
    else
        return refuseFile(meshFile, "version %u found where 1 or 2 is expected", version);
    // A reader from an earlier call is replaced, and pointers to it become invalid.
    delete meshFile.mesh;
    meshFile.mesh = reader;
    // Binding comes first because readHeader takes its bytes through `source`. If the header is
    // refused, the reader stays in `meshFile.mesh`, so a non-null reader does not mean success.
    reader->bind(meshFile);
    return reader->readHeader();
}

} // namespace qtm
} // namespace zr
