#include "photon/maplightrecord.h"

#include "gi/lightrecord.h"
#include "photon/photonfile.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "scene/lightdigest.h"

#include <algorithm>
#include <cstring>

namespace zr {

namespace {

// The version is in the magic: a record of an earlier form is no record.
const char MAGIC[] = "ZRR2 photon map light record";
constexpr size_t MAGIC_SIZE = 28;

// The size of the map and a digest of its bytes, read through the file
// the run checked (or wrote) under that name; false when it cannot be read.
bool digestMap(const std::string& map, uint64_t& size, uint64_t& digest)
{
    PhotonFileReader in(map);
    if (!in.isOpen()) {
        return false;
    }
    LightDigest hash;
    char buffer[1 << 16];
    uint64_t read = 0;
    while (read < in.size()) {
        const size_t chunk = size_t(std::min<uint64_t>(sizeof(buffer), in.size() - read));
        if (!in.get(buffer, chunk)) {
            return false;
        }
        hash.bytes(buffer, chunk);
        read += chunk;
    }
    size = read;
    digest = hash.get();
    return true;
}

} // namespace

std::string mapLightRecordFile(const std::string& map)
{
    return map + ".light";
}

bool writeMapLightRecord(const std::string& map, const std::string& record)
{
    const std::string file = mapLightRecordFile(map);
    uint64_t size = 0, digest = 0;
    if (!digestMap(map, size, digest)) {
        logMessage(LOG_ERROR, 5, "Could not write to file %s: the photon map %s it describes is gone", file.c_str(),
            map.c_str());
        return false;
    }
    PhotonFileWriter out(file);
    if (!out.isOpen()) {
        out.logFailure();
        return false;
    }
    out.put(MAGIC, MAGIC_SIZE);
    out.put(size);
    out.put(digest);
    out.put(uint32_t(record.size()));
    out.put(record.data(), record.size());
    if (!out.finish()) {
        out.logFailure();
        return false;
    }
    return true;
}

std::optional<std::string> readMapLightRecord(const std::string& map, std::string& why)
{
    const std::string file = mapLightRecordFile(map);
    FileStamp stamp;
    if (!getFileStamp(file, stamp)) {
        why = "no " + file + " beside it";
        return std::nullopt;
    }
    PhotonFileReader in(file);
    char magic[MAGIC_SIZE];
    uint64_t heldSize = 0, heldDigest = 0, mapSize = 0, mapDigest = 0;
    uint32_t size = 0;
    if (!in.isOpen() || !in.get(magic, MAGIC_SIZE) || std::memcmp(magic, MAGIC, MAGIC_SIZE) != 0 ||
        !in.get(heldSize) || !in.get(heldDigest) || !in.get(size) || size > MAX_LIGHT_RECORD_BYTES || size != in.left()) {
        why = file + " beside it is no record of its light";
        return std::nullopt;
    }
    if (!digestMap(map, mapSize, mapDigest) || mapSize != heldSize || mapDigest != heldDigest) {
        why = file + " beside it was written for another map";
        return std::nullopt;
    }
    std::string record(size_t(size), '\0');
    std::string reason;
    if ((size > 0 && !in.get(&record[0], size)) || !decodeLightRecord(record, reason)) {
        why = file + " beside it is no record of its light";
        return std::nullopt;
    }
    return record;
}

} // namespace zr
