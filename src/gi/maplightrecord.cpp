/*
 * Ties a light record to the exact bytes of a map by storing the map's length and digest in front
 * of the record. When writing, bind() digests the finished map through its open descriptor and
 * keeps the completed record file in `beside`; commit() then puts that file under its name, so
 * bind() has to come first and the map has to be in place between the two. When reading, the cheap
 * checks on the record file come before the digest of the whole map. A merge reads each input the
 * same way and leaves the verdict to mergedLightRecord.
 */
#include "gi/maplightrecord.h"

#include "platform/filesystem.h"
#include "platform/fstream.h"
#include "platform/log.h"
#include "platform/outputfile.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/lightdigest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace zr {

namespace {

// The version is in the magic: a record of an earlier form is no record.
const char MAGIC[] = "ZRR2 photon map light record";
// The length of the text without its terminating zero, which is not written to the file.
constexpr size_t MAGIC_SIZE = 28;
// 28 + 8 + 8 + 4 = 48 bytes, so a record file of 148 bytes must claim a record of exactly 100.
constexpr uint64_t HEADER_SIZE = MAGIC_SIZE + 8 + 8 + 4;

void putRaw(std::string& out, const void* data, size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

// The record file's bytes for a map of these bytes.
std::string recordFileBytes(const FileBytesDigest& map, const std::string& record)
{
    std::string bytes(MAGIC, MAGIC_SIZE);
    const uint32_t size = uint32_t(record.size());
    putRaw(bytes, &map.size, 8);
    putRaw(bytes, &map.digest, 8);
    putRaw(bytes, &size, 4);
    return bytes + record;
}

// Writes `bytes` to the output, whole; false with errno set when it cannot.
bool writeAll(OutputFile& out, const std::string& bytes)
{
    // Once taken, the stream is closed here on both outcomes; the output itself is committed later
    // by its owner.
    std::FILE* stream = out.takeStream();
    if (!stream) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    // fclose may overwrite errno, so the cause of a short write is kept and put back below.
    const int error = errno;
    // The close is part of the test because buffered bytes may reach the disk only then: a full
    // disk can let fwrite succeed and fail here.
    if (std::fclose(stream) != 0 || !written) {
        if (!written) {
            errno = error;
        }
        return false;
    }
    return true;
}

// Reads exactly `size` bytes; false when the file ends first.
bool readExactly(std::istream& in, void* data, size_t size)
{
    in.read(static_cast<char*>(data), std::streamsize(size));
    return in.good() || (in.eof() && size_t(in.gcount()) == size);
}

} // namespace

std::string mapLightRecordFile(const std::string& map)
{
    return map + ".light";
}

MapRecordBinding::MapRecordBinding(std::string map_, std::string record_)
    : map(std::move(map_)), record(std::move(record_))
{
}

MapRecordBinding::~MapRecordBinding() = default;

bool MapRecordBinding::bind(int descriptor)
{
    // `beside` stays null, which commit() takes as nothing to do.
    if (record.empty()) {
        return true;
    }
    const std::string file = mapLightRecordFile(map);
    // The digest goes through the descriptor because the map is not under its name yet: a read by
    // path could find the earlier map.
    const std::optional<FileBytesDigest> bytes = digestOpenFile(descriptor);
    if (!bytes) {
        // errno is saved before logging can change it, and EIO stands in when the failure set
        // none, so the caller does not see an error of 0.
        const int error = errno != 0 ? errno : EIO;
        logMessage(LOG_ERROR, 5, "Could not write to file %s: the map %s it describes cannot be read back",
            file.c_str(), map.c_str());
        errno = error;
        return false;
    }
    auto out = std::make_unique<OutputFile>(file);
    if (!out->isOpen() || !writeAll(*out, recordFileBytes(*bytes, record))) {
        const int error = errno != 0 ? errno : EIO;
        logMessage(LOG_ERROR, 5, "Could not write to file %s!", file.c_str());
        logWriteFailure(5, file, error);
        errno = error;
        return false;
    }
    // Kept only once wholly written; on the failure paths above the output is dropped uncommitted.
    beside = std::move(out);
    return true;
}

std::function<bool(int descriptor)> MapRecordBinding::beforeRename()
{
    // The function captures `this`, so the binding must outlive the writer that calls it.
    return [this](int descriptor) { return bind(descriptor); };
}

bool MapRecordBinding::commit()
{
    // A map written in place (a pipe, a device) has no bytes to bind.
    if (!beside) {
        return true;
    }
    // Moved out first, so `beside` is empty whatever the outcome.
    const std::unique_ptr<OutputFile> out = std::move(beside);
    if (!out->commit()) {
        const int error = errno;
        const std::string file = mapLightRecordFile(map);
        logMessage(LOG_ERROR, 5, "Could not write to file %s!", file.c_str());
        logWriteFailure(5, file, error);
        return false;
    }
    return true;
}

bool saveWithLightRecord(const std::string& map, PointCloud& cloud, const std::string& record)
{
    if (record.empty()) {
        return savePointCloud(map, cloud);
    }
    // The map whole, not yet under its name: the record of its very bytes
    // is made whole before the map is put in place.
    MapRecordBinding binding(map, record);
    // The record is committed only after the map was saved; if saving fails, the binding goes out
    // of scope with its record uncommitted.
    return savePointCloud(map, cloud, binding.beforeRename()) && binding.commit();
}

std::string mergedMapLightRecord(const std::vector<std::string>& inputs)
{
    std::vector<RecordedPart> parts;
    for (const std::string& input : inputs) {
        bool unreadable = false;
        const FileLightRecord held = readMapLightRecord(input, unreadable);
        RecordedPart part;
        part.file = input;
        if (held.state == FileLightRecord::Recorded) {
            part.record = held.record;
        }
        // An unreadable map comes back as Unrecorded, so it is added here; otherwise it would
        // count as a part that merely records nothing.
        part.otherBytes = held.state == FileLightRecord::OtherBytes || unreadable;
        parts.push_back(std::move(part));
    }
    return mergedLightRecord(parts, "Point cloud file", "the merge").value_or(std::string());
}

FileLightRecord readMapLightRecord(const std::string& map, bool& unreadable)
{
    unreadable = false;
    const std::string file = mapLightRecordFile(map);
    FileLightRecord result;
    FileStamp stamp;
    if (!getFileStamp(file, stamp)) {
        result.why = "no " + file + " beside it";
        return result;
    }
    FileResource in(file, 0);
    std::istream& s = in.stream;
    uint64_t length = 0;
    if (s.good()) {
        s.seekg(0, std::ios_base::end);
        // A failed tellg gives -1, which becomes length 0 and fails the header test below.
        const std::streamoff end = s.tellg();
        s.seekg(0);
        length = end > 0 ? uint64_t(end) : 0;
    }
    char magic[MAGIC_SIZE];
    uint64_t heldSize = 0, heldDigest = 0;
    uint32_t size = 0;
    // The record is read only where its length is what the file holds on
    // the disk past its header.
    if (!s.good() || length < HEADER_SIZE || in.heldBytes() < length || !readExactly(s, magic, MAGIC_SIZE) ||
        std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0 || !readExactly(s, &heldSize, 8) ||
        !readExactly(s, &heldDigest, 8) || !readExactly(s, &size, 4) || size > MAX_LIGHT_RECORD_BYTES ||
        size != length - HEADER_SIZE) {
        // The order of the tests matters: the length is known to cover the header before
        // HEADER_SIZE is subtracted from it, and the claimed size is bounded before anything is
        // allocated for it.
        result.why = file + " beside it is no record of its light";
        return result;
    }
    const std::optional<FileBytesDigest> bytes = digestFileAt(map);
    if (!bytes) {
        unreadable = true;
        result.why = "it cannot be read whole: it holds fewer bytes on the disk than its length, or a read failed";
        return result;
    }
    if (bytes->size != heldSize || bytes->digest != heldDigest) {
        result.state = FileLightRecord::OtherBytes;
        result.why = file + " beside it was written for another map";
        return result;
    }
    std::string record(size_t(size), '\0');
    std::string reason;
    // Decoding serves only as a check here: the decoded value and the reason are dropped, and the
    // caller gets the bytes.
    if ((size > 0 && !readExactly(s, &record[0], size)) || !decodeLightRecord(record, reason)) {
        result.why = file + " beside it is no record of its light";
        return result;
    }
    result.state = FileLightRecord::Recorded;
    result.record = std::move(record);
    return result;
}

} // namespace zr
